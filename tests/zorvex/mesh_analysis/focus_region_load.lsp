;;; The focus-region dialog's load step (run from the source root): loaded a
;;; second time it stays one action, its old panel goes, its 100 display
;;; updates are replaced; the range list with labels looked up at load, from
;;; the message catalogue when it gives texts; the preselection list; the
;;; dialog description in its order; the help form; the environment a call
;;; makes.
(defparameter *dialog* 'zorvex::zvx_focus_study_region)
(defparameter *file* "zorvex/mesh_analysis/lsp/mf_focus_region_dia.lsp")

(defun ui (&optional key) (pers::dialog-ui-data *dialog* key))
(defun plist-keys (plist) (loop for (k) on plist by #'cddr collect k))
(defun pers-key (format-control &rest args)
  (intern (apply #'format nil format-control args) "PERS"))
(defun focus-update-keys ()
  "The dialog's keys in the update table, whatever they are."
  (let ((keys '()))
    (maphash (lambda (k v) (declare (ignore v))
               (when (or (and (consp k) (eq (first k) *dialog*))
                         (and (symbolp k) (search "ZVX_FOCUS_STUDY_REGION" (symbol-name k))))
                 (push k keys)))
             frame2::*gui-update-table*)
    keys))

;;; ---- the 100 display updates, as the table of updates lists them ---------------------
(defparameter *options*
  '("STUDY" "SHOW_ERRORS" "SHOW_WARNINGS" "SHOW_MESH" "SHOW_FACES" "SHOW_FULL_MODEL" "XFACE"
    "RULE_PLANE_ALIGNMENT" "RULE_AXIS_ALIGNMENT" "RULE_ORIENTATION" "RULE_RADIUS" "RULE_MAJOR_RADIUS"
    "RULE_MINOR_RADIUS" "RULE_DISTANCE" "RULE_CONE_ANGLE" "SATISFY_RULE" "GEOMETRY_NUMBER"
    "BROWSE_RESULT" "CLEAR_GEO_FILTER" "FOCUS_OBJECTS" "REGION_SIZE" "SHOW_BOX" "REAPPLY_BOX"
    "CLEAR_BOX"))
(defparameter *on-off* '("RULE_RADIUS" "RULE_MAJOR_RADIUS" "RULE_MINOR_RADIUS" "RULE_DISTANCE"
                         "RULE_CONE_ANGLE" "SHOW_BOX"))
(defparameter *push* '("BROWSE_RESULT" "CLEAR_GEO_FILTER" "REAPPLY_BOX" "CLEAR_BOX"))

(defun expected-update-keys ()
  (append (list (pers-key "ZVX_FOCUS_STUDY_REGION_ENTRY") (pers-key "ZVX_FOCUS_STUDY_REGION_EXIT")
                (pers-key "ZVX_FOCUS_STUDY_REGION-END->TOP-PROMPT")
                (list *dialog* 'frame2::action-interrupt-by-iaction)
                (list *dialog* 'frame2::action-continue-from-iaction)
                (pers-key "ZVX_FOCUS_STUDY_REGION-INIT->TOP-PROMPT")
                (pers-key "ZVX_FOCUS_STUDY_REGION->COMPLETE-BUTTON-FOCUS")
                (pers-key "ZVX_FOCUS_STUDY_REGION-TOP-PROMPT->TOP-OPT")
                (pers-key "ZVX_FOCUS_STUDY_REGION-TOP-OPT->TOP-OPT-ERROR"))
          (loop for o in *options*
                append (append
                        (list (pers-key "ZVX_FOCUS_STUDY_REGION-TOP-OPT->~A" o))
                        (cond ((member o *push* :test #'string=) '())
                              ((member o *on-off* :test #'string=)
                               (list (pers-key "ON-ZVX_FOCUS_STUDY_REGION-~A->TOP-PROMPT" o)
                                     (pers-key "OFF-ZVX_FOCUS_STUDY_REGION-~A->TOP-PROMPT" o)))
                              (t (list (pers-key "ZVX_FOCUS_STUDY_REGION-~A->TOP-PROMPT" o))))
                        (unless (member o *push* :test #'string=)
                          (list (pers-key "ZVX_FOCUS_STUDY_REGION-~A->TOP-PROMPT-NOT-OK" o)
                                (pers-key "ZVX_FOCUS_STUDY_REGION-~A-CANCELLED->TOP-OPT" o)))
                        (when (string= o "GEOMETRY_NUMBER")
                          (list (pers-key "DUMMY-ZVX_FOCUS_STUDY_REGION-GEOMETRY_NUMBER->CHECK")))))))

(defun check-updates (when)
  (let ((want (expected-update-keys)))
    (expect (format nil "~A: 100 distinct keys listed" when) (length (remove-duplicates want :test #'equal)) 100)
    (expect (format nil "~A: the dialog's keys are exactly those" when)
            (set-difference (focus-update-keys) want :test #'equal) nil)
    (expect (format nil "~A: each with one update of no arguments" when)
            (remove-if (lambda (k)
                         (let ((fns (frame2::gui-updates k)))
                           (and (= (length fns) 1) (functionp (first fns)))))
                       want)
            nil)))

(check-updates "at module load")

;;; ---- loading a second time ------------------------------------------------------------
;; A panel from the first load is dropped when the file is loaded again.
(pers::create-dialog-ui (list :dialog *dialog* :panel-name "ZVX_FOCUS_STUDY_REGION")
                        (list (list :keyword :study :name "STUDY" :title "Study")))
(frame2::clear-dialog-log)
(defparameter *updates-before* (mapcar #'frame2::gui-updates (expected-update-keys)))
(load *file* :verbose nil)
(expect "one action after a second load" (count *dialog* pers::*actions*) 1)
(expect "the first load's panel destroyed"
        (list (pers::dialog-panel *dialog*) (frame2::dialog-log :panel))
        (list nil (list (list :panel *dialog* nil :destroy t))))
(check-updates "after a second load")
(expect "every update replaced, none kept from the first load"
        (loop for before in *updates-before*
              for after in (mapcar #'frame2::gui-updates (expected-update-keys))
              count (eq (first before) (first after)))
        0)

;;; ---- the range list, labels looked up at load ---------------------------------------
(defun labels-of (option) (mapcar #'third (getf (ui :range-plist) option)))
(defun values-of (option) (mapcar #'first (getf (ui :range-plist) option)))
(defun resource (key) (zorvex::get-resource key))

(expect "the range list's options in order" (plist-keys (ui :range-plist))
        '(:show_errors :show_warnings :show_mesh :show_faces :show_full_model :rule_plane_alignment
          :rule_axis_alignment :rule_orientation :satisfy_rule))
(expect "every element is (value :label text)"
        (loop for (nil range) on (ui :range-plist) by #'cddr
              append (remove-if (lambda (e) (and (= (length e) 3) (eq (second e) :label) (stringp (third e))))
                                range))
        nil)
(dolist (c `((:show_errors (:solid :transparent :hidden)
              ,(mapcar #'resource '(:focus-region-show-option-solid :focus-region-show-option-transparent
                                    :focus-region-show-option-hide)))
             (:rule_plane_alignment (:coplanar :parallel :perpendicular :ignore-alignment)
              ("Coplanar" "Parallel" "Perpendicular" "Ignore"))
             (:rule_axis_alignment (:coaxial :axial :perpendicular :ignore-alignment)
              ("Coaxial" "Axial" "Perpendicular" "Ignore"))
             (:rule_orientation (:same :opposite :ignore-orientation) ("Same" "Opposite" "Ignore"))
             (:satisfy_rule (:all :any) ("All Rules" "Any Rule"))))
  (destructuring-bind (option values texts) c
    (expect (format nil "~S: values" option) (values-of option) values)
    (expect (format nil "~S: labels with an empty catalogue" option) (labels-of option) texts)))
(expect "the five display options alike"
        (remove-duplicates (loop for o in '(:show_errors :show_warnings :show_mesh :show_faces :show_full_model)
                                 collect (getf (ui :range-plist) o))
                           :test #'equal)
        (list (getf (ui :range-plist) :show_errors)))
(expect "each display option has label strings of its own"
        (let ((firsts (loop for o in '(:show_errors :show_warnings :show_mesh :show_faces :show_full_model)
                            collect (first (labels-of o)))))
          (length (remove-duplicates firsts :test #'eq)))
        5)

;; A catalogue with texts of its own: the same words become different texts,
;; each looked up by its own number, once, when the file is loaded.
(loop for (n text) in '((37 "Perpendicular to plane") (38 "Perpendicular to axis")
                        (29 "Ignore alignment") (32 "Ignore orientation") (36 "Ignore axis")
                        (18 "Alle Regeln"))
      do (frame2::set-mesg -1 n text))
(expect "texts are not looked up again before a load" (labels-of :satisfy_rule) '("All Rules" "Any Rule"))
(load *file* :verbose nil)
(dolist (c '((:rule_plane_alignment ("Coplanar" "Parallel" "Perpendicular to plane" "Ignore alignment"))
             (:rule_axis_alignment ("Coaxial" "Axial" "Perpendicular to axis" "Ignore axis"))
             (:rule_orientation ("Same" "Opposite" "Ignore orientation"))
             (:satisfy_rule ("Alle Regeln" "Any Rule"))))
  (expect (format nil "~S: the catalogue's labels" (first c)) (labels-of (first c)) (second c)))
(frame2::clear-mesgs)
(load *file* :verbose nil)

;;; ---- preselection, dialog description, help ------------------------------------------
(expect "the preselection list" (ui :preselection-plist)
        (list :study torv::s_container :xface torv::s_face :focus_objects torv::s_part_assembly))
(expect "the dialog description's keys in order" (plist-keys (ui))
        '(:dialog-title :dialog-shell :must-variable-check-symbol :range-plist :preselection-plist
          :persistent-data-storage-module :help-action :variables-ui))
(expect "its values"
        (list (ui :dialog-title) (ui :dialog-shell) (ui :must-variable-check-symbol)
              (ui :persistent-data-storage-module) (pers::get-dialog-title *dialog*))
        '("Focus Study Region" "ZVX_FOCUS_STUDY_REGION" pers::zvx_focus_study_region-must-variable-check
          "ZORVEX" "Focus Study Region"))
(expect "the 32 panel entries in panel order" (plist-keys (ui :variables-ui))
        '(:study :show_facets :show_errors :show_warnings :show_mesh :show_model :show_faces
          :show_full_model :filter-by-geo :xface :sep_geometry_rules :geometry_type :rule_plane_alignment
          :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius :rule_minor_radius
          :rule_distance :rule_cone_angle :sep_satisfy_rule :satisfy_rule :search_result :geometry_number
          :browse_result :clear_geo_filter :by_box :focus_objects :region_size :show_box :reapply_box
          :clear_box))
(dolist (c '((:study (:subaction-function :optional-symbol :enable-symbol :value-type :value-symbol :type)
              (:value-type :container :type :toggle-data))
             (:show_model (:type) (:type :subtitle))
             (:show_faces (:optional-symbol :enable-symbol :value-symbol :type) (:type :range))
             (:xface (:subaction-function :optional-symbol :enable-symbol :value-type :visible-symbol
                      :value-symbol :type)
              (:value-type :face :type :toggle-data))
             (:sep_geometry_rules (:optional-symbol :enable-symbol :visible-symbol :value-symbol :type)
              (:type :dynamic-visible-subtitle))
             (:geometry_type (:optional-symbol :enable-symbol :value-type :visible-symbol :value-symbol :type)
              (:value-type :display-only :type :label-text))
             (:rule_orientation (:optional-symbol :enable-symbol :pds :visible-symbol :value-symbol :type)
              (:pds :session :type :range))
             (:rule_distance (:optional-symbol :enable-symbol :pds :value-type :visible-symbol :value-symbol :type)
              (:pds :session :value-type :boolean :type :boolean))
             (:sep_satisfy_rule (:optional-symbol :enable-symbol :visible-symbol :value-symbol :type)
              (:type :dynamic-visible-separator))
             (:geometry_number (:hide-input-tool-function-name :delay-input-tool :show-input-tool-function-name
                                :optional-symbol :unconverted-value-symbol :enable-symbol :value-type
                                :visible-symbol :value-symbol :type)
              (:hide-input-tool-function-name pers::zvx_focus_study_region-geometry_number-hide-input-tool
               :delay-input-tool t
               :show-input-tool-function-name pers::zvx_focus_study_region-geometry_number-show-input-tool
               :unconverted-value-symbol pers::unconverted-ext-zvx_focus_study_region-geometry_number
               :value-type :number :type :toggle-data))
             (:clear_box (:optional-symbol :enable-symbol :value-symbol :type) (:type :push-action))
             (:focus_objects (:subaction-function :optional-symbol :enable-symbol :value-type :value-symbol :type)
              (:value-type :part-assembly :type :toggle-data))
             (:region_size (:optional-symbol :enable-symbol :pds :value-type :value-symbol :type)
              (:pds :session :value-type :scale :type :scale))
             (:show_box (:optional-symbol :enable-symbol :value-type :value-symbol :type)
              (:value-type :grouped-boolean :type :boolean))))
  (destructuring-bind (entry keys values) c
    (let ((data (getf (ui :variables-ui) entry)))
      (expect (format nil "~S: keys in order" entry) (plist-keys data) keys)
      (expect (format nil "~S: values" entry)
              (loop for (k v) on values by #'cddr collect (getf data k))
              (loop for (nil v) on values by #'cddr collect v)))))
(expect "the host symbols of an entry"
        (let ((data (getf (ui :variables-ui) :xface)))
          (mapcar (lambda (k) (getf data k))
                  '(:subaction-function :value-symbol :optional-symbol :enable-symbol :visible-symbol)))
        '(qualifiers::select pers::ext-zvx_focus_study_region-xface pers::ext-zvx_focus_study_region-xface-optional
          pers::ext-zvx_focus_study_region-xface-enable pers::ext-zvx_focus_study_region-xface-visibility))
(expect "the ten kept options" (mapcar #'car (pers::pds-variables *dialog*))
        '(:rule_plane_alignment :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius
          :rule_minor_radius :rule_distance :rule_cone_angle :satisfy_rule :region_size))

(formvane::clear-journal)
(eval (ui :help-action))
(let ((urls (journal-of "URL")))
  (expect "the help form shows the dialog's page by a file address"
          (list (length urls)
                (string= "file:///" (first urls) :end2 8)
                (not (null (search "/ZORVEX/ZVX_FOCUS_STUDY_REGION.dia.html" (first urls))))
                (journal-of "MESSAGE"))
          '(1 t t nil)))

;;; ---- the action and its environment --------------------------------------------------
(expect "interrupting, without a frame"
        (list (get *dialog* 'frame2::action-eval) (find-symbol "ZVX_FOCUS_STUDY_REGION" "ULX"))
        (list '(frame2::interrupt 0) *dialog*))

(defun env (&rest arguments) (apply #'pers::make-dialog-test-environment *dialog* arguments))
(defun cell (e name) (pers::dialog-environment-value e name))

(defparameter *cells*
  '(zorvex::study zorvex::show_errors zorvex::show_warnings zorvex::show_mesh zorvex::show_faces
    zorvex::show_full_model zorvex::xface zorvex::rule_plane_alignment zorvex::rule_axis_alignment
    zorvex::rule_orientation zorvex::rule_radius zorvex::rule_major_radius zorvex::rule_minor_radius
    zorvex::rule_distance zorvex::rule_cone_angle zorvex::satisfy_rule zorvex::geometry_number
    zorvex::browse_result zorvex::clear_geo_filter zorvex::focus_objects zorvex::region_size
    zorvex::show_box zorvex::reapply_box zorvex::clear_box
    zorvex::sep_geometry_rules zorvex::geometry_type zorvex::sep_satisfy_rule
    zorvex::.cad-model. zorvex::.feedback. zorvex::.focused-parts. zorvex::.region-of-interest.
    zorvex::.rollmark. zorvex::.selected-smart-faces. zorvex::.xface-selected-smart-face.
    pers::cancel-recover-state pers::disabled-input pers::disabled-variables
    pers::dynamic-variables-visibility pers::enable-must-variable-check pers::optional-variables
    pers::prompt-variable-keyword pers::subaction-flag pers::variable-keywords))

(defparameter *functions*
  '(pers::value-to-gui pers::hx-set-variable-status pers::set-variable-sensitivity
    pers::variable-enabled-p pers::track-variable-optional pers::track-dynamic-variable-visibility
    pers::check-state-input pers::top-opt-input-error
    pers::dd-extract-study pers::dd-extract-xface pers::dd-extract-focus_objects
    pers::dd-check-select-variable-study pers::dd-check-select-variable-xface
    pers::dd-check-select-variable-focus_objects
    pers::dd-after-input-study pers::dd-after-input-show_errors pers::dd-after-input-show_warnings
    pers::dd-after-input-show_mesh pers::dd-after-input-show_faces pers::dd-after-input-show_full_model
    pers::dd-after-input-xface pers::dd-after-input-rule_plane_alignment
    pers::dd-after-input-rule_axis_alignment pers::dd-after-input-rule_orientation
    pers::dd-after-input-rule_radius pers::dd-after-input-rule_major_radius
    pers::dd-after-input-rule_minor_radius pers::dd-after-input-rule_distance
    pers::dd-after-input-rule_cone_angle pers::dd-after-input-satisfy_rule
    pers::dd-after-input-focus_objects pers::dd-after-input-region_size pers::dd-after-input-show_box
    pers::update-pds-initialization
    zorvex::.after-input-xface. zorvex::.filter-sf-xface. zorvex::.update-and-hilite-selected-smart-faces.
    zorvex::.unhilite-selected-smart-faces. zorvex::.select-error-objects. zorvex::.select-warning-objects.
    zorvex::.select-model-objects. zorvex::.select-all-study-parts. zorvex::.check-study.
    zorvex::.check-study-face. zorvex::.check-study-member. zorvex::.select-focused-parts.
    zorvex::.show-objects. zorvex::.show-focused-objects. zorvex::.show-box-feedback.
    pers::update-agent pers::must-check-transition pers::do-it pers::cancel-it pers::disabled-state
    zorvex::.update-cursor. zorvex::.enable-rule-buttons. zorvex::.path-to-part. zorvex::.box-corners.
    zorvex::.inq-box. zorvex::.select-parts-by-box. zorvex::.box-clearance. zorvex::.select-part-items.))

(let ((a (env :study "/X" 3))
      (b (env)))
  (expect "62 named local functions and the start's" (length *functions*) 62)
  (expect "the call's arguments in call order" (pers::dialog-environment-arguments a) '(:study "/X" 3))
  (expect "the cells, all NIL when made"
          (mapcar (lambda (c) (list c (cell a c))) *cells*)
          (mapcar (lambda (c) (list c nil)) *cells*))
  (expect "the local functions"
          (set-difference *functions* (pers::dialog-environment-functions a))
          nil)
  (expect "INITIALIZE-DIALOG-STATE is there too"
          (and (member 'pers::initialize-dialog-state (pers::dialog-environment-functions a)) t)
          t)
  (setf (pers::dialog-environment-value a 'zorvex::.rollmark.) 7
        (pers::dialog-environment-value a 'zorvex::region_size) 4)
  (expect "two environments share no cell"
          (list (cell b 'zorvex::.rollmark.) (cell b 'zorvex::region_size)
                (cell a 'zorvex::.rollmark.) (cell a 'zorvex::region_size))
          '(nil nil 7 4)))

(princ "focus-region-load: ok")
