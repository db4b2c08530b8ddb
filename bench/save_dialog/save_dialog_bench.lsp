;;; SAVE_3MF_MODEL timed as a whole, a formvane input script: the mesh of
;;; $ZVX_BENCH_FILE is loaded without recognition (the face-count limit
;;; lifted), then its part is saved to $ZVX_BENCH_OUT by the save dialog's
;;; tokens. WRITE-3MF-DATA is wrapped to time it apart from the host's STL
;;; export. Prints one line: facets imported, save wall and processor
;;; seconds, of which the write. Run by bench/save_dialog/run.
(setf zorvex:*zvx-face-count-limit* most-positive-fixnum)
(let ((file (ext:getenv "ZVX_BENCH_FILE"))
      (out (ext:getenv "ZVX_BENCH_OUT"))
      (result nil)
      (write-seconds 0))
  (let ((read (fdefinition 'zvx.x::read-manufacturing-data))
        (write (fdefinition 'zvx.x::write-3mf-data)))
    (setf (fdefinition 'zvx.x::read-manufacturing-data)
          (lambda (&rest args) (setf result (apply read args))))
    (setf (fdefinition 'zvx.x::write-3mf-data)
          (lambda (&rest args)
            (let ((start (get-internal-real-time)))
              (prog1 (apply write args)
                (setf write-seconds (/ (- (get-internal-real-time) start) internal-time-units-per-second)))))))
  (unless (eql 0 (formvane::run-input-text
                  (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :merge :off :plane_reconstruction :off :mf_file ~S"
                          file)))
    (error "The load failed"))
  (let* ((top (first (last (mapcar #'ulx::hx-inq-obj-pathname
                                   (ulx::hx-inq-obj-children torv::root-parcel-sel-item)))))
         (real (get-internal-real-time))
         (run (get-internal-run-time)))
    (unless (eql 0 (formvane::run-input-text
                    (format nil "SAVE_3MF_MODEL :objects ~S :3mf_filename ~S" top out)))
      (error "The save failed"))
    (format t "~&BENCH facets ~D save wall ~,1F s cpu ~,1F s write ~,1F s~%"
            (getf (second result) :facet-count)
            (/ (- (get-internal-real-time) real) internal-time-units-per-second)
            (/ (- (get-internal-run-time) run) internal-time-units-per-second)
            write-seconds))
  (values))
