;;; measure_mesh_quality_dia: the quality dialog ZVX_MEASURE_MESH_QUALITY and
;;; its OK action. The action measures a mesh part against a CAD part into a
;;; quality study, draws the mesh see-through without edges, takes the CAD
;;; part out of the views, colours the study's parts by class, sets one model
;;; checkpoint, tells the host the tree changed and prints the study report.
;;; Callers: mesh_analysis_lisp_initialize loads the file; the host's input,
;;; the ribbon command MESH-QUALITY and Lisp start the dialog.
;;; Not here: the study tree (mf_quality_study), the measurement (native),
;;; the features and the report (mf_study_feature), the dialog runtime.
(in-package "ZORVEX")

(defun color-children (assembly color)
  "Colours the parts right below ASSEMBLY (a selection item) with COLOR, in
child order; one call, also for none."
  (torv::set-part-color (mapcar #'torv::sel_item-item (ulx::hx-inq-obj-children assembly))
                        color :contents))

(defun generate-quality-study (&key model mesh-part warning-tolerance error-tolerance
                                    warning-color error-color unassigned-color
                                    model-face-color unassigned-face-color)
  "Makes the quality study of MESH-PART against MODEL (selection items of
parts) and shows it: the mesh see-through without edges, the model out of
the views, the study's parts coloured by class. Answers the printed study
report's value, or NIL when no study was made (nothing shown then). The
progress bar is closed on every way out."
  (let ((bar (frame2::create-progress-bar)))
    (unwind-protect
         (let ((study (make-mesh-quality-study mesh-part model
                                               :warning-tolerance warning-tolerance
                                               :error-tolerance error-tolerance
                                               :progress bar)))
           (when study
             (let ((mesh (torv::sel_item-item mesh-part)))
               (torv::prim-add-show-part-setting mesh :3dgeo_edged nil)
               (torv::prim-add-show-part-setting mesh :3dgeo_part_transparency t))
             (torv::remove-from-all-vp-drawlists (torv::sel_item-path model))
             (let ((facets (mesh-quality-study-contents-unassigned-facets study))
                   (faces (mesh-quality-study-contents-unassigned-faces study))
                   (measurements (mesh-quality-study-contents-measurements study)))
               (when facets (color-children facets unassigned-color))
               (when faces (color-children faces unassigned-face-color))
               (when measurements
                 (dolist (measurement (ulx::hx-inq-obj-children measurements))
                   (let ((contents (get-measurement-contents measurement)))
                     (when contents
                       (let ((face (measurement-contents-measured-model contents))
                             (errors (measurement-contents-measured-errors contents))
                             (warnings (measurement-contents-measured-warnings contents)))
                         (when face
                           (torv::set-part-color (list (torv::sel_item-item face)) model-face-color :contents))
                         (when errors (color-children errors error-color))
                         (when warnings (color-children warnings warning-color))))))))
             (ulx::hx-set-model-checkpoint)
             (event::process-event 'event::*changed-parcel-tree-event*)
             (display-study-property-sheet
              (first (mesh-study-p (mesh-quality-study-contents-study-container study))))))
      (frame2::finalize-progress-bar bar))))

;;; ------------------------------------------------------------------
;;; The dialog.

(defun tolerance-order-refusal (warning-tolerance error-tolerance)
  "The text that refuses OK when the warning tolerance lies above the error
tolerance: the facets between them would be shown neither as warnings nor
as errors. NIL for a sound pair. Each value alone is checked at its input,
so the pair is judged only at OK, whichever was entered first."
  (when (and (realp warning-tolerance) (realp error-tolerance) (> warning-tolerance error-tolerance))
    ;; Typed tolerances are doubles: shown as typed, without an exponent marker.
    (let ((*read-default-float-format* 'double-float))
      (format nil "The warning tolerance ~A is above the error tolerance ~A."
              warning-tolerance error-tolerance))))

(defparameter +quality-help-page+
  (format nil "~A/ZVX_MEASURE_MESH_QUALITY.dia.html" (package-name :zorvex)))

(defun check-cad-part (part)
  (if (mesh-part-p part)
      (values :error (get-resource :mesh-quality-not-a-cad-part-error))
      :ok))

(defun check-mesh-part (part)
  (if (mesh-part-p part)
      :ok
      (values :error (get-resource :mesh-quality-not-a-mesh-part-error))))

(defun check-part-chain (item kind-check)
  "The checks of a part option in turn, up to the first that refuses: the
contents may be changed, the part has a body, it is of the option's kind."
  (dolist (check (list (lambda (i) (pers::check-modifiable i :contents t))
                       #'pers::check-part-with-body kind-check)
                 :ok)
    (multiple-value-bind (status text) (funcall check item)
      (unless (eq status :ok)
        (return (pers::check-answer status text))))))

(defun part-option-extract (value)
  "A part selection's result taken for a part option: (values the new part or
NIL, the transition token)."
  (multiple-value-bind (result token) (pers::extract-subaction-return-value 'qualifiers::select value)
    (let ((part (if (listp result) (first result) result)))
      (cond (token (values nil token))
            (part (values part (pers::get-after-subaction-transition-token part)))
            (t (values nil (pers::get-after-subaction-transition-token nil)))))))

(pers::define-dialog zvx_measure_mesh_quality
    (:title "Measure Mesh Quality"
     :panel-name "ZVX_MEASURE_MESH_QUALITY"
     :own-install-function t
     :frame-type :user-frame
     :must-variables (:model :mesh_part :warning_tolerance :error_tolerance :warning_color
                      :error_color :unassigned_color :model_face_color :unassigned_face_color)
     :persistent-data-storage-module "ZORVEX"
     :preselection-plist (:model torv::s_part :mesh_part torv::s_part)
     :help-action (display-module-help +quality-help-page+))
    ((:model
      :value-type :selection :focus torv::s_part :single-selection t :select-face-part nil
      :satisfies #'pers::dd-check-model
      :ui-data (:subaction-function 'qualifiers::select :value-type :part-with-body)
      :title (get-resource :mesh-quality-model-title)
      :long-name (get-resource :mesh-quality-model-title)
      :prompt (get-resource :mesh-quality-model-prompt))
     (:mesh_part
      :value-type :selection :focus torv::s_part :single-selection t :select-face-part t
      :satisfies #'pers::dd-check-mesh_part
      :ui-data (:subaction-function 'qualifiers::select :value-type :part-with-body)
      :title (get-resource :mesh-quality-mesh-part-title)
      :long-name (get-resource :mesh-quality-mesh-part-title)
      :prompt (get-resource :mesh-quality-mesh-part-prompt))
     (:warning_tolerance
      :value-type :positive-number :pds :session
      :title (get-resource :mesh-quality-warning-tolerance-title)
      :long-name (get-resource :mesh-quality-warning-tolerance-title)
      :prompt (get-resource :mesh-quality-warning-tolerance-prompt))
     (:error_tolerance
      :value-type :positive-number :pds :session
      :title (get-resource :mesh-quality-error-tolerance-title)
      :long-name (get-resource :mesh-quality-error-tolerance-title)
      :prompt (get-resource :mesh-quality-error-color-prompt))
     (:warning_color
      :value-type :rgb-color :pds :session
      :ui-data (:subaction-function 'frame2-ui::get_rgb_color)
      :title (get-resource :mesh-quality-warning-color-title)
      :long-name (get-resource :mesh-quality-warning-color-title)
      :prompt (get-resource :mesh-quality-warning-tolerance-prompt))
     (:error_color
      :value-type :rgb-color :pds :session
      :ui-data (:subaction-function 'frame2-ui::get_rgb_color)
      :title (get-resource :mesh-quality-error-color-title)
      :long-name (get-resource :mesh-quality-error-color-title)
      :prompt (get-resource :mesh-quality-error-color-prompt))
     (:unassigned_color
      :value-type :rgb-color :pds :session
      :ui-data (:subaction-function 'frame2-ui::get_rgb_color)
      :title (get-resource :mesh-quality-orphaned-color-title)
      :long-name (get-resource :mesh-quality-orphaned-color-title)
      :prompt (get-resource :mesh-quality-orphaned-color-prompt))
     (:model_face_color
      :value-type :rgb-color :pds :session
      :ui-data (:subaction-function 'frame2-ui::get_rgb_color)
      :title (get-resource :mesh-quality-model-faces-color-title)
      :long-name (get-resource :mesh-quality-model-faces-color-title)
      :prompt (get-resource :mesh-quality-model-faces-color-prompt))
     (:unassigned_face_color
      :value-type :rgb-color :pds :session
      :ui-data (:subaction-function 'frame2-ui::get_rgb_color)
      :title (get-resource :mesh-quality-orphaned-faces-color-title)
      :long-name (get-resource :mesh-quality-orphaned-faces-color-title)
      :prompt (get-resource :mesh-quality-orphaned-faces-color-prompt)))
  (:functions
   (.check-cad-part. (part) (check-cad-part part))
   (.check-mesh-part. (part) (check-mesh-part part))
   (pers::dd-check-model (item) (check-part-chain item #'.check-cad-part.))
   (pers::dd-check-mesh_part (item) (check-part-chain item #'.check-mesh-part.))
   (pers::dd-check-select-variable-model (item)
     (pers::select-subaction-check 'zvx_measure_mesh_quality 'model
                                   :focus_type torv::s_part :single_selection :no_highlight
                                   :check_function #'pers::dd-check-model :select item))
   (pers::dd-check-select-variable-mesh_part (item)
     (pers::select-subaction-check 'zvx_measure_mesh_quality 'mesh_part
                                   :focus_type torv::s_part :single_selection :allow_face_part
                                   :no_highlight :check_function #'pers::dd-check-mesh_part :select item))
   (pers::dd-extract-model (value)
     (multiple-value-bind (part token) (part-option-extract value)
       (when part (setf model part))
       (pers::value-to-gui 'model)
       token))
   (pers::dd-extract-mesh_part (value)
     (multiple-value-bind (part token) (part-option-extract value)
       (when part (setf mesh_part part))
       (pers::value-to-gui 'mesh_part)
       token))
   (.generate-quality-study. ()
     (generate-quality-study :model model :mesh-part mesh_part
                             :warning-tolerance warning_tolerance :error-tolerance error_tolerance
                             :warning-color warning_color :error-color error_color
                             :unassigned-color unassigned_color :model-face-color model_face_color
                             :unassigned-face-color unassigned_face_color)))
  (:start
   (let ((current (ulx::hx-inq-curr-part)))
     (setf model (and current (eq (pers::dd-check-select-variable-model current) :ok) current)
           mesh_part (and current (eq (pers::dd-check-select-variable-mesh_part current) :ok) current)))
   (setf warning_tolerance (and (eq (pers::check-positive-number 0.05d0) :ok) 0.05d0)
         error_tolerance (and (eq (pers::check-positive-number 0.1d0) :ok) 0.1d0)
         warning_color 16776960
         error_color 16711680
         unassigned_color 16711935
         model_face_color 255
         unassigned_face_color 65535)
   (dolist (keyword '(:model :mesh_part :warning_tolerance :error_tolerance :warning_color
                      :error_color :unassigned_color :model_face_color :unassigned_face_color))
     (pers::value-to-gui keyword)))
  (:ok-check (tolerance-order-refusal warning_tolerance error_tolerance))
  (:ok
   (pers::set-path-modified :contents model torv::s_part :no-timestamp nil)
   (pers::set-path-modified :contents mesh_part torv::s_part :no-timestamp nil)
   (.generate-quality-study.))
  (:update-dependent-variables
   (case keyword
     ((:model :mesh_part :warning_tolerance :error_tolerance :warning_color :error_color
       :unassigned_color :model_face_color :unassigned_face_color)
      (pers::update-variable-ui 'zvx_measure_mesh_quality keyword))
     (t (pers::illegal-ecase-key keyword))))
  (:gui-updates
   ;; The option prompt and a refused option need no display update.
   (pers::zvx_measure_mesh_quality-top-prompt->top-opt)
   (pers::zvx_measure_mesh_quality-top-opt->top-opt-error)))

(defun pers::zvx_measure_mesh_quality-install-function ()
  (flet ((option (keyword name title toggle-value-type value-type)
           (list :keyword keyword :name name :title (get-resource title) :value-type value-type
                 :toggle-type :toggle-data :toggle-release-action nil
                 :toggle-push-action (format nil ":~(~A~)" keyword)
                 :toggle-value-type toggle-value-type :size :half))
         (heading (keyword name title)
           (list :keyword keyword :name name :title (get-resource title) :toggle-type :subtitle)))
    (pers::create-dialog-ui
     (list :dialog 'zvx_measure_mesh_quality :panel-name "ZVX_MEASURE_MESH_QUALITY"
           :panel-variable-sequence '(:model :mesh_part :study_config :warning_tolerance :error_tolerance
                                      :mesh_colors :warning_color :error_color :unassigned_color
                                      :face_colors :model_face_color :unassigned_face_color)
           :main-dialog 'zvx_measure_mesh_quality
           :dialog-title (pers::get-dialog-title 'zvx_measure_mesh_quality))
     (list (option :model "MODEL" :mesh-quality-model-title :part :part-with-body)
           (option :mesh_part "MESH_PART" :mesh-quality-mesh-part-title :part :part-with-body)
           (heading :study_config "STUDY_CONFIG" :mesh-quality-measurement-params-section-title)
           (option :warning_tolerance "WARNING_TOLERANCE" :mesh-quality-warning-tolerance-title
                   :number :positive-number)
           (option :error_tolerance "ERROR_TOLERANCE" :mesh-quality-error-tolerance-title
                   :number :positive-number)
           (heading :mesh_colors "MESH_COLORS" :mesh-quality-mesh-colors-section-title)
           (option :warning_color "WARNING_COLOR" :mesh-quality-warning-color-title :rgb :rgb-color)
           (option :error_color "ERROR_COLOR" :mesh-quality-error-color-title :rgb :rgb-color)
           (option :unassigned_color "UNASSIGNED_COLOR" :mesh-quality-orphaned-color-title :rgb :rgb-color)
           (heading :face_colors "FACE_COLORS" :mesh-quality-model-colors-section-title)
           (option :model_face_color "MODEL_FACE_COLOR" :mesh-quality-model-faces-color-title :rgb :rgb-color)
           (option :unassigned_face_color "UNASSIGNED_FACE_COLOR" :mesh-quality-orphaned-faces-color-title
                   :rgb :rgb-color)))))
