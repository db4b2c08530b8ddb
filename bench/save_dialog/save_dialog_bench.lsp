;;; SAVE_3MF_MODEL timed as a whole, a formvane input script: the mesh of
;;; $ZVX_BENCH_FILE is loaded without recognition (the face-count limit
;;; lifted), then its part is saved to $ZVX_BENCH_OUT by the save dialog's
;;; tokens. The host's STL export and WRITE-3MF-DATA are wrapped to time
;;; them apart. Prints one line: facets imported, save wall and processor
;;; seconds, of which the STL export and the write. With ZVX_BENCH_SAVE=off
;;; it only loads (the same process without the save, to time beside it).
;;; Run by bench/save_dialog/run.
(setf zorvex:*zvx-face-count-limit* most-positive-fixnum)
(let ((file (ext:getenv "ZVX_BENCH_FILE"))
      (out (ext:getenv "ZVX_BENCH_OUT"))
      (result nil)
      (seconds (list :stl 0 :write 0)))
  (flet ((timed (symbol key)
           (let ((f (fdefinition symbol)))
             (setf (fdefinition symbol)
                   (lambda (&rest args)
                     (let ((start (get-internal-real-time)))
                       (multiple-value-prog1 (apply f args)
                         (incf (getf seconds key)
                               (/ (- (get-internal-real-time) start) internal-time-units-per-second)))))))))
    (timed 'stl-prim::prim-stl-store :stl)
    (timed 'zvx.x::write-3mf-data :write))
  (let ((read (fdefinition 'zvx.x::read-manufacturing-data)))
    (setf (fdefinition 'zvx.x::read-manufacturing-data)
          (lambda (&rest args) (setf result (apply read args)))))
  (unless (eql 0 (formvane::run-input-text
                  (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :merge :off :plane_reconstruction :off :mf_file ~S"
                          file)))
    (error "The load failed"))
  (if (equal (ext:getenv "ZVX_BENCH_SAVE") "off")
      (format t "~&BENCH facets ~D loaded only~%" (getf (second result) :facet-count))
      (let* ((top (first (last (mapcar #'ulx::hx-inq-obj-pathname
                                       (ulx::hx-inq-obj-children torv::root-parcel-sel-item)))))
             (real (progn (when (probe-file out) (delete-file out)) (get-internal-real-time)))
             (run (get-internal-run-time)))
        (unless (eql 0 (formvane::run-input-text
                        (format nil "SAVE_3MF_MODEL :objects ~S :3mf_filename ~S" top out)))
          (error "The save failed"))
        (format t "~&BENCH facets ~D save wall ~,2F s cpu ~,2F s of which STL export ~,2F s write ~,2F s~%"
                (getf (second result) :facet-count)
                (/ (- (get-internal-real-time) real) internal-time-units-per-second)
                (/ (- (get-internal-run-time) run) internal-time-units-per-second)
                (getf seconds :stl) (getf seconds :write))))
  (values))
