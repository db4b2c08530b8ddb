;;; The facet-set and fit functions in the host with the module (run from the
;;; source root): an exact "CAD" box (plane recognition) and meshes of it in
;;; plain parts, sets made from the box's faces and grown from a facet,
;;; their faces, points, dissolution and replacement, the fits, and the
;;; Lisp errors of bad arguments.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *cad* (part-item "cad_box" (read-body "cad_box.stl" (box-facets 10) t)))
(defvar *cad-faces* (torv::part-face-items *cad*))
(defvar *mesh* (part-item "mesh_box" (read-body "mesh_box.stl" (box-facets 10))))
(defvar *mesh-facets* (g5::body-faces (torv::get_part_body (torv::sel_item-item *mesh*))))

(defun facet-count (set) (length (zorvex::get-facets-of-facetset set)))
(defun from-faces (faces &rest keys) (apply #'zorvex::make-facetsets-from-faces faces :mesh-part *mesh* keys))
(defun top-facet ()
  "A facet of the mesh on z = 10 (found through the sets of the box's faces, dissolved again)."
  (let* ((sets (from-faces *cad-faces*))
         (top (find-if (lambda (s) (every (lambda (p) (= (frame2::gpnt3d-z p) 10))
                                          (zorvex::get-points-of-facetset s)))
                       sets))
         (facet (first (zorvex::get-facets-of-facetset top))))
    (mapc #'zorvex::unrecognize-facetset sets)
    facet))

(expect "six faces, twelve facets" (list (length *cad-faces*) (length *mesh-facets*)) '(6 12))

;; The angle checks come before anything is made; NaN fails them.
(defvar *nan* (si::nan))
(dolist (c `((0.1 0 "value of key :max-angle must be larger than value of :min-angle")
             (-1.6 0 "value of key :min-angle must be in the range -pi/2 ... pi/2")
             (0 1.6 "value of key :max-angle must be in the range -pi/2 ... pi/2")
             (,*nan* 0 "value of key :min-angle must be in the range -pi/2 ... pi/2")
             (0 ,*nan* "value of key :max-angle must be in the range -pi/2 ... pi/2")))
  (destructuring-bind (lo hi text) c
    (expect (format nil "angles ~S ~S" lo hi)
            (error-text-of (lambda () (zorvex::make-recognized-facetset (first *mesh-facets*)
                                                                         :min-angle lo :max-angle hi)))
            text)))
(expect "nothing made by refused angles" (zorvex::get-facetset-of-face (first *mesh-facets*)) nil)

;; Sets of the box's faces, in argument order, one tick per face.
(let* ((bar (frame2::create-progress-bar :max-ticks 6))
       (sets (from-faces *cad-faces* :progress bar)))
  (expect "six sets of two facets" (mapcar #'facet-count sets) '(2 2 2 2 2 2))
  (expect "a tick per face" (frame2::inquire-progress-ticks bar) 6)
  (expect "a facet's set is the one handle of its subshell"
          (eq (zorvex::get-facetset-of-face (first (zorvex::get-facets-of-facetset (second sets))))
              (second sets))
          t)
  (expect "unforced on a seed in a set: that set"
          (eq (zorvex::make-recognized-facetset (first (zorvex::get-facets-of-facetset (first sets)))
                                                :min-angle 0 :max-angle 0 :force-recognition 1)
              (first sets))
          t)
  (dolist (s sets)
    (let ((facets (zorvex::get-facets-of-facetset s)))
      (expect "dissolved" (zorvex::unrecognize-facetset s) t)
      (expect "its facets are in no set" (mapcar #'zorvex::get-facetset-of-face facets) '(nil nil))
      (expect "the emptied set is gone, its handle refused"
              (fails-p (lambda () (zorvex::get-facets-of-facetset s))) t))))

;; Made and dissolved again and again, sets leave no empty subshell behind.
(dotimes (i 3)
  (zorvex::unrecognize-facetset
   (zorvex::make-recognized-facetset (first *mesh-facets*) :min-angle 0 :max-angle 0))
  (zorvex::unrecognize-facetset (first (from-faces (list (first *cad-faces*))))))
(expect "made and dissolved six times: no subshell left"
        (search "subshell" (formvane::body-text *mesh*)) nil)

;; A face named again makes no second set: each set's handle stays alive
;; with its facets, one tick per item of the list.
(let ((a (first *cad-faces*)) (b (second *cad-faces*)))
  (dolist (c (list (list "the same face twice" (list a a) '(2))
                   (list "the first face again after another" (list a b a) '(2 2))
                   (list "the second face twice" (list a b b) '(2 2))))
    (destructuring-bind (what faces want) c
      (let* ((bar (frame2::create-progress-bar :max-ticks (length faces)))
             (sets (from-faces faces :progress bar)))
        (expect what (mapcar #'facet-count sets) want)
        (expect (format nil "~A: a tick per item" what) (frame2::inquire-progress-ticks bar) (length faces))
        (mapc #'zorvex::unrecognize-facetset sets)))))

;; Facets are matched where the parts lie in the world.
(let* ((up (g5::make-matrix-3d :t2 100d0))
       (cad-up (part-item "cad_up" (read-body "cad_up.stl" (box-facets 10) t) up))
       (mesh-up (part-item "mesh_up" (read-body "mesh_up.stl" (box-facets 10)) up))
       (faces (torv::part-face-items cad-up)))
  (expect "both moved: six sets"
          (mapcar #'facet-count (zorvex::make-facetsets-from-faces faces :mesh-part mesh-up)) '(2 2 2 2 2 2))
  (expect "only the model moved: none" (from-faces faces) nil)
  ;; Faces of two placements of one model: the first face's holds. A face
  ;; placed apart was matched there (a set of facets it lies nowhere near);
  ;; now it stops the faces with a report.
  (let* ((again (let ((i (torv::create_instance (torv::sel_item-item *cad*))))
                  (torv::assign_name i "cad_again")
                  (torv::insert_child *root* -1 i)
                  (torv::set_tm i up)
                  (ulx::hx-pathname-to-obj "/cad_again")))
         (top-up (torv::part-face-near again (frame2::make-gpnt3d :x 5 :y 5 :z 111)))
         (bottom (torv::part-face-near *cad* (frame2::make-gpnt3d :x 5 :y 5 :z -1))))
    (dolist (c (list (list "the top placed up, then the bottom at home" (list top-up bottom) '(2))
                     (list "the bottom at home, then the top placed up" (list bottom top-up) nil)))
      (destructuring-bind (what faces want) c
        (let* ((reports (ulx::hx-inq-error-obj :count))
               (sets (zorvex::make-facetsets-from-faces faces :mesh-part mesh-up)))
          (expect what (mapcar #'facet-count sets) want)
          (expect (format nil "~A: the face placed apart reported" what)
                  (list (ulx::hx-inq-error-obj :count)
                        (and (search "another placement" (cdr (ulx::hx-inq-error-obj :message))) t))
                  (list (1+ reports) t))
          (mapc #'zorvex::unrecognize-facetset sets))))))

;; The face nearest a world point, read through the part's placement.
(let ((up (part-item "cad_near" (read-body "cad_near.stl" (box-facets 10) t) (g5::make-matrix-3d :t2 100d0))))
  (dolist (c '(((5 5 111) 1) ((5 5 99) 0) ((5 -1 105) 2) ((50 50 50) nil)))
    (let ((face (torv::part-face-near up (apply #'frame2::make-gpnt3d
                                                (mapcan #'list '(:x :y :z) (first c))))))
      (expect (format nil "nearest face of ~S" (first c))
              (and face (position (torv::sel_item-item face) (mapcar #'torv::sel_item-item
                                                                     (torv::part-face-items up))))
              (second c)))))

;; A face of another body stops the faces; the report carries the Lisp error.
(let* ((reports (ulx::hx-inq-error-obj :count))
       (other (first (torv::part-face-items *mesh*)))
       (sets (from-faces (list (second *cad-faces*) other (third *cad-faces*)))))
  (expect "the first face's set only" (mapcar #'facet-count sets) '(2))
  (expect "one report" (ulx::hx-inq-error-obj :count) (1+ reports))
  (let ((m (ulx::hx-inq-error-obj :message)))
    (expect "an unknown error" (car m) :msk-unknown-error)
    (expect "that names the Lisp error" (and (search "Item is not of type FACE" (cdr m)) t) t))
  (zorvex::unrecognize-facetset (first sets)))
(expect "a part as first item: nothing" (from-faces (list *cad*)) nil)
(dolist (c `((nil "Face list cannot be empty")))
  (expect "face list" (error-text-of (lambda () (from-faces (first c)))) (second c)))
(defvar *lightweight*
  (let ((p (zvx.x::convert-part-to-lightweight
            (let ((p (torv::create_npart3))) (torv::add_body_to_part p (read-body "lw.stl" (box-facets 10))) p))))
    (torv::assign_name p "lw")
    (torv::insert_child *root* -1 p)
    (ulx::hx-pathname-to-obj "/lw")))
(let ((assembly (let ((a (torv::create_nasmb3)))
                  (torv::assign_name a "asm")
                  (torv::insert_child *root* -1 a)
                  (ulx::hx-pathname-to-obj "/asm"))))
  (dolist (part (list nil assembly *lightweight*))
    (expect (format nil "mesh part ~S" part)
            (error-text-of (lambda () (zorvex::make-facetsets-from-faces *cad-faces* :mesh-part part)))
            "Object of type NPART3 required")))
(dolist (r (list 0 -1 -0.5d0))
  (expect (format nil "resolution ~S" r) (error-text-of (lambda () (from-faces *cad-faces* :resolution r)))
          (format nil "The value ~S of :RESOLUTION must be a positive number" r)))

;; A list argument that never ends, or ends in something other than NIL, is
;; refused at once by every function that walks one.
(defun circular (items) (let ((l (copy-list items))) (setf (cdr (last l)) l) l))
(defun dotted (items) (let ((l (copy-list items))) (setf (cdr (last l)) :end) l))
(let ((corners (loop for (x y) in '((0 0) (4 0) (0 4)) collect (frame2::make-gpnt3d :x x :y y :z 3)))
      (stl (write-stl "lists.stl" (box-facets 10)))
      (3mf (format nil "~Alists.3mf" (frame2::inquire-temporary-directory))))
  (dolist (c (list (list "FIT-PLANE" #'zorvex::fit-plane corners)
                   (list "FIT-CYLINDER" (lambda (l) (zorvex::fit-cylinder l (frame2::make-gpnt3d :x 0 :y 0 :z 1)))
                         corners)
                   (list "MAKE-FACETSETS-FROM-FACES" #'from-faces *cad-faces*)
                   (list "READ-MANUFACTURING-DATA"
                         (lambda (l) (zvx.x:read-manufacturing-data stl :type :stl :surface-reconstruction l))
                         '(:planes :cylinders))
                   (list "WRITE-3MF-DATA"
                         (lambda (l) (zvx.x:write-3mf-data 3mf :build '(:components nil)
                                                               :resource-objects '((:name "none"))
                                                               :metadata l))
                         '(("Application" . "x") ("Designer" . "y")))
                   (list "TORV::%SET-FACE-COLORS" (lambda (l) (torv::%set-face-colors l 255)) *mesh-facets*)))
    (destructuring-bind (name fn items) c
      (expect (format nil "~A of a circular list" name) (error-text-of (lambda () (funcall fn (circular items))))
              "A circular list is given where a proper list is required")
      (expect (format nil "~A of a dotted list" name) (error-text-of (lambda () (funcall fn (dotted items))))
              "A dotted list ending in :END is given where a proper list is required")))
  (expect "nothing written" (probe-file 3mf) nil))
(expect "no set made by a refused list" (mapcar #'zorvex::get-facetset-of-face *mesh-facets*)
        (make-list (length *mesh-facets*)))

;; A replacement is refused, the model kept, unless the border closes and
;; lies on the surface: a plane far above the top, the side of a box without
;; its lid (its border ends at the open rim).
(defun plane-through (corners)
  (getf (zorvex::fit-plane (mapcar (lambda (c) (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) c)))
                                   corners))
        :surface))
(defun part-facet-count (part) (length (g5::body-faces (torv::get_part_body (torv::sel_item-item part)))))
(let* ((open (part-item "open_box" (read-body "open_box.stl" (box-facets 10 :lid nil))))
       (side (torv::sel_item-item (torv::part-face-near open (frame2::make-gpnt3d :x 5 :y -1 :z 5)))))
  (dolist (c (list (list "a plane far above the top"
                         (lambda () (zorvex::make-recognized-facetset (top-facet) :min-angle 0 :max-angle 0))
                         (plane-through '((0 0 1000) (4 0 1000) (0 4 1000))) *mesh*)
                   (list "the side of a box without its lid"
                         (lambda () (zorvex::make-recognized-facetset side :min-angle 0 :max-angle 0))
                         (plane-through '((0 0 0) (10 0 0) (0 0 10))) open)))
    (destructuring-bind (what make sf part) c
      (let ((set (funcall make))
            (facets (part-facet-count part)))
        (expect (format nil "~A: refused" what) (zorvex::transmogrify-facetset set :surface sf) nil)
        (expect (format nil "~A: the set kept" what) (facet-count set) 2)
        (expect (format nil "~A: every facet in the body" what) (part-facet-count part) facets)
        (zorvex::unrecognize-facetset set)))))

;; A closed set has no border: NIL, no fault.
(let* ((right-angle (* 0.5d0 (float pi 1d0)))
       (all (zorvex::make-recognized-facetset (first *mesh-facets*) :min-angle (- right-angle)
                                              :max-angle right-angle :force-recognition t)))
  (expect "the closed box's set" (facet-count all) 12)
  (expect "a closed set's border" (zorvex::get-points-of-facetset all :boundary t) nil)
  (zorvex::unrecognize-facetset all))

;; Growth, points, replacement by a fitted plane, and the stale handle.
(let* ((top (zorvex::make-recognized-facetset (or (top-facet) (error "no top facet")) :min-angle 0 :max-angle 0))
       (points (zorvex::get-points-of-facetset top))
       (fit (zorvex::fit-plane points)))
  (expect "the two top facets" (facet-count top) 2)
  (expect "four distinct corners, four boundary ends"
          (list (length points) (length (zorvex::get-points-of-facetset top :boundary t))) '(4 4))
  (expect "a plane on z = 10" (list (typep (getf fit :surface) 'geo::plane)
                                    (< (getf fit :fitting-precision) 1d-9))
          '(t t))
  (expect "no surface: NIL" (zorvex::transmogrify-facetset top :surface nil) nil)
  (expect "a point is no surface"
          (let ((text (error-text-of (lambda () (zorvex::transmogrify-facetset
                                                 top :surface (frame2::make-gpnt3d :x 0 :y 0 :z 10))))))
            (list (and (search "is not of type" text) t) (and (search "SURFACE" text) t)
                  (search "no longer exists" text)))
          '(t t nil))
  (expect "replaced" (zorvex::transmogrify-facetset top :surface (getf fit :surface)) t)
  (zorvex::make-recognized-facetset (first *mesh-facets*) :min-angle -1.5 :max-angle 1.5 :force-recognition t)
  (expect "the replaced set's handle is refused"
          (and (search "no longer exists" (error-text-of (lambda () (zorvex::get-facets-of-facetset top)))) t)
          t))

;; A plate with a square hole; its top carries a ring of inner vertices
;; between the outer edge and the hole.
(defun square-ring (lo hi z) (list (list lo lo z) (list hi lo z) (list hi hi z) (list lo hi z)))
(defun band (outer inner &optional flip)
  "Facets between two rings, facing up (down when FLIP)."
  (loop for k below 4
        append (mapcar (lambda (f) (if flip (reverse f) f))
                       (split-quad (nth k outer) (nth (mod (1+ k) 4) outer)
                                   (nth (mod (1+ k) 4) inner) (nth k inner)))))
(defun plate-facets ()
  (append (band (square-ring 0 30 10) (square-ring 5 25 10)) (band (square-ring 5 25 10) (square-ring 10 20 10))
          (band (square-ring 0 30 0) (square-ring 5 25 0) t) (band (square-ring 5 25 0) (square-ring 10 20 0) t)
          (band (square-ring 0 30 0) (square-ring 0 30 10)) (band (square-ring 10 20 10) (square-ring 10 20 0))))
(let* ((plate (part-item "plate" (read-body "plate.stl" (plate-facets))))
       (seed (torv::sel_item-item (torv::part-face-near plate (frame2::make-gpnt3d :x 2 :y 1 :z 11))))
       (top (zorvex::make-recognized-facetset seed :min-angle 0 :max-angle 0)))
  (flet ((corners (points) (sort (mapcar (lambda (p) (list (frame2::gpnt3d-x p) (frame2::gpnt3d-y p)
                                                            (frame2::gpnt3d-z p)))
                                         points)
                                 (lambda (a b) (or (< (first a) (first b))
                                                   (and (= (first a) (first b)) (< (second a) (second b))))))))
    (expect "the top around the hole" (facet-count top) 16)
    (expect "each vertex once: outer, middle and hole corners"
            (corners (zorvex::get-points-of-facetset top))
            (corners (mapcar (lambda (c) (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) c)))
                             (append (square-ring 0d0 30d0 10d0) (square-ring 5d0 25d0 10d0)
                                     (square-ring 10d0 20d0 10d0)))))
    (expect "the boundary: one point per coedge of the outer loop and the hole's"
            (corners (zorvex::get-points-of-facetset top :boundary t))
            (corners (mapcar (lambda (c) (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) c)))
                             (append (square-ring 0d0 30d0 10d0) (square-ring 10d0 20d0 10d0)))))))

(flet ((points (corners) (mapcar (lambda (c) (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) c))) corners)))
  (dolist (c '(("two points" ((0 0 0) (1 0 0)))
               ("three identical points" ((2 3 4) (2 3 4) (2 3 4)))
               ("points on a line" ((0 0 0) (1 1 1) (5 5 5) (-2 -2 -2)))))
    (expect (format nil "~A: no plane" (first c)) (zorvex::fit-plane (points (second c))) nil)))
(defun cylinder-points ()
  (loop for k below 8
        collect (let ((a (* k (/ pi 4))))
                  (frame2::make-gpnt3d :x (* 2 (cos a)) :y (* 2 (sin a)) :z (if (evenp k) 0 5)))))
(let ((fit (zorvex::fit-plane (loop for (x y) in '((0 0) (4 0) (0 4) (4 4))
                                   collect (frame2::make-gpnt3d :x x :y y :z 3)))))
  (destructuring-bind (kind root normal) (geo::surface-data (getf fit :surface))
    (expect "a plane through z = 3, normal along z"
            (list kind (frame2::gpnt3d-z root) (abs (frame2::gpnt3d-z normal)) (getf fit :fitting-precision))
            '(:plane 3d0 1d0 0d0))))
(let ((fit (zorvex::fit-cylinder (cylinder-points) (frame2::make-gpnt3d :x 0 :y 0 :z 1))))
  (expect "a cylinder" (typep (getf fit :surface) 'geo::cylinder) t)
  (expect "of radius 2" (< (abs (- (fourth (geo::surface-data (getf fit :surface))) 2)) 1d-6) t)
  (expect "with its counts" (list (integerp (getf fit :energy-evaluations))
                                  (integerp (getf fit :gradient-descent-steps)))
          '(t t)))
(expect "collinear points: no cylinder"
        (zorvex::fit-cylinder (loop for k below 8 collect (frame2::make-gpnt3d :x k :y 0 :z 0))
                              (frame2::make-gpnt3d :x 0 :y 0 :z 1))
        nil)
(expect "a zero axis: NIL" (zorvex::fit-cylinder (cylinder-points) (frame2::make-gpnt3d :x 0 :y 0 :z 0)) nil)
;; A coordinate that is no number is refused, naming the value: a NIL would
;; read as points that no surface fits.
(let ((inf ext:double-float-positive-infinity)
      (up (frame2::make-gpnt3d :x 0 :y 0 :z 1)))
  (flet ((with-point (x y z) (cons (frame2::make-gpnt3d :x x :y y :z z) (cylinder-points))))
    (dolist (c (list (list "FIT-PLANE, a NaN coordinate"
                           (lambda () (zorvex::fit-plane (with-point 0 *nan* 0))) "is not a finite point")
                     (list "FIT-PLANE, an infinite coordinate"
                           (lambda () (zorvex::fit-plane (with-point inf 0 0))) "is not a finite point")
                     (list "FIT-CYLINDER, a NaN coordinate"
                           (lambda () (zorvex::fit-cylinder (with-point 0 0 *nan*) up)) "is not a finite point")
                     (list "FIT-CYLINDER, an infinite start axis"
                           (lambda () (zorvex::fit-cylinder (cylinder-points) (frame2::make-gpnt3d :x inf :y 0 :z 1)))
                           "is not a finite direction")
                     (list "FIT-CYLINDER, a NaN start axis"
                           (lambda () (zorvex::fit-cylinder (cylinder-points) (frame2::make-gpnt3d :x 0 :y *nan* :z 1)))
                           "is not a finite direction")))
      (destructuring-bind (what fn text) c
        (let ((got (error-text-of fn)))
          (expect what (and got (search text got) t) t))))))
;; Points on a plane lie on cylinders of ever larger radius: where the
;; descent runs off that way, a distance from its cylinder is rounding alone
;; and the answer is NIL. Points that do lie on one cylinder keep it, also in
;; a plane (a hole's rim). An answer's precision is checked in exact
;; arithmetic: every point within it of the cylinder.
(defun within-precision-p (fit points)
  (destructuring-bind (kind root axis radius) (geo::surface-data (getf fit :surface))
    (declare (ignore kind))
    (flet ((v (p) (mapcar #'rational (list (frame2::gpnt3d-x p) (frame2::gpnt3d-y p) (frame2::gpnt3d-z p))))
           (dot (a b) (reduce #'+ (mapcar #'* a b))))
      (let* ((o (v root)) (a (v axis)) (r (rational radius))
             (slack (+ (rational (getf fit :fitting-precision)) 1/1000000000)))
        (every (lambda (p)
                 (let* ((w (mapcar #'- (v p) o))
                        (d2 (- (dot w w) (/ (expt (dot w a) 2) (dot a a)))))
                   (<= (expt (max 0 (- r slack)) 2) d2 (expt (+ r slack) 2))))
               points)))))
(flet ((points (corners) (mapcar (lambda (c) (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) c))) corners)))
  (dolist (c `(("a flat side, six points" ((0 0 10) (10 0 10) (10 10 10) (0 10 10) (5 5 10) (2 7 10)) (1 0 0) nil)
               ("a plate's top, its corners and two inner points"
                ((0 0 12.7d0) (203 0 12.7d0) (203 305 12.7d0) (0 305 12.7d0) (101.6d0 148.9d0 12.7d0)
                 (35.3d0 252.4d0 12.7d0))
                (1 0 0) nil)
               ("a square's corners about an axis along a side" ((0 0 10) (10 0 10) (10 10 10) (0 10 10)) (1 0 0) 5)
               ("a hole's rim in one plane"
                ,(loop for k below 8 collect (list (* 2 (cos (* k (/ pi 4)))) (* 2 (sin (* k (/ pi 4)))) 3))
                (0 0 1) 2)))
    (destructuring-bind (what corners axis radius) c
      (let* ((pts (points corners))
             (fit (zorvex::fit-cylinder pts (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) axis)))))
        (expect (format nil "~A: radius" what)
                (and fit (/ (round (* 1d6 (fourth (geo::surface-data (getf fit :surface))))) 1000000))
                radius)
        (when fit (expect (format nil "~A: every point within the precision" what) (within-precision-p fit pts) t))))))
;; A start axis of huge components is the same direction as a small one.
(flet ((fit (x y z) (let ((f (zorvex::fit-cylinder (cylinder-points) (frame2::make-gpnt3d :x x :y y :z z))))
                      (list (geo::surface-data (getf f :surface)) (getf f :fitting-precision)
                            (getf f :energy-evaluations) (getf f :gradient-descent-steps)))))
  (dolist (c '(((0 0 1d308) (0 0 1)) ((1d308 1d308 1d308) (1 1 1)) ((-1.7d308 0 1.7d308) (-1 0 1))))
    (expect-equalp (format nil "axis ~S" (first c)) (apply #'fit (first c)) (apply #'fit (second c)))))

(expect "NIL in, NIL out" (list (zorvex::get-facetset-of-face nil) (zorvex::unrecognize-facetset nil)) '(nil nil))
(dolist (c '((zorvex::get-facets-of-facetset 0) (zorvex::get-facets-of-facetset 2)
             (zorvex::get-facetset-of-face 2) (zorvex::unrecognize-facetset 2) (zorvex::fit-plane 0)
             (zorvex::fit-cylinder 1) (zorvex::fit-cylinder 3)
             (zorvex::get-points-of-facetset 0) (zorvex::get-points-of-facetset 4)
             (zorvex::transmogrify-facetset 0) (zorvex::transmogrify-facetset 4)))
  (expect (format nil "~S with ~D arguments" (first c) (second c))
          (fails-p (lambda () (apply (first c) (make-list (second c))))) t))

(expect "documentation of the unrecognizer"
        (get 'zorvex::unrecognize-facetset 'system::function-documentation)
        (format nil "Destroy a facetset ~%Parameters:~%  facet-set {SUBSHELL} - the facet set to destroy~%Returns:~%  true if destruction was successfull; nil otherwise"))
(expect "the text of a name that is no function"
        (subseq (get 'zorvex::make-facetset-of-face 'system::function-documentation) 0 30)
        "Make a facet set from facets o")

(princ "facetset-functions: ok")
