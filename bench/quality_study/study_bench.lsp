;;; A quality study timed, a formvane input script: the mesh of
;;; $ZVX_BENCH_FILE (read without recognition) against a polyhedral sphere of
;;; $ZVX_BENCH_FACES planar faces (written here as triangles, read with plane
;;; recognition; corners on the sphere of radius 50 mm), with a warning
;;; threshold of 0 so that every face is reported. Prints one line: faces,
;;; facets, the measurement's seconds, the tree's seconds (the study less its
;;; measurement), the parts made and parts per second, and the seconds of a
;;; last part named and inserted under the largest assembly of the study.
;;; Run by bench/quality_study/run.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun sphere-point (lon-count band-count i j)
  "Corner I (longitude) of ring J (0 at the south pole) on the 50 mm sphere."
  (let ((phi (* 2 pi (/ i lon-count)))
        (theta (- (* pi (/ j band-count)) (/ pi 2))))
    (list (* 50 (cos theta) (cos phi)) (* 50 (cos theta) (sin phi)) (* 50 (sin theta)))))

(defun polyhedral-sphere-facets (lon-count band-count)
  (loop for j from 0 below band-count
        append (loop for i from 0 below lon-count
                     for a = (sphere-point lon-count band-count i j)
                     for b = (sphere-point lon-count band-count (1+ i) j)
                     for c = (sphere-point lon-count band-count (1+ i) (1+ j))
                     for d = (sphere-point lon-count band-count i (1+ j))
                     append (cond ((= j 0) (list (list a c d)))
                                  ((= j (1- band-count)) (list (list a b c)))
                                  (t (list (list a b c) (list a c d)))))))

(defun write-stl (path facets)
  (with-open-file (s path :direction :output :if-exists :supersede)
    (format s "solid poly~%")
    (dolist (f facets)
      (format s "facet normal 0 0 0~%outer loop~%")
      (dolist (p f) (format s "vertex ~{~,9F~^ ~}~%" p))
      (format s "endloop~%endfacet~%"))
    (format s "endsolid poly~%"))
  path)

(defun part-from (name file recognize)
  (let* ((r (if recognize
                (zvx.x:read-manufacturing-data file :type :stl :surface-reconstruction '(:planes) :resolution 1d-4)
                (zvx.x:read-manufacturing-data file :type :stl)))
         (p (torv::create_npart3)))
    (torv::add_body_to_part p (getf (second r) :body))
    (torv::assign_name p name)
    (torv::insert_child *root* -1 p)
    (values (ulx::hx-pathname-to-obj (format nil "/~A" name)) (second r))))

(defun seconds-since (t0) (/ (- (get-internal-real-time) t0) internal-time-units-per-second))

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

(let* ((faces (parse-integer (ext:getenv "ZVX_BENCH_FACES")))
       (lon (if (>= faces 5000) 100 20))
       (bands (floor faces lon))
       (model-file (write-stl (format nil "~Azvx_study_bench_poly_~D.stl" (frame2::inquire-temporary-directory) faces)
                              (polyhedral-sphere-facets lon bands))))
  (multiple-value-bind (model model-data) (part-from "poly" model-file t)
    (multiple-value-bind (mesh mesh-data) (part-from "mesh" (ext:getenv "ZVX_BENCH_FILE") nil)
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
                      (/ parts (max tree 1d-9)) largest (seconds-since t1)))))))))
(values)
