;;; action_call.lsp: the host's protocol for running an action from code
;;; (FRAME2::HX-CALL-ACTION): whether a call is allowed now, the bindings a
;;; called action runs with, and how its errors are caught, recorded
;;; (READ-ERROR-OBJECT) and shown.
;;; Callers: module code that deletes or edits through host actions (the
;;; lightweight conversion deletes its loaded part with TORV::DELETE_3D); tests.
;;; Not here: running dialogs (dialog_runtime.lsp); ULX::HX-DISPLAY-ERROR is
;;; left alone, so messages a dialog shows for refused input never end a call;
;;; only FRAME2::DISPLAY-ERROR goes through *DISPLAY-ERROR-HOOK*.
(in-package "FRAME2")

(defvar *action-call-allowed* t
  "NIL while the host cannot take an action call (checked only when
*ENABLE-TERMINATE-ACTION-TEST* is true).")
(defvar *enable-terminate-action-test* t)
(defvar *action-call-active* nil "True while an action called from code runs.")
(defvar *force-user-units* t
  "True when values are read in the user's units; a called action takes
system units.")
(defvar *display-error-hook* nil
  "When set, DISPLAY-ERROR calls it (text &rest args) instead of showing.")
(defvar *hx-action-result* nil "The result of the last HX-CALL-ACTION.")
(defvar *error-object* nil
  "The last recorded error, a property list: :ERROR-MESG text, :ERROR-KEY,
:MODULE, :CONDITION.")
(defvar *lisp-error-active* nil "True from a caught Lisp error until reset.")

(defparameter +error-texts+
  '((:hx-call-action-illegal-call . "An action cannot be called from code at this moment."))
  "Texts of the host's own error keys.")

(defun hx-modinfo-set-error (module-key error-key)
  "Records the error ERROR-KEY of the module MODULE-KEY (READ-ERROR-OBJECT
answers it) and journals it. NIL."
  (let ((text (or (cdr (assoc error-key +error-texts+))
                  (format nil "~A error ~A" module-key error-key))))
    (setf *error-object* (list :error-mesg text :error-key error-key :module module-key))
    (formvane::journal-line "ERROR" (format nil "~A ~A: ~A" module-key error-key text))
    nil))

(defun read-error-object (key)
  "The value of KEY (:ERROR-MESG, :ERROR-KEY, :MODULE, :CONDITION) of the
last recorded error; NIL when none."
  (getf *error-object* key))

(defun display-error (text &rest args)
  "Shows TEXT (a format control when ARGS are given) as ULX::HX-DISPLAY-ERROR
does, or hands it to *DISPLAY-ERROR-HOOK* when that is set."
  (if *display-error-hook*
      (apply *display-error-hook* text args)
      (apply #'ulx::hx-display-error text args)))

;; What leaves a called action through ACTION-CALL-ERROR: a condition or the
;; text of a displayed error. No result of a form is one of these.
(defstruct (action-call-failure (:constructor %action-call-failure (what))) what)

(defun catch-display-error (text &rest args)
  "The display hook of a called action: the error ends the call."
  (throw 'action-call-error
    (%action-call-failure (if args (apply #'format nil text args) (princ-to-string text)))))

(defun decode-action-call-error (error)
  "Records ERROR (a condition, or the text of a displayed error) so that
READ-ERROR-OBJECT answers its message. NIL, the result of the failed call."
  (let ((text (if (typep error 'condition) (formvane::error-text error) (princ-to-string error))))
    (when (typep error 'condition) (setf *lisp-error-active* t))
    (setf *error-object* (list :error-mesg text :error-key :action-call-error :condition error))
    (formvane::journal-line "ACTION-CALL-ERROR" text)
    nil))

(eval-when (:compile-toplevel :load-toplevel :execute)
  (defparameter *system-locked-before-action-call* (ext:package-locked-p "SYSTEM"))
  (ext:package-lock "SYSTEM" nil))
(defun system::reset-lisp-error-active ()
  "Ends the host's record of a Lisp error being reported."
  (setf *lisp-error-active* nil)
  t)
(eval-when (:compile-toplevel :load-toplevel :execute)
  (ext:package-lock "SYSTEM" *system-locked-before-action-call*))

(defun %call-action (thunk)
  (setf *error-object* nil)
  (setf *hx-action-result*
        (if (and *enable-terminate-action-test* (not *action-call-allowed*))
            (hx-modinfo-set-error :ulx :hx-call-action-illegal-call)
            (let ((outcome (let ((*action-call-active* t)
                                 (*force-user-units* nil)
                                 (*display-error-hook* #'catch-display-error))
                             (catch 'action-call-error
                               (handler-bind ((error (lambda (c)
                                                       (throw 'action-call-error (%action-call-failure c)))))
                                 (funcall thunk))))))
              (if (action-call-failure-p outcome)
                  (decode-action-call-error (action-call-failure-what outcome))
                  outcome))))
  (unless *hx-action-result*
    (system::reset-lisp-error-active)
    ;; A form that answers NIL without an error has nothing to show.
    (let ((text (read-error-object :error-mesg)))
      (when text (display-error text))))
  *hx-action-result*)

(defmacro hx-call-action (form)
  "Runs FORM as an action called from code: refused (HX-MODINFO-SET-ERROR
:ULX :HX-CALL-ACTION-ILLEGAL-CALL) while action calls are not allowed;
otherwise with *ACTION-CALL-ACTIVE* T, *FORCE-USER-UNITS* NIL and displayed
errors caught, a Lisp or displayed error ending the call under the catch tag
ACTION-CALL-ERROR (decoded by DECODE-ACTION-CALL-ERROR). The result goes to
*HX-ACTION-RESULT*; without one the recorded message is shown with
DISPLAY-ERROR. Answers the result."
  `(%call-action (lambda () ,form)))
