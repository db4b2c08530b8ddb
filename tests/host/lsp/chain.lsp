;;; The generator's chains through the option dispatch, shown by the dialog
;;; DIA_CHAIN: options that lead on to a next option (a push action, the
;;; selections, a number), a selection whose own extract function leaves
;;; the input that ended it pending, an option that prepares its state,
;;; the start through the option dispatch, a range whose labelled values
;;; are computed at load and read from the action symbol, stores guarded
;;; against an option disabled while its state waits, and numbers that
;;; refuse complex input.
;; Run from the source root.
(load (concatenate 'string (namestring (ext:getcwd)) "tests/host/lsp/chain_dialog.lsp"))


(defun key (suffix) (intern (format nil "DIA_CHAIN~A" suffix) "PERS"))
(defparameter *complete* (intern "DIA_CHAIN->COMPLETE-BUTTON-FOCUS" (symbol-package 'diachain::dia_chain)))

(defun run-tokens (text)
  "Runs TEXT as host input; answers (status transitions messages log)."
  (frame2::clear-dialog-log)
  (setf diachain::*log* nil diachain::*ok-values* nil)
  (let ((status (formvane::run-input-text text)))
    (list status
          ;; Between the entry and the exit, the interrupt keys left out.
          (remove-if (lambda (k) (or (consp k) (member k (list (key "_ENTRY") (key "_EXIT")))))
                     (frame2::dialog-transitions))
          (frame2::dialog-messages)
          (reverse diachain::*log*))))

(defun thing (name) (format nil "#S(diachain::thing :name ~S)" name))

;;; ---- transitions and effects of token scripts -----------------------------------------
;; Each case: what, script, the transitions after the start (the start's own
;; INIT->TOP-PROMPT and complete-button key come first in every run), the
;; dialog's own notes, and the number of messages.
(dolist (c `(("cancel at once" "cancel" () () 0)
             ("a push action with a next option: its actions, then that option's selection"
              ":clear cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->CLEAR") ,(key "-TOP-OPT->ITEMS")
               ,(key "-ITEMS->EXTRACT"))
              ((:clear)) 0)
             ("a single selection taken chains to the next option"
              ,(format nil ":pick ~A cancel" (thing "a"))
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->PICK") ,(key "-PICK->EXTRACT")
               ,(key "-PICK->TOP-PROMPT") ,(key "-TOP-OPT->ITEMS") ,(key "-ITEMS->EXTRACT"))
              ((:pick ("a"))) 0)
             ("a selection ended by other input is not taken and chains as well"
              ":pick 7 cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->PICK") ,(key "-PICK->EXTRACT")
               ,(key "-PICK->TOP-PROMPT-NOT-OK") ,(key "-TOP-OPT->ITEMS") ,(key "-ITEMS->EXTRACT"))
              () 0)
             ("an option keyword ending a selection with nothing picked starts that option"
              ":pick :count 3 cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->PICK") ,(key "-PICK->EXTRACT")
               ,(key "-PICK-CANCELLED->TOP-OPT") ,(key "-TOP-OPT->COUNT") ,(key "-COUNT->TOP-PROMPT")
               ,*complete*)
              () 0)
             ("the pending token of a taken selection is the option dispatch's input, no chain"
              ,(format nil ":items ~A ~A :count 3 cancel" (thing "a") (thing "b"))
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->ITEMS") ,(key "-ITEMS->EXTRACT")
               ,(key "-ITEMS->TOP-PROMPT") ,(key "-TOP-OPT->COUNT") ,(key "-COUNT->TOP-PROMPT")
               ,*complete*)
              ((:items ("a" "b"))) 0)
             ("an option prepared before its state; its filter refuses an item with :ERROR"
              ,(format nil ":face ~A ~A cancel" (thing "x") (thing "y"))
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->FACE") ,(key "-FACE->EXTRACT")
               ,(key "-FACE->TOP-PROMPT") ,*complete*)
              ((:prepared ,(key "-TOP-PROMPT->TOP-OPT")) (:face ("y"))) 1)
             ("a number with a next option: stored, handler, then that option's selection"
              ":size 250 cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->SIZE") ,(key "-SIZE->TOP-PROMPT")
               ,(key "-TOP-OPT->ITEMS") ,(key "-ITEMS->EXTRACT"))
              ((:size 250)) 0)
             ("a complex number is invalid input; the same prompt again"
              ":size #C(1 2) 3 cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->SIZE") ,(key "-SIZE->TOP-PROMPT")
               ,(key "-TOP-OPT->ITEMS") ,(key "-ITEMS->EXTRACT"))
              ((:size 3)) 1)
             ("a value typed while the option was disabled: kept, reported, the handler and the chain run"
              ":size CHAIN_OFF 5 cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->SIZE") ,(key "-SIZE->TOP-PROMPT")
               ,(key "-TOP-OPT->ITEMS") ,(key "-ITEMS->EXTRACT"))
              ((:size nil)) 1)
             ("a labelled range computed at load takes its values"
              ":shade :transparent cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->SHADE") ,(key "-SHADE->TOP-PROMPT")
               ,*complete*)
              ((:shade :transparent)) 0)
             ("a range value outside the list is refused; no handler"
              ":shade :on cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->SHADE") ,(key "-SHADE->TOP-PROMPT-NOT-OK")
               ,*complete*)
              () 1)
             ("a range value typed while the option was disabled: kept, reported, handler run"
              ":shade CHAIN_OFF :transparent cancel"
              (,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->SHADE") ,(key "-SHADE->TOP-PROMPT")
               ,*complete*)
              ((:shade :solid)) 1)
             ("a refused OK: the option dispatch after it goes back to the top prompt quietly"
              "complete :count 2 complete"
              (,(key "-END->TOP-PROMPT") ,*complete* ,(key "-TOP-PROMPT->TOP-OPT") ,(key "-TOP-OPT->COUNT")
               ,(key "-COUNT->TOP-PROMPT") ,*complete*)
              () 1)))
  (destructuring-bind (what script transitions log messages) c
    (destructuring-bind (status got-transitions got-messages got-log)
        (run-tokens (format nil "DIA_CHAIN ~A" script))
      (expect (format nil "~A: status" what) status 0)
      (expect (format nil "~A: transitions" what) got-transitions
              (list* (key "-INIT->TOP-PROMPT") *complete* transitions))
      (expect (format nil "~A: the dialog's own steps" what) got-log log)
      (expect (format nil "~A: messages" what) (length got-messages) messages))))

(let ((r (run-tokens "DIA_CHAIN :shade :on cancel")))
  (expect "the refused range value's report names the computed labels"
          (third r) '(":ON is not one of :SOLID (Solid), :TRANSPARENT (See through).")))

;;; ---- complete and cancel inside a selection ---------------------------------------------
;; The selection ends the run; OK takes the pending picks over.
(destructuring-bind (status transitions messages log)
    (run-tokens (format nil "DIA_CHAIN :count 1 :items ~A complete" (thing "a")))
  (declare (ignore messages))
  (expect "complete in a selection: OK" status 0)
  (expect "complete in a selection: no extraction state, the run ends"
          (last transitions) (list (key "-ITEMS->EXTRACT")))
  (expect "complete in a selection: OK took the picks over" diachain::*ok-values*
          '(() ("a") :solid nil 1))
  (expect "complete in a selection: taken once" log '((:items ("a")))))
(destructuring-bind (status transitions messages log)
    (run-tokens (format nil "DIA_CHAIN :items ~A cancel" (thing "a")))
  (declare (ignore messages))
  (expect "cancel in a selection: the run ends, nothing taken"
          (list status (last transitions) log diachain::*ok-values*)
          (list 0 (list (key "-ITEMS->EXTRACT")) nil nil)))

;;; ---- the start through the option dispatch ---------------------------------------------
;; The host may name the option to start with; the dialog then begins there.
(let ((host-answer (fdefinition 'frame2::chg-lav)))
  (setf (fdefinition 'frame2::chg-lav)
        (lambda (key value &optional (record frame2::cei))
          (if (eq key :initial-variable) 'diachain::size (funcall host-answer key value record))))
  (unwind-protect
       (destructuring-bind (status transitions messages log) (run-tokens "DIA_CHAIN 4 cancel")
         (declare (ignore messages))
         (expect "a named initial option: status, its state at once"
                 (list status (subseq transitions 0 3))
                 (list 0 (list (key "-INIT->TOP-PROMPT") (key "-TOP-OPT->SIZE") (key "-SIZE->TOP-PROMPT"))))
         (expect "a named initial option: its value taken" log '((:size 4))))
    (setf (fdefinition 'frame2::chg-lav) host-answer)))

;;; ---- the range list lives on the action symbol -------------------------------------------
(expect "the range list computed at load is the action symbol's"
        (pers::get-range-plist 'diachain::dia_chain)
        '(:shade ((:solid :label "Solid") (:transparent :label "See through"))))
(expect "its values are in the ui data"
        (getf (getf (pers::dialog-ui-data 'diachain::dia_chain :variables-ui) :shade) :range-items)
        '(:solid :transparent))
(let ((kept (get 'diachain::dia_chain :range-plist)))
  (setf (get 'diachain::dia_chain :range-plist) '(:shade ((:solid :label "Solid") (:hidden :label "Hidden"))))
  (unwind-protect
       (expect "the range state reads the list at each test"
               (fourth (run-tokens "DIA_CHAIN :shade :hidden :shade :transparent cancel"))
               '((:shade :hidden)))
    (setf (get 'diachain::dia_chain :range-plist) kept)))

;;; ---- calls of the chain ----------------------------------------------------------------
(defun calls-of (script)
  (frame2::clear-dialog-log)
  (let ((frame2::*log-local-calls* t))
    (formvane::run-input-text script))
  (mapcar #'third (frame2::dialog-log :call)))
(flet ((must-checks (script) (count 'pers::must-check-transition (calls-of script))))
  (expect "the chain runs the quiet must check once"
          (- (must-checks "DIA_CHAIN :clear cancel") (must-checks "DIA_CHAIN cancel")) 1))
(expect "a number without after-input runs no handler"
        (member 'pers::dd-after-input-count (calls-of "DIA_CHAIN :count 3 cancel")) nil)

(princ "chain: ok")
