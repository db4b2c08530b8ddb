;;; deviation_fixtures.lsp: parts for the MEASURE-MESH-DEVIATION tests, made
;;; as a user makes them: text STL files written here, read by
;;; READ-MANUFACTURING-DATA (with plane recognition for the "CAD" box, without
;;; it for meshes), each body put into a plain part under the model root.
;;; Coordinates are exact in binary. Loaded after expect.lsp (make-part).

(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun write-stl (name facets)
  "A text STL file of FACETS (each three (x y z) corners) in the temporary folder."
  (let ((path (format nil "~A~A" (frame2::inquire-temporary-directory) name)))
    (with-open-file (s path :direction :output :if-exists :supersede)
      (format s "solid ~A~%" name)
      (dolist (f facets)
        (format s "facet normal 0 0 0~%outer loop~%")
        (dolist (p f) (format s "vertex ~{~F~^ ~}~%" (mapcar (lambda (x) (float x 1d0)) p)))
        (format s "endloop~%endfacet~%"))
      (format s "endsolid ~A~%" name))
    path))

(defun box-corner (i s top)
  (list (if (member (mod i 4) '(1 2)) s 0) (if (member (mod i 4) '(2 3)) s 0) (if (< i 4) 0 top)))

(defparameter +box-rings+ '((0 3 2 1) (4 5 6 7) (0 1 5 4) (1 2 6 5) (2 3 7 6) (3 0 4 7))
  "Bottom, top, front, right, back, left; counter-clockwise seen from outside.")

(defun split-quad (a b c d) (list (list a b c) (list a c d)))

(defun box-facets (top &key (bottom t) (sides t) (lid t))
  "The 10-box's facets with its top at TOP, two per side."
  (loop for ring in +box-rings+
        for k from 0
        when (case k (0 bottom) (1 lid) (t sides))
          append (apply #'split-quad (mapcar (lambda (i) (box-corner i 10 top)) ring))))

(defun lifted-square (x y z)
  (split-quad (list x y z) (list (1+ x) y z) (list (1+ x) (1+ y) z) (list x (1+ y) z)))

(defun patched-box-facets ()
  "The box's sides, squares on the top at 10.25 to 11, a facet at 11.25 and one tilted 45 degrees."
  (append (box-facets 10 :bottom nil :lid nil)
          (loop for k from 0 below 4 append (lifted-square (+ 1 (* 2 k)) 1 (+ 10.25 (* 0.25 k))))
          (list '((1 5 11.25) (2 5 11.25) (2 6 11.25))
                '((5 5 10.125) (6 5 10.125) (6 6 11.125)))))

(defun read-body (name facets &optional recognize)
  (let ((r (zvx.x:read-manufacturing-data (write-stl name facets) :type :stl
                                          :surface-reconstruction (and recognize '(:planes)))))
    (getf (second r) :body)))

(defun part-item (name body &optional (tm (g5::make-matrix-3d)))
  "The selection item of a new part NAME holding BODY under the model root."
  (make-part name body *root* tm)
  (ulx::hx-pathname-to-obj (format nil "/~A" name)))

(defun measure (model mesh &rest keys)
  (apply #'zorvex::measure-mesh-deviation model :mesh-part mesh keys))

(defun summary (r)
  "The result as numbers: per entry the sorted warning and error maxima, then
whether there are orphan bodies, then the four counts."
  (list (mapcar (lambda (e)
                  (list (sort (mapcar #'cdr (getf e :warning-mesh-facets)) #'<)
                        (sort (mapcar #'cdr (getf e :error-mesh-facets)) #'<)))
                (getf r :measurements))
        (and (getf r :orphaned-mesh-facets) t)
        (and (getf r :orphaned-model-faces) t)
        (getf r :orphaned-mesh-facet-count) (getf r :orphaned-model-face-count)
        (getf r :warning-mesh-facet-count) (getf r :error-mesh-facet-count)))
