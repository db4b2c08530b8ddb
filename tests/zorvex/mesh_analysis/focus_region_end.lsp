;;; The focus-region dialog's ends (run from the source root), through its
;;; test entry: the host calls of OK passed, OK refused in an interactive
;;; and in a called run, cancel with and without a checkpoint, in their
;;; order; what the ends leave of the bracket studies' display and model.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")

(defparameter *dialog* 'zorvex::zvx_focus_study_region)
(defun env () (pers::make-dialog-test-environment *dialog*))
(defun cell (e name) (pers::dialog-environment-value e name))
(defun call (e name &rest args) (apply #'pers::call-dialog-function e name args))

;; The host operations the ends use, recorded in the order called; each
;; still does its work unless an answer is given for it.
(defparameter *recorded*
  '(frame2::hx-call-action-active-p zorvex::hide-measurements-browser frame2::set_action_result ulx::hx-delete-feedback-elem
    qrm::recover-state ulx::hx-inq-current-vp frame2-ui::redraw_vp pers::clear-dialog-polestars
    ulx::hx-return-to-model-checkpoint qrm::rm-future pers::check-must-variables
    pers::display-error-if-text))

(defun recording (thunk &key called)
  "The recorded calls THUNK makes and its answer; CALLED: the run counts as a
called action."
  (calls-of *recorded* thunk :answers (list (cons 'frame2::hx-call-action-active-p called))))

(defun names (calls) (remove 'frame2::hx-call-action-active-p (mapcar #'first calls)))

(defparameter *required*
  '(zorvex::study zorvex::show_errors zorvex::show_warnings zorvex::show_mesh zorvex::show_faces
    zorvex::show_full_model zorvex::xface zorvex::rule_plane_alignment zorvex::rule_axis_alignment
    zorvex::rule_orientation zorvex::satisfy_rule zorvex::geometry_number zorvex::focus_objects
    zorvex::region_size))

(defun ready-env (&key (complete t) (checkpoint t) feedback)
  "An environment as a run leaves it at OK: marks taken, the required
options filled unless COMPLETE is NIL (then the study is missing)."
  (let ((e (env)))
    (setf (pers::dialog-environment-value e 'pers::enable-must-variable-check) t)
    (dolist (v *required*) (setf (pers::dialog-environment-value e v) :filled))
    (unless complete (setf (pers::dialog-environment-value e 'zorvex::study) nil))
    (when checkpoint
      (setf (pers::dialog-environment-value e 'pers::cancel-recover-state) (ulx::hx-set-model-checkpoint)))
    (setf (pers::dialog-environment-value e 'zorvex::.rollmark.) (qrm::note-state g5::*g5-state-manager*)
          (pers::dialog-environment-value e 'zorvex::.xface-selected-smart-face.) t)
    (when feedback
      (setf (pers::dialog-environment-value e 'zorvex::.feedback.) (ulx::hx-create-feedback-elem)))
    e))

(defparameter *clean-up*
  '(zorvex::hide-measurements-browser frame2::set_action_result qrm::recover-state ulx::hx-inq-current-vp
    frame2-ui::redraw_vp pers::clear-dialog-polestars))
(defparameter *check* '(pers::check-must-variables pers::display-error-if-text))

;;; ---- the host calls of each end, in order ------------------------------------------------
(dolist (c `(("OK passed" ,(lambda () (ready-env)) pers::do-it nil
              (,@*check* ,@*clean-up*))
             ("OK passed with the box shown" ,(lambda () (ready-env :feedback t)) pers::do-it nil
              (,@*check* zorvex::hide-measurements-browser frame2::set_action_result ulx::hx-delete-feedback-elem
                         qrm::recover-state ulx::hx-inq-current-vp frame2-ui::redraw_vp pers::clear-dialog-polestars))
             ("OK refused, interactive" ,(lambda () (ready-env :complete nil)) pers::do-it nil ,*check*)
             ("OK refused, called" ,(lambda () (ready-env :complete nil :feedback t)) pers::do-it t
              (,@*check* zorvex::hide-measurements-browser frame2::set_action_result ulx::hx-delete-feedback-elem
                         qrm::recover-state ulx::hx-inq-current-vp frame2-ui::redraw_vp pers::clear-dialog-polestars))
             ("cancel" ,(lambda () (ready-env)) pers::cancel-it nil
              (,@*clean-up* ulx::hx-return-to-model-checkpoint qrm::rm-future))
             ("cancel without a checkpoint" ,(lambda () (ready-env :checkpoint nil)) pers::cancel-it nil
              ,*clean-up*)))
  (destructuring-bind (what make function called want) c
    (let ((e (funcall make)))
      (expect what (names (recording (lambda () (call e function)) :called called)) want))))

;; The arguments and answers that matter.
(let* ((e (ready-env))
       (mark (cell e 'zorvex::.rollmark.)))
  (multiple-value-bind (calls answer) (recording (lambda () (call e 'pers::do-it)))
    (expect "OK: the required check names the fourteen options, their values and the states"
            (rest (assoc 'pers::check-must-variables calls))
            (list *required* (make-list 14 :initial-element :filled) nil :visible-variables
                  :optional-variables nil :disabled-variables nil :dynamic-variables-visibility nil
                  :dialog *dialog*))
    (expect "OK: the check's report is shown" (third (assoc 'pers::display-error-if-text calls)) nil)
    (expect "OK: rolled back to the start's mark on the kernel's manager"
            (rest (assoc 'qrm::recover-state calls)) (list mark g5::*g5-state-manager*))
    (expect "OK: the action's result is the browser's hiding, the answer the pole stars'"
            (list (second (assoc 'frame2::set_action_result calls)) answer)
            (list (zorvex::hide-measurements-browser) (pers::clear-dialog-polestars)))))
(let ((e (ready-env :complete nil)))
  (frame2::clear-dialog-log)
  (multiple-value-bind (calls answer) (recording (lambda () (call e 'pers::do-it)) :called t)
    (expect "a refused called OK: the result NIL, the answer NIL, the report shown"
            (list (rest (assoc 'frame2::set_action_result calls)) answer (length (frame2::dialog-messages)))
            '((nil) nil 1))))
(let ((e (ready-env :complete nil)))
  (multiple-value-bind (calls answer) (recording (lambda () (call e 'pers::do-it)))
    (declare (ignore calls))
    (expect "a refused interactive OK stays open" answer :defer-dialog-termination)))
(let* ((e (ready-env))
       (checkpoint (cell e 'pers::cancel-recover-state)))
  (multiple-value-bind (calls answer) (recording (lambda () (call e 'pers::cancel-it)))
    (expect "cancel returns to the start checkpoint and drops its future"
            (list (rest (assoc 'ulx::hx-return-to-model-checkpoint calls)) (rest (assoc 'qrm::rm-future calls)))
            (list (list checkpoint) (list g5::*g5-state-manager* checkpoint)))
    (expect "cancel answers the dropped future's answer" answer t)))
(expect "cancel without a checkpoint answers NIL"
        (nth-value 1 (recording (lambda () (call (ready-env :checkpoint nil) 'pers::cancel-it))))
        nil)
(expect "the required check is quiet but before OK"
        (loop for kind in '(:initial-variable :silent-next-variable :silent-must-variable-check :before-ok-action)
              collect (third (assoc 'pers::display-error-if-text
                                    (recording (lambda () (call (ready-env :complete nil)
                                                                'pers::must-check-transition kind))))))
        '(t t t nil))
(expect "no required check before the run sets it going"
        (let ((e (ready-env :complete nil)))
          (setf (pers::dialog-environment-value e 'pers::enable-must-variable-check) nil)
          (call e 'pers::must-check-transition :before-ok-action))
        t)

;; A pending selection is taken over before the check.
(let ((e (ready-env))
      (frame2::*log-local-calls* t))
  (setf (pers::dialog-environment-value e 'pers::subaction-flag) 'zorvex::focus_objects)
  (frame2::clear-dialog-log)
  (call e 'pers::do-it)
  (let ((c (mapcar #'third (frame2::dialog-log :call))))
    (expect "OK takes the running selection over, refreshes it, then checks"
            (let ((check (position 'pers::must-check-transition c)))
              (list (position 'pers::dd-extract-focus_objects c)
                    (< (position 'pers::value-to-gui c :end check :from-end t) check)
                    (cell e 'pers::subaction-flag)))
            '(1 t nil))))

;;; ---- what OK and cancel leave of the studies ----------------------------------------------
(make-focus-studies)
(defun sel (path) (ulx::hx-pathname-to-obj path))
(defun display-of (path)
  (let ((item (torv::sel_item-item (sel path))))
    (list (torv::inq-part-transparency item) (torv::inq-show-part-setting item :3dgeo_part_transparency))))
(defparameter *watched* (list $p1 $e1 "/BRACKET" $out))
(defparameter *before* (mapcar #'display-of *watched*))
(dolist (end '(pers::do-it pers::cancel-it))
  (let ((e (ready-env)))
    ;; What a run does to the display and the model before it ends.
    (dolist (p *watched*)
      (torv::set-part-transparency (list (torv::sel_item-item (sel p))) 0.5d0)
      (torv::prim-add-show-part-setting (list (torv::sel_item-item (sel p))) :3dgeo_part_transparency t))
    (part-item "INSERTED" (read-body "INSERTED.stl" (box-facets 1)))
    (call e end)
    (expect (format nil "~S: transparency and show settings back" end) (mapcar #'display-of *watched*) *before*)
    (when (eq end 'pers::cancel-it)
      (expect "cancel: the inserted part is gone" (sel "/INSERTED") nil))))

(princ "focus-region-end: ok")
