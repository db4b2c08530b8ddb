;;; LOAD_MANUFACTURING_DATA and SAVE_3MF_MODEL of $ZVX_BENCH_FILE (a part
;;; placed by many build items) timed as wholes, a formvane input script; the
;;; save writes $ZVX_BENCH_OUT. READ-MANUFACTURING-DATA (lib3mf's read and the
;;; description) and WRITE-3MF-DATA (lib3mf's model and write) are wrapped to
;;; time them apart from the host's tree and the dialogs' Lisp. Prints one
;;; line. Run by bench/many_items/run.
(let ((file (ext:getenv "ZVX_BENCH_FILE"))
      (out (ext:getenv "ZVX_BENCH_OUT"))
      (seconds (list :read 0 :write 0)))
  (flet ((timed (symbol key)
           (let ((f (fdefinition symbol)))
             (setf (fdefinition symbol)
                   (lambda (&rest args)
                     (let ((start (get-internal-real-time)))
                       (multiple-value-prog1 (apply f args)
                         (incf (getf seconds key)
                               (/ (- (get-internal-real-time) start) internal-time-units-per-second)))))))))
    (timed 'zvx.x::read-manufacturing-data :read)
    (timed 'zvx.x::write-3mf-data :write))
  (let ((start (get-internal-real-time)))
    (unless (eql 0 (formvane::run-input-text
                    (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off :mf_file ~S"
                            file)))
      (error "The load failed"))
    (let* ((load (/ (- (get-internal-real-time) start) internal-time-units-per-second))
           (top (first (last (mapcar #'ulx::hx-inq-obj-pathname
                                     (ulx::hx-inq-obj-children torv::root-parcel-sel-item)))))
           (start (progn (when (probe-file out) (delete-file out)) (get-internal-real-time))))
      (unless (eql 0 (formvane::run-input-text (format nil "SAVE_3MF_MODEL :objects ~S :3mf_filename ~S" top out)))
        (error "The save failed"))
      (format t "~&BENCH load ~,2F s (read ~,2F s) save ~,2F s (write ~,2F s)~%"
              load (getf seconds :read)
              (/ (- (get-internal-real-time) start) internal-time-units-per-second) (getf seconds :write))))
  (values))
