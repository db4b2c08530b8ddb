;;; The focus-region dialog's option status through the test entry (run from
;;; the source root): each of its 27 panel variables given a value runs its
;;; own handling and reaches its widget in its own form; the reference face's
;;; view reset comes before its check, also when the check refuses the face.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")
(make-focus-studies)

(defparameter *dialog* 'zorvex::zvx_focus_study_region)
(defun env () (pers::make-dialog-test-environment *dialog*))
(defun cell (e name) (pers::dialog-environment-value e name))
(defun option-symbol (keyword) (intern (symbol-name keyword) "ZORVEX"))
(defun pers-name (format-control &rest args)
  (intern (apply #'format nil format-control args) "PERS"))

(defun give (e keyword &rest keys)
  "Calls VALUE-TO-GUI of E with KEYWORD's variable and KEYS, the local calls
logged: (the widget calls, the local calls, the messages)."
  (let ((original (fdefinition 'pers::send-to-variable-ui))
        (widget-calls '()))
    (frame2::clear-dialog-log)
    (setf (fdefinition 'pers::send-to-variable-ui)
          (lambda (&rest args) (push args widget-calls) (apply original args)))
    (unwind-protect
         (let ((frame2::*log-local-calls* t))
           (apply #'pers::call-dialog-function e 'pers::value-to-gui (option-symbol keyword) keys))
      (setf (fdefinition 'pers::send-to-variable-ui) original))
    (list (reverse widget-calls) (mapcar #'third (frame2::dialog-log :call)) (frame2::dialog-messages))))

(defun widget-keys (call) (loop for (k) on (cdddr call) by #'cddr collect k))

(defparameter *base* '(:updatep :enable-supplied-p :enable :optional-supplied-p :optional))
(defparameter *visibility* (append *base* '(:visible-supplied-p :visible)))

;;; ---- the value handling and widget form of every panel variable ----------------------
;; (option value handler-runs widget-keys); a selection given NIL passes its check.
(dolist (c `((:study nil t ,*base*)
             (:show_errors :transparent t ,*base*) (:show_warnings :hidden t ,*base*)
             (:show_mesh :solid t ,*base*) (:show_faces :transparent t ,*base*)
             (:show_full_model :hidden t ,*base*)
             (:xface nil t ,*visibility*)
             (:sep_geometry_rules "Rules" nil ,*visibility*) (:geometry_type "Plane" nil ,*visibility*)
             (:rule_plane_alignment :parallel t ,*visibility*) (:rule_axis_alignment :axial t ,*visibility*)
             (:rule_orientation :same t ,*visibility*) (:rule_radius t t ,*visibility*)
             (:rule_major_radius t t ,*visibility*) (:rule_minor_radius t t ,*visibility*)
             (:rule_distance t t ,*visibility*) (:rule_cone_angle t t ,*visibility*)
             (:sep_satisfy_rule "-" nil ,*visibility*) (:satisfy_rule :any t ,*visibility*)
             (:geometry_number 7 nil (:updatep :receive-tools-p :state-value ,@(cdr *visibility*)))
             (:browse_result t nil ,*base*) (:clear_geo_filter t nil ,*base*)
             (:focus_objects nil t ,*base*) (:region_size 3 t ,*base*) (:show_box t t ,*base*)
             (:reapply_box t nil ,*base*) (:clear_box t nil ,*base*)))
  (destructuring-bind (keyword value handler keys) c
    (let ((e (env)))
      (destructuring-bind (widget-calls calls messages) (give e keyword :value value)
        ;; The option's own widget call comes last, after what its handler sent.
        (let ((own (first (last widget-calls))))
          (expect (format nil "~S: stored, handler, widget call, messages" keyword)
                  (list (cell e (option-symbol keyword))
                        (and (member (pers-name "DD-AFTER-INPUT-~A" keyword) calls) t)
                        (second own) (widget-keys own) messages)
                  (list value handler keyword keys nil)))))))

;; The count reaches its widget as text, the number itself as the state value.
(let ((call (first (first (give (env) :geometry_number :value 12)))))
  (expect "the count form" (list (third call) (getf (cdddr call) :state-value)
                                 (getf (cdddr call) :receive-tools-p))
          '("12" 12 t)))

;;; ---- the reference face: the view reset before the check ------------------------------
;; A study container is no face: refused, the old face kept and sent again,
;; the view reset all the same; without a study only the highlight goes.
(let ((study (ulx::hx-pathname-to-obj $study))
      (old (frame2::resolve-object (list :face $p1 0))))
  (dolist (c `(("with a study, a refused face" ,study ,study
                (zorvex::.unhilite-selected-smart-faces. zorvex::.select-model-objects. zorvex::.show-objects.
                 pers::dd-check-select-variable-xface)
                1 t)
               ("without a study, a refused face" nil ,study
                (zorvex::.unhilite-selected-smart-faces. pers::dd-check-select-variable-xface)
                0 t)
               ("with a study, NIL: a value like any other" ,study nil
                (zorvex::.unhilite-selected-smart-faces. zorvex::.select-model-objects. zorvex::.show-objects.
                 pers::dd-check-select-variable-xface pers::dd-after-input-xface)
                1 nil)))
    (destructuring-bind (what study-value face want-calls want-clears refused) c
      (let ((e (env))
            (clears (length (journal-of "VP-CLEAR"))))
        (setf (pers::dialog-environment-value e 'zorvex::study) study-value
              (pers::dialog-environment-value e 'zorvex::xface) old)
        (destructuring-bind (widget-calls calls messages) (give e :xface :value face)
          (expect what
                  (list (remove-if-not (lambda (f) (member f want-calls)) calls)
                        (- (length (journal-of "VP-CLEAR")) clears)
                        (cell e 'zorvex::xface)
                        (third (first (last widget-calls)))
                        (and messages t))
                  (list want-calls want-clears (if refused old nil) (if refused old nil)
                        refused)))))))

(princ "focus-region-status: ok")
