;;; mf_focus_region_dia: the focus-region dialog ZVX_FOCUS_STUDY_REGION. It
;;; shows a mesh quality study's error regions, warning regions, full mesh,
;;; model faces and source model solid, transparent or hidden, and narrows
;;; what is drawn to a region of interest: a box grown around chosen study
;;; parts, or the measurements whose model faces match a reference face by
;;; geometric rules. It adds nothing to the model: OK and cancel roll the
;;; kernel state back to the mark of the start, cancel also to the start
;;; checkpoint.
;;; Callers: mesh_analysis_lisp_initialize loads the file; the module command
;;; FOCUS-STUDY-REGION, the structure browser's entry, typed input and Lisp
;;; start the dialog; the measurement browser types ":FOCUS_OBJECTS ~S".
;;; Not here: studies and the measurement browser (mf_quality_study,
;;; mf_measurement_browser), the state machine's frame and the panel model
;;; (the host's generator and runtime).
;;; Layout: the load step in its order, then the one declaration, whose
;;; local functions stand in three groups: study objects, box focus and
;;; geometry rules; option handlers, selection checks and extractions;
;;; start and end. The panel's global functions (install, refresh, display
;;; updates, slider, input tools) and the browser entry are at their place
;;; in the load step.
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("LISP" "ULX" "UI" "UIB" "TORV" "HX-DOC-TOOLS")))

;; Global functions whose work is the panel's or the browser's report their
;; calls in the dialog log as the local functions do, when the host asks.
(defun trace-focus-call (name)
  (when frame2::*log-local-calls*
    (frame2::log-local-call 'zvx_focus_study_region name))
  nil)

;;; ------------------------------------------------------------------
;;; Panel functions named by the dialog description (panel).

(defparameter +focus-panel-entries+
  '(:study :show_facets :show_errors :show_warnings :show_mesh :show_model :show_faces
    :show_full_model :filter-by-geo :xface :sep_geometry_rules :geometry_type :rule_plane_alignment
    :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius :rule_minor_radius
    :rule_distance :rule_cone_angle :sep_satisfy_rule :satisfy_rule :search_result :geometry_number
    :browse_result :clear_geo_filter :by_box :focus_objects :region_size :show_box :reapply_box
    :clear_box))

;; The panel items whose widgets show the dialog's status: the entries but the
;; five headings. The options are the items but the two separators and the
;; type label.
(defparameter +focus-panel-items+
  '(:study :show_errors :show_warnings :show_mesh :show_faces :show_full_model :xface
    :sep_geometry_rules :geometry_type :rule_plane_alignment :rule_axis_alignment :rule_orientation
    :rule_radius :rule_major_radius :rule_minor_radius :rule_distance :rule_cone_angle
    :sep_satisfy_rule :satisfy_rule :geometry_number :browse_result :clear_geo_filter
    :focus_objects :region_size :show_box :reapply_box :clear_box))

(defparameter +focus-options+
  (remove-if (lambda (item) (member item '(:sep_geometry_rules :geometry_type :sep_satisfy_rule)))
             +focus-panel-items+))

(defun focus-item-flags (item)
  "The aspects refreshed of ITEM's widget besides its value, in the order the
runtime takes them: enabled always, optional and visible where they change."
  (append '(:sensitivityp t)
          (and (member item '(:study :xface :geometry_number :focus_objects)) '(:optionalp t))
          (and (member item '(:xface :sep_geometry_rules :geometry_type :rule_plane_alignment
                              :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius
                              :rule_minor_radius :rule_distance :rule_cone_angle :sep_satisfy_rule
                              :satisfy_rule :geometry_number))
               '(:visibilityp t))))

(defun focus-refresh-list (trigger)
  "The widgets that show what TRIGGER's input changed, in panel order; NIL
for a keyword that is no option."
  (let ((head '(:study :show_full_model))
        (geometry '(:xface :sep_geometry_rules :geometry_type :rule_plane_alignment
                    :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius
                    :rule_minor_radius :rule_distance :rule_cone_angle :sep_satisfy_rule
                    :satisfy_rule))
        (box '(:focus_objects :region_size :show_box :reapply_box :clear_box)))
    (case trigger
      ((:study :focus_objects :region_size :reapply_box)
       (append head '(:geometry_number) box))
      ((:xface :clear_box) (append head geometry '(:geometry_number) box))
      (:clear_geo_filter (append head geometry '(:geometry_number :clear_geo_filter) box))
      ;; The orientation rule is hidden while an alignment is perpendicular.
      ((:rule_plane_alignment :rule_axis_alignment)
       (append head (list trigger :rule_orientation :geometry_number) box))
      ((:rule_orientation :rule_radius :rule_major_radius :rule_minor_radius :rule_distance
        :rule_cone_angle :satisfy_rule)
       (append head (list trigger :geometry_number) box))
      ((:show_errors :show_warnings :show_mesh :show_faces :show_full_model :geometry_number
        :browse_result :show_box)
       (list trigger)))))

(defun focus-refresh (trigger)
  "Refreshes the widgets of TRIGGER's list: the value of the trigger's own,
of those that always show a result, and of the face field when the face
changed or was cleared."
  (let ((widgets (focus-refresh-list trigger))
        (result nil))
    (unless widgets (pers::illegal-ecase-key trigger))
    (dolist (widget widgets result)
      (setf result
            (apply #'pers::update-variable-ui 'zvx_focus_study_region widget
                   (append (unless (or (eq widget trigger)
                                       (member widget '(:study :geometry_type :geometry_number :focus_objects))
                                       (and (eq widget :xface) (member trigger '(:xface :clear_geo_filter))))
                             '(:valuep nil))
                           (focus-item-flags widget)))))))

;; The forms of the option updates: the runtime's panel call for the option,
;; and the refresh of its dependants before or after it.
(defun focus-enter (option)
  (pers::enter-variable-ui 'zvx_focus_study_region option))

(defun focus-enter-refresh (option)
  (focus-enter option)
  (pers::zvx_focus_study_region-update-dependent-variables option))

(defun focus-refresh-enter (option)
  (pers::zvx_focus_study_region-update-dependent-variables option)
  (focus-enter option))

(defun focus-switch-refresh (option)
  (pers::update-variable-ui 'zvx_focus_study_region option)
  (pers::zvx_focus_study_region-update-dependent-variables option))

(defun focus-reset-refresh (option)
  (pers::reset-variable-ui 'zvx_focus_study_region option)
  (pers::zvx_focus_study_region-update-dependent-variables option))

(defun focus-cancel (option)
  (pers::cancel-variable-ui 'zvx_focus_study_region option))

;; Shared by the two input-tool functions of :GEOMETRY_NUMBER; outlives runs.
(defparameter *geometry-number-tool-shown* nil)

(defun pers::zvx_focus_study_region-geometry_number-show-input-tool (&rest arguments)
  "Opens the measurement browser beside the panel when it offers rows; once
until the next hide."
  (declare (ignore arguments))
  (trace-focus-call 'pers::zvx_focus_study_region-geometry_number-show-input-tool)
  (unless *geometry-number-tool-shown*
    (setf *geometry-number-tool-shown* t)
    (let ((rows (pers::receive-unconverted-variable-value 'zvx_focus_study_region :geometry_number)))
      ;; Before the first count there is no number to compare: nothing opens.
      (when (and (realp rows) (> rows 0))
        (show-measurements-browser (list "ZVX_FOCUS_STUDY_REGION" :lefttop))))))

(defun pers::zvx_focus_study_region-geometry_number-hide-input-tool (&rest arguments)
  "Lets the next show open the browser again; an open browser stays open."
  (declare (ignore arguments))
  (trace-focus-call 'pers::zvx_focus_study_region-geometry_number-hide-input-tool)
  (setf *geometry-number-tool-shown* nil))

(defun pers::zvx_focus_study_region-region_size-value-change-callback-function ()
  "Types the slider's value as the region size, once per change."
  (trace-focus-call 'pers::zvx_focus_study_region-region_size-value-change-callback-function)
  (let ((slider (getf (pers::hx-get-variable-ui-properties 'zvx_focus_study_region :region_size) :sc)))
    (frame2::put-buffer (format nil ":REGION_SIZE  ~S" (uib::get_scale_wid_value_f slider)))))

;; An action run inside the dialog is the only way the model changes under it:
;; when it deleted the study, the dialog ends at once, as cancelled (its end
;; says why and keeps the deletion).
(defun end-focus-if-study-gone ()
  (when (study-deleted-p (pers::dialog-variable-value 'zvx_focus_study_region :study))
    (frame2::push-dialog-input 'cancel)))

;;; ------------------------------------------------------------------
;;; Values fixed at load: the kernel state manager that the start marks and
;;; the end recovers, and the wire box's colour, pure green.

(defmacro kernel-state-manager ()
  '(load-time-value g5::*g5-state-manager*))

(defmacro box-feedback-color ()
  '(load-time-value (frame2::make-gpnt3d :x 0d0 :y 1d0 :z 0d0 :gport nil)))

;;; ------------------------------------------------------------------
;;; The panel of an earlier load goes before its builder is defined again.

(pers::destroy-widgets 'zvx_focus_study_region)

(defun pers::zvx_focus_study_region-install-function (&optional pers::panel-prefix)
  "Builds the panel: a title, the study field and five sub-panels. Titles are
looked up as each entry is made, ranges read from the dialog description."
  (trace-focus-call 'pers::zvx_focus_study_region-install-function)
  (labels ((head (keyword title)
             (list :keyword keyword :name (symbol-name keyword) :title title :toggle-type :subtitle))
           (range (keyword)
             (getf (pers::get-range-plist 'zvx_focus_study_region) keyword))
           (action (keyword) (format nil ":~(~A~)" keyword))
           (data (keyword title type-key type &optional toggle-value-type)
             (append (list :keyword keyword :name (symbol-name keyword) :title title type-key type
                           :toggle-type :toggle-data :toggle-release-action nil
                           :toggle-push-action (action keyword))
                     (and toggle-value-type (list :toggle-value-type toggle-value-type))
                     (list :size :half)))
           (choice (keyword title)
             (data keyword title :range (range keyword)))
           (switch (keyword title value-type)
             (list :keyword keyword :name (symbol-name keyword) :title title :value-type value-type
                   :toggle-type :wide-toggle
                   :on-action (format nil "~A :on" (action keyword))
                   :off-action (format nil "~A :off" (action keyword))
                   :indicator-type :square :toggle-value-type :boolean :size :half))
           (button (keyword title &optional last-in-row)
             (append (list :keyword keyword :name (symbol-name keyword) :title title
                           :toggle-type :grouped-toggle)
                     (and last-in-row (list :lastrowentry t))
                     (list :toggle-release-action nil :toggle-push-action (action keyword)
                           :indicator-type :none :size :half)))
           (dynamic (keyword title toggle-type)
             (list :keyword keyword :name (symbol-name keyword) :title title :toggle-type toggle-type
                   :size :half))
           (message (number default) (frame2::get-mesg -1 number default)))
    (pers::create-dialog-ui
     (list :dialog 'zvx_focus_study_region
           :panel-prefix pers::panel-prefix
           :panel-name "ZVX_FOCUS_STUDY_REGION"
           :panel-variable-sequence +focus-panel-entries+
           :main-dialog 'zvx_focus_study_region
           :dialog-title (pers::get-dialog-title 'zvx_focus_study_region)
           :dialog-shell "ZVX_FOCUS_STUDY_REGION")
     (list (data :study (get-resource :focus-region-study-title) :value-type :container :assembly)
           (head :show_facets (get-resource :focus-region-show-facets-title))
           (choice :show_errors (get-resource :focus-region-show-error-facets-title))
           (choice :show_warnings (get-resource :focus-region-show-warning-facets-title))
           (choice :show_mesh (get-resource :focus-region-show-mesh-title))
           (head :show_model (get-resource :focus-region-show-model-title))
           (choice :show_faces (get-resource :focus-region-show-faces-title))
           (choice :show_full_model (get-resource :focus-region-show-source-model-title))
           (head :filter-by-geo (get-resource :focus-region-by-geo-title))
           (data :xface (get-resource :focus-region-xface-title) :value-type :face :defundef)
           (dynamic :sep_geometry_rules (message 9 "Rules") :dynamic-visible-subtitle)
           (list :keyword :geometry_type :name "GEOMETRY_TYPE"
                 :title (get-resource :focus-region-geometry-type-title)
                 :value-type :display-only :toggle-type :label-text :toggle-value-type :string :size :half)
           (choice :rule_plane_alignment (message 26 "Plane Align"))
           (choice :rule_axis_alignment (message 33 "Axis Align"))
           (choice :rule_orientation (message 10 "Orientation"))
           (switch :rule_radius (message 12 "Same Radius") :boolean)
           (switch :rule_major_radius (message 15 "Same Major Radius") :boolean)
           (switch :rule_minor_radius (message 16 "Same Minor Radius") :boolean)
           (switch :rule_distance "Rule_Distance" :boolean)
           (switch :rule_cone_angle (message 17 "Same Cone Angle") :boolean)
           (dynamic :sep_satisfy_rule "-" :dynamic-visible-separator)
           (choice :satisfy_rule (message 21 "Satisfy"))
           (head :search_result (get-resource :focus-region-result-title))
           (data :geometry_number (message 11 "Matches") :value-type :number :info)
           (button :browse_result (get-resource :measurement-browser-open-title))
           (button :clear_geo_filter (get-resource :focus-region-clear-filter-title) t)
           (head :by_box (get-resource :focus-region-obj-selector-title))
           (data :focus_objects (get-resource :focus-region-ref-obj-title) :value-type :part-assembly
                 :part-list)
           (list :keyword :region_size :name "REGION_SIZE" :title (get-resource :focus-region-size-title)
                 :value-type :scale :toggle-type :scale :toggle-value-type :number :size :half
                 :label-placement :top :minimum 1 :maximum 100 :increment 1 :decimal-points 0
                 :show-scale-value t
                 :value-change-callback-function-call
                 '(pers::zvx_focus_study_region-region_size-value-change-callback-function)
                 :minimum-label "1" :maximum-label "100")
           (switch :show_box (get-resource :focus-region-show-box-title) :grouped-boolean)
           (button :reapply_box (get-resource :focus-region-reapply-box-title))
           (button :clear_box (get-resource :focus-region-clear-box-title) t)))))

;;; ------------------------------------------------------------------
;;; The dialog description: labels looked up once, at load.

(defun show-option-range ()
  (list (list :solid :label (get-resource :focus-region-show-option-solid))
        (list :transparent :label (get-resource :focus-region-show-option-transparent))
        (list :hidden :label (get-resource :focus-region-show-option-hide))))

(defun message-range (&rest elements)
  "ELEMENTS: (value message-number default-text) each; the labels from the
host's message catalogue."
  (loop for (value number default) in elements
        collect (list value :label (frame2::get-mesg -1 number default))))

(defparameter *focus-range-plist*
  (list :show_errors (show-option-range)
        :show_warnings (show-option-range)
        :show_mesh (show-option-range)
        :show_faces (show-option-range)
        :show_full_model (show-option-range)
        :rule_plane_alignment (message-range '(:coplanar 27 "Coplanar") '(:parallel 28 "Parallel")
                                             '(:perpendicular 37 "Perpendicular")
                                             '(:ignore-alignment 29 "Ignore"))
        :rule_axis_alignment (message-range '(:coaxial 34 "Coaxial") '(:axial 35 "Axial")
                                            '(:perpendicular 38 "Perpendicular")
                                            '(:ignore-alignment 36 "Ignore"))
        :rule_orientation (message-range '(:same 30 "Same") '(:opposite 31 "Opposite")
                                         '(:ignore-orientation 32 "Ignore"))
        :satisfy_rule (message-range '(:all 18 "All Rules") '(:any 19 "Any Rule"))))

(defparameter *focus-preselection-plist*
  (list :study torv::s_container :xface torv::s_face :focus_objects torv::s_part_assembly))

(defun focus-ui-symbol (name &optional suffix)
  (intern (format nil "EXT-ZVX_FOCUS_STUDY_REGION-~A~@[-~A~]" name suffix) "PERS"))

(defun focus-variable-ui (keyword)
  "The :VARIABLES-UI entry of KEYWORD, its keys in the order of its kind."
  (let* ((name (symbol-name keyword))
         (optional (list :optional-symbol (focus-ui-symbol name "OPTIONAL")))
         (enable (list :enable-symbol (focus-ui-symbol name "ENABLE")))
         (visible (list :visible-symbol (focus-ui-symbol name "VISIBILITY")))
         (value (list :value-symbol (focus-ui-symbol name)))
         (kept '(:pds :session))
         (select '(:subaction-function qualifiers::select)))
    (case keyword
      (:study (append select optional enable '(:value-type :container) value '(:type :toggle-data)))
      ((:show_facets :show_model :filter-by-geo :search_result :by_box) (list :type :subtitle))
      ((:show_errors :show_warnings :show_mesh :show_faces :show_full_model)
       (append optional enable value '(:type :range)))
      (:xface (append select optional enable '(:value-type :face) visible value '(:type :toggle-data)))
      (:sep_geometry_rules (append optional enable visible value '(:type :dynamic-visible-subtitle)))
      (:geometry_type (append optional enable '(:value-type :display-only) visible value
                              '(:type :label-text)))
      ((:rule_plane_alignment :rule_axis_alignment :rule_orientation :satisfy_rule)
       (append optional enable kept visible value '(:type :range)))
      ((:rule_radius :rule_major_radius :rule_minor_radius :rule_distance :rule_cone_angle)
       (append optional enable kept '(:value-type :boolean) visible value '(:type :boolean)))
      (:sep_satisfy_rule (append optional enable visible value '(:type :dynamic-visible-separator)))
      (:geometry_number
       (append (list :hide-input-tool-function-name 'pers::zvx_focus_study_region-geometry_number-hide-input-tool
                     :delay-input-tool t
                     :show-input-tool-function-name 'pers::zvx_focus_study_region-geometry_number-show-input-tool)
               optional
               (list :unconverted-value-symbol 'pers::unconverted-ext-zvx_focus_study_region-geometry_number)
               enable '(:value-type :number) visible value '(:type :toggle-data)))
      ((:browse_result :clear_geo_filter :reapply_box :clear_box)
       (append optional enable value '(:type :push-action)))
      (:focus_objects (append select optional enable '(:value-type :part-assembly) value
                              '(:type :toggle-data)))
      (:region_size (append optional enable kept '(:value-type :scale) value '(:type :scale)))
      (:show_box (append optional enable '(:value-type :grouped-boolean) value '(:type :boolean))))))

(defun focus-dialog-description ()
  (list :dialog-title "Focus Study Region"
        :dialog-shell "ZVX_FOCUS_STUDY_REGION"
        :must-variable-check-symbol 'pers::zvx_focus_study_region-must-variable-check
        :range-plist *focus-range-plist*
        :preselection-plist *focus-preselection-plist*
        :persistent-data-storage-module "ZORVEX"
        :help-action '(display-module-help
                       (format nil "~A/ZVX_FOCUS_STUDY_REGION.dia.html" (package-name :zorvex)))
        :variables-ui (loop for keyword in +focus-panel-entries+
                            collect keyword collect (focus-variable-ui keyword))))

;;; ------------------------------------------------------------------
;;; Study objects, box focus and geometry rules: helpers of group (a).

(defparameter +focus-default-tolerance+ 0.1d0)

(defun focus-study-tolerance (study)
  "The error tolerance stored with STUDY when it is a positive real, else the
default: studies made elsewhere may hold none, NIL, zero or text."
  (let ((v (getf (get-mesh-study-properties study :error-tolerance) :error-tolerance)))
    (if (and (realp v) (plusp v)) v +focus-default-tolerance+)))

(defun study-object-classification (object)
  "The kind and class of a study object, as two values (NIL for a missing key)."
  (let* ((feature (get-measurement-result object))
         (plist (and feature (get-measurement-classification feature))))
    (values (getf plist :measurement-object-type) (getf plist :measurement-classification))))

(defun children-of-class (object class)
  (loop for child in (ulx::hx-inq-obj-children object)
        when (eq (nth-value 1 (study-object-classification child)) class)
          collect child))

(defun measurement-model-face (measurement)
  (let ((contents (and measurement (get-measurement-contents measurement))))
    (and contents (measurement-contents-measured-model contents))))

(defun last-of-each-item (objects)
  "OBJECTS without those whose item comes again later, in order: one walk
from the back with a table of the items seen."
  (let ((seen (make-hash-table :test #'eq))
        (out '()))
    (dolist (o (reverse objects) out)
      (let ((item (torv::sel_item-item o)))
        (unless (gethash item seen)
          (setf (gethash item seen) t)
          (push o out))))))

(defun face-kind (item)
  "The kind of the face ITEM by the host's tests in the order they are asked;
NIL for anything else."
  (cond ((torv::is-torus-face-p item) :torus)
        ((torv::is-sphere-face-p item) :sphere)
        ((torv::is-cylinder-face-p item) :cylinder)
        ((torv::is-cone-face-p item) :cone)
        ((torv::is-plane-face-p item) :plane)))

;; Per face kind: its label, the rules shown in order and the rules hidden in
;; order. :AXIS and :PLANE mark the orientation rule, shown unless that
;; alignment is :PERPENDICULAR.
(defparameter +face-kind-rules+
  '((:torus "Torus" (rule_axis_alignment (rule_orientation :axis) rule_major_radius rule_minor_radius)
     (rule_plane_alignment rule_cone_angle rule_distance rule_radius))
    (:sphere "Sphere" (rule_orientation rule_radius)
     (rule_plane_alignment rule_axis_alignment rule_major_radius rule_minor_radius rule_cone_angle
      rule_distance))
    (:cylinder "Cylinder" (rule_axis_alignment (rule_orientation :axis) rule_radius)
     (rule_plane_alignment rule_major_radius rule_minor_radius rule_cone_angle rule_distance))
    (:cone "Cone" (rule_axis_alignment (rule_orientation :axis) rule_cone_angle)
     (rule_plane_alignment rule_major_radius rule_minor_radius rule_distance rule_radius))
    (:plane "Plane" (rule_plane_alignment (rule_orientation :plane))
     (rule_axis_alignment rule_major_radius rule_minor_radius rule_radius rule_distance rule_cone_angle))))

(defparameter +geometry-rule-variables+
  '(sep_geometry_rules sep_satisfy_rule satisfy_rule geometry_type rule_axis_alignment rule_cone_angle
    rule_distance rule_major_radius rule_minor_radius rule_orientation rule_plane_alignment rule_radius)
  "What is hidden, in this order, while there is no reference face.")

(defun same-selected-face-p (a b)
  (and a b (eq (torv::sel_item-item a) (torv::sel_item-item b))
       (equal (torv::sel_item-path a) (torv::sel_item-path b))))

;;; ------------------------------------------------------------------
;;; The dialog.

;; The prompt the runtime makes from an option's title as the panel shows it,
;; for an on/off option in its on/off form; the option's name means nothing
;; to a user.
(defun focus-title-prompt (option &optional on-off)
  (pers::get-state-prompt (pers::get-state-prompt-variable-title 'zvx_focus_study_region option) nil on-off))

;; Unhighlights the found faces and, with a study, leaves only the study's
;; model faces on screen, opaque: before the reference-face pick, and before
;; a reference face given by the dialog's own code is checked, so that a
;; refused face leaves the same view.
(defmacro reference-face-preparation ()
  '(progn (.unhilite-selected-smart-faces.)
          (when study
            (torv-ui::clear_vp (ulx::hx-inq-current-vp))
            (.show-objects. (.select-model-objects. nil) :solid))))

(pers::define-dialog zvx_focus_study_region
    (:title "Focus Study Region"
     :panel-name "ZVX_FOCUS_STUDY_REGION"
     :interpreter :interrupt
     :frame-type :no-frame
     :checkpoint t
     :own-install-function t
     :dialog-description (focus-dialog-description)
     :initial-variable study
     :persistent-data-storage-module "ZORVEX"
     :must-variables (:study :show_errors :show_warnings :show_mesh :show_faces :show_full_model
                      :xface :rule_plane_alignment :rule_axis_alignment :rule_orientation
                      :satisfy_rule :geometry_number :focus_objects :region_size)
     :range-plist (:show_errors (:solid :transparent :hidden)
                   :show_warnings (:solid :transparent :hidden)
                   :show_mesh (:solid :transparent :hidden)
                   :show_faces (:solid :transparent :hidden)
                   :show_full_model (:solid :transparent :hidden)
                   :rule_plane_alignment (:coplanar :parallel :perpendicular :ignore-alignment)
                   :rule_axis_alignment (:coaxial :axial :perpendicular :ignore-alignment)
                   :rule_orientation (:same :opposite :ignore-orientation)
                   :satisfy_rule (:all :any))
     :local-variables (.cad-model. .feedback. .focused-parts. .region-of-interest. .rollmark.
                       .selected-smart-faces. .xface-selected-smart-face. .hilited-xface. .saved-view.
                       .display-before.))
    ((:study
      :value-type :selection :focus torv::s_container :single-selection t :select-face-part nil
      :satisfies (lambda (item) (.check-study. item))
      :chain :focus_objects
      :title (get-resource :focus-region-study-title)
      :prompt (get-resource :focus-region-study-prompt))
     (:show_facets :value-type :subtitle :title (get-resource :focus-region-show-facets-title))
     (:show_errors
      :value-type :range
      :title (get-resource :focus-region-show-error-facets-title)
      :prompt (get-resource :focus-region-show-option-prompt))
     (:show_warnings
      :value-type :range
      :title (get-resource :focus-region-show-warning-facets-title)
      :prompt (get-resource :focus-region-show-option-prompt))
     (:show_mesh
      :value-type :range
      :title (get-resource :focus-region-show-mesh-title)
      :prompt (get-resource :focus-region-show-option-prompt))
     (:show_model :value-type :subtitle :title (get-resource :focus-region-show-model-title))
     (:show_faces
      :value-type :range
      :title (get-resource :focus-region-show-faces-title)
      :prompt (get-resource :focus-region-show-option-prompt))
     (:show_full_model
      :value-type :range
      :title (get-resource :focus-region-show-source-model-title)
      :prompt (get-resource :focus-region-show-option-prompt))
     (:filter-by-geo :value-type :subtitle :title (get-resource :focus-region-by-geo-title))
     (:xface
      :value-type :selection :focus torv::s_face :single-selection t :select-face-part t
      :satisfies (lambda (item) (.check-study-face. item))
      :filter #'.filter-sf-xface.
      :choice-action ((reference-face-preparation))
      :before-check ((reference-face-preparation))
      :widget-call :visibility
      :chain :focus_objects
      :title (get-resource :focus-region-xface-title)
      :prompt (get-resource :focus-region-xface-title))
     (:sep_geometry_rules
      :panel-only t :widget-call :visibility :value-type :dynamic-visible-subtitle
      :title (frame2::get-mesg -1 9 "Rules"))
     (:geometry_type
      :panel-only t :widget-call :visibility :value-type :display-only
      :title (get-resource :focus-region-geometry-type-title))
     (:rule_plane_alignment
      :value-type :range :pds :session :widget-call :visibility :title (frame2::get-mesg -1 26 "Plane Align")
      :prompt (focus-title-prompt :rule_plane_alignment))
     (:rule_axis_alignment
      :value-type :range :pds :session :widget-call :visibility :title (frame2::get-mesg -1 33 "Axis Align")
      :prompt (focus-title-prompt :rule_axis_alignment))
     (:rule_orientation
      :value-type :range :pds :session :widget-call :visibility :title (frame2::get-mesg -1 10 "Orientation")
      :prompt (focus-title-prompt :rule_orientation))
     (:rule_radius
      :value-type :boolean :pds :session :widget-call :visibility :title (frame2::get-mesg -1 12 "Same Radius")
      :prompt (focus-title-prompt :rule_radius t))
     (:rule_major_radius
      :value-type :boolean :pds :session :widget-call :visibility :title (frame2::get-mesg -1 15 "Same Major Radius")
      :prompt (focus-title-prompt :rule_major_radius t))
     (:rule_minor_radius
      :value-type :boolean :pds :session :widget-call :visibility :title (frame2::get-mesg -1 16 "Same Minor Radius")
      :prompt (focus-title-prompt :rule_minor_radius t))
     (:rule_distance
      :value-type :boolean :pds :session :widget-call :visibility :title "Rule_Distance"
      :prompt (focus-title-prompt :rule_distance t))
     (:rule_cone_angle
      :value-type :boolean :pds :session :widget-call :visibility :title (frame2::get-mesg -1 17 "Same Cone Angle")
      :prompt (focus-title-prompt :rule_cone_angle t))
     (:sep_satisfy_rule
      :panel-only t :widget-call :visibility :value-type :dynamic-visible-separator :title "-")
     (:satisfy_rule
      :value-type :range :pds :session :widget-call :visibility :title (frame2::get-mesg -1 21 "Satisfy")
      :prompt (focus-title-prompt :satisfy_rule))
     (:search_result :value-type :subtitle :title (get-resource :focus-region-result-title))
     (:geometry_number
      :value-type :number :widget-call :count :store-only t :title (frame2::get-mesg -1 11 "Matches")
      :prompt (focus-title-prompt :geometry_number))
     (:browse_result
      :value-type :push-action
      :title (get-resource :measurement-browser-open-title)
      :action ((when (and geometry_number (> geometry_number 0))
                 (show-measurements-browser (list "ZVX_FOCUS_STUDY_REGION" :lefttop)))))
     (:clear_geo_filter
      :value-type :push-action
      :title (get-resource :focus-region-clear-filter-title)
      :action ((when xface
                 (pers::hx-set-variable-status 'xface :value nil)
                 (pers::hx-set-variable-status 'geometry_number
                                               :value (clear-measurements-browser-filter))
                 (.show-focused-objects.))))
     (:by_box :value-type :subtitle :title (get-resource :focus-region-obj-selector-title))
     (:focus_objects
      :value-type :selection :focus torv::s_part_assembly :single-selection nil :select-face-part t
      :satisfies (lambda (item) (.check-study-member. item))
      ;; Each object taken is the focus at once, not when the selection ends:
      ;; a browser row or the browser entry gives one and the selection waits.
      :pick-action (lambda (objects)
                     (setf focus_objects objects)
                     (pers::value-to-gui 'focus_objects)
                     (pers::dd-after-input-focus_objects))
      :chain :focus_objects
      :title (get-resource :focus-region-ref-obj-title)
      :prompt (get-resource :focus-region-ref-obj-prompt))
     (:region_size
      ;; The slider's range: a size far outside it overflows the region's
      ;; growth.
      :value-type :number :pds :session :limits (1 100)
      :chain :focus_objects
      :title (get-resource :focus-region-size-title)
      :prompt (get-resource :focus-region-size-prompt))
     (:show_box
      :value-type :boolean
      :title (get-resource :focus-region-show-box-title)
      :prompt (focus-title-prompt :show_box t))
     (:reapply_box
      :value-type :push-action
      :title (get-resource :focus-region-reapply-box-title)
      :action ((when focus_objects
                 (.select-focused-parts. focus_objects)
                 (.show-focused-objects.))))
     (:clear_box
      :value-type :push-action
      :title (get-resource :focus-region-clear-box-title)
      :chain :focus_objects
      :action ((when focus_objects
                 (pers::hx-set-variable-status 'focus_objects :value nil)
                 (clear-measurements-browser-selection)
                 (.show-box-feedback. nil nil)
                 (pers::hx-set-variable-status 'region_size :value 1)
                 (when xface (.after-input-xface.))))))
  (:functions
   ;; ---- (a) study objects, box focus, geometry-rule search ----------------
   (.check-study. (object)
     (if (null object)
         :ok
         (let ((container (find-mesh-quality-study-container object)))
           (if (null container)
               (values :error (get-resource :focus-region-type-error))
               (let* ((version (second (get-mesh-study-properties container :schema-version)))
                      (study-major (and version (first (ulx::hx-string-split version "."))))
                      (module-major (first (ulx::hx-string-split (getf (get-module-manifest) :version) "."))))
                 (if (equal study-major module-major)
                     :ok
                     (values :error (format nil (get-resource :focus-region-schema-version-error-fmt)
                                            module-major))))))))
   (.check-study-face. (face)
     (if study
         :ok
         (.check-study. (.path-to-part. (torv::sel_item-path face)))))
   (.check-study-member. (object)
     (if (null study)
         (.check-study. (.path-to-part. (torv::sel_item-path object)))
         (let ((container (find-mesh-quality-study-container object))
               (study-item (torv::sel_item-item study)))
           (if (and container
                    (equal (torv::sel_item-item container) study-item)
                    (not (equal (torv::sel_item-item object) study-item)))
               :ok
               (values :error (format nil (get-resource :focus-region-member-error-fmt)
                                      (ulx::hx-inq-obj-basename study)))))))
   (.select-error-objects. (objects)
     (when study
       (if objects
           (remove-if-not (lambda (o)
                            (multiple-value-bind (kind class) (study-object-classification o)
                              (or (eq class :error) (and (eq kind :mesh-facet) (eq class :unassigned)))))
                          objects)
           (let ((contents (get-mesh-quality-study-contents study)))
             (when contents
               (let ((facets (mesh-quality-study-contents-unassigned-facets contents))
                     (measurements (mesh-quality-study-contents-measurements contents)))
                 (nconc (and facets (list facets))
                        (and measurements
                             (loop for m in (ulx::hx-inq-obj-children measurements)
                                   nconc (children-of-class m :error))))))))))
   (.select-warning-objects. (objects)
     (when study
       (if objects
           (remove-if-not (lambda (o) (eq (nth-value 1 (study-object-classification o)) :warning)) objects)
           (let* ((contents (get-mesh-quality-study-contents study))
                  (measurements (and contents (mesh-quality-study-contents-measurements contents))))
             (when measurements
               (loop for m in (ulx::hx-inq-obj-children measurements)
                     nconc (children-of-class m :warning)))))))
   (.select-model-objects. (objects)
     (when study
       (if objects
           (flet ((model-of (o)
                    (multiple-value-bind (kind class) (study-object-classification o)
                      (cond ((eq kind :model-face) o)
                            ((and (eq kind :mesh-facet) (not (eq class :unassigned)))
                             (measurement-model-face (find-measurement-assembly o)))))))
             (last-of-each-item (loop for o in objects for m = (model-of o) when m collect m)))
           (let ((contents (get-mesh-quality-study-contents study)))
             (when contents
               (let ((faces (mesh-quality-study-contents-unassigned-faces contents))
                     (measurements (mesh-quality-study-contents-measurements contents)))
                 (nconc (and faces (list faces))
                        (and measurements
                             (loop for m in (ulx::hx-inq-obj-children measurements)
                                   nconc (loop for child in (ulx::hx-inq-obj-children m)
                                               when (eq (study-object-classification child) :model-face)
                                                 collect child))))))))))
   (.select-all-study-parts. ()
     (let ((contents (and study (get-mesh-quality-study-contents study))))
       (when contents
         (let ((measurements (mesh-quality-study-contents-measurements contents))
               (faces (mesh-quality-study-contents-unassigned-faces contents))
               (facets (mesh-quality-study-contents-unassigned-facets contents)))
           (nconc (and measurements
                       (loop for m in (ulx::hx-inq-obj-children measurements)
                             for face = (measurement-model-face m)
                             when face collect face))
                  (and faces (ulx::hx-inq-obj-children faces))
                  (and facets (ulx::hx-inq-obj-children facets)))))))
   (.show-objects. (objects mode)
     (when (and objects study)
       (let ((vp (ulx::hx-inq-current-vp))
             (parts (.select-part-items. objects)))
         (cond ((eql mode :solid)
                (dolist (o objects) (torv::add-to-vp-drawlist vp (torv::sel_item-path o)))
                (.note-display. parts)
                (torv::set-part-transparency parts 0.0 :contents))
               ((eql mode :transparent)
                (dolist (o objects) (torv::add-to-vp-drawlist vp (torv::sel_item-path o)))
                (.note-display. parts)
                (torv::set-part-transparency parts 0.5 :contents)
                (dolist (part parts)
                  (torv::prim-add-show-part-setting part :3dgeo_edged nil)
                  (torv::prim-add-show-part-setting part :3dgeo_part_transparency t))
                nil)
               ((eql mode :hidden)
                (dolist (o objects) (torv::remove-from-vp-drawlist vp (torv::sel_item-path o)))
                nil)
               (t nil)))))
   (.select-focused-parts. (objects)
     (when (and objects (null study))
       (pers::hx-set-variable-status 'study :value (find-mesh-quality-study-container (first objects))))
     (if (or (null objects) (null study))
         (setf .region-of-interest. nil
               .focused-parts. nil)
         (let* ((focus (reduce #'box-union (mapcar #'.inq-box. objects)))
                (study-box (torv::inq_box (torv::sel_item-item study)))
                (c (.box-clearance. study-box focus))
                (tol (focus-study-tolerance study))
                (q (/ c tol))
                (f (let ((a (/ (- q 1) 99))
                         (b (/ (- 100 q) 99)))
                     (+ (* a region_size) b)))
                (d (* tol f))
                (grown (inflate-box focus d))
                ;; A box shrunk past its centre, or grown away from the
                ;; study, makes no region: the focus is empty.
                (region (and grown (box-intersection (torv::inq_box (torv::sel_item-item study)) grown))))
           (setf .region-of-interest. region
                 .focused-parts. (and region (.select-parts-by-box. study region))))))
   (.box-clearance. (a b)
     (flet ((axis (reader)
              (max (abs (- (funcall reader (first a)) (funcall reader (first b))))
                   (abs (- (funcall reader (second a)) (funcall reader (second b)))))))
       (max (axis #'frame2::gpnt3d-x) (axis #'frame2::gpnt3d-y) (axis #'frame2::gpnt3d-z))))
   (.inq-box. (item)
     (transform-box (torv::inq_box (torv::sel_item-item item))
                    (torv::inq_tm (torv::sel_item-item (ulx::hx-inq-parent-obj item)))))
   (.select-parts-by-box. (object box)
     (let ((out '()))
       (labels ((walk (o)
                  (dolist (child (ulx::hx-inq-obj-children o))
                    (if (eql (torv::sel_item-type child) torv::s_part)
                        (when (box-contains-p box (.inq-box. child))
                          (push child out))
                        (walk child)))))
         (walk object))
       (nreverse out)))
   (.show-focused-objects. ()
     (when study
       (let ((vp (ulx::hx-inq-current-vp)))
         (torv-ui::clear_vp vp)
         (unless (eq show_errors :hidden)
           (let ((objects (.select-error-objects. .focused-parts.)))
             (when objects (.show-objects. objects show_errors))))
         (unless (eq show_warnings :hidden)
           (let ((objects (.select-warning-objects. .focused-parts.)))
             (when objects (.show-objects. objects show_warnings))))
         (unless (eq show_mesh :hidden)
           (.show-objects. (list (ulx::hx-inq-parent-obj study)) show_mesh))
         (unless (eq show_faces :hidden)
           (let ((objects (.select-model-objects. .focused-parts.)))
             (when objects (.show-objects. objects show_faces))))
         (when (and .cad-model. (not (eq show_full_model :hidden)))
           (.show-objects. (list .cad-model.) show_full_model))
         (let* ((xf (and .region-of-interest. (ulx::hx-inq-xform study)))
                (view (and xf (get-viewport-xform vp))))
           ;; Without a region (also when the focus came out empty) no wire
           ;; box stays from an earlier one.
           (if xf
               (when show_box (.show-box-feedback. .region-of-interest. xf))
               (.show-box-feedback. nil nil))
           ;; A viewport without a graphics frame cannot be windowed: fitted.
           (if view
               (let* ((region (transform-box .region-of-interest. (g5::mult-transformation-3d xf view)))
                      (lower (first region))
                      (upper (second region)))
                 (frame2::hx-call-action
                  (frame2-ui::window_vp vp
                                        (frame2::make-gpntwc :x (frame2::gpnt3d-x lower) :y (frame2::gpnt3d-y lower)
                                                             :z (frame2::gpnt3d-z lower) :vp vp)
                                        (frame2::make-gpntwc :x (frame2::gpnt3d-x upper) :y (frame2::gpnt3d-y upper)
                                                             :z (frame2::gpnt3d-z upper) :vp vp))))
               (frame2::hx-call-action (frame2-ui::fit_vp vp)))))))
   (.show-box-feedback. (box xf)
     (when .feedback.
       (ulx::hx-delete-feedback-elem .feedback.)
       (setf .feedback. nil))
     (when (and show_box box)
       (let ((element (ulx::hx-create-feedback-elem :name "ZVX_BOX_FEEDBACK")))
         (setf .feedback. element)
         (let ((corners (map 'vector (lambda (corner) (if xf (g5::pos-transformation-3d corner xf) corner))
                             (.box-corners. box)))
               (green (box-feedback-color)))
           (loop for (a b) in '((0 1) (1 2) (2 3) (3 0) (4 5) (5 6) (6 7) (7 4) (0 4) (1 5) (2 6) (3 7))
                 for n from 1
                 do (ulx::hx-create-feedback-elem-line (aref corners a) (aref corners b) element n :color green))
           (ulx::hx-show-feedback-elem element :vp (ulx::hx-inq-current-vp))))))
   (.box-corners. (box)
     (let ((x1 (frame2::gpnt3d-x (first box))) (y1 (frame2::gpnt3d-y (first box))) (z1 (frame2::gpnt3d-z (first box)))
           (x2 (frame2::gpnt3d-x (second box))) (y2 (frame2::gpnt3d-y (second box))) (z2 (frame2::gpnt3d-z (second box))))
       (list (frame2::make-gpnt3d :x x1 :y y1 :z z1) (frame2::make-gpnt3d :x x2 :y y1 :z z1)
             (frame2::make-gpnt3d :x x2 :y y2 :z z1) (frame2::make-gpnt3d :x x1 :y y2 :z z1)
             (frame2::make-gpnt3d :x x1 :y y1 :z z2) (frame2::make-gpnt3d :x x2 :y y1 :z z2)
             (frame2::make-gpnt3d :x x2 :y y2 :z z2) (frame2::make-gpnt3d :x x1 :y y2 :z z2))))
   (.select-part-items. (items)
     (let ((out '()))
       (labels ((walk (items)
                  (dolist (item items)
                    (if (eql (torv::sel_item-type item) torv::s_assembly)
                        (walk (ulx::hx-inq-obj-children item))
                        (push (torv::sel_item-item item) out)))))
         (walk items))
       (nreverse out)))
   (.path-to-part. (path)
     (torv::make-sel_item :path path :item (car (last path)) :type torv::s_part))
   (.filter-sf-xface. (face)
     (if (face-kind (torv::sel_item-item face)) :ok :error))
   (.after-input-xface. ()
     (.enable-rule-buttons.)
     (.update-and-hilite-selected-smart-faces.)
     (.update-cursor.)
     (when (and xface focus_objects)
       (setf focus_objects nil)
       (pers::value-to-gui 'focus_objects)
       (clear-measurements-browser-selection)
       (.show-box-feedback. nil nil))
     nil)
   (.enable-rule-buttons. ()
     (if xface
         (progn
           (dolist (v '(xface sep_geometry_rules sep_satisfy_rule satisfy_rule geometry_type))
             (pers::hx-set-variable-status v :visible t))
           (let ((row (assoc (face-kind (torv::sel_item-item xface)) +face-kind-rules+)))
             (when row
               (destructuring-bind (label shown hidden) (rest row)
                 (pers::hx-set-variable-status 'geometry_type :value label)
                 (dolist (v shown)
                   (if (consp v)
                       (pers::hx-set-variable-status (first v) :visible
                                                     (not (eq (if (eq (second v) :axis)
                                                                  rule_axis_alignment
                                                                  rule_plane_alignment)
                                                              :perpendicular)))
                       (pers::hx-set-variable-status v :visible t)))
                 (dolist (v hidden)
                   (pers::hx-set-variable-status v :visible nil))))))
         (dolist (v +geometry-rule-variables+)
           (pers::hx-set-variable-status v :visible nil))))
   (.update-cursor. ()
     (frame2::set-cursor-shape "Select-Geometry-Rules-Cursor" :vp-only t))
   (.update-and-hilite-selected-smart-faces. ()
     ;; A face the dialog highlighted that is no longer the reference face
     ;; loses its highlight, whatever the mark says.
     (when (and .hilited-xface. (not (same-selected-face-p .hilited-xface. xface)))
       (torv::persistent-unhilite-entity (torv::sel_item-path .hilited-xface.) (torv::sel_item-item .hilited-xface.))
       (setf .hilited-xface. nil))
     (when xface
       (unless study
         (pers::hx-set-variable-status
          'study :value (find-mesh-quality-study-container (.path-to-part. (torv::sel_item-path xface)))))
       (let ((paths (mapcar #'torv::sel_item-path (.select-all-study-parts.))))
         (.unhilite-selected-smart-faces.)
         (let ((result (torv::get-selected-smart-faces
                        xface paths nil
                        :check-blend-chamfer nil
                        :plane-alignment rule_plane_alignment
                        :axis-alignment rule_axis_alignment
                        :orientation rule_orientation
                        :radius rule_radius
                        :major-radius rule_major_radius
                        :minor-radius rule_minor_radius
                        :distance nil
                        :cone-angle rule_cone_angle
                        :satisfy-rule satisfy_rule)))
           (when result
             (setf .xface-selected-smart-face. (first result)
                   .selected-smart-faces. (rest result))))
         (when .selected-smart-faces.
           (let ((vp (ulx::hx-inq-current-vp))
                 (shown (loop for entry in .selected-smart-faces.
                              for part = (.path-to-part. (first entry))
                              for measurement = (find-measurement-assembly part)
                              if (null measurement) collect part
                                else if (let ((contents (get-measurement-contents measurement)))
                                          (and contents (measurement-contents-measured-errors contents)))
                                       collect measurement)))
             (pers::hx-set-variable-status 'geometry_number :value (filter-measurements-browser shown))
             (frame2::hx-call-action
              (progn (torv-ui::set_vp_drawlist vp shown .region-of-interest.)
                     (frame2-ui::fit_vp vp)))))
         (when .xface-selected-smart-face.
           (setf .hilited-xface. xface)
           (torv::persistent-hilite-entity (torv::sel_item-path xface) (torv::sel_item-item xface)
                                           :color (torv-ui::get-quillan-settings-feedback-color :selected-face))))))
   (.unhilite-selected-smart-faces. (&optional finally)
     ;; FINALLY (at the dialog's end): the reference face too, whatever the mark.
     (when .selected-smart-faces.
       (dolist (entry .selected-smart-faces.)
         (dolist (face (second entry))
           (torv::persistent-unhilite-entity (first entry) face)))
       (setf .selected-smart-faces. nil))
     (when (and finally .hilited-xface.)
       (torv::persistent-unhilite-entity (torv::sel_item-path .hilited-xface.) (torv::sel_item-item .hilited-xface.))
       (setf .hilited-xface. nil))
     (cond ((and xface (null .xface-selected-smart-face.))
            (torv::persistent-unhilite-entity (torv::sel_item-path xface) (torv::sel_item-item xface))
            (when (same-selected-face-p .hilited-xface. xface) (setf .hilited-xface. nil))
            (setf .xface-selected-smart-face. t)
            t)
           (t nil)))

   ;; ---- (b) option handlers, selection checks, extractions -----------------
   (pers::dd-extract-study (input)
     (prog1 (.extract-one. input 'study)
       (pers::value-to-gui 'study)))
   (pers::dd-extract-xface (input)
     (prog1 (.extract-one. input 'xface)
       (pers::value-to-gui 'xface)))
   (.extract-one. (input variable)
     ;; A single selection: its first object is taken.
     (multiple-value-bind (selection pending)
         (pers::extract-subaction-return-value 'qualifiers::select input)
       (if pending
           pending
           (let ((value (if (listp selection) (first selection) selection)))
             (when value
               (if (eq variable 'study) (setf study value) (setf xface value)))
             (let ((answer (pers::get-after-subaction-transition-token value)))
               (when (eq answer 'pers::ok)
                 (if (eq variable 'study) (pers::dd-after-input-study) (pers::dd-after-input-xface)))
               answer)))))
   (pers::dd-extract-focus_objects (input)
     (multiple-value-bind (selection pending)
         (pers::extract-subaction-return-value 'qualifiers::select input)
       (prog1 (if (and pending (null selection))
                  pending
                  (progn
                    (when selection (setf focus_objects selection))
                    (let ((answer (pers::get-after-subaction-transition-token (and selection focus_objects))))
                      (when (eq answer 'pers::ok) (pers::dd-after-input-focus_objects))
                      (cond ((null pending) answer)
                            (t (when (eq answer 'pers::ok) (setf pers::subaction-flag pending))
                               pending)))))
         (pers::value-to-gui 'focus_objects))))
   (pers::dd-check-select-variable-study (value)
     (pers::select-subaction-check 'zvx_focus_study_region 'study
                                   :focus_type torv::s_container :single_selection :no_highlight
                                   :check_function #'.check-study. :select value))
   (pers::dd-check-select-variable-xface (value)
     (pers::select-subaction-check 'zvx_focus_study_region 'xface
                                   :focus_type torv::s_face :single_selection :allow_face_part
                                   :no_highlight :check_function #'.check-study-face.
                                   :filter_function #'.filter-sf-xface. :select value))
   (pers::dd-check-select-variable-focus_objects (value)
     (pers::select-subaction-check 'zvx_focus_study_region 'focus_objects
                                   :focus_type torv::s_part_assembly :allow_face_part :no_highlight
                                   :check_function #'.check-study-member. :select value))
   (pers::dd-after-input-study (&optional quiet)
     (declare (ignore quiet))
     (when study
       (let* ((properties (get-mesh-study-properties study :cad-part :cad-part-sysid))
              (found (let ((path (getf properties :cad-part)))
                       (and path (ulx::hx-pathname-to-obj path))))
              (present (and found (equal (ulx::hx-inq-sysid found) (getf properties :cad-part-sysid)) t)))
         (pers::hx-set-variable-status 'show_full_model :enable present)
         (setf .cad-model. (and present found))
         (set-measurement-browser-study study)
         ;; The browser keeps the filter of a study it already shows: all
         ;; rows come back, and their number is the count.
         (setf geometry_number (clear-measurements-browser-filter))
         (pers::value-to-gui 'geometry_number)
         (pers::hx-set-variable-status 'geometry_number :value geometry_number)
         (pers::hx-set-variable-status 'focus_objects :value nil)
         (clear-measurements-browser-selection)
         (.show-box-feedback. nil nil))))
   (pers::dd-after-input-show_errors (&optional quiet)
     (declare (ignore quiet))
     (.show-objects. (.select-error-objects. .focused-parts.) show_errors))
   (pers::dd-after-input-show_warnings (&optional quiet)
     (declare (ignore quiet))
     (.show-objects. (.select-warning-objects. .focused-parts.) show_warnings))
   (pers::dd-after-input-show_mesh (&optional quiet)
     (declare (ignore quiet))
     (when study (.show-objects. (list (ulx::hx-inq-parent-obj study)) show_mesh)))
   (pers::dd-after-input-show_faces (&optional quiet)
     (declare (ignore quiet))
     (.show-objects. (.select-model-objects. .focused-parts.) show_faces))
   (pers::dd-after-input-show_full_model (&optional quiet)
     (declare (ignore quiet))
     (when (and study .cad-model.) (.show-objects. (list .cad-model.) show_full_model)))
   (pers::dd-after-input-xface (&optional quiet)
     (declare (ignore quiet))
     (.after-input-xface.))
   (pers::dd-after-input-rule_plane_alignment (&optional quiet)
     (when xface
       (pers::hx-set-variable-status 'rule_orientation :visible (not (eq rule_plane_alignment :perpendicular)))
       (.update-and-hilite-selected-smart-faces.))
     (pers::update-pds-initialization (unless quiet :rule_plane_alignment)))
   (pers::dd-after-input-rule_axis_alignment (&optional quiet)
     (when xface
       (pers::hx-set-variable-status 'rule_orientation :visible (not (eq rule_axis_alignment :perpendicular)))
       (.update-and-hilite-selected-smart-faces.))
     (pers::update-pds-initialization (unless quiet :rule_axis_alignment)))
   (pers::dd-after-input-rule_orientation (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :rule_orientation)))
   (pers::dd-after-input-rule_radius (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :rule_radius)))
   (pers::dd-after-input-rule_major_radius (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :rule_major_radius)))
   (pers::dd-after-input-rule_minor_radius (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :rule_minor_radius)))
   (pers::dd-after-input-rule_distance (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :rule_distance)))
   (pers::dd-after-input-rule_cone_angle (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :rule_cone_angle)))
   (pers::dd-after-input-satisfy_rule (&optional quiet)
     (.update-and-hilite-selected-smart-faces.)
     (pers::update-pds-initialization (unless quiet :satisfy_rule)))
   (pers::dd-after-input-focus_objects (&optional quiet)
     (declare (ignore quiet))
     (let ((objects focus_objects))
       (.select-focused-parts. objects)
       ;; Objects given without a study bring their study, whose handler
       ;; drops the focus objects: they are the focus all the same.
       (when (and objects (null focus_objects))
         (setf focus_objects objects)
         (pers::value-to-gui 'focus_objects)))
     (.show-focused-objects.)
     (dolist (option '(region_size show_box reapply_box clear_box))
       (pers::hx-set-variable-status option :enable (and focus_objects t))))
   (pers::dd-after-input-region_size (&optional quiet)
     (when focus_objects
       (.select-focused-parts. focus_objects)
       (.show-focused-objects.))
     (pers::update-pds-initialization (unless quiet :region_size)))
   (pers::dd-after-input-show_box (&optional quiet)
     (declare (ignore quiet))
     (when focus_objects (.show-box-feedback. .region-of-interest. (ulx::hx-inq-xform study))))

   ;; ---- (d) start and end --------------------------------------------------
   (pers::update-agent ()
     (and agent::*run-agent* (agent::top-prompt-entered 'zvx_focus_study_region)))
   (pers::must-check-transition (&optional kind)
     (pers::display-error-if-text
      (and pers::enable-must-variable-check
       (pers::check-must-variables
       '(study show_errors show_warnings show_mesh show_faces show_full_model xface
         rule_plane_alignment rule_axis_alignment rule_orientation satisfy_rule geometry_number
         focus_objects region_size)
       (list study show_errors show_warnings show_mesh show_faces show_full_model xface
             rule_plane_alignment rule_axis_alignment rule_orientation satisfy_rule geometry_number
             focus_objects region_size)
       nil
       :visible-variables
       :optional-variables pers::optional-variables
       :disabled-variables pers::disabled-variables
       :dynamic-variables-visibility pers::dynamic-variables-visibility
       :dialog 'zvx_focus_study_region))
      (not (eq kind :before-ok-action))))
   (.end-display. (&optional (gone (study-deleted-p study)))
     ;; What OK and cancel both undo. The roll-back takes the display
     ;; settings back; the draw list and the window are view state. A study
     ;; deleted meanwhile stays deleted: no roll-back, which would bring it
     ;; back, but the settings the run changed are put back one by one.
     (.unhilite-selected-smart-faces. t)
     (.give-view-back. gone)
     (when .feedback. (ulx::hx-delete-feedback-elem .feedback.))
     (if gone
         (.end-without-study.)
         (qrm::recover-state .rollmark. (kernel-state-manager)))
     (frame2-ui::redraw_vp (ulx::hx-inq-current-vp))
     (pers::clear-dialog-polestars))
   (.end-without-study. ()
     (frame2::dialog-message :warning (format nil (get-resource :focus-region-study-deleted-fmt)
                                              (ulx::hx-inq-obj-basename study)))
     (forget-measurement-browser-study)
     (.restore-display.))
   (.note-display. (parts)
     ;; Each part's display settings before the run first changes them.
     (unless .display-before. (setf .display-before. (list (make-hash-table :test #'eq))))
     (dolist (part parts)
       (unless (gethash part (first .display-before.))
         (setf (gethash part (first .display-before.)) t)
         (push (list part (torv::inq-part-transparency part)
                     (torv::inq-show-part-setting part :3dgeo_edged)
                     (torv::inq-show-part-setting part :3dgeo_part_transparency))
               (rest .display-before.)))))
   (.restore-display. ()
     (loop for (part transparency edged see-through) in (reverse (rest .display-before.))
           when (torv::exists-p part)
             do (unless (eql (torv::inq-part-transparency part) transparency)
                  (torv::set-part-transparency (list part) transparency :contents))
                (unless (eq (torv::inq-show-part-setting part :3dgeo_edged) edged)
                  (torv::prim-add-show-part-setting part :3dgeo_edged edged))
                (unless (eq (torv::inq-show-part-setting part :3dgeo_part_transparency) see-through)
                  (torv::prim-add-show-part-setting part :3dgeo_part_transparency see-through))))
   (.give-view-back. (gone)
     ;; The view the start found. Without a roll-back (GONE) the names of
     ;; objects deleted meanwhile are left out.
     (when .saved-view.
       (let ((view (copy-list .saved-view.)))
         (when gone
           (setf (getf view :drawlist) (remove-if-not #'ulx::hx-pathname-to-obj (getf view :drawlist))))
         (torv-ui::set_vp_view view))))
   (pers::do-it ()
     (case pers::subaction-flag
       (study (pers::dd-extract-study (frame2::last_transf_result))
              (pers::value-to-gui 'study))
       (xface (pers::dd-extract-xface (frame2::last_transf_result))
              (pers::value-to-gui 'xface))
       (focus_objects (pers::dd-extract-focus_objects (frame2::last_transf_result))
                      (pers::value-to-gui 'focus_objects)))
     (setf pers::subaction-flag nil)
     (cond ((pers::must-check-transition :before-ok-action)
            (frame2::set_action_result (hide-measurements-browser))
            (.end-display.))
           ((not (frame2::hx-call-action-active-p)) :defer-dialog-termination)
           (t
            ;; A called action ends here with NIL, so nothing of the run may stay.
            (hide-measurements-browser)
            (frame2::set_action_result nil)
            (.end-display.)
            nil)))
   (pers::cancel-it ()
     (let ((gone (study-deleted-p study)))
       (frame2::set_action_result (hide-measurements-browser))
       (.end-display. gone)
       ;; The start's checkpoint holds the deleted study too.
       (when (and pers::cancel-recover-state (not gone))
         (ulx::hx-return-to-model-checkpoint pers::cancel-recover-state)
         (qrm::rm-future (kernel-state-manager) pers::cancel-recover-state)))))
  (:exception
   (print "Exception")
   ;; Highlights, the draw list and the window are view state: the roll-back
   ;; below leaves them as the run made them. A study deleted meanwhile
   ;; stays deleted, as at OK and cancel.
   (let ((gone (study-deleted-p study)))
     (.unhilite-selected-smart-faces. t)
     (.give-view-back. gone)
     (when .feedback. (ulx::hx-delete-feedback-elem .feedback.))
     (cond (gone (.end-without-study.))
           ;; An error before the start noted its mark has nothing to roll back to.
           (.rollmark. (qrm::recover-state .rollmark. (kernel-state-manager)))))
   (frame2-ui::redraw_vp (ulx::hx-inq-current-vp))
   ;; A browser left shown would type its rows into whatever runs next.
   (hide-measurements-browser))
  (:start
   (setf study nil show_errors :solid show_warnings :solid show_mesh :hidden show_faces :transparent
         show_full_model :hidden xface nil sep_geometry_rules nil geometry_type nil
         rule_plane_alignment :coplanar rule_axis_alignment :coaxial rule_orientation :same
         rule_radius nil rule_major_radius t rule_minor_radius t rule_distance nil rule_cone_angle t
         sep_satisfy_rule nil satisfy_rule :all)
   ;; Rows of a study deleted since the browser took it are offered no more.
   (forget-deleted-browser-study)
   (setf geometry_number (get-measurement-browser-rowcount))
   (setf browse_result nil clear_geo_filter nil)
   ;; A current part the check refuses is left out without a word.
   (setf focus_objects (let ((items (pers::force-multiple-items (ulx::hx-inq-curr-part))))
                         (and items
                              (eq (pers::dd-check-select-variable-focus_objects items) :ok)
                              items)))
   (setf region_size 1 show_box t reapply_box nil clear_box nil)
   (setf .rollmark. (qrm::note-state (kernel-state-manager))
         .saved-view. (torv-ui::inq_vp_view (ulx::hx-inq-current-vp)))
   (setf .feedback. nil .selected-smart-faces. nil .xface-selected-smart-face. t .focused-parts. nil
         .region-of-interest. nil .cad-model. nil)
   (loop for (variable . states) in '((study :optional nil)
                                      (show_errors :optional nil)
                                      (show_warnings :optional nil)
                                      (show_mesh :optional nil)
                                      (show_faces :optional nil)
                                      (show_full_model :enable nil :optional nil)
                                      (xface :optional t :visible t)
                                      (sep_geometry_rules :optional nil :visible nil)
                                      (geometry_type :optional nil :visible nil)
                                      (rule_plane_alignment :optional t :visible nil)
                                      (rule_axis_alignment :optional t :visible nil)
                                      (rule_orientation :optional t :visible nil)
                                      (rule_radius :optional t :visible nil)
                                      (rule_major_radius :optional t :visible nil)
                                      (rule_minor_radius :optional t :visible nil)
                                      (rule_distance :optional t :visible nil)
                                      (rule_cone_angle :optional t :visible nil)
                                      (sep_satisfy_rule :optional nil :visible nil)
                                      (satisfy_rule :optional nil :visible nil)
                                      (geometry_number :optional nil :visible t)
                                      (browse_result :optional nil)
                                      (clear_geo_filter :optional nil)
                                      (focus_objects :optional t)
                                      (region_size :enable nil :optional nil)
                                      (show_box :enable nil :optional nil)
                                      (reapply_box :enable nil :optional nil)
                                      (clear_box :enable nil :optional nil))
         do (apply #'pers::value-to-gui variable states))
   (pers::hx-set-variable-status 'study :value (get-measurements-browser-study)))
  (:update-dependent-variables
   (trace-focus-call 'pers::zvx_focus_study_region-update-dependent-variables)
   (focus-refresh keyword))
  (:gui-updates
   ;; The dialog as a whole.
   (pers::zvx_focus_study_region_entry
    (pers::enter-dialog-ui 'zvx_focus_study_region #'pers::zvx_focus_study_region-install-function
                           :parameter-list (pers::get-parameter-list 'zvx_focus_study_region)
                           :without-show nil))
   (pers::zvx_focus_study_region_exit
    (dolist (option +focus-options+)
      (pers::reset-variable-ui 'zvx_focus_study_region option :sensitivityp t))
    (pers::exit-dialog-ui 'zvx_focus_study_region))
   (pers::zvx_focus_study_region-end->top-prompt
    (let ((result nil))
      (dolist (option +focus-options+ result)
        (setf result (apply #'pers::update-variable-ui 'zvx_focus_study_region option
                            (append (focus-item-flags option) '(:deferred-termination-p t)))))))
   ((zvx_focus_study_region frame2::action-interrupt-by-iaction)
    (pers::deactivate-dialog-ui 'zvx_focus_study_region :disable t))
   ((zvx_focus_study_region frame2::action-continue-from-iaction)
    (pers::reactivate-dialog-ui 'zvx_focus_study_region :enable t)
    (end-focus-if-study-gone))
   (pers::zvx_focus_study_region-init->top-prompt
    (let ((result nil))
      (dolist (item +focus-panel-items+ result)
        (setf result (apply #'pers::update-variable-ui 'zvx_focus_study_region item
                            (focus-item-flags item))))))
   (pers::zvx_focus_study_region->complete-button-focus
    (pers::update-complete-button-focus 'zvx_focus_study_region))
   (pers::zvx_focus_study_region-top-prompt->top-opt)
   (pers::zvx_focus_study_region-top-opt->top-opt-error)
   ;; :STUDY
   (pers::zvx_focus_study_region-top-opt->study (focus-enter :study))
   (pers::zvx_focus_study_region-study->top-prompt (focus-reset-refresh :study))
   (pers::zvx_focus_study_region-study->top-prompt-not-ok (focus-reset-refresh :study))
   (pers::zvx_focus_study_region-study-cancelled->top-opt (focus-cancel :study))
   ;; :SHOW_ERRORS
   (pers::zvx_focus_study_region-top-opt->show_errors (focus-enter :show_errors))
   (pers::zvx_focus_study_region-show_errors->top-prompt (focus-reset-refresh :show_errors))
   (pers::zvx_focus_study_region-show_errors->top-prompt-not-ok (focus-reset-refresh :show_errors))
   (pers::zvx_focus_study_region-show_errors-cancelled->top-opt (focus-cancel :show_errors))
   ;; :SHOW_WARNINGS
   (pers::zvx_focus_study_region-top-opt->show_warnings (focus-enter :show_warnings))
   (pers::zvx_focus_study_region-show_warnings->top-prompt (focus-reset-refresh :show_warnings))
   (pers::zvx_focus_study_region-show_warnings->top-prompt-not-ok (focus-reset-refresh :show_warnings))
   (pers::zvx_focus_study_region-show_warnings-cancelled->top-opt (focus-cancel :show_warnings))
   ;; :SHOW_MESH
   (pers::zvx_focus_study_region-top-opt->show_mesh (focus-enter :show_mesh))
   (pers::zvx_focus_study_region-show_mesh->top-prompt (focus-reset-refresh :show_mesh))
   (pers::zvx_focus_study_region-show_mesh->top-prompt-not-ok (focus-reset-refresh :show_mesh))
   (pers::zvx_focus_study_region-show_mesh-cancelled->top-opt (focus-cancel :show_mesh))
   ;; :SHOW_FACES
   (pers::zvx_focus_study_region-top-opt->show_faces (focus-enter :show_faces))
   (pers::zvx_focus_study_region-show_faces->top-prompt (focus-reset-refresh :show_faces))
   (pers::zvx_focus_study_region-show_faces->top-prompt-not-ok (focus-reset-refresh :show_faces))
   (pers::zvx_focus_study_region-show_faces-cancelled->top-opt (focus-cancel :show_faces))
   ;; :SHOW_FULL_MODEL
   (pers::zvx_focus_study_region-top-opt->show_full_model (focus-enter :show_full_model))
   (pers::zvx_focus_study_region-show_full_model->top-prompt (focus-reset-refresh :show_full_model))
   (pers::zvx_focus_study_region-show_full_model->top-prompt-not-ok (focus-reset-refresh :show_full_model))
   (pers::zvx_focus_study_region-show_full_model-cancelled->top-opt (focus-cancel :show_full_model))
   ;; :XFACE
   (pers::zvx_focus_study_region-top-opt->xface (focus-refresh-enter :xface))
   (pers::zvx_focus_study_region-xface->top-prompt (focus-reset-refresh :xface))
   (pers::zvx_focus_study_region-xface->top-prompt-not-ok (focus-reset-refresh :xface))
   (pers::zvx_focus_study_region-xface-cancelled->top-opt (focus-cancel :xface))
   ;; :RULE_PLANE_ALIGNMENT
   (pers::zvx_focus_study_region-top-opt->rule_plane_alignment (focus-enter :rule_plane_alignment))
   (pers::zvx_focus_study_region-rule_plane_alignment->top-prompt (focus-reset-refresh :rule_plane_alignment))
   (pers::zvx_focus_study_region-rule_plane_alignment->top-prompt-not-ok
    (focus-reset-refresh :rule_plane_alignment))
   (pers::zvx_focus_study_region-rule_plane_alignment-cancelled->top-opt (focus-cancel :rule_plane_alignment))
   ;; :RULE_AXIS_ALIGNMENT
   (pers::zvx_focus_study_region-top-opt->rule_axis_alignment (focus-enter :rule_axis_alignment))
   (pers::zvx_focus_study_region-rule_axis_alignment->top-prompt (focus-reset-refresh :rule_axis_alignment))
   (pers::zvx_focus_study_region-rule_axis_alignment->top-prompt-not-ok
    (focus-reset-refresh :rule_axis_alignment))
   (pers::zvx_focus_study_region-rule_axis_alignment-cancelled->top-opt (focus-cancel :rule_axis_alignment))
   ;; :RULE_ORIENTATION
   (pers::zvx_focus_study_region-top-opt->rule_orientation (focus-enter :rule_orientation))
   (pers::zvx_focus_study_region-rule_orientation->top-prompt (focus-reset-refresh :rule_orientation))
   (pers::zvx_focus_study_region-rule_orientation->top-prompt-not-ok (focus-reset-refresh :rule_orientation))
   (pers::zvx_focus_study_region-rule_orientation-cancelled->top-opt (focus-cancel :rule_orientation))
   ;; :RULE_RADIUS
   (pers::zvx_focus_study_region-top-opt->rule_radius)
   (pers::on-zvx_focus_study_region-rule_radius->top-prompt (focus-switch-refresh :rule_radius))
   (pers::off-zvx_focus_study_region-rule_radius->top-prompt (focus-switch-refresh :rule_radius))
   (pers::zvx_focus_study_region-rule_radius->top-prompt-not-ok (focus-reset-refresh :rule_radius))
   (pers::zvx_focus_study_region-rule_radius-cancelled->top-opt (focus-cancel :rule_radius))
   ;; :RULE_MAJOR_RADIUS
   (pers::zvx_focus_study_region-top-opt->rule_major_radius)
   (pers::on-zvx_focus_study_region-rule_major_radius->top-prompt (focus-switch-refresh :rule_major_radius))
   (pers::off-zvx_focus_study_region-rule_major_radius->top-prompt (focus-switch-refresh :rule_major_radius))
   (pers::zvx_focus_study_region-rule_major_radius->top-prompt-not-ok
    (focus-reset-refresh :rule_major_radius))
   (pers::zvx_focus_study_region-rule_major_radius-cancelled->top-opt (focus-cancel :rule_major_radius))
   ;; :RULE_MINOR_RADIUS
   (pers::zvx_focus_study_region-top-opt->rule_minor_radius)
   (pers::on-zvx_focus_study_region-rule_minor_radius->top-prompt (focus-switch-refresh :rule_minor_radius))
   (pers::off-zvx_focus_study_region-rule_minor_radius->top-prompt (focus-switch-refresh :rule_minor_radius))
   (pers::zvx_focus_study_region-rule_minor_radius->top-prompt-not-ok
    (focus-reset-refresh :rule_minor_radius))
   (pers::zvx_focus_study_region-rule_minor_radius-cancelled->top-opt (focus-cancel :rule_minor_radius))
   ;; :RULE_DISTANCE
   (pers::zvx_focus_study_region-top-opt->rule_distance)
   (pers::on-zvx_focus_study_region-rule_distance->top-prompt (focus-switch-refresh :rule_distance))
   (pers::off-zvx_focus_study_region-rule_distance->top-prompt (focus-switch-refresh :rule_distance))
   (pers::zvx_focus_study_region-rule_distance->top-prompt-not-ok (focus-reset-refresh :rule_distance))
   (pers::zvx_focus_study_region-rule_distance-cancelled->top-opt (focus-cancel :rule_distance))
   ;; :RULE_CONE_ANGLE
   (pers::zvx_focus_study_region-top-opt->rule_cone_angle)
   (pers::on-zvx_focus_study_region-rule_cone_angle->top-prompt (focus-switch-refresh :rule_cone_angle))
   (pers::off-zvx_focus_study_region-rule_cone_angle->top-prompt (focus-switch-refresh :rule_cone_angle))
   (pers::zvx_focus_study_region-rule_cone_angle->top-prompt-not-ok (focus-reset-refresh :rule_cone_angle))
   (pers::zvx_focus_study_region-rule_cone_angle-cancelled->top-opt (focus-cancel :rule_cone_angle))
   ;; :SATISFY_RULE
   (pers::zvx_focus_study_region-top-opt->satisfy_rule (focus-enter :satisfy_rule))
   (pers::zvx_focus_study_region-satisfy_rule->top-prompt (focus-reset-refresh :satisfy_rule))
   (pers::zvx_focus_study_region-satisfy_rule->top-prompt-not-ok (focus-reset-refresh :satisfy_rule))
   (pers::zvx_focus_study_region-satisfy_rule-cancelled->top-opt (focus-cancel :satisfy_rule))
   ;; :GEOMETRY_NUMBER
   (pers::zvx_focus_study_region-top-opt->geometry_number (focus-enter :geometry_number))
   (pers::zvx_focus_study_region-geometry_number->top-prompt (focus-reset-refresh :geometry_number))
   (pers::zvx_focus_study_region-geometry_number->top-prompt-not-ok (focus-reset-refresh :geometry_number))
   (pers::zvx_focus_study_region-geometry_number-cancelled->top-opt (focus-cancel :geometry_number))
   (pers::dummy-zvx_focus_study_region-geometry_number->check
    (pers::update-input-tool-ui 'zvx_focus_study_region :geometry_number :hide))
   ;; :BROWSE_RESULT
   (pers::zvx_focus_study_region-top-opt->browse_result (focus-enter-refresh :browse_result))
   ;; :CLEAR_GEO_FILTER
   (pers::zvx_focus_study_region-top-opt->clear_geo_filter (focus-enter-refresh :clear_geo_filter))
   ;; :FOCUS_OBJECTS
   (pers::zvx_focus_study_region-top-opt->focus_objects (focus-enter :focus_objects))
   (pers::zvx_focus_study_region-focus_objects->top-prompt (focus-reset-refresh :focus_objects))
   (pers::zvx_focus_study_region-focus_objects->top-prompt-not-ok (focus-reset-refresh :focus_objects))
   (pers::zvx_focus_study_region-focus_objects-cancelled->top-opt (focus-cancel :focus_objects))
   ;; :REGION_SIZE
   (pers::zvx_focus_study_region-top-opt->region_size (focus-enter :region_size))
   (pers::zvx_focus_study_region-region_size->top-prompt (focus-reset-refresh :region_size))
   (pers::zvx_focus_study_region-region_size->top-prompt-not-ok (focus-reset-refresh :region_size))
   (pers::zvx_focus_study_region-region_size-cancelled->top-opt (focus-cancel :region_size))
   ;; :SHOW_BOX
   (pers::zvx_focus_study_region-top-opt->show_box)
   (pers::on-zvx_focus_study_region-show_box->top-prompt (focus-switch-refresh :show_box))
   (pers::off-zvx_focus_study_region-show_box->top-prompt (focus-switch-refresh :show_box))
   (pers::zvx_focus_study_region-show_box->top-prompt-not-ok (focus-reset-refresh :show_box))
   (pers::zvx_focus_study_region-show_box-cancelled->top-opt (focus-cancel :show_box))
   ;; :REAPPLY_BOX
   (pers::zvx_focus_study_region-top-opt->reapply_box (focus-enter-refresh :reapply_box))
   ;; :CLEAR_BOX
   (pers::zvx_focus_study_region-top-opt->clear_box (focus-enter-refresh :clear_box))))

;;; ------------------------------------------------------------------
;;; The structure browser's entry (browser functions).

(defun focus-menu-action-visible-p (node name)
  "The study container NODE's object lies in, while the module is active;
else NIL. Feature nodes, whose paths are printed items, are no objects."
  (declare (ignore name))
  (trace-focus-call 'focus-menu-action-visible-p)
  (when (and (module-active-p) node)
    (let ((path (g-browser::browsernode-objpath node)))
      (unless (and (plusp (length path)) (char= (char path 0) #\"))
        (find-mesh-quality-study-container (ulx::hx-pathname-to-obj path))))))

(defun draw-only-study-part (node name)
  "Types the command that focuses NODE's study on NODE: on the study alone
when NODE is its container. A node in no study, or whose object is gone,
types nothing and answers NIL."
  (declare (ignore name))
  (trace-focus-call 'draw-only-study-part)
  (let* ((path (g-browser::browsernode-objpath node))
         (object (ulx::hx-pathname-to-obj path))
         (study (find-mesh-quality-study-container object)))
    (when study
      (ulx::hx-put-buffer
       (if (equal (torv::sel_item-item object) (torv::sel_item-item study))
           (format nil "ZVX_FOCUS_STUDY_REGION :STUDY ~S" path)
           (format nil "ZVX_FOCUS_STUDY_REGION :STUDY ~S :FOCUS_OBJECTS ~S"
                   (ulx::hx-inq-obj-pathname study) path))))))

(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser*
                                       :label (get-resource :focus-region-cmd-title)
                                       :is-entry-visible 'focus-menu-action-visible-p
                                       :menu-action 'draw-only-study-part
                                       :place-at-top t)
