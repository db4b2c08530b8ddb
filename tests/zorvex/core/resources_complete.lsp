;;; Every resource key of the module has a registered text: plain texts carry
;;; no format directive, format texts take exactly one argument.
(defvar *plain-keys*
  '(
  :msg-cancelled :msg-face-not-facet :msk-unknown-error :msg-cannot-open-file :msg-file_unknown-format
  :msg-face-mesh-boundary-incomplete :msg-face-mesh-generation-unknown-error
  :module-title :extension-modules-page-title :kavrin-cmd-group-title
  :settings-cmd-title :settings-cmd-description :settings-cmd-image
  :help-cmd-group-title :display-doc-cmd-description :display-doc-cmd-image
  :module-about-cmd-title :module-about-cmd-description :module-about-cmd-image
  :mesh-tools-cmd-group-title :mesh-quality-cmd-title :mesh-quality-cmd-description
  :mesh-quality-cmd-image :focus-region-cmd-title :focus-region-cmd-description
  :focus-region-cmd-image :mate-align-cmd-title :mate-align-cmd-image
  :recognition-precision-title :recognition-precision-prompt :lightweight-title
  :lightweight-prompt :plane-recog-title :plane-recog-prompt :cylinder-recog-title
  :cylinder-recog-prompt :merge-title :merge-prompt :face-limit-title :face-limit-prompt
  :reset-var-title :3mf-import-failed :3mf-filetype-title :save-3mf-dialog-title
  :3mf-filename-var-prompt :3mf-objects-var-prompt :3mf-export-no-parts :mesh-feature-name
  :mesh-feature-show-cmd-title :mesh-feature-report-title
  :mesh-feature-report-facet-count :mesh-feature-report-face-count
  :mesh-quality-model-title :mesh-quality-model-prompt :mesh-quality-mesh-part-title
  :mesh-quality-mesh-part-prompt :mesh-quality-measurement-params-section-title
  :mesh-quality-warning-tolerance-title :mesh-quality-warning-tolerance-prompt
  :mesh-quality-error-tolerance-title :mesh-quality-mesh-colors-section-title
  :mesh-quality-warning-color-title :mesh-quality-error-color-title
  :mesh-quality-error-color-prompt :mesh-quality-orphaned-color-title
  :mesh-quality-orphaned-color-prompt :mesh-quality-model-colors-section-title
  :mesh-quality-model-faces-color-title :mesh-quality-model-faces-color-prompt
  :mesh-quality-orphaned-faces-color-title :mesh-quality-orphaned-faces-color-prompt
  :mesh-quality-not-a-cad-part-error :mesh-quality-not-a-mesh-part-error
  :mesh-quality-measurements-assy-name :mesh-quality-measurement-assy-name
  :mesh-quality-model-faceset-name :mesh-quality-error-assy-name
  :mesh-quality-error-part-name :mesh-quality-warning-assy-name
  :mesh-quality-warning-part-name :mesh-quality-unassigned-faces-assy-name
  :mesh-quality-unassigned-faces-part-name :mesh-quality-unassigned-facets-assy-name
  :mesh-quality-unassigned-facets-part-name :mesh-quality-model-sysid-title
  :study-error-facet-count-title :study-warning-facet-count-title
  :study-unassigned-facet-count-title :study-unassigned-face-count-title
  :study-schema-version-title :study-report-title :study-feature-name
  :study-feature-show-cmd-title :measurement-browser-errors-dtab-title
  :measurement-browser-name-col-title :measurement-browser-path-col-title
  :measurement-browser-errors-col-title :measurement-browser-warnings-col-title
  :measurement-browser-error-area-col-title :measurement-browser-warning-area-col-title
  :measurement-browser-max-distance-col-title :measurement-browser-selected-col-title
  :measurement-browser-error-parts-col-title
  :measurement-browser-warning-parts-col-title :details-browser-name-col-title
  :details-browser-path-col-title :details-browser-max-distance-col-title
  :details-browser-area-col-title :focus-region-study-title :focus-region-study-prompt
  :focus-region-show-facets-title :focus-region-show-error-facets-title
  :focus-region-show-warning-facets-title :focus-region-show-mesh-title
  :focus-region-show-model-title :focus-region-show-faces-title
  :focus-region-show-source-model-title :focus-region-show-option-prompt
  :focus-region-show-option-solid :focus-region-show-option-transparent
  :focus-region-show-option-hide :focus-region-by-geo-title :focus-region-xface-title
  :focus-region-geometry-type-title :focus-region-result-title
  :measurement-browser-open-title :focus-region-clear-filter-title
  :focus-region-obj-selector-title :focus-region-ref-obj-title
  :focus-region-ref-obj-prompt :focus-region-size-title :focus-region-size-prompt
  :focus-region-show-box-title :focus-region-reapply-box-title
  :focus-region-clear-box-title :focus-region-type-error))

(defvar *format-keys*
  '(
  :factory-customization-not-found :3mf-export-failed :3mf-export-still-open :3mf-export-volume-off
  :focus-region-member-error-fmt
  :focus-region-schema-version-error-fmt :measurement-browser-dtab-title-fmt
  :mesh-quality-study-fmt :focus-region-study-deleted-fmt))

;; Texts that take more than one argument: the arguments after the first.
(defvar *more-arguments*
  '((:3mf-export-mended t) (:3mf-export-faces-mended t) (:3mf-export-holes-filled t)
    (:3mf-export-folds-removed t) (:3mf-export-turned-shells 1 -1000 1000)))

(defvar *unavailable* "*** Requested resource unvailable!")

(dolist (key (append *plain-keys* *format-keys* (mapcar #'first *more-arguments*)))
  (let ((text (zorvex::get-resource key)))
    (when (or (equal text *unavailable*) (equal text (symbol-name key)))
      (error "no text for ~S" key))))

(dolist (key *plain-keys*)
  (when (find #\~ (zorvex::get-resource key))
    (error "~S: a plain text with a tilde" key)))

(dolist (key (append *format-keys* (mapcar #'first *more-arguments*)))
  (let ((text (zorvex::get-resource key))
        (more (rest (assoc key *more-arguments*))))
    (when (equal (apply #'format nil text "" more) (apply #'format nil text "x" more))
      (error "~S: the argument does not show" key))))

(princ "resources_complete: ok")
