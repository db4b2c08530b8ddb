;;; The host's STL export of a body the module reconstructed with planes and
;;; cylinders from a small UV sphere (run from the source root): the fitted
;;; cylinder faces' boundaries are mesh chords standing off their cylinders,
;;; and their facets must stay few (a small multiple of the input's) while
;;; the exported solid keeps the input's volume. Not here: the tessellation's
;;; own geometry checks (stl_export_test.cpp).
;; The benchmarks' UV sphere (radius 50, rings from the north pole,
;; 2 n (n - 1) facets) as text STL; answers its facet count and volume.
(defun write-sphere (file n)
  (flet ((at (lat lon)
           (let ((th (/ (* pi lat) n)) (ph (/ (* 2 pi (mod lon n)) n)))
             (list (* 50 (sin th) (cos ph)) (* 50 (sin th) (sin ph)) (* 50 (cos th))))))
    (let ((count 0) (volume 0d0))
      (with-open-file (s file :direction :output :if-exists :supersede)
        (format s "solid sphere~%")
        (flet ((facet (a b c)
                 (incf count)
                 (incf volume (signed-volume a b c))
                 (format s "facet normal 0 0 0~%outer loop~%")
                 (dolist (p (list a b c)) (format s "vertex ~{~,6F ~}~%" p))
                 (format s "endloop~%endfacet~%")))
          (dotimes (lat n)
            (dotimes (lon n)
              (let ((a (at lat lon)) (b (at (1+ lat) lon)) (c (at (1+ lat) (1+ lon))) (d (at lat (1+ lon))))
                (cond ((= lat 0) (facet (at 0 0) b c))
                      ((= lat (1- n)) (facet a (at n 0) d))
                      (t (facet a b c) (facet a c d)))))))
        (format s "endsolid sphere~%"))
      (values count volume))))

(defun signed-volume (a b c)
  (destructuring-bind ((ax ay az) (bx by bz) (cx cy cz)) (list a b c)
    (/ (+ (* ax (- (* by cz) (* bz cy))) (* ay (- (* bz cx) (* bx cz))) (* az (- (* bx cy) (* by cx)))) 6d0)))

;; Facet count and volume of a text STL file.
(defun stl-volume (file)
  (let ((count 0) (volume 0d0) (corners nil))
    (with-open-file (s file)
      (loop for line = (read-line s nil) while line
            for text = (string-left-trim " " line)
            when (and (> (length text) 7) (string= "vertex " text :end2 7))
              do (push (let ((*read-default-float-format* 'double-float))
                         (read-from-string (format nil "(~A)" (subseq text 7))))
                       corners)
                 (when (= (length corners) 3)
                   (destructuring-bind (c b a) corners (incf volume (signed-volume a b c)))
                   (incf count)
                   (setf corners nil))))
    (values count volume)))

(let* ((dir (frame2::inquire-temporary-directory))
       (in (namestring (merge-pathnames "stl_export_sphere_in.stl" dir)))
       (out (namestring (merge-pathnames "stl_export_sphere_out.stl" dir))))
  (multiple-value-bind (in-facets in-volume) (write-sphere in 50)
    (let* ((r (zvx.x:read-manufacturing-data in :type :stl :surface-reconstruction '(:planes :cylinders)))
           (body (getf (second r) :body))
           (root (torv::sel_item-item torv::root-parcel-sel-item))
           (part (torv::create_npart3)))
      (expect "reconstructed" (getf (second r) :surface-reconstruction) '(:planes :cylinders))
      (torv::add_body_to_part part body)
      (torv::insert_child root -1 part t)
      (stl-prim::prim-stl-set-file-mode :ascii)
      (let ((written (stl-prim::prim-stl-store (list (list root part)) out)))
        (multiple-value-bind (out-facets out-volume) (stl-volume out)
          (format t "~&sphere: ~D facets in, ~D faces, ~D facets out, volume ~,1F in, ~,1F out~%"
                  in-facets (getf (second r) :face-count) out-facets in-volume out-volume)
          (expect "facets written are the file's" written out-facets)
          (expect "no face left out or incomplete"
                  (remove-if-not (lambda (l) (search "STL-EXPORT" l)) (formvane::journal)) nil)
          (expect "facets: a small multiple of the input's" (<= out-facets (* 3 in-facets)) t)
          (expect "volume within 1% of the input's" (< (abs (- out-volume in-volume)) (* 0.01 in-volume)) t))))
    (delete-file in)
    (delete-file out)))
(princ "stl export sphere: ok")
