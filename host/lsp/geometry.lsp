;;; geometry.lsp: the host's Lisp values for 3D points, transformations and
;;; viewports, as native code makes and reads them (host/lisp/bindings/geometry_lisp.cpp:
;;; make_gpnt3d, object_to_POSITION3, make_transf, object_to_transf,
;;; g_lisp_util_get_gvp), and G5::MERGE-3D, whose work is native
;;; (host/kernel/brep/merge_faces.h through G5::%MERGE-3D); nothing else here
;;; computes geometry or touches the kernel.
(in-package "FRAME2")

;; A point (or a vector, or a colour as red, green, blue); GPORT names the
;; drawing port a point belongs to, NIL for a plain value.
(defstruct gpnt3d
  (x 0d0) (y 0d0) (z 0d0) (gport nil))

;; A viewport as Lisp holds it: the number of a native viewport.
(defstruct (viewport (:constructor %make-viewport (id)) (:copier nil))
  (id 0 :read-only t))

(in-package "G5")

;; A transformation p' = scale * A p + t on column vectors (the kernel's
;; TRANSFORM3 convention), A[i][j] in the slot aij (i, j from 1), t in t0,
;; t1, t2. The six flags are the host's bookkeeping; they are kept as given
;; and not read. The defaults make the identity. Products read in order of
;; application: (MULT-TRANSFORMATION-3D a b) applies a first, then b, so a
;; child placed by C in a parent placed by P is at (MULT-TRANSFORMATION-3D C P)
;; (model.lsp, with INVERSE-TRANSFORMATION-3D).
(defstruct (transformation-3d
            (:constructor make-matrix-3d
                (&key (t0 0d0) (t1 0d0) (t2 0d0)
                      (a11 1d0) (a12 0d0) (a13 0d0)
                      (a21 0d0) (a22 1d0) (a23 0d0)
                      (a31 0d0) (a32 0d0) (a33 1d0)
                      (scale 1d0)
                      (flag-1 1) (flag-2 0) (flag-3 0) (flag-4 1) (flag-5 0) (flag-6 0))))
  t0 t1 t2 a11 a12 a13 a21 a22 a23 a31 a32 a33 scale
  flag-1 flag-2 flag-3 flag-4 flag-5 flag-6)

(eval-when (:compile-toplevel :load-toplevel :execute)
  (export 'merge-3d))

(defun merge-3d (body &rest options)
  "Merges the faces of BODY that lie on the same surface into one face each,
and joins the two edges at a vertex between collinear straight edges.
OPTIONS are flags: :IGNORE-ATTRIBUTES lets faces of different shells or
subshells (facet sets) merge. A flag may be followed by a value that is not
a keyword (T or NIL). Answers BODY, and as further values the numbers of
faces, edges and vertices removed. A BODY that is no live body, an unknown
option, or a body whose loops do not close is a Lisp error; the body is then
unchanged."
  (let ((ignore-attributes nil)
        (rest options))
    (loop while rest
          do (let ((option (pop rest)))
               (case option
                 (:ignore-attributes
                  (setf ignore-attributes
                        (if (and rest (not (keywordp (first rest)))) (pop rest) t)))
                 (t (error "~S is no option of G5::MERGE-3D (known: :IGNORE-ATTRIBUTES)" option)))))
    (destructuring-bind (faces edges vertices) (%merge-3d body ignore-attributes)
      (values body faces edges vertices))))

(in-package "ULX")

;; The host's one viewport in this stand-in (viewport 1 of viewport.h).
(defun hx-inq-current-vp ()
  (frame2::%make-viewport 1))
