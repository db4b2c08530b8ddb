;;; zvx_resources: the module's English texts, loaded from the home folder
;;; by zvx_core; its presence marks the home folder. Texts of the message
;;; keywords come first; the other keys come with the parts that use them.
(in-package "ZORVEX")

(register-module-resource
 :msg-cancelled "The operation was cancelled."
 :msg-face-not-facet "The face is not a facet of a mesh."
 :msk-unknown-error "An unknown error occurred."
 :msg-cannot-open-file "The file cannot be opened."
 :msg-file_unknown-format "The file's format is not known."
 :msg-face-mesh-boundary-incomplete "The boundary of the face's mesh is incomplete."
 :msg-face-mesh-generation-unknown-error "An unknown error occurred while the face's mesh was made.")

;;; The module core.
(register-module-resource
 :module-title "Zorvex Manufacturing Data"
 :factory-customization-not-found "The factory customization file ~A is missing."
 :extension-modules-page-title "Extension Modules")
