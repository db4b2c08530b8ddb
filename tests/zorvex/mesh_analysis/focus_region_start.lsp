;;; The focus-region dialog's start (run from the source root), through its
;;; test entry on the bracket studies: the start values over the current
;;; part, the measurement browser's study and its rows; the widget calls
;;; with their states; the checkpoint before the mark; the study check also
;;; for no study; a kept region size refocusing a preselected part; the
;;; hand-over of the kept values.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")

(defparameter *dialog* 'zorvex::zvx_focus_study_region)
(defun env () (pers::make-dialog-test-environment *dialog*))
(defun cell (e name) (pers::dialog-environment-value e name))
(defun sel (path) (and path (ulx::hx-pathname-to-obj path)))
(defun item (path) (torv::sel_item-item (sel path)))
(defun items (value) (mapcar #'torv::sel_item-item (pers::force-multiple-items value)))

(defun recording (names thunk) (values (calls-of names thunk)))

(make-focus-studies)
(defparameter *ltab* (symbol-value 'zorvex::.measurement-ltab-name.))
(zorvex::set-measurement-browser-study (sel $study))
(defparameter *row* (loop for (nil v) on (ulx::hx-read-logical-table-row *ltab* :row 0) by (function cddr) collect v))

(defun set-browser (study rows)
  "The measurement browser as a start finds it: STUDY :NONE (never set),
:RESOLVING (the first study) or :STALE (its recorded path names another
object now); ROWS rows in its table."
  (setf zorvex::*browser-study* nil zorvex::*browser-study-path* nil)
  (unless (eq study :none)
    (zorvex::set-measurement-browser-study (sel $study)))
  (when (eq study :stale)
    (setf zorvex::*browser-study-path* $study2))
  (ulx::hx-change-logical-table-contents *ltab* :contents (loop repeat rows collect (copy-list *row*))))

(defparameter *current-parts* `((:none nil) (:in-study ,$p1) (:outside ,$out)))

(defun start (current study rows &optional (names '(pers::send-to-variable-ui)))
  "A fresh environment started with that current part and browser; the
environment and the recorded calls."
  (ulx::hx-set-curr-part (sel (second (assoc current *current-parts*))))
  (set-browser study rows)
  (let* ((e (env))
         (calls (recording names (lambda () (pers::call-dialog-function e 'pers::initialize-dialog-state)))))
    (values e calls)))

;;; ---- the start values over the table of cases ----------------------------------------
(defparameter *fixed*
  '((zorvex::show_errors :solid) (zorvex::show_warnings :solid) (zorvex::show_mesh :hidden)
    (zorvex::show_faces :transparent) (zorvex::show_full_model :hidden) (zorvex::xface nil)
    (zorvex::sep_geometry_rules nil) (zorvex::geometry_type nil) (zorvex::rule_plane_alignment :coplanar)
    (zorvex::rule_axis_alignment :coaxial) (zorvex::rule_orientation :same) (zorvex::rule_radius nil)
    (zorvex::rule_major_radius t) (zorvex::rule_minor_radius t) (zorvex::rule_distance nil)
    (zorvex::rule_cone_angle t) (zorvex::sep_satisfy_rule nil) (zorvex::satisfy_rule :all)
    (zorvex::browse_result nil) (zorvex::clear_geo_filter nil) (zorvex::region_size 1)
    (zorvex::show_box t) (zorvex::reapply_box nil) (zorvex::clear_box nil)
    (zorvex::.feedback. nil) (zorvex::.selected-smart-faces. nil) (zorvex::.xface-selected-smart-face. t)
    (zorvex::.region-of-interest. nil)))

(dolist (current '(:none :in-study :outside))
  (dolist (study '(:none :resolving :stale))
    (dolist (rows '(0 5))
      (let ((what (format nil "current part ~S, browser study ~S, ~D rows" current study rows)))
        (frame2::clear-dialog-log)
        (let ((e (start current study rows)))
          (expect (format nil "~A: the fixed start values" what)
                  (loop for (name value) in *fixed* unless (equal (cell e name) value) collect (list name (cell e name)))
                  nil)
          (expect (format nil "~A: study, focus objects, matches, CAD model" what)
                  (list (and (cell e 'zorvex::study) (torv::sel_item-item (cell e 'zorvex::study)))
                        (items (cell e 'zorvex::focus_objects))
                        (cell e 'zorvex::geometry_number)
                        (and (cell e 'zorvex::.cad-model.) t))
                  (list (and (eq study :resolving) (item $study))
                        ;; An accepted browser study drops the preselected part.
                        (and (eq current :in-study) (not (eq study :resolving)) (list (item $p1)))
                        rows
                        (eq study :resolving)))
          (expect (format nil "~A: nothing reported" what) (frame2::dialog-messages) nil))))))

;;; ---- the widget calls, the checkpoint before the mark, the study check ------------------
(multiple-value-bind (e calls) (start :none :none 5)
  (declare (ignore e))
  (let ((widgets (mapcar #'rest calls)))
    (expect "one widget call per panel option, in option order, before the study's own"
            (mapcar #'second (subseq widgets 0 27))
            '(:study :show_errors :show_warnings :show_mesh :show_faces :show_full_model :xface
              :sep_geometry_rules :geometry_type :rule_plane_alignment :rule_axis_alignment :rule_orientation
              :rule_radius :rule_major_radius :rule_minor_radius :rule_distance :rule_cone_angle
              :sep_satisfy_rule :satisfy_rule :geometry_number :browse_result :clear_geo_filter
              :focus_objects :region_size :show_box :reapply_box :clear_box))
    (dolist (c `((:study (:study nil :updatep t :enable-supplied-p nil :enable nil
                          :optional-supplied-p t :optional nil))
                 (:show_full_model (:show_full_model :hidden :updatep t :enable-supplied-p t :enable nil
                                    :optional-supplied-p t :optional nil))
                 (:xface (:xface nil :updatep t :enable-supplied-p nil :enable nil :optional-supplied-p t
                          :optional t :visible-supplied-p t :visible t))
                 (:rule_cone_angle (:rule_cone_angle t :updatep t :enable-supplied-p nil :enable nil
                                    :optional-supplied-p t :optional t :visible-supplied-p t :visible nil))
                 (:geometry_number (:geometry_number "5" :updatep t :receive-tools-p t :state-value 5
                                    :enable-supplied-p nil :enable nil :optional-supplied-p t :optional nil
                                    :visible-supplied-p t :visible t))
                 (:focus_objects (:focus_objects nil :updatep t :enable-supplied-p nil :enable nil
                                  :optional-supplied-p t :optional t))
                 (:clear_box (:clear_box nil :updatep t :enable-supplied-p t :enable nil
                              :optional-supplied-p t :optional nil))))
      (expect (format nil "the widget call of ~S" (first c))
              (rest (find (first c) widgets :key #'second))
              (second c)))))
(defun sorted (names) (sort (copy-list names) #'string< :key #'symbol-name))
(defun pairs (plist) (sort (loop for (k v) on plist by #'cddr collect (list k v)) #'string<
                           :key (lambda (p) (symbol-name (first p)))))
(let ((e (start :none :none 0)))
  (expect "the states the widget table leaves"
          (list (sorted (cell e 'pers::disabled-variables)) (sorted (cell e 'pers::optional-variables))
                (pairs (cell e 'pers::dynamic-variables-visibility)))
          (list (sorted '(:show_full_model :region_size :show_box :reapply_box :clear_box))
                (sorted '(:xface :rule_plane_alignment :rule_axis_alignment :rule_orientation :rule_radius
                          :rule_major_radius :rule_minor_radius :rule_distance :rule_cone_angle
                          :focus_objects))
                (pairs '(:xface t :sep_geometry_rules nil :geometry_type nil :rule_plane_alignment nil
                         :rule_axis_alignment nil :rule_orientation nil :rule_radius nil :rule_major_radius nil
                         :rule_minor_radius nil :rule_distance nil :rule_cone_angle nil :sep_satisfy_rule nil
                         :satisfy_rule nil :geometry_number t)))))
(multiple-value-bind (e calls)
    (start :in-study :none 0 '(ulx::hx-set-model-checkpoint qrm::note-state pers::select-subaction-check))
  (expect "the checkpoint, then the mark on the kernel's manager, both kept"
          (list (mapcar #'first (remove 'pers::select-subaction-check calls :key #'first))
                (rest (assoc 'qrm::note-state calls))
                (and (cell e 'pers::cancel-recover-state) (cell e 'zorvex::.rollmark.) t))
          (list '(ulx::hx-set-model-checkpoint qrm::note-state) (list g5::*g5-state-manager*) t))
  (expect "the focus objects' check on the current part, then the study's on no study"
          (loop for c in calls
                when (eq (first c) 'pers::select-subaction-check)
                  collect (list (third c) (items (second (member :select c)))))
          (list (list 'zorvex::focus_objects (list (item $p1))) (list 'zorvex::study nil))))

;;; ---- kept values -------------------------------------------------------------------------
;; A kept region size comes back after the start's own values and, with the
;; current part preselected and no browser study, refocuses at once.
(pers::store-dialog-values-to-persistent-data-storage *dialog* '(:region_size 7 :satisfy_rule :any))
(let ((frame2::*log-local-calls* t))
  (frame2::clear-dialog-log)
  (let ((e (start :in-study :none 0)))
    ;; Focusing takes the part's study, and taking a study drops the focus objects.
    (expect "the kept values, the part's study taken"
            (list (cell e 'zorvex::region_size) (cell e 'zorvex::satisfy_rule)
                  (torv::sel_item-item (cell e 'zorvex::study)) (cell e 'zorvex::focus_objects))
            (list 7 :any (item $study) nil))
    (expect "the region computed around it"
            (list (and (cell e 'zorvex::.region-of-interest.) t)
                  (and (member (item $p1) (items (cell e 'zorvex::.focused-parts.))) t)
                  (and (member 'zorvex::.select-focused-parts. (mapcar #'third (frame2::dialog-log :call))) t))
            '(t t t))))
(let ((e (start :none :none 0)))
  (expect "without focus objects a kept region size only comes back"
          (list (cell e 'zorvex::region_size) (cell e 'zorvex::.region-of-interest.))
          '(7 nil)))

;; Outside a run the start hands the kept options to the runtime; the
;; handler of a kept option passes its keyword when the user gave it.
(multiple-value-bind (e calls) (start :none :none 0 '(frame2::chg-lav pers::suppress-pds-variable-initialization))
  (expect "the start's hand-over: the ten kept options in order last, no suppression"
          (list (remove-duplicates (mapcar #'first calls)) (subseq (first (last calls)) 1 3))
          (list '(frame2::chg-lav)
                '(:initial-values-plist
                  (:rule_plane_alignment :coplanar :rule_axis_alignment :coaxial :rule_orientation :same
                   :rule_radius nil :rule_major_radius t :rule_minor_radius t :rule_distance nil
                   :rule_cone_angle t :satisfy_rule :any :region_size 7))))
  (expect "a kept option the user gives is suppressed"
          (mapcar #'first (recording '(frame2::chg-lav pers::suppress-pds-variable-initialization)
                                     (lambda () (pers::call-dialog-function e 'pers::dd-after-input-satisfy_rule))))
          '(frame2::chg-lav pers::suppress-pds-variable-initialization))
  (expect "and not when set by the dialog"
          (mapcar #'first (recording '(frame2::chg-lav pers::suppress-pds-variable-initialization)
                                     (lambda () (pers::call-dialog-function e 'pers::dd-after-input-satisfy_rule
                                                                            :without-feedback))))
          '(frame2::chg-lav)))
(frame2::clear-dialog-log)
(expect "a real run hands nothing over"
        (let ((calls (recording '(frame2::chg-lav)
                                (lambda () (formvane::run-input-text "ZVX_FOCUS_STUDY_REGION cancel")))))
          (remove :initial-values-plist calls :key #'second :test-not #'eq))
        nil)

(princ "focus-region-start: ok")
