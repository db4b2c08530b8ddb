;;; The settings dialog ZVX_SETTINGS driven by token scripts: what OK
;;; applies and stores, what cancel leaves alone, the face-count check, and
;;; the transitions of each run by name.
(defun stored ()
  (pers::get-persistent-data "ZORVEX" "ZVX_SETTINGS" :subkey :values))

(defun stored-sorted ()
  (let ((pairs (loop for (k v) on (stored) by #'cddr collect (list k v))))
    (sort pairs #'string< :key (lambda (p) (symbol-name (first p))))))

(defun settings ()
  (list zorvex:*zvx-default-recognition-precision* zorvex:*zvx-lightweight-model-enabled*
        zorvex:*zvx-plane-recognition-enabled* zorvex:*zvx-cylinder-recognition-enabled*
        zorvex:*zvx-merge-enabled* zorvex:*zvx-face-count-limit*))

(defun run-tokens (text)
  "Runs TEXT as host input; answers (status transitions messages)."
  (frame2::clear-dialog-log)
  (list (formvane::run-input-text text) (frame2::dialog-transitions) (frame2::dialog-messages)))

(defun names (&rest suffixes)
  ;; Transition keys: "+X" is ZORVEX::ZVX_SETTINGS->X, "ON-X"/"OFF-X" the
  ;; switch keys, "-X" and "_X" are PERS::ZVX_SETTINGS-X / _X.
  (mapcar (lambda (s)
            (cond ((char= (char s 0) #\+)
                   (intern (format nil "ZVX_SETTINGS->~A" (subseq s 1)) "ZORVEX"))
                  ((member (char s 0) '(#\- #\_))
                   (intern (format nil "ZVX_SETTINGS~A" s) "PERS"))
                  (t (let ((dash (position #\- s)))
                       (intern (format nil "~A-ZVX_SETTINGS-~A" (subseq s 0 dash) (subseq s (1+ dash)))
                               "PERS")))))
          suffixes))

(defparameter *opening* '("_ENTRY" "-INIT->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS"))

(pers::set-persistent-data "ZORVEX" "ZVX_SETTINGS" nil :subkey :values)

;; :MERGE :ON, then OK: applied at once, all six keys stored.
(destructuring-bind (status transitions messages) (run-tokens "ZVX_SETTINGS :merge :on complete")
  (expect "merge: status" status 0)
  (expect "merge: no message" messages nil)
  (expect "merge: applied" zorvex:*zvx-merge-enabled* t)
  (expect "merge: six keys stored"
          (stored-sorted)
          '((:cylinder_recog t) (:face_limit 157000) (:lightweight t) (:merge t)
            (:plane_recog t) (:recognition_precision 0.001d0)))
  (expect "merge: transitions" transitions
          (apply #'names (append *opening*
                                 '("-TOP-PROMPT->TOP-OPT" "-TOP-OPT->MERGE" "ON-MERGE->TOP-PROMPT"
                                   "+COMPLETE-BUTTON-FOCUS" "_EXIT")))))

;; OK without changes stores all six current values.
(setf zorvex:*zvx-face-count-limit* 1234 zorvex:*zvx-lightweight-model-enabled* nil)
(pers::set-persistent-data "ZORVEX" "ZVX_SETTINGS" '(:merge nil :unknown 5) :subkey :values)
(destructuring-bind (status transitions messages) (run-tokens "ZVX_SETTINGS complete")
  (declare (ignore messages))
  (expect "plain OK: status" status 0)
  (expect "plain OK: current values stored, a foreign key kept"
          (stored-sorted)
          '((:cylinder_recog t) (:face_limit 1234) (:lightweight nil) (:merge t)
            (:plane_recog t) (:recognition_precision 0.001d0) (:unknown 5)))
  (expect "plain OK: transitions" transitions (apply #'names (append *opening* '("_EXIT")))))

;; :FACE_LIMIT 0 is refused with the check's message; 200000.5 is taken as
;; typed (the double of its digits, not rounded); :LIGHTWEIGHT at the
;; face-count prompt opens that option.
(destructuring-bind (status transitions messages)
    (run-tokens "ZVX_SETTINGS :face_limit 0 :lightweight :on :face_limit 200000.5 :recognition_precision 0.01 complete")
  (expect "face limit: status" status 0)
  (expect "face limit: check message" messages '("0 is not a positive number."))
  (expect "face limit and precision taken" (list zorvex:*zvx-face-count-limit*
                                                 zorvex:*zvx-default-recognition-precision*
                                                 zorvex:*zvx-lightweight-model-enabled*)
          '(200000.5d0 0.01d0 t))
  (expect "face limit: transitions" transitions
          (apply #'names
                 (append *opening*
                         '("-TOP-PROMPT->TOP-OPT" "-TOP-OPT->FACE_LIMIT" "DUMMY-FACE_LIMIT->CHECK"
                           "-CHECK-FACE_LIMIT->REPEAT" "-FACE_LIMIT-CANCELLED->TOP-OPT"
                           "-TOP-OPT->LIGHTWEIGHT" "ON-LIGHTWEIGHT->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS"
                           "-TOP-PROMPT->TOP-OPT" "-TOP-OPT->FACE_LIMIT" "DUMMY-FACE_LIMIT->CHECK"
                           "-FACE_LIMIT->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS"
                           "-TOP-PROMPT->TOP-OPT" "-TOP-OPT->RECOGNITION_PRECISION"
                           "-RECOGNITION_PRECISION->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS" "_EXIT")))))

;; Refused values: a precision of 0, a switch answered with a number.
(let ((before (settings)))
  (destructuring-bind (status transitions messages)
      (run-tokens "ZVX_SETTINGS :recognition_precision 0 -1 :merge 3 :on :bogus cancel")
    (declare (ignore transitions))
    (expect "refused: status" status 0)
    (expect "refused: messages"
            messages '("Invalid input 0: positive-length expected."
                       "Invalid input -1: positive-length expected."
                       "Invalid input 3: boolean expected."
                       "Invalid option :BOGUS."))
    (expect "refused then cancel: nothing applied" (settings) before)))

;; Cancel after editing changes neither the settings nor the record.
(let ((before (settings)) (record (stored-sorted)))
  (destructuring-bind (status transitions messages)
      (run-tokens "ZVX_SETTINGS :merge :off :plane_recog :off :face_limit 9 cancel")
    (declare (ignore messages))
    (expect "cancel: status" status 0)
    (expect "cancel: settings unchanged" (settings) before)
    (expect "cancel: record unchanged" (stored-sorted) record)
    (expect "cancel: transitions" transitions
            (apply #'names
                   (append *opening*
                           '("-TOP-PROMPT->TOP-OPT" "-TOP-OPT->MERGE" "OFF-MERGE->TOP-PROMPT"
                             "+COMPLETE-BUTTON-FOCUS" "-TOP-PROMPT->TOP-OPT" "-TOP-OPT->PLANE_RECOG"
                             "OFF-PLANE_RECOG->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS"
                             "-TOP-PROMPT->TOP-OPT" "-TOP-OPT->FACE_LIMIT" "DUMMY-FACE_LIMIT->CHECK"
                             "-FACE_LIMIT->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS" "_EXIT"))))))

;; The end of the input inside the dialog cancels it.
(let ((before (settings)))
  (expect "end of input: status 2" (first (run-tokens "ZVX_SETTINGS :merge :off")) 2)
  (expect "end of input: nothing applied" (settings) before))

;; A face-count limit customized to NIL: the start shows the check message,
;; OK is refused until a limit is entered.
(setf zorvex:*zvx-face-count-limit* nil)
(destructuring-bind (status transitions messages)
    (run-tokens "ZVX_SETTINGS complete :face_limit 5 complete")
  (expect "NIL limit: status" status 0)
  (expect "NIL limit: messages" messages
          '("NIL is not a positive number." "Missing required value: Face_Limit."))
  (expect "NIL limit: entered limit applied" zorvex:*zvx-face-count-limit* 5)
  (expect "NIL limit: transitions" transitions
          (apply #'names
                 (append *opening*
                         '("-END->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS"
                           "-TOP-PROMPT->TOP-OPT" "-TOP-OPT->FACE_LIMIT" "DUMMY-FACE_LIMIT->CHECK"
                           "-FACE_LIMIT->TOP-PROMPT" "+COMPLETE-BUTTON-FOCUS" "_EXIT")))))

;; Called from Lisp with its whole input: a failed OK ends it, storing nothing.
(setf zorvex:*zvx-face-count-limit* nil)
(let ((record (stored-sorted)))
  (expect "called, OK refused: result" (zorvex::zvx_settings :merge :off :complete) nil)
  (expect "called, OK refused: record unchanged" (stored-sorted) record)
  (expect "called, OK refused: setting unchanged" zorvex:*zvx-merge-enabled* t))
(expect "called: OK answers the stored record"
        (getf (zorvex::zvx_settings :face_limit 10 :complete) :face_limit) 10)

;; :RESET reloads the customization at once and shows its values; cancel
;; keeps them in effect without storing them, OK stores them. The reload is
;; replaced by one that sets the face-count limit to 4242.
(let ((reload (and (fboundp 'zorvex::load-module-customization)
                   (fdefinition 'zorvex::load-module-customization)))
      (asked nil))
  (setf (fdefinition 'zorvex::load-module-customization)
        (lambda (persisted)
          (push persisted asked)
          (setf zorvex:*zvx-face-count-limit* 4242)))
  (unwind-protect
       (let ((record (stored-sorted)))
         (setf zorvex:*zvx-face-count-limit* 10)
         (destructuring-bind (status transitions messages) (run-tokens "ZVX_SETTINGS :reset cancel")
           (declare (ignore messages))
           (expect "reset, cancel: status" status 0)
           (expect "reset: reloaded without the stored record" asked '(nil))
           (expect "reset, cancel: reloaded value in effect" zorvex:*zvx-face-count-limit* 4242)
           (expect "reset, cancel: record unchanged" (stored-sorted) record)
           (expect "reset: transitions" transitions
                   (apply #'names (append *opening* '("-TOP-PROMPT->TOP-OPT" "-TOP-OPT->RESET"
                                                      "+COMPLETE-BUTTON-FOCUS" "_EXIT")))))
         (setf zorvex:*zvx-face-count-limit* 10)
         (run-tokens "ZVX_SETTINGS :reset complete")
         (expect "reset, OK: reloaded value stored" (getf (stored) :face_limit) 4242))
    (if reload
        (setf (fdefinition 'zorvex::load-module-customization) reload)
        (fmakunbound 'zorvex::load-module-customization))))

;; The panel mirrors the settings and the update-dependent function
;; refuses an unknown keyword.
(expect "panel value of the face limit"
        (pers::var-ui-value (pers::panel-entry 'zorvex::zvx_settings :face_limit)) 4242)
(expect "unknown keyword for the dependants"
        (handler-case (progn (pers::zvx_settings-update-dependent-variables :nope) :no-error)
          (error () :error))
        :error)

(let ((ui (pers::dialog-ui-data 'zorvex::zvx_settings)))
  (expect "registration: title, panel, must-variable symbol, storage module"
          (list (getf ui :dialog-title) (getf ui :panel-name) (getf ui :must-variable-check-symbol)
                (getf ui :persistent-data-storage-module))
          '("Edit Manufacturing Data Settings" "ZVX_SETTINGS" pers::zvx_settings-must-variable-check
            "ZORVEX"))
  (expect "registration: the precision's data begins with its converter"
          (subseq (getf (getf ui :variables-ui) :recognition_precision) 0 6)
          '(:converter :length :pds t :value-type :positive-length))
  (expect "registration: a host action reachable from QOI and ULX"
          (list (eq (find-symbol "ZVX_SETTINGS" "QOI") 'zorvex::zvx_settings)
                (eq (find-symbol "ZVX_SETTINGS" "ULX") 'zorvex::zvx_settings)
                (and (member 'zorvex::zvx_settings pers::*actions*) t)
                (get 'zorvex::zvx_settings 'frame2::action-eval))
          '(t t t (frame2::terminateal 0))))

(expect "the dialog keeps no values of its own between runs"
        (pers::kept-dialog-values 'zorvex::zvx_settings) nil)

;; A damaged record does not stop OK, the only way to repair it: OK saves a
;; proper record over it, keeping its well-formed pairs.
(dolist (c '(("a record that is no list" "garbage" ())
             ("a record with an odd key at its end" (:unknown 5 :merge) ((:unknown 5)))
             ("a dotted record" (:unknown 6 . :oops) ((:unknown 6)))))
  (destructuring-bind (what record kept) c
    (setf zorvex:*zvx-merge-enabled* nil)
    (pers::set-persistent-data "ZORVEX" "ZVX_SETTINGS" record :subkey :values)
    (destructuring-bind (status transitions messages) (run-tokens "ZVX_SETTINGS :merge :on complete")
      (declare (ignore transitions messages))
      (expect (format nil "~A: status" what) status 0)
      (expect (format nil "~A: applied" what) zorvex:*zvx-merge-enabled* t)
      (expect (format nil "~A: saved over" what)
              (stored-sorted)
              (sort (append kept (list '(:cylinder_recog t) (list :face_limit zorvex:*zvx-face-count-limit*)
                                       (list :lightweight zorvex:*zvx-lightweight-model-enabled*)
                                       '(:merge t) '(:plane_recog t)
                                       (list :recognition_precision zorvex:*zvx-default-recognition-precision*)))
                    #'string< :key (lambda (p) (symbol-name (first p))))))))

(princ "settings: ok")
