;;; toplevel.lsp: how the host runs Lisp it was given. Every evaluation the
;;; host starts runs inside HX-TOPLEVEL-CALL, which turns an error into a
;;; report; nothing reaches ECL's debugger.
(in-package "FORMVANE")

(defvar *last-error-text* nil
  "The report of the last error signalled under the host's top level.")

(define-condition user-break (error)
  ((text :initarg :text :initform nil :reader user-break-text))
  (:report (lambda (c stream)
             (write-string (or (user-break-text c) "Interrupted: the operation was stopped by the user.")
                           stream)))
  (:documentation "Signalled when a native call stopped for the user's
interrupt, TEXT being its own error, or when a second interrupt reached the
Lisp while a break waited: the command ends here."))

(defun error-text (condition)
  ;; A report names the value it refuses, and a circular one (an argument
  ;; refused for being circular) printed plainly would never end.
  (handler-case (let ((*print-circle* t)) (princ-to-string condition))
    (error () (format nil "~S" (type-of condition)))))

;;; Values print plainly, as they always have; a value that holds itself
;;; would print without end, so that one alone is printed with labels.
(defun circular-p (object)
  "True when OBJECT holds itself through conses, arrays or structure slots."
  (let ((state (make-hash-table :test #'eq))
        (stack '()))
    (labels ((walkable (x)
               (typep x '(or cons (and array (not string) (not bit-vector)) structure-object)))
             (parts (x)
               (typecase x
                 (cons (list (car x) (cdr x)))
                 (array (loop for k below (array-total-size x) collect (row-major-aref x k)))
                 (t (loop for slot in (clos:class-slots (class-of x))
                          for name = (clos:slot-definition-name slot)
                          when (slot-boundp x name) collect (slot-value x name)))))
             (open-part (x)
               (setf (gethash x state) :open)
               (push (cons x (parts x)) stack)))
      (when (walkable object)
        (open-part object)
        ;; Depth first without recursion: a long list is as deep as it is long.
        (loop while stack
              do (let ((frame (first stack)))
                   (if (null (rest frame))
                       (progn (setf (gethash (first frame) state) :done)
                              (pop stack))
                       (let ((part (pop (rest frame))))
                         (when (walkable part)
                           (case (gethash part state)
                             (:open (return-from circular-p t))
                             (:done)
                             (t (open-part part))))))))))
    nil))

(defvar *error-text-note*
  (list (cons 'error (lambda (c) (setf *last-error-text* (error-text c)))))
  "A handler cluster the runtime binds around each call from native code into
Lisp: an error that leaves the call leaves its text, whichever handler takes it.")

(defun hx-toplevel-call (function)
  "Calls FUNCTION; answers (T printed-values) or (NIL error-report), with a
third element :BREAK when the error was the user's interrupt."
  (handler-case
      (handler-bind ((error (lambda (c) (setf *last-error-text* (error-text c)))))
        (let ((values (multiple-value-list (funcall function))))
          (list t (let ((*print-circle* (some #'circular-p values)))
                    (format nil "~{~S~^~%~}" values)))))
    (user-break (c) (list nil (error-text c) :break))
    ;; A second interrupt while a break waits, outside native code, reaches
    ;; the Lisp: it ends the command as the first would have, never the host.
    (ext:interactive-interrupt () (list nil (error-text (make-condition 'user-break)) :break))
    (error (c) (list nil (error-text c)))))

(defun hx-toplevel-eval-string (text)
  (hx-toplevel-call
   (lambda ()
     (let ((*read-eval* nil))
       (eval (read-from-string text))))))

(defun last-error-text () *last-error-text*)

(defun hx-toplevel-apply (call)
  "CALL is (function-name . arguments); called from the host program."
  (hx-toplevel-call (lambda () (apply (first call) (rest call)))))

;;; The host's input: items are read one by one with the Lisp reader in
;;; package QOI, first from the lines queued in the input buffer
;;; (PUT-BUFFER-LINE), then from the script or terminal. An item that names
;;; a host action starts it, and the action reads its further input the same
;;; way; any other item is evaluated and its values printed.

(defvar *actions* (make-hash-table :test #'eq)
  "Host actions by symbol name, as keywords: functions of no arguments.")

(defvar *input-stream* nil "The stream the host reads its input from.")
(defvar *interactive-input* nil "True while the input comes from a terminal.")
(defvar *input-ended-in-dialog* nil
  "Set when the input ended while a dialog was waiting for it.")

(defvar *buffer-lines* nil "Queued input lines, oldest first.")
(defvar *buffer-stream* nil "The buffer line being read.")

(defun put-buffer-line (text)
  "Queues TEXT as a line of input, read before the script or terminal."
  (setf *buffer-lines* (append *buffer-lines* (list (string text))))
  text)

(defun report-error (text)
  (format *error-output* "~&Error: ~A~%" text)
  (finish-output *error-output*))

(defun find-action (item)
  (and (symbolp item) item
       (gethash (intern (symbol-name item) "KEYWORD") *actions*)))

(defun read-input-item (stream eof)
  ;; The newline that ends an item stays in the stream, so that "the rest
  ;; of the line" after it is the empty line and never the next one.
  (let ((*package* (find-package "QOI"))
        (*read-eval* nil))
    (read-preserving-whitespace stream nil eof)))

(defun discard-rest-of-line ()
  "Drops what is left of the line being read: after an interrupt, the rest
of the interrupted command's line is not read as new commands."
  (setf *buffer-stream* nil)
  (when *input-stream*
    (if *interactive-input*
        (clear-input *input-stream*)
        (read-line *input-stream* nil))))

;;; Gestures: what a person does with the mouse while the host waits for
;;; input (a row clicked in a table), typed as a line of its own, the gesture's
;;; name followed by its arguments. READ-NEXT-ITEM performs a gesture where it
;;; reads it, so the formvane prompt, a waiting dialog and a running selection
;;; all take it alike and none of them sees it as input; lines the gesture
;;; puts into the buffer are read next.

(defvar *gestures* (make-hash-table :test #'eq)
  "Gestures by symbol name, as keywords: functions of the line's arguments.")

(defun define-gesture (name function)
  "Makes NAME (a symbol or string) a gesture performed by FUNCTION, called
with the items of the rest of the gesture's line."
  (setf (gethash (intern (string name) "KEYWORD") *gestures*) function)
  name)

(defun find-gesture (item)
  (and (symbolp item) item (not (keywordp item))
       (gethash (intern (symbol-name item) "KEYWORD") *gestures*)))

(defun perform-gesture (item function)
  "Performs the gesture ITEM with the rest of its line. One that cannot be
done is reported as a refused command is: inside a dialog as its error
message, at the prompt as the command's error."
  (let ((arguments (read-command-options)))
    (journal-line "GESTURE" (format nil "~A~{ ~S~}" (symbol-name item) arguments))
    (handler-case (apply function arguments)
      (error (c)
        (if (and (boundp 'frame2::cei) (symbol-value 'frame2::cei))
            (funcall 'frame2::dialog-message :error (error-text c))
            (error c))))))

(defvar *before-input* '()
  "Functions of no arguments called whenever the host is about to read an
input item: windows show what changed since the last read then, once, as a
screen is repainted when the program waits.")

(defun read-next-item (eof)
  "The next input item: from the buffer's lines first, then from the host's
input stream (EOF at its end, or when there is none). Gestures are performed
on the way and never answered."
  (loop
    (mapc #'funcall *before-input*)
    (let ((item (read-next-raw-item eof)))
      (let ((gesture (find-gesture item)))
        (if gesture
            (perform-gesture item gesture)
            (return item))))))

(defun read-next-raw-item (eof)
  (loop
    (when *buffer-stream*
      (let ((item (handler-bind ((error (lambda (c) (declare (ignore c))
                                          (setf *buffer-stream* nil))))
                    (read-input-item *buffer-stream* eof))))
        (if (eq item eof)
            (setf *buffer-stream* nil)
            (return item))))
    (cond (*buffer-lines*
           (setf *buffer-stream* (make-string-input-stream (pop *buffer-lines*))))
          ((null *input-stream*) (return eof))
          (t (return (read-input-item *input-stream* eof))))))

(defun terminate-word-p (item)
  (and (symbolp item) item
       (member (symbol-name item) '("COMPLETE" "CANCEL") :test #'string-equal)))

(defun eval-item (item)
  "Answers (T values-text) or (NIL error-text). The words complete and
cancel end dialogs; outside one they are reported and ignored."
  (if (terminate-word-p item)
      (progn (format *error-output* "~&Warning: ~A outside a dialog is ignored.~%"
                     (string-downcase (symbol-name item)))
             (list t ""))
      (hx-toplevel-call
       (lambda ()
         (let ((action (find-action item))
               (*package* (find-package "QOI")))
           ;; While an item runs, the user's interrupt asks for a break.
           (unwind-protect
                (progn (%command-running t)
                       (if action
                           (funcall action)
                           (eval item)))
             (%command-running nil)))))))

(defun run-input (stream interactive)
  "Reads and runs items until the end of the input. Answers the exit status:
0 at the end, 1 after an error unless INTERACTIVE, 2 when the input ended
inside a running dialog (which it cancelled)."
  (let ((*input-stream* stream)
        (*interactive-input* interactive)
        (*input-ended-in-dialog* nil)
        (eof (list :eof))
        (retry (list :retry)))
    (loop
      ;; The user's interrupt while no command runs (at the prompt, or while
      ;; a command's values are printed) reaches the Lisp: at a terminal it
      ;; drops the line being typed and asks again, as a shell does; from a
      ;; pipe or file the next item is read as it comes. The session stays.
      (handler-case
          (progn
            (when (and interactive (null *buffer-stream*) (null *buffer-lines*))
              (format t "~&formvane> ")
              (finish-output))
            (let ((item (handler-case (read-next-item eof)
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
                     (destructuring-bind (ok text &optional kind) (eval-item item)
                       (cond (ok (when (plusp (length text)) (format t "~A~%" text))
                                 (finish-output))
                             ;; An interrupted command is over; the input goes
                             ;; on from the next line.
                             (t (report-error text)
                                (when (eq kind :break) (discard-rest-of-line))
                                (unless (or interactive *input-ended-in-dialog* (eq kind :break))
                                  (return 1)))))
                     (when *input-ended-in-dialog* (return 2))))))
        (ext:interactive-interrupt ()
          (when interactive
            (discard-rest-of-line)
            (terpri)
            (finish-output)))))))

(defun run-input-text (text)
  (with-input-from-string (s text) (run-input s nil)))

(defun system-file-name (name)
  "NAME as this ECL hands a file name to the system: a character per byte,
so NAME's characters are given as the bytes of their UTF-8 encoding, as the
system and the user's shell write them. Given plainly, a name with a
character past ASCII would name another file."
  (with-output-to-string (out)
    (flet ((put (byte) (write-char (code-char byte) out)))
      (loop for c across name
            for code = (char-code c)
            do (cond ((< code #x80) (put code))
                     ((< code #x800)
                      (put (logior #xC0 (ash code -6))))
                     ((< code #x10000)
                      (put (logior #xE0 (ash code -12)))
                      (put (logior #x80 (ldb (byte 6 6) code))))
                     (t
                      (put (logior #xF0 (ash code -18)))
                      (put (logior #x80 (ldb (byte 6 12) code)))
                      (put (logior #x80 (ldb (byte 6 6) code)))))
               (when (>= code #x80) (put (logior #x80 (ldb (byte 6 0) code))))))))

(defun run-input-file (path)
  (with-open-file (s (system-file-name path) :direction :input :external-format :utf-8)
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
