;;; The focus-region dialog's after-input handlers and extractions through the
;;; test entry (run from the source root), on the bracket studies: the study
;;; handler, focus objects given without a study, the box options, the
;;; extractions' choice of objects.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")
(make-focus-studies)

(defparameter *dialog* 'zorvex::zvx_focus_study_region)
(defun env () (pers::make-dialog-test-environment *dialog*))
(defun cell (e name) (pers::dialog-environment-value e name))
(defun call (e name &rest args) (apply #'pers::call-dialog-function e name args))
(defun obj (path) (ulx::hx-pathname-to-obj path))
(defparameter *box-options* '(:region_size :show_box :reapply_box :clear_box))
(defun box-options-enabled (e)
  (mapcar (lambda (kw) (not (member kw (cell e 'pers::disabled-variables)))) *box-options*))

;;; ---- the study handler -------------------------------------------------------------
(let ((e (env)))
  (setf (pers::dialog-environment-value e 'zorvex::region_size) 1
        (pers::dialog-environment-value e 'zorvex::show_full_model) :hidden)
  (call e 'pers::set-variable-sensitivity 'zorvex::show_full_model nil)
  (call e 'pers::value-to-gui 'zorvex::study :value (obj $study))
  (expect "the study: its CAD part found, the browser's rows counted, no focus objects"
          (list (and (cell e 'zorvex::.cad-model.) (path (cell e 'zorvex::.cad-model.)))
                (not (member :show_full_model (cell e 'pers::disabled-variables)))
                (cell e 'zorvex::geometry_number)
                (zorvex::get-measurement-browser-rowcount)
                (cell e 'zorvex::focus_objects))
          (list "/BRACKET" t (zorvex::get-measurement-browser-rowcount)
                (zorvex::get-measurement-browser-rowcount) nil))
  ;; A filtered browser: the same study again shows all rows, and counts them.
  (zorvex::filter-measurements-browser (list (obj $m1)))
  (call e 'pers::value-to-gui 'zorvex::study :value (obj $study))
  (expect "the same study again: all rows shown and counted"
          (list (cell e 'zorvex::geometry_number)
                (count t (loop for row below (zorvex::get-measurement-browser-rowcount)
                               collect (getf (ulx::hx-read-logical-table-row zorvex::.measurement-ltab-name. :row row)
                                             :selected))))
          (list (zorvex::get-measurement-browser-rowcount) (zorvex::get-measurement-browser-rowcount))))

;;; ---- focus objects given while no study is set ---------------------------------------
(let ((e (env)))
  (setf (pers::dialog-environment-value e 'zorvex::region_size) 1)
  (dolist (kw *box-options*) (call e 'pers::set-variable-sensitivity kw nil))
  (call e 'pers::value-to-gui 'zorvex::focus_objects :value (list (obj $p1)))
  (expect "objects without a study: its study taken, the objects kept, the box options on"
          (list (path (cell e 'zorvex::study)) (mapcar #'path (cell e 'zorvex::focus_objects))
                (box-options-enabled e) (and (cell e 'zorvex::.region-of-interest.) t))
          (list $study (list $p1) '(t t t t) t))
  (call e 'pers::hx-set-variable-status 'zorvex::focus_objects :value nil)
  (expect "no focus objects: the box options off" (box-options-enabled e) '(nil nil nil nil)))

;;; ---- the extractions ----------------------------------------------------------------
;; (option, the selection, want: the variable's paths, the answer)
(dolist (c `((zorvex::study ,(list $study $study2) ,$study pers::ok)
             (zorvex::focus_objects ,(list $p1 $e1) ,(list $p1 $e1) pers::ok)
             (zorvex::study nil nil :other)))
  (destructuring-bind (variable paths want answer) c
    (let ((e (env)))
      (setf (pers::dialog-environment-value e 'zorvex::region_size) 1)
      (let ((got (call e (intern (format nil "DD-EXTRACT-~A" (symbol-name variable)) "PERS")
                       (mapcar #'obj paths)))
            (value (cell e variable)))
        (expect (format nil "extraction of ~S from ~S" variable paths)
                (list (if (listp value) (mapcar #'path value) (path value))
                      (if (eq answer :other) (not (eq got 'pers::ok)) got))
                (list want (if (eq answer :other) t answer)))))))

;;; ---- the stored-value step of the kept options ---------------------------------------
;; Outside a run the step acts: a typed value (no flag) suppresses the kept
;; value once, a value set by program (:WITHOUT-FEEDBACK) never.
(dolist (kw '(:rule_plane_alignment :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius
              :rule_minor_radius :rule_distance :rule_cone_angle :satisfy_rule :region_size))
  (let* ((e (env))
         (handler (intern (format nil "DD-AFTER-INPUT-~A" (symbol-name kw)) "PERS"))
         (original (fdefinition 'pers::suppress-pds-variable-initialization))
         (seen '()))
    (setf (fdefinition 'pers::suppress-pds-variable-initialization)
          (lambda (keyword) (push keyword seen) (funcall original keyword)))
    (unwind-protect
         (expect (format nil "~S: the stored-value step, typed then set by program" kw)
                 (list (progn (call e handler) (reverse seen))
                       (progn (setf seen '()) (call e handler :without-feedback) seen))
                 (list (list kw) nil))
      (setf (fdefinition 'pers::suppress-pds-variable-initialization) original))))

(princ "focus-region-handlers: ok")
