;;; G5::MERGE-3D in the host with the module (run from the source root): the
;;; capped tube imported with plane and cylinder reconstruction, merged as the
;;; assembly builder merges it; the face count does not grow, a second merge
;;; finds nothing, and the merged body is still exported by the host's STL
;;; export to a mesh of the same volume; the same without reconstruction (one
;;; face per facet). Wrong arguments are Lisp errors.
(defun error-text (thunk)
  (handler-case (progn (funcall thunk) :no-error)
    (error (c) (princ-to-string c))))

;; The volume a text STL file encloses (sum of the signed tetrahedra of its
;; facets with the origin).
(defun stl-volume (file)
  (let ((volume 0d0) (corners '()))
    (with-open-file (in file)
      (loop for line = (read-line in nil)
            while line
            do (let ((words (with-input-from-string (s line)
                              (loop for w = (read s nil) while w collect w))))
                 (when (and words (string-equal (symbol-name (first words)) "VERTEX"))
                   (push (mapcar (lambda (x) (coerce x 'double-float)) (rest words)) corners)
                   (when (= (length corners) 3)
                     (destructuring-bind (c b a) corners
                       (incf volume (/ (- (+ (* (first a) (- (* (second b) (third c)) (* (third b) (second c))))
                                             (* (second a) (- (* (third b) (first c)) (* (first b) (third c))))
                                             (* (third a) (- (* (first b) (second c)) (* (second b) (first c))))))
                                       -6d0)))
                     (setf corners '()))))))
    (- volume)))

(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun export-volume (body name)
  (let ((part (torv::create_npart3))
        (file (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension ".stl")))
    (torv::add_body_to_part part body)
    (torv::assign_name part name)
    (torv::insert_child *root* -1 part)
    (stl-prim::prim-stl-set-file-mode :ascii)
    (let ((facets (stl-prim::prim-stl-store (list (list *root* part)) file)))
      (unless (plusp facets) (error "~A: no facets exported" name)))
    (prog1 (list file (stl-volume file))
      (torv::add_body_to_part part nil))))

(defun import-stl (file reconstruction)
  (find-if (lambda (e) (getf e :body))
           (zvx.x:read-manufacturing-data file :type :stl :surface-reconstruction reconstruction)))

(let* ((tube (import-stl "examples/capped_tube.stl" '(:planes :cylinders)))
       (body (getf tube :body))
       (faces (getf tube :face-count))
       (before (second (export-volume body "tube_before"))))
  (multiple-value-bind (answer removed-faces removed-edges removed-vertices)
      (g5::merge-3d body :ignore-attributes)
    (expect "answers the body" (eq answer body) t)
    (format t "~&capped tube: ~D faces, merge removed ~D faces, ~D edges, ~D vertices~%"
            faces removed-faces removed-edges removed-vertices)
    (expect "the face count does not grow" (<= 0 removed-faces faces) t))
  (expect "a second merge finds nothing" (multiple-value-list (g5:merge-3d body)) (list body 0 0 0))
  (destructuring-bind (file after) (export-volume body "tube_after")
    (format t "volume before ~,3F, after ~,3F~%" before after)
    (expect "the merged body encloses the same volume (within the export's accuracy)"
            (< (abs (- after before)) (* 5d-3 (abs before))) t)
    ;; The export reads back as a closed mesh: every facet kept, no repair.
    (let ((back (import-stl file nil)))
      (expect "exported mesh read back without repair"
              (list (getf back :repaired-facet-count) (getf back :degenerate-facet-count)) '(0 0)))))

;; One face per facet (no reconstruction): planar regions merge down.
(let* ((tube (import-stl "examples/capped_tube.stl" nil))
       (body (getf tube :body))
       (before (second (export-volume body "facets_before"))))
  (multiple-value-bind (answer removed-faces) (g5::merge-3d body :ignore-attributes t)
    (declare (ignore answer))
    (format t "one face per facet: ~D faces, merge removed ~D~%" (getf tube :face-count) removed-faces)
    (expect "the caps' facets merge" (plusp removed-faces) t))
  (let ((after (second (export-volume body "facets_after"))))
    (expect "same volume after merging facets" (< (abs (- after before)) (* 5d-3 (abs before))) t)))

(expect "a number is no body"
        (error-text (lambda () (g5::merge-3d 42))) "42 is not of type G5::BODY.")
(expect "an unknown option is refused"
        (error-text (lambda () (g5::merge-3d (getf (import-stl "examples/capped_tube.stl" nil) :body) :fast)))
        ":FAST is no option of G5::MERGE-3D (known: :IGNORE-ATTRIBUTES)")
(format t "merge-3d: ok~%")
