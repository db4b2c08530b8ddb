;;; The host's error reports as Lisp reads them: ULX::HX-INQ-ERROR-OBJ and the
;;; journal, around a failing native call of the module.
(defun report-lines ()
  (remove-if-not (lambda (l) (eql 0 (search "ERROR-REPORT: " l))) (formvane::journal)))

(expect "no report yet" (ulx::hx-inq-error-obj :message) nil)
(expect "count before" (ulx::hx-inq-error-obj :count) 0)
(expect "nothing journaled" (report-lines) nil)

(expect "missing file" (zvx.x:read-manufacturing-data "examples/no_such_file.stl" :type :stl) nil)
(let ((m (ulx::hx-inq-error-obj :message)))
  (expect "identification is a keyword" (keywordp (car m)) t)
  (expect "text" (stringp (cdr m)) t)
  (expect "count after one" (ulx::hx-inq-error-obj :count) 1)
  (expect "journaled as shown"
          (report-lines)
          (list (format nil "ERROR-REPORT: ~A: ~A" (symbol-name (car m)) (cdr m)))))

(expect "a call that succeeds reports nothing"
        (progn (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl)
               (ulx::hx-inq-error-obj :count))
        1)
(expect "a second failure counts"
        (progn (zvx.x:read-manufacturing-data "examples/no_such_file.stl" :type :stl)
               (list (ulx::hx-inq-error-obj :count) (length (report-lines))))
        '(2 2))
(expect "unknown accessor"
        (handler-case (progn (ulx::hx-inq-error-obj :colour) :no-error) (error () :error))
        :error)
(princ "error report: ok")
