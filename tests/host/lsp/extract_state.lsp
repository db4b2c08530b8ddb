;;; A selection whose own extract function answers an action's name: the
;;; dialog refuses the picks and goes on at its prompt, and neither ends
;;; nor passes through its exception state.
;; Run from the source root.
(load (concatenate 'string (namestring (ext:getcwd)) "tests/host/lsp/pick_dialog.lsp"))

(defun key (suffix) (intern (format nil "DIA_PICK~A" suffix) "PERS"))

(defun run-tokens (text)
  "Runs TEXT as host input; answers (status transitions runs prompt-lines)."
  (frame2::clear-dialog-log)
  (formvane::clear-journal)
  (setf diapick::*ok-runs* nil diapick::*exceptions* 0)
  (let ((status (formvane::run-input-text text)))
    (list status (frame2::dialog-transitions) (frame2::dialog-log :run))))

;; The selection ends on a number, which names no object and stays for the
;; dialog.
(destructuring-bind (status transitions runs)
    (run-tokens "DIA_PICK :tokens #S(diapick::token :name \"act\") 7 :label \"x\" complete")
  (expect "an action's name from the extract function: refused, back at the prompt"
          (second (member (key "-TOKENS->EXTRACT") transitions)) (key "-TOKENS->TOP-PROMPT-NOT-OK"))
  (expect "an action's name from the extract function: no exception" diapick::*exceptions* 0)
  (expect "an action's name from the extract function: one run, ended by OK"
          (mapcar #'third runs) '(:interactive :end))
  (expect "an action's name from the extract function: OK with the label, no tokens"
          (list status diapick::*ok-runs*) '(0 ((nil "x")))))

;; The same script with a pick the extract function takes.
(destructuring-bind (status transitions runs)
    (run-tokens "DIA_PICK :tokens #S(diapick::token :name \"b\") 7 :label \"x\" complete")
  (declare (ignore transitions runs))
  (expect "picks taken" (list status diapick::*ok-runs* diapick::*exceptions*) '(0 ((("b") "x")) 0)))

(princ "extract-state: ok")
