;;; toplevel.lsp: how the host runs Lisp it was given. Every evaluation the
;;; host starts runs inside HX-TOPLEVEL-CALL, which turns an error into a
;;; report; nothing reaches ECL's debugger.
(in-package "FORMVANE")

(defvar *last-error-text* nil
  "The report of the last error signalled under the host's top level.")

(defun error-text (condition)
  (handler-case (princ-to-string condition)
    (error () (format nil "~S" (type-of condition)))))

(defun hx-toplevel-call (function)
  "Calls FUNCTION; answers (T printed-values) or (NIL error-report)."
  (handler-case
      (handler-bind ((error (lambda (c) (setf *last-error-text* (error-text c)))))
        (let ((values (multiple-value-list (funcall function))))
          (list t (format nil "~{~S~^~%~}" values))))
    (error (c) (list nil (error-text c)))))

(defun hx-toplevel-eval-string (text)
  (hx-toplevel-call
   (lambda ()
     (let ((*read-eval* nil))
       (eval (read-from-string text))))))

(defun last-error-text () *last-error-text*)

(defun hx-toplevel-apply (spec)
  "SPEC is (function-name . arguments); called from the host program."
  (hx-toplevel-call (lambda () (apply (first spec) (rest spec)))))

;;; The host's input buffer: items are read one by one with the Lisp reader
;;; in package QOI. An item that names a host action starts it; any other
;;; item is evaluated and its values printed.

(defvar *actions* (make-hash-table :test #'eq)
  "Host actions by symbol name, as keywords: (lambda (input-reader) ...).")

(defvar *input-stream* nil "The stream the host reads its input from.")

(defun report-error (text)
  (format *error-output* "~&Error: ~A~%" text)
  (finish-output *error-output*))

(defun find-action (item)
  (and (symbolp item) item
       (gethash (intern (symbol-name item) "KEYWORD") *actions*)))

(defun read-input-item (stream eof)
  (let ((*package* (find-package "QOI"))
        (*read-eval* nil))
    (read stream nil eof)))

(defun eval-item (item)
  "Answers (T values-text) or (NIL error-text)."
  (hx-toplevel-call
   (lambda ()
     (let ((action (find-action item))
           (*package* (find-package "QOI")))
       (if action
           (funcall action)
           (eval item))))))

(defun run-input (stream interactive)
  "Reads and runs items until the end of STREAM. Answers the exit status:
0 at the end, 1 after an error unless INTERACTIVE."
  (let ((*input-stream* stream)
        (eof (list :eof))
        (retry (list :retry)))
    (loop
      (when interactive
        (format t "~&formvane> ")
        (finish-output))
      (let ((item (handler-case (read-input-item stream eof)
                    (error (c)
                      (report-error (error-text c))
                      (unless interactive (return 1))
                      (clear-input stream)
                      retry))))
        (cond ((eq item eof)
               (when interactive (terpri))
               (return 0))
              ((eq item retry))
              (t
               (destructuring-bind (ok text) (eval-item item)
                 (cond (ok (when (plusp (length text)) (format t "~A~%" text))
                           (finish-output))
                       (t (report-error text)
                          (unless interactive (return 1)))))))))))

(defun run-input-text (text)
  (with-input-from-string (s text) (run-input s nil)))

(defun run-input-file (path)
  (with-open-file (s path :direction :input :external-format :utf-8)
    (run-input s nil)))

(defun run-input-terminal (interactive)
  "INTERACTIVE is a non-empty string at a terminal."
  (run-input *standard-input* (plusp (length interactive))))

;;; SYSTEM::IF-DEBUG keeps its forms only in a debugging configuration of
;;; the host (the feature :FORMVANE-DEBUG at compile time); otherwise nothing.
;;; SYSTEM is left as locked or unlocked as it was: ECL interns into it at
;;; run time.
(eval-when (:compile-toplevel :load-toplevel :execute)
  (defparameter *system-was-locked* (ext:package-locked-p "SYSTEM"))
  (ext:package-lock "SYSTEM" nil))
(defmacro system::if-debug (&body forms)
  (when (member :formvane-debug *features*)
    `(progn ,@forms)))
(eval-when (:compile-toplevel :load-toplevel :execute)
  (ext:package-lock "SYSTEM" *system-was-locked*))
