;;; mf_feature: the mesh-import feature. Every part a mesh import makes
;;; (unless it is made lightweight) carries one on its contents, recording
;;; how it was imported; it marks the part as a mesh part for the rest of the
;;; module, shows as a property sheet from the structure browser, and enables
;;; the browser entry that starts the host's alignment command on the part.
;;; Callers: the assembly builder (attaches it), the mesh quality studies
;;; (MESH-PART-P, reached from the package ZORVEX), the structure browser.
;;; Not here: the feature machinery itself (zvx_features).
(in-package "ZORVEX.DATA-EXCHANGE")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (export '(attach-mesh-import-feature mesh-part-p))
  ;; The quality studies ask ZORVEX for it.
  (import 'mesh-part-p "ZORVEX")
  (export 'mesh-part-p "ZORVEX"))

;; A compiled file's symbols are interned before its first form runs, so the
;; package's use list is set when the file is loaded, and the module core's
;; symbols are written here with their package.
(eval-when (:load-toplevel :execute)
  (use-package '("ULX" "UI" "UIB" "ZORVEX" "HX-DOC-TOOLS")))

(let ((rows '((:mesh-feature-report-facet-count :facet-count :number :cad-part :string)
              (:mesh-feature-report-face-count :face-count :number)
              (:plane-recog-title :plane-recognition :generic)
              (:cylinder-recog-title :cylinder-recognition :generic)
              (:recognition-precision-title :resolution :length)
              (:merge-title :merge :generic))))
  (hxdt:~~~fun display-import-property-sheet ()
    "Prints the property sheet of a mesh-import FEATURE (a selection item)
into the host's output box.")
  (defun display-import-property-sheet (feature)
    (zorvex::display-mf-feature-property-sheet feature :mesh-feature-report-title rows)))

(let ((type :mesh-import-parameters))
  (hxdt:~~~fun attach-mesh-import-feature ()
    "Files a mesh-import feature with DATA (a property list: :MERGE,
:PLANE-RECOGNITION, :CYLINDER-RECOGNITION, :RESOLUTION, :FACE-COUNT,
:FACET-COUNT) on the contents of PART; answers the feature.")
  (defun attach-mesh-import-feature (part &rest data)
    (zorvex::attach-mf-feature part :name-key :mesh-feature-name :type type :data data))

  (defun import-feature-menu-action-visible-p (browser-node name)
    (declare (ignore name))
    (if (and (zorvex::module-active-p) (zorvex::get-browsernode-mf-feature browser-node type)) t nil))

  (defun show-import-feature-properties (browser-node name)
    (declare (ignore name))
    (let ((feature (zorvex::get-browsernode-mf-feature browser-node type)))
      (when feature (display-import-property-sheet feature))))

  (hxdt:~~~fun mesh-part-p ()
    "True (the list of its mesh-import features) when the parcel behind the
selection item PRCL was made by a mesh import; every instance of it
answers alike, as the feature is on the shared contents.")
  (defun mesh-part-p (prcl)
    (zorvex::select-mf-features prcl :type type)))

(defun align-mesh-menu-action-visible-p (browser-node name)
  (declare (ignore name))
  (when (and (zorvex::module-active-p) browser-node)
    (let ((path (g-browser::browsernode-objpath browser-node)))
      ;; A path in double quotes stands for a feature, not a parcel.
      (unless (and (plusp (length path)) (char= (char path 0) #\"))
        (let ((object (ulx::hx-pathname-to-obj path)))
          (and object (mesh-part-p object)))))))

(defun align-mesh-part (browser-node name)
  (declare (ignore name))
  (ulx::hx-put-buffer
   (format nil "POS_DYNAMIC :mate-align-method :on :align :on :element-focus :face :objects-by-selection ~S"
           (g-browser::browsernode-objpath browser-node))))

(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser*
                                       :label (zorvex::get-resource :mesh-feature-show-cmd-title)
                                       :is-entry-visible 'import-feature-menu-action-visible-p
                                       :menu-action 'show-import-feature-properties
                                       :place-at-top t)
(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser*
                                       :label (zorvex::get-resource :mate-align-cmd-title)
                                       :is-entry-visible 'align-mesh-menu-action-visible-p
                                       :menu-action 'align-mesh-part
                                       :place-at-top t)
