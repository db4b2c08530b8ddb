;;; mf_study_feature: the quality-study feature, filed with the shared
;;; contents of a study container and named in the structure browser; it
;;; holds the study's tolerances, the measured CAD part and the counts, and
;;; prints them as the study report from the browser's context menu.
;;; Callers: mf_quality_study (attaches it, finds studies), the quality
;;; dialog and the focus-region command (read it).
;;; Not here: the study tree (mf_quality_study), the generic feature
;;; functions (zvx_features).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(let ((type :zvx-mesh-quality-study)
      (rows '((:mesh-quality-model-title :cad-part :string)
              (:mesh-quality-model-sysid-title :cad-part-sysid :string)
              (:mesh-quality-error-tolerance-title :error-tolerance :length)
              (:mesh-quality-warning-tolerance-title :warning-tolerance :length)
              (:study-error-facet-count-title :error-mesh-facet-count :number)
              (:study-warning-facet-count-title :warning-mesh-facet-count :number)
              (:study-unassigned-facet-count-title :orphaned-mesh-facet-count :number)
              (:study-unassigned-face-count-title :orphaned-model-face-count :number)
              (:study-schema-version-title :schema-version :string))))

  (hxdt:~~~fun attach-study-feature ()
    "Files a named study feature holding PAIRS with the shared contents of
CONTAINER; answers the feature.")
  (defun attach-study-feature (container &rest pairs)
    (attach-mf-feature container :name-key :study-feature-name :type type :data pairs))

  (hxdt:~~~fun mesh-study-p ()
    "The study features on the shared contents of PARCEL; NIL when it is no study.")
  (defun mesh-study-p (parcel)
    (select-mf-features parcel :type type))

  (hxdt:~~~fun get-mesh-study-properties ()
    "The values of KEYS in the first study feature of CONTAINER, as the host's
contents query answers them; NIL when CONTAINER is no study.")
  (defun get-mesh-study-properties (container &rest keys)
    (let ((features (mesh-study-p container)))
      (when features
        (apply #'g5::get-universal-feature-contents (torv::sel_item-item (first features)) keys))))

  (hxdt:~~~fun display-study-property-sheet ()
    "Prints the study report of FEATURE into the host's output box.")
  (defun display-study-property-sheet (feature)
    (display-mf-feature-property-sheet feature :study-report-title rows))

  (defun study-feature-menu-action-visible-p (browser-node name)
    (declare (ignore name))
    (if (and (module-active-p) (get-browsernode-mf-feature browser-node type)) t nil))

  (defun show-study-feature-properties (browser-node name)
    (declare (ignore name))
    (let ((feature (get-browsernode-mf-feature browser-node type)))
      (when feature (display-study-property-sheet feature)))))

(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser*
                                       :label (get-resource :study-feature-show-cmd-title)
                                       :is-entry-visible 'study-feature-menu-action-visible-p
                                       :menu-action 'show-study-feature-properties
                                       :place-at-top t)
