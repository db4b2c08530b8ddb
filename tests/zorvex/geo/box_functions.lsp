;;; The Lisp box functions that need no body: argument errors, the box cases
;;; of union, intersection, containment, growth and transformation, and the
;;; inverse view frame of a viewport.
(defmacro expect-error (what form)
  `(unless (error-text-of (lambda () ,form))
     (error "~A: no error" ,what)))

(defun p (x y z) (frame2::make-gpnt3d :x x :y y :z z))
(defun box (x1 y1 z1 x2 y2 z2) (list (p x1 y1 z1) (p x2 y2 z2)))
;; Boxes compare by their corners' coordinates as doubles.
(defun corners (b)
  (and b (mapcar (lambda (q) (list (float (frame2::gpnt3d-x q) 1d0) (float (frame2::gpnt3d-y q) 1d0)
                                   (float (frame2::gpnt3d-z q) 1d0)))
                 b)))

(defparameter *unit* (box 0 0 0 1 1 1))

;; Argument counts and kinds.
(dolist (call '((zorvex::transform-box) (zorvex::inflate-box *unit*) (zorvex::box-union)
                (zorvex::box-intersection) (zorvex::box-contains-p *unit*)
                (zorvex::get-viewport-xform) (zorvex::destroy-boxtree)
                (zorvex::get-boxtree-collisions 1) (zorvex::make-body-boxtree)
                (zorvex::inflate-box *unit* 1 2)))
  (expect-error (prin1-to-string call) (eval call)))
(dolist (bad (list nil 42 (list (p 0 0 0)) (list 1 2) "box"))
  (expect-error (format nil "box ~S" bad) (zorvex::box-union bad)))
(expect-error "a number that is no number" (zorvex::inflate-box *unit* "1"))
(expect-error "a transformation that is no transformation" (zorvex::transform-box *unit* *unit*))
(expect-error "a tree handle that is no tree handle" (zorvex::destroy-boxtree *unit*))

;; Union, intersection, containment, growth.
(let ((u (zorvex::box-union *unit*)))
  (expect-equalp "union of one box" (corners u) (corners *unit*))
  (expect-equalp "union makes a new list" (eq u *unit*) nil))
(expect-equalp "union in any corner order" (corners (zorvex::box-union (box 1 1 1 0 0 0) (box 2 0 0 3 1 1)))
        '((0d0 0d0 0d0) (3d0 1d0 1d0)))
(expect-equalp "touching boxes meet in their common face"
        (corners (zorvex::box-intersection *unit* (box 1 0 0 2 1 1)))
        '((1d0 0d0 0d0) (1d0 1d0 1d0)))
(expect-equalp "disjoint boxes" (zorvex::box-intersection *unit* (box 2 2 2 3 3 3)) nil)
(expect-equalp "an empty intersection does not read the next box"
        (zorvex::box-intersection *unit* (box 2 2 2 3 3 3) :not-a-box) nil)
(expect-equalp "one box" (corners (zorvex::box-intersection *unit*)) (corners *unit*))
(expect-equalp "contains itself" (zorvex::box-contains-p *unit* *unit*) t)
(expect-equalp "contains ignores a third argument" (zorvex::box-contains-p *unit* *unit* :ignored) t)
(expect-equalp "does not contain a larger box" (zorvex::box-contains-p *unit* (box 0 0 0 1 1 1.5)) nil)
(expect-equalp "inflate" (corners (zorvex::inflate-box *unit* 0.5))
        '((-0.5d0 -0.5d0 -0.5d0) (1.5d0 1.5d0 1.5d0)))
(expect-equalp "deflate past the centre" (zorvex::inflate-box *unit* -1) nil)

;; Transformations: G5::MAKE-MATRIX-3D in the kernel's convention.
(let ((shift (g5::make-matrix-3d :t0 10.0 :t1 0.0 :t2 -1.0))
      (quarter (g5::make-matrix-3d :a11 0.0 :a12 -1.0 :a21 1.0 :a22 0.0))
      (double (g5::make-matrix-3d :scale 2.0)))
  (expect-equalp "translation" (corners (zorvex::transform-box *unit* shift))
          '((10d0 0d0 -1d0) (11d0 1d0 0d0)))
  (expect-equalp "quarter turn about z" (corners (zorvex::transform-box *unit* quarter))
          '((-1d0 0d0 0d0) (0d0 1d0 1d0)))
  (expect-equalp "scale multiplies the linear part" (corners (zorvex::transform-box *unit* double))
          '((0d0 0d0 0d0) (2d0 2d0 2d0))))

;; Viewports: the default view looks along model y (x right, z up).
(expect-equalp "no viewport" (zorvex::get-viewport-xform 42) nil)
(expect-equalp "no viewport: nil" (zorvex::get-viewport-xform nil) nil)
(expect-equalp "a viewport object that names none" (zorvex::get-viewport-xform (frame2::%make-viewport 7)) nil)
(let ((m (zorvex::get-viewport-xform (ulx::hx-inq-current-vp))))
  (expect-equalp "model into the view frame: z becomes the screen's up"
          (corners (zorvex::transform-box (box 0 0 0 1 2 3) m))
          '((0d0 0d0 -2d0) (1d0 3d0 0d0))))

;; Handles that name no tree.
;; Destroying one has nothing to free and answers T, as for any handle.
(expect-equalp "a handle made in Lisp names no tree" (zorvex::destroy-boxtree (zorvex::make-boxtree)) t)
(expect-equalp "nor one with a negative number" (zorvex::destroy-boxtree (zorvex::make-boxtree :boxtree-ptr -5)) t)
(expect-error "a query of a handle that names no tree"
              (zorvex::get-boxtree-collisions (zorvex::make-boxtree :boxtree-ptr 99) *unit*))
(princ "box functions: ok")
