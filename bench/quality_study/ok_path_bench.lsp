;;; The quality dialog's OK action timed, a formvane input script: the mesh
;;; of $ZVX_BENCH_FILE against a polyhedral sphere of $ZVX_BENCH_FACES faces
;;; (study_parts.lsp), warning threshold 0 so that every face is reported.
;;; Each step is timed by wrapping what it calls: the measurement, the study
;;; tree (the study less its measurement), the display and colour calls, the
;;; report. Prints one line: faces, facets, the four steps' seconds, the
;;; parts coloured and the seconds per thousand parts of colouring and report.
;;; Run by bench/quality_study/run_ok_path.
(load "bench/quality_study/study_parts.lsp")

(defvar *times* (list :measure 0 :study 0 :display 0 :report 0))
(defvar *colored* 0)

(defun timed (name key &optional count)
  "Wraps the function NAME so that its seconds add up under KEY; COUNT, when
given, is called with the arguments to count what the call works on."
  (let ((f (fdefinition name)))
    (setf (fdefinition name)
          (lambda (&rest args)
            (when count (apply count args))
            (let ((t0 (get-internal-real-time)))
              (unwind-protect (apply f args)
                (incf (getf *times* key) (seconds-since t0))))))))

(timed 'zorvex::measure-mesh-deviation :measure)
(timed 'zorvex::make-mesh-quality-study :study)
(timed 'torv::set-part-color :display
       (lambda (parts &rest more) (declare (ignore more)) (incf *colored* (length parts))))
(dolist (name '(torv::prim-add-show-part-setting torv::remove-from-all-vp-drawlists
                ulx::hx-set-model-checkpoint event::process-event))
  (timed name :display))
;; The report prints a few lines; the output box is not what is timed.
(timed 'zorvex::display-study-property-sheet :report)

(multiple-value-bind (model mesh model-data mesh-data) (bench-parts)
  (let* ((t0 (get-internal-real-time))
         (result (zorvex::generate-quality-study
                  :model model :mesh-part mesh :warning-tolerance 0 :error-tolerance 1
                  :warning-color 16776960 :error-color 16711680 :unassigned-color 16711935
                  :model-face-color 255 :unassigned-face-color 65535))
         (whole (seconds-since t0))
         (measure (getf *times* :measure))
         (display (getf *times* :display))
         (report (getf *times* :report)))
    (unless result (error "No study"))
    (format t "~&BENCH faces ~D facets ~D measure ~,2F s tree ~,2F s display ~,3F s report ~,3F s whole ~,2F s colored ~D display/kpart ~,4F s report/kpart ~,4F s~%"
            (getf model-data :face-count) (getf mesh-data :facet-count) measure
            (- (getf *times* :study) measure) display report whole *colored*
            (/ display (max 1 (/ *colored* 1000))) (/ report (max 1 (/ *colored* 1000))))))
(values)
