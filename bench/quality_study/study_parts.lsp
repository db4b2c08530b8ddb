;;; study_parts.lsp: the parts of the quality-study benchmarks, loaded by
;;; their scripts: a polyhedral sphere of planar faces (written here as
;;; triangles, read with plane recognition; corners on the sphere of radius
;;; 50 mm) and a mesh read without recognition, each a part under the root.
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

(defun bench-parts ()
  "The model part (a polyhedral sphere of $ZVX_BENCH_FACES faces) and the mesh
part ($ZVX_BENCH_FILE), as selection items, then their read data."
  (let* ((faces (parse-integer (ext:getenv "ZVX_BENCH_FACES")))
         (lon (if (>= faces 5000) 100 20))
         (bands (floor faces lon))
         (model-file (write-stl (format nil "~Azvx_study_bench_poly_~D.stl" (frame2::inquire-temporary-directory) faces)
                                (polyhedral-sphere-facets lon bands))))
    (multiple-value-bind (model model-data) (part-from "poly" model-file t)
      (multiple-value-bind (mesh mesh-data) (part-from "mesh" (ext:getenv "ZVX_BENCH_FILE") nil)
        (values model mesh model-data mesh-data)))))
