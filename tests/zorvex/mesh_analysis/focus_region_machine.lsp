;;; The focus-region dialog's state machine through token scripts: the
;;; frame states, the option dispatch's choices without a study, and the
;;; exception state.
;; Run from the source root.
(defun key (suffix) (intern (format nil "ZVX_FOCUS_STUDY_REGION~A" suffix) "PERS"))
(defparameter *complete*
  (intern "ZVX_FOCUS_STUDY_REGION->COMPLETE-BUTTON-FOCUS" (symbol-package 'zorvex::zvx_focus_study_region)))

(defun run-tokens (text)
  "Runs TEXT as host input; answers (status transitions messages output)."
  (frame2::clear-dialog-log)
  (let* ((status nil)
         (output (with-output-to-string (*standard-output*)
                   (setf status (ignore-errors (formvane::run-input-text text))))))
    (list status
          (remove-if (lambda (k) (or (consp k) (member k (list (key "_ENTRY") (key "_EXIT")))))
                     (frame2::dialog-transitions))
          (frame2::dialog-messages)
          output)))

;; Each case: script after the action's name, the transitions after the
;; start's INIT->TOP-PROMPT and complete-button key, the number of messages.
(dolist (c `(("cancel" () 0)
             (":top-prompt cancel" (,(key "-TOP-PROMPT->TOP-OPT") ,*complete*) 0)
             ("42 cancel" (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->TOP-OPT-ERROR") ,*complete*) 1)
             (":browse_result cancel" (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->BROWSE_RESULT") ,*complete*) 0)
             (":geometry_number #C(1 2) 7 cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->GEOMETRY_NUMBER")
               ,(key "-GEOMETRY_NUMBER->TOP-PROMPT") ,*complete*) 1)))
  (destructuring-bind (script transitions messages) c
    (destructuring-bind (status got-transitions got-messages output)
        (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION ~A" script))
      (declare (ignore output))
      (expect (format nil "~A: status" script) status 0)
      (expect (format nil "~A: transitions" script) got-transitions
              (list* (key "-INIT->TOP-PROMPT") *complete* transitions))
      (expect (format nil "~A: messages" script) (length got-messages) messages))))

;; A host call that fails during :browse_result: the exception state prints
;; "Exception", rolls back to the start's mark, redraws, hides the browser
;; and clears the pole stars, and no second error.
(let ((show (fdefinition 'zorvex::show-measurements-browser))
      (hide (fdefinition 'zorvex::hide-measurements-browser))
      (recover (fdefinition 'qrm::recover-state))
      (calls '()))
  (setf (fdefinition 'zorvex::show-measurements-browser)
        (lambda (position) (declare (ignore position)) (error "The browser cannot be shown."))
        (fdefinition 'zorvex::hide-measurements-browser)
        (lambda () (push :hide calls) (funcall hide))
        (fdefinition 'qrm::recover-state)
        (lambda (state manager) (push :recover calls) (funcall recover state manager)))
  (unwind-protect
       (destructuring-bind (status transitions messages output)
           (run-tokens "ZVX_FOCUS_STUDY_REGION :geometry_number 3 :browse_result")
         (declare (ignore status messages))
         (expect "exception: raised in the browse choice, before its transition"
                 (last transitions 3) (list (key "-GEOMETRY_NUMBER->TOP-PROMPT") *complete* (key "-TOP-PROMPT->TOP-OPT")))
         (expect "exception: printed" (and (search "\"Exception\"" output) t) t)
         (expect "exception: rolled back to the start's mark, browser hidden" calls '(:hide :recover))
         (expect "exception: pole stars cleared"
                 (and (find :polestars (frame2::dialog-log) :key #'first) t) t)
         (expect "exception: the error leaves the action"
                 (third (find :exception (frame2::dialog-log :run) :key #'third))
                 :exception))
    (setf (fdefinition 'zorvex::show-measurements-browser) show
          (fdefinition 'zorvex::hide-measurements-browser) hide
          (fdefinition 'qrm::recover-state) recover)))

(princ "focus-region-machine: ok")
