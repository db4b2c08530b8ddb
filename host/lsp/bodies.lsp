;;; bodies.lsp: the faces of part bodies as dialogs and tests use them: a
;;; face's own colour (TORV::SET-FACE-COLOR, TORV::INQ-FACE-COLOR and the
;;; face-property action TORV-UI::FACE_PROP), a face's body
;;; (G5::GET-ENTITIES), a part's resolution and the text of a body
;;; (FORMVANE::BODY-TEXT).
;;; Callers: the module's recognition dialogs, tests, a person at the terminal.
;;; The colours live on the kernel's faces (natives of
;;; host/lisp/bindings/body_lisp.cpp) and model checkpoints undo them. Not
;;; here: drawing; a colour is 8 bits a channel, so reals are rounded.
(in-package "TORV")

(defun %packed-rgb (value)
  "VALUE, a colour in any form SET-PART-COLOR takes, as 0xRRGGBB: an integer
keeps its low 24 bits, reals in [0, 1] are rounded to 8 bits a channel."
  (if (integerp value)
      (ldb (byte 24 0) value)
      (destructuring-bind (r g b) (%rgb value)
        (+ (ash (round (* r 255)) 16) (ash (round (* g 255)) 8) (round (* b 255))))))

(defun %face (x)
  "The face of X, a face handle or a face selection item."
  (let ((f (convert-entity x)))
    (unless (g5::face-p f) (error 'type-error :datum x :expected-type 'g5::face))
    f))

(defun set-face-color (faces color)
  "Gives each of FACES (face handles or face selection items) COLOR as its
own colour, in any form SET-PART-COLOR takes; NIL leaves the faces as they
are. Journaled; model checkpoints undo it."
  (let ((rgb (and color (%packed-rgb color)))
        (faces (mapcar #'%face (%as-list faces))))
    (when rgb (%set-face-colors faces rgb))
    (formvane::journal-line "SET-FACE-COLOR" (format nil "~S ~D face~:P" rgb (length faces)))
    t))

(defun inq-face-color (face)
  "The own colour of FACE (a face handle or face selection item) as
0xRRGGBB, NIL when it shows its part's colour. Journaled."
  (let ((rgb (%face-color (%face face))))
    (formvane::journal-line "INQ-FACE-COLOR" (format nil "~S" rgb))
    rgb))

(in-package "TORV-UI")

(defun face_prop (items &rest properties)
  "The face-property action: sets the properties (pairs of key and value) on
the faces of ITEMS (face selection items or faces). :COLOR takes a colour in
any form TORV::SET-PART-COLOR takes, or :OFF, which takes the faces' own
colour away so they show their part's colour again. Everything is checked
before any face changes. Journaled; answers T."
  (when (oddp (length properties)) (error "Odd face property list ~S" properties))
  (let ((faces (mapcar #'torv::%face (torv::%as-list items)))
        (changes (loop for (key value) on properties by #'cddr
                       collect (case key
                                 (:color (if (eq value :off) nil (torv::%packed-rgb value)))
                                 (t (error "~S is no face property (:COLOR)" key))))))
    (dolist (rgb changes) (torv::%set-face-colors faces rgb))
    (formvane::journal-line "FACE_PROP" (format nil "~D face~:P~{ ~S~}" (length faces) properties))
    t))

(in-package "G5")

(defun get-entities (object kind)
  "The entities of KIND that OBJECT (a face selection item or face) lies in:
:BODY gives a list holding the face's body, NIL for a face in no body."
  (ecase kind
    (:body (let ((body (%face-body (torv::%face object))))
             (and body (list body))))))

(in-package "ULX")

(defun hx-inq-part-geo-resolution (part)
  "The resolution of the body of PART (a selection item or a part), the
absolute resolution the body was made with; NIL without body."
  (let ((body (torv::get_part_body part)))
    (and body (g5::%body-resabs body))))

(in-package "FORMVANE")

(defun body-text (object)
  "The body of OBJECT (a part's selection item, a part or a body) as text:
its shells and subshells (facet sets) in scan order with their face counts,
then the runs of faces (by position in the face scan) with a colour of their
own. NIL without body."
  (let ((body (if (g5::body-p object) object (torv::get_part_body object))))
    (and body (%body-text body))))
