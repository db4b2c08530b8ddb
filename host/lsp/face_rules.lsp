;;; face_rules.lsp: faces by the kind of their surface (TORV::IS-PLANE-FACE-P
;;; and its four siblings), bodies built of faces on given surfaces
;;; (G5::MAKE-SURFACE-BODY) and the smart-face search
;;; (TORV::GET-SELECTED-SMART-FACES): the faces of parts that are like a
;;; reference face under geometric rules.
;;; Callers: the focus-region dialog's reference-face filter and search,
;;; tests and fixtures, a person at the terminal.
;;; The geometry is the kernel's (host/kernel/brep/face_rules.h, natives of
;;; host/lisp/bindings/face_rules_lisp.cpp). Not here: highlighting what is
;;; found, blends and chamfers, distances between faces.
(in-package "G5")

(defun make-surface-body (faces)
  "A new body of one shell with a face for each of FACES, in order, at the
host's resolution. A face is (kind value ... &key reversed rings):
  (:plane root-point normal), (:cylinder axis-point axis radius),
  (:sphere centre radius), (:torus centre axis major-radius minor-radius),
  (:cone apex axis half-angle),
points and directions as FRAME2::GPNT3D, lengths and angles (radians) as
reals; a negative radius, minor radius or half-angle turns the surface's
normal towards its axis, centre or spine. REVERSED runs the face's normal
against its surface's. RINGS, lists of corners on the surface, bound the face
(straight edges between corners); without rings the face covers its whole
surface. Everything is checked before anything is built."
  (%make-surface-body
   (mapcar (lambda (face)
             (unless (and (consp face) (keywordp (first face)))
               (error "~S is no face description (kind value ... &key reversed rings)" face))
             (let* ((more (rest face))
                    (n (or (position-if #'keywordp more) (length more))))
               (destructuring-bind (&key reversed rings) (nthcdr n more)
                 (list* (first face) reversed rings (subseq more 0 n)))))
           faces)))

(in-package "TORV")

(defun %face-kind-of (x)
  "The kind of the face X is or selects (:PLANE, :CYLINDER, :SPHERE, :TORUS,
:CONE); NIL for anything that is no live face."
  (let ((f (if (sel_item-p x) (sel_item-item x) x)))
    (and (g5::face-p f) (g5::%face-kind f))))

(defun is-torus-face-p (x) "True for a face on a torus." (eq (%face-kind-of x) :torus))
(defun is-sphere-face-p (x) "True for a face on a sphere." (eq (%face-kind-of x) :sphere))
(defun is-cylinder-face-p (x) "True for a face on a cylinder." (eq (%face-kind-of x) :cylinder))
(defun is-cone-face-p (x) "True for a face on a cone." (eq (%face-kind-of x) :cone))
(defun is-plane-face-p (x) "True for a face on a plane." (eq (%face-kind-of x) :plane))

(defun get-selected-smart-faces (face candidates unused
                                 &key check-blend-chamfer plane-alignment axis-alignment orientation
                                   radius major-radius minor-radius distance cone-angle (satisfy-rule :all))
  "The faces of the parts at the ends of CANDIDATES (paths, lists of parcels
from the model root) that are like FACE (a face selection item) under the
rules, each body placed in the world by its path. Only faces of FACE's kind
are looked at. Rules: PLANE-ALIGNMENT (planes: :COPLANAR, the same plane in
either sense; :PARALLEL; :PERPENDICULAR), AXIS-ALIGNMENT (cylinders, cones,
tori: :COAXIAL, the same axis line; :AXIAL, parallel axes; :PERPENDICULAR),
ORIENTATION (:SAME or :OPPOSITE: plane normals agree or oppose, curved faces
are both convex or both concave, or not; no rule beside a perpendicular
alignment), RADIUS (cylinders, spheres), MAJOR-RADIUS and MINOR-RADIUS
(tori), CONE-ANGLE (cones): T asks for equal values. Any other value is no
rule. SATISFY-RULE :ALL asks every rule that applies to the kind to hold,
:ANY one of them; with none applying every face of the kind is like FACE.
Distances and angles are compared within the kernel's resolution.
Answers NIL when no face matches, else T followed by (path faces) for each
candidate with matches, in candidate order, its faces in the body's face
order. UNUSED, CHECK-BLEND-CHAMFER and DISTANCE are accepted and ignored.
Highlights nothing."
  (declare (ignore unused check-blend-chamfer distance))
  (when (%face-kind-of face)
    (let ((found (%smart-faces face candidates plane-alignment axis-alignment orientation
                               radius major-radius minor-radius cone-angle (not (eq satisfy-rule :any)))))
      (let ((entries (loop for path in candidates
                           for faces in found
                           when faces collect (list path faces))))
        (and entries (cons t entries))))))
