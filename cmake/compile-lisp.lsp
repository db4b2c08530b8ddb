;;; Build-time driver: loads the host's Lisp libraries (the prelude) so that
;;; packages and macros are those of run time, then compiles each source in
;;; load order into an object that links into a shared library.
(defpackage "ZORVEX-BUILD" (:use "COMMON-LISP") (:export "MAIN"))
(in-package "ZORVEX-BUILD")

(defun split-commas (text)
  (loop with start = 0
        for pos = (position #\, text :start start)
        for part = (subseq text start pos)
        unless (string= part "") collect part
        while pos do (setf start (1+ pos))))

(defun main (outdir prelude &rest sources)
  (handler-bind ((error (lambda (c)
                          (format *error-output* "~&Error: ~A~%" c)
                          (ext:quit 1))))
    (setf c::*compile-verbose* nil c::*compile-print* nil)
    (dolist (file (split-commas prelude))
      (load file :verbose nil))
    ;; No source-location and lambda-list notes in the objects: nothing reads
    ;; them, they name this build's source tree, and every note's shared
    ;; pathname made ECL rebuild each of a file's constants at load (a label
    ;; in the printed data sends the whole data through its #n# patching).
    (setf ext:*register-with-pde-hook* nil)
    (dolist (src sources)
      (let ((out (format nil "~A/~A.o" outdir (pathname-name src))))
        (multiple-value-bind (fasl warnings-p failure-p)
            (compile-file src :system-p t :output-file out)
          (declare (ignore warnings-p))
          (when (or (null fasl) failure-p)
            (format *error-output* "~&Compiling ~A failed~%" src)
            (ext:quit 1)))))
    (ext:quit 0)))
