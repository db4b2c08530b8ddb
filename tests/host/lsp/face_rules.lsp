;;; Faces by kind and the smart-face search, in the host: the shared
;;; fixture's /SHAPES and studies of other schema versions, the kinds of the
;;; faces of /SHAPES and of things that are no faces, bodies refused before
;;; anything is built, the search over the five kinds and their rules on
;;; parts placed by rotations, a translation and a scale, and a reference-face
;;; selection in a dialog that refuses a part and what its filter refuses.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")

(make-focus-studies)
(make-shape-studies)
(defvar *shapes* (ulx::hx-pathname-to-obj $shapes))
(defvar *shape-faces* (torv::part-face-items *shapes*))
(defparameter +kind-tests+
  '(torv::is-torus-face-p torv::is-sphere-face-p torv::is-cylinder-face-p torv::is-cone-face-p torv::is-plane-face-p))
(defun kinds-of (x) (mapcar (lambda (p) (and (funcall p x) t)) +kind-tests+))

;;; ---- kinds ---------------------------------------------------------------------
(expect "the shared studies of other schema versions"
        (mapcar (lambda (p) (zorvex::get-mesh-study-properties (ulx::hx-pathname-to-obj p) :schema-version))
                (list $v29 $v300 $v201 $vnone))
        '((:schema-version "2.9") (:schema-version "3.0.0") (:schema-version "20.1") (:schema-version nil)))
(loop for item in *shape-faces*
      for n from 0
      for want = (loop for k in +shape-kinds+ collect (eq k (nth n +shape-kinds+)))
      do (expect (format nil "face ~D by its item" n) (kinds-of item) want)
         (expect (format nil "face ~D by its handle" n) (kinds-of (torv::sel_item-item item)) want))
(dolist (x (list *shapes* (torv::sel_item-item *shapes*) (torv::get_part_body (torv::sel_item-item *shapes*))
                 nil 42 "/SHAPES" (pnt 0 0 0)))
  (expect (format nil "~S is no face of any kind" x) (kinds-of x) '(nil nil nil nil nil)))
(dolist (bad `(((:torus ,(pnt 0 0 0) ,(pnt 0 0 1) 0 1)) ((:torus ,(pnt 0 0 0) ,(pnt 0 0 1) 3 0))
               ((:cone ,(pnt 0 0 0) ,(pnt 0 0 1) ,(/ pi 2))) ((:cone ,(pnt 0 0 0) ,(pnt 0 0 1) 0))
               ((:sphere ,(pnt 0 0 0) 0)) ((:cylinder ,(pnt 0 0 0) ,(pnt 0 0 0) 1)) ((:plane ,(pnt 0 0 0)))
               ((:ellipsoid ,(pnt 0 0 0) 1))
               ((:plane ,(pnt 0 0 0) ,(pnt 0 0 1) :rings ((,(pnt 0 0 0) ,(pnt 1 0 1) ,(pnt 1 1 0)))))
               ((:plane ,(pnt 0 0 0) ,(pnt 0 0 1) :rings ((,(pnt 0 0 0) ,(pnt 1 0 0)))))
               ((:sphere ,(pnt 0 0 0) 1) (:plane ,(pnt 0 0 0) ,(pnt 0 0 1) :rings ((,(pnt 0 0 0) ,(pnt 0 0 0) ,(pnt 1 0 0) ,(pnt 1 1 0)))))))
  (expect (format nil "refused: ~S" (mapcar #'first bad)) (fails-p (lambda () (g5::make-surface-body bad))) t))

;;; ---- the search -------------------------------------------------------------------
;;; Every face is given in world coordinates and built in its part's own
;;; coordinates, so only a search that places each body by its path finds
;;; the relations below.
(defun tm (rows x y z)
  (destructuring-bind ((a11 a12 a13) (a21 a22 a23) (a31 a32 a33)) rows
    (g5::make-matrix-3d :a11 a11 :a12 a12 :a13 a13 :a21 a21 :a22 a22 :a23 a23 :a31 a31 :a32 a32 :a33 a33
                        :t0 x :t1 y :t2 z)))

(defun image (m p &optional vector)
  "P (a list x y z) under the transformation M, without its translation for
a VECTOR."
  (with-slots (g5::a11 g5::a12 g5::a13 g5::a21 g5::a22 g5::a23 g5::a31 g5::a32 g5::a33 g5::t0 g5::t1 g5::t2 g5::scale) m
    (destructuring-bind (x y z) (mapcar (lambda (v) (float v 1d0)) p)
      (flet ((row (a b c tr) (+ (* g5::scale (+ (* a x) (* b y) (* c z))) (if vector 0 tr))))
        (pnt (row g5::a11 g5::a12 g5::a13 g5::t0) (row g5::a21 g5::a22 g5::a23 g5::t1) (row g5::a31 g5::a32 g5::a33 g5::t2))))))

(defparameter +roles+ '((:plane p d) (:cylinder p d l) (:sphere p l) (:torus p d l l) (:cone p d a)))

(defun local-face (face inverse scale)
  "FACE, given in world terms (kind values... &rest keys), in the frame whose
inverse placement is INVERSE and whose scale is SCALE."
  (destructuring-bind (kind &rest more) face
    (let ((roles (rest (assoc kind +roles+))))
      (append (list kind)
              (loop for role in roles
                    for v in more
                    collect (ecase role
                              (p (image inverse v))
                              (d (image inverse v t))
                              (l (/ v scale))
                              (a v)))
              (nthcdr (length roles) more)))))

(defun placed-part (name tm scale faces)
  (let ((inverse (g5::inverse-transformation-3d tm)))
    (part-item name (g5::make-surface-body (mapcar (lambda (f) (local-face f inverse scale)) faces)) tm)))

(defvar *ref*
  ;; Turned a quarter about z and moved.
  (placed-part "REF" (tm '((0 -1 0) (1 0 0) (0 0 1)) 1 2 3) 1
               `((:torus (0 0 0) (0 0 1) 3 1) (:sphere (0 0 0) 2) (:cylinder (0 0 0) (0 0 1) 2)
                 (:cone (0 0 0) (0 0 1) ,(/ pi 6)) (:plane (0 0 0) (0 0 1)))))
(defvar *a*
  ;; Turned a third about (1 1 1), moved: x to y, y to z, z to x.
  (placed-part "A" (tm '((0 0 1) (1 0 0) (0 1 0)) 10 -4 7) 1
               `((:plane (3 4 0) (0 0 -1)) (:plane (0 0 5) (0 0 1)) (:plane (0 0 0) (1 0 0))
                 (:cylinder (0 0 10) (0 0 -1) 2) (:cylinder (5 0 0) (0 0 1) -3) (:sphere (7 7 7) 2)
                 (:torus (0 0 4) (0 0 1) 3 0.5) (:cone (0 0 5) (0 0 -1) ,(/ pi 6)))))
(defvar *b*
  ;; Scaled by 2, turned a quarter about x, moved.
  (placed-part "B" (tm '((2 0 0) (0 0 -2) (0 2 0)) -5 0 2) 2
               `((:plane (1 1 0) (0 0 1) :reversed t) (:plane (0 0 0) (0 1 1)) (:cylinder (0 0 0) (1 0 0) 2)
                 (:cylinder (0 0 0) (0 0 1) 2 :reversed t) (:sphere (0 0 0) -3) (:torus (10 0 0) (0 1 0) 4 1)
                 (:cone (3 0 0) (0 0 1) ,(/ pi 4)))))
(defvar *candidates* (mapcar #'torv::sel_item-path (list *a* *b*)))

(defun named (result)
  "RESULT with each entry as the part's name and its faces' numbers."
  (and result
       (cons (first result)
             (mapcar (lambda (entry)
                       (destructuring-bind (path faces) entry
                         (let ((body (torv::get_part_body (car (last path)))))
                           (cons (torv::inquire_name (car (last path)))
                                 (mapcar (lambda (f) (g5::body-face-number body f)) faces)))))
                     (rest result)))))

(defun search-faces (ref-number candidates &rest rules)
  (apply #'torv::get-selected-smart-faces (torv::part-face-item *ref* ref-number) candidates nil rules))

(dolist (c '(;; planes (the reference: z = 0, normal +z)
             ("coplanar, either sense" 4 (:plane-alignment :coplanar) (("A" 0) ("B" 0)))
             ("parallel" 4 (:plane-alignment :parallel) (("A" 0 1) ("B" 0)))
             ("perpendicular planes" 4 (:plane-alignment :perpendicular) (("A" 2)))
             ("normals agree" 4 (:orientation :same) (("A" 1)))
             ("normals oppose, by the plane or by the face's sense" 4 (:orientation :opposite) (("A" 0) ("B" 0)))
             ("coplanar and agreeing: all" 4 (:plane-alignment :coplanar :orientation :same) nil)
             ("coplanar or agreeing: any" 4 (:plane-alignment :coplanar :orientation :same :satisfy-rule :any)
              (("A" 0 1) ("B" 0)))
             ("no orientation beside perpendicular" 4 (:plane-alignment :perpendicular :orientation :same) (("A" 2)))
             ("rules set to ignore, or not for planes: every plane" 4
              (:plane-alignment :ignore-alignment :orientation :ignore-orientation :axis-alignment :coaxial
               :radius t :distance t)
              (("A" 0 1 2) ("B" 0 1)))
             ("an axis rule given as plane alignment is none" 4 (:plane-alignment :coaxial) (("A" 0 1 2) ("B" 0 1)))
             ;; cylinders (the reference: the z axis, radius 2, convex)
             ("coaxial, either direction" 2 (:axis-alignment :coaxial) (("A" 3) ("B" 3)))
             ("axial" 2 (:axis-alignment :axial) (("A" 3 4) ("B" 3)))
             ("perpendicular axes" 2 (:axis-alignment :perpendicular) (("B" 2)))
             ("radius, scaled by the placement" 2 (:radius t) (("A" 3) ("B" 2 3)))
             ("coaxial and convex" 2 (:axis-alignment :coaxial :orientation :same) (("A" 3)))
             ("concave, by the radius or by the face's sense" 2 (:orientation :opposite) (("A" 4) ("B" 3)))
             ("axial or the radius" 2 (:axis-alignment :axial :radius t :satisfy-rule :any) (("A" 3 4) ("B" 2 3)))
             ("axial, concave and the radius" 2 (:axis-alignment :axial :orientation :opposite :radius t) (("B" 3)))
             ;; spheres (the reference: radius 2, convex)
             ("sphere radius" 1 (:radius t) (("A" 5)))
             ("concave sphere" 1 (:orientation :opposite) (("B" 4)))
             ("plane alignment is no rule for spheres" 1 (:plane-alignment :coplanar) (("A" 5) ("B" 4)))
             ;; tori (the reference: the z axis, major 3, minor 1)
             ("major radius" 0 (:major-radius t) (("A" 6)))
             ("minor radius" 0 (:minor-radius t) (("B" 5)))
             ("both radii: all" 0 (:major-radius t :minor-radius t) nil)
             ("both radii: any" 0 (:major-radius t :minor-radius t :satisfy-rule :any) (("A" 6) ("B" 5)))
             ("coaxial tori" 0 (:axis-alignment :coaxial) (("A" 6)))
             ("perpendicular tori" 0 (:axis-alignment :perpendicular) (("B" 5)))
             ;; cones (the reference: apex at the origin, up z, 30 degrees)
             ("cone angle" 3 (:cone-angle t) (("A" 7)))
             ("coaxial cones" 3 (:axis-alignment :coaxial) (("A" 7)))
             ("axial cones" 3 (:axis-alignment :axial) (("A" 7) ("B" 6)))
             ("axial with the angle" 3 (:axis-alignment :axial :cone-angle t) (("A" 7)))))
  (destructuring-bind (what ref rules want) c
    (expect what (named (apply #'search-faces ref *candidates* rules)) (and want (cons t want)))))

(let ((r (search-faces 2 (reverse *candidates*) :axis-alignment :coaxial)))
  (expect "entries in candidate order" (named r) '(t ("B" 3) ("A" 3)))
  (expect "an entry's path is the candidate's path" (first (second r)) (second *candidates*)))
(expect "a path to no part offers no faces; the reference's own part is a candidate too"
        (named (search-faces 2 (list (torv::sel_item-path torv::root-parcel-sel-item) (torv::sel_item-path *ref*))
                             :radius t))
        '(t ("REF" 2)))
(expect "a part is no reference face" (torv::get-selected-smart-faces *a* *candidates* nil) nil)
(expect "the search highlights nothing" (torv::highlighted-items) nil)

;;; ---- the reference face in a dialog ----------------------------------------------------
(defvar *picked* nil)

(defun planes-only (face)
  "A filter as dialogs write them: :OK or :ERROR alone."
  (if (torv::is-plane-face-p (torv::sel_item-item face)) :ok :error))

(pers::define-dialog face_pick
    (:title "Face Pick" :must-variables (:xface))
    ((:xface :value-type :selection :focus torv::s_face :single-selection t :filter #'planes-only
      :title "Reference Face"))
  (:ok (setf *picked* (frame2::item-text xface))))

(frame2::clear-dialog-log)
(expect "the dialog ends with OK" (formvane::run-input-text "FACE_PICK :xface \"/SHAPES\" (:face \"/SHAPES\" 2) (:face \"/SHAPES\" 4) complete") 0)
(expect "a part and a face the filter refuses are refused; the selection waits for the plane"
        (frame2::dialog-messages)
        '("/SHAPES cannot be selected here." "(:face \"/SHAPES\" 2) cannot be selected here."))
(expect "the plane is taken" *picked* "(:face \"/SHAPES\" 4)")
(expect "the selection test refuses a part and what the filter refuses"
        (loop for item in (list *shapes* (third *shape-faces*) (fifth *shape-faces*))
              collect (pers::select-subaction-check 'face_pick 'xface :focus_type torv::s_face
                                                    :single_selection :no_highlight
                                                    :filter_function #'planes-only :select item))
        '(:error :error :ok))
(princ "face-rules: ok")
