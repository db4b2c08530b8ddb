;;; A quality study timed, a formvane input script: the mesh of
;;; $ZVX_BENCH_FILE (read without recognition) against a polyhedral sphere of
;;; $ZVX_BENCH_FACES planar faces (study_parts.lsp), with a warning
;;; threshold of 0 so that every face is reported. Prints one line: faces,
;;; facets, the measurement's seconds, the tree's seconds (the study less its
;;; measurement), the parts made and parts per second, and the seconds of a
;;; last part named and inserted under the largest assembly of the study.
;;; Run by bench/quality_study/run.
(load "bench/quality_study/study_parts.lsp")

(defun count-parts (sel)
  (let ((n 0) (largest 0) (largest-sel nil))
    (labels ((walk (s)
               (let ((children (ulx::hx-inq-obj-children s)))
                 (when (> (length children) largest) (setf largest (length children) largest-sel s))
                 (dolist (c children)
                   (when (eq (torv::sel_item-type c) torv::s_part) (incf n))
                   (walk c)))))
      (walk sel))
    (values n largest-sel largest)))

(multiple-value-bind (model mesh model-data mesh-data) (bench-parts)
  (let ((measure (fdefinition 'zorvex::measure-mesh-deviation))
        (measured 0))
    (setf (fdefinition 'zorvex::measure-mesh-deviation)
          (lambda (&rest args)
            (let ((t0 (get-internal-real-time)))
              (prog1 (apply measure args) (setf measured (seconds-since t0))))))
    (let* ((t0 (get-internal-real-time))
           (study (zorvex::make-mesh-quality-study mesh model :warning-tolerance 0 :error-tolerance 1))
           (whole (seconds-since t0))
           (tree (- whole measured)))
      (unless study (error "No study"))
      (multiple-value-bind (parts largest-sel largest)
          (count-parts (zorvex::mesh-quality-study-contents-study-container study))
        (let ((t1 (get-internal-real-time)))
          (zorvex::make-study-parcel :part :owner largest-sel :name "one_more")
          (format t "~&BENCH faces ~D facets ~D measure ~,2F s tree ~,2F s parts ~D parts/s ~,0F siblings ~D one-more ~,5F s~%"
                  (getf model-data :face-count) (getf mesh-data :facet-count) measured tree parts
                  (/ parts (max tree 1d-9)) largest (seconds-since t1)))))))
(values)
