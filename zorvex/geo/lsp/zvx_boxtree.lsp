;;; zvx_boxtree: the handle through which Lisp holds a native box tree over
;;; the faces of a body, and the documentation of the box functions that
;;; mfgeo_intialize registers natively (box_lisp.cpp). Nothing here computes.
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(defstruct boxtree
  "A handle to a native box tree over the faces of a body, made by
MAKE-BODY-BOXTREE and released by DESTROY-BOXTREE. The handle holds the
tree's registry number, never its address: once the tree is destroyed the
handle names nothing, and using it is a Lisp error (DESTROY-BOXTREE answers
NIL), never a crash."
  (boxtree-ptr 0 :type fixnum :read-only t))

(hxdt::~~~struct boxtree
  "# BOXTREE"
  "Handle to a native box tree over the faces of a body."
  "* `BOXTREE-PTR`: integer handle, the tree's number in the module's registry."
  "A handle made by `MAKE-BODY-BOXTREE` stays valid until `DESTROY-BOXTREE`;"
  "after that any use is an error, and a second `DESTROY-BOXTREE` answers NIL.")

(hxdt::~~~type box
  "# Box"
  "A list of two `FRAME2::GPNT3D` points: the lower corner, then the upper"
  "corner. Further elements are not read. A box function answers a new list,"
  "or NIL where the result is an empty box.")

(hxdt::~~~fun make-body-boxtree (g5::body)
  "(MAKE-BODY-BOXTREE body) -> BOXTREE"
  "A new box tree over every face of the body, as the body is now.")

(hxdt::~~~fun destroy-boxtree (boxtree)
  "(DESTROY-BOXTREE tree) -> T or NIL"
  "Destroys the tree: T, or NIL when the handle names no tree (any more).")

(hxdt::~~~fun get-boxtree-collisions (boxtree box)
  "(GET-BOXTREE-COLLISIONS tree box) -> list of faces"
  "The faces whose boxes meet the box (touching counts), the last found first;"
  "NIL when none. Faces deleted since the tree was made are left out.")

(hxdt::~~~fun transform-box (box g5::transformation-3d)
  "(TRANSFORM-BOX box transformation) -> box"
  "The smallest box holding the transformed box.")

(hxdt::~~~fun box-union (box)
  "(BOX-UNION box &rest boxes) -> box"
  "The smallest box holding all the boxes.")

(hxdt::~~~fun box-intersection (box)
  "(BOX-INTERSECTION box &rest boxes) -> box or NIL"
  "The common part of the boxes, NIL when it is empty; once it is empty the"
  "remaining boxes are not read. Touching boxes give their common flat box.")

(hxdt::~~~fun box-contains-p (box box)
  "(BOX-CONTAINS-P outer inner) -> T or NIL"
  "T when the inner box lies in the outer one, boundary included.")

(hxdt::~~~fun inflate-box (box number)
  "(INFLATE-BOX box distance) -> box or NIL"
  "The box grown by distance on every side; a negative distance shrinks it,"
  "to NIL when it shrinks past its centre.")

(hxdt::~~~fun get-viewport-xform (frame2::viewport)
  "(GET-VIEWPORT-XFORM viewport) -> transformation or NIL"
  "The transformation from model coordinates into the viewport's view frame"
  "(x: the screen's right, y: its up); NIL when the argument is no viewport.")
