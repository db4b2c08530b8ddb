;;; zvx_customize.lsp: the module's factory customization, loaded before the
;;; customize.lsp files of the host's corporate, site and user folders (which
;;; may change the same values and win over these).
;;; Examples of what a site may set here:
;;;   (setf zorvex:*zvx-face-count-limit* 200000)
;;;   (setf zorvex::*user-interface-integration* :toolbox)
(in-package "ZORVEX")
