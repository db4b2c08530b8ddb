;;; The load dialog timed as a whole, a formvane input script: the token run
;;; LOAD_MANUFACTURING_DATA on the file $ZVX_BENCH_FILE in the mode
;;; $ZVX_BENCH_MODE: off (no recognition; the face-count limit, 157,000 by
;;; default, still forces planes on a larger mesh), off-unlimited (no
;;; recognition and the limit above the facet count), planes, both (planes
;;; and cylinders), all with lightweight and merge off; settings (the options
;;; as the shipped settings give them: lightweight, planes and cylinders on,
;;; merge off). Prints one line: mode, facets, faces, wall and processor
;;; seconds. Run by bench/load_dialog/run.
(let* ((file (ext:getenv "ZVX_BENCH_FILE"))
       (mode (ext:getenv "ZVX_BENCH_MODE"))
       (tokens (cond ((string= mode "off") ":plane_reconstruction :off")
                     ((string= mode "off-unlimited")
                      (setf zorvex:*zvx-face-count-limit* most-positive-fixnum)
                      ":plane_reconstruction :off")
                     ((string= mode "planes") ":plane_reconstruction :on :cylinder_reconstruction :off")
                     ((string= mode "both") ":plane_reconstruction :on :cylinder_reconstruction :on")
                     ((string= mode "settings") nil)
                     (t (error "Unknown mode ~S" mode))))
       (result nil)
       (real (get-internal-real-time))
       (run (get-internal-run-time)))
  (let ((read (fdefinition 'zvx.x::read-manufacturing-data)))
    (setf (fdefinition 'zvx.x::read-manufacturing-data)
          (lambda (&rest args) (setf result (apply read args)))))
  (let ((status (formvane::run-input-text
                 (format nil "LOAD_MANUFACTURING_DATA~@[ :lightweight :off :merge :off ~A~] :mf_file ~S"
                         tokens file))))
    (unless (and (eql status 0) result) (error "The load failed (status ~S)" status)))
  (format t "~&BENCH ~A facets ~D faces ~D wall ~,1F s cpu ~,1F s~%"
          mode (getf (second result) :facet-count) (getf (second result) :face-count)
          (/ (- (get-internal-real-time) real) internal-time-units-per-second)
          (/ (- (get-internal-run-time) run) internal-time-units-per-second))
  (values))
