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

;; A point of a plane (a size in a grid area's cells, a position on screen).
(defstruct gpnt2d
  (x 0d0) (y 0d0))

;; A viewport as Lisp holds it: the number of a native viewport.
(defstruct (viewport (:constructor %make-viewport (id)) (:copier nil))
  (id 0 :read-only t))

;; A point in a viewport's own frame (x the screen's right, y its up, z
;; towards the viewer), such as the corners of a window; VP is the viewport.
(defstruct gpntwc
  (x 0d0) (y 0d0) (z 0d0) (vp nil))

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

;;; ---- mass properties ----------------------------------------------------------
(in-package "G5")

;; The answer of MASS-PROPS-ASS. Only the areas are computed here: slot 1
;; (AREA) the faces of closed bodies, slot 3 (OPEN-AREA) those of face parts
;; (open shells); the volume and mass slots stay NIL.
(defstruct (mp-rs (:constructor %make-mp-rs (area open-area)))
  (volume nil) area (mass nil) open-area)

(defstruct (mp-scalar (:constructor %make-mp-scalar (value)))
  value)

(defparameter +area-request+ '(t nil t nil nil nil nil nil nil)
  "The one request list MASS-PROPS-ASS answers: the surface areas.")

(defun mass-props-ass (entries mode density request options &rest more)
  "The surface area of the bodies of ENTRIES, each (body count 0 0
(transformation) path-name): answers an MP-RS whose AREA and OPEN-AREA are
MP-SCALARs, the faces of closed bodies and of face parts apart, each body
counted COUNT times and scaled by its transformation's scale. REQUEST must
be (T NIL T NIL NIL NIL NIL NIL NIL); MODE, DENSITY, OPTIONS and MORE are
accepted as the callers pass them (0, 0.0, (0 NIL 0 NIL), NIL NIL NIL -1)."
  (declare (ignore mode density options more))
  (unless (equal request +area-request+)
    (error "G5::MASS-PROPS-ASS answers the request ~S only, not ~S" +area-request+ request))
  (let ((closed 0d0) (open 0d0))
    (dolist (entry entries)
      (destructuring-bind (body count &optional a b (tms nil) path) entry
        (declare (ignore a b path))
        (unless (and (integerp count) (>= count 0))
          (error "The count of ~S is no non-negative integer: ~S" body count))
        (let ((scale (if (and tms (transformation-3d-p (first tms)))
                         (float (transformation-3d-scale (first tms)) 1d0)
                         1d0)))
          (destructuring-bind (area face-part) (%body-area body)
            (let ((a (* area count scale scale)))
              (if face-part (incf open a) (incf closed a)))))))
    (%make-mp-rs (%make-mp-scalar closed) (%make-mp-scalar open))))
