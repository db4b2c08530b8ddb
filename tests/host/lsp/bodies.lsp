;;; A face's own colour, the face-property action, a body's text, a face's
;;; body, a part's resolution and a module's current message, in the host
;;; with the module: a box mesh of twelve facets in a plain part.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *mesh* (part-item "mesh_box" (read-body "mesh_box.stl" (box-facets 10))))
(defvar *body* (torv::get_part_body (torv::sel_item-item *mesh*)))
(defvar *facets* (g5::body-faces *body*))
(defun item (face) (torv::make-sel_item :path (torv::sel_item-path *mesh*) :type :face :item face))
(defun colours () (mapcar #'torv::%face-color *facets*))

(expect "a new body: one shell, no colours" (formvane::body-text *mesh*) (format nil "shell 1: 12 faces~%"))

;; Every colour form of SET-PART-COLOR, on face handles and face items alike.
(dolist (c `((16776960 16776960) (#xFF123456 #x123456) ((1 0 0) #xFF0000) ((0.5 0.5 0.5) #x808080)
             (#(0 1 0) #x00FF00) (,(frame2::make-gpnt3d :x 0 :y 0 :z 1) #x0000FF)))
  (torv::set-face-color (list (first *facets*) (item (second *facets*))) (first c))
  (expect (format nil "colour ~S" (first c)) (subseq (colours) 0 3) (list (second c) (second c) nil)))
(let ((before (colours)))
  (torv::set-face-color *facets* nil)
  (expect "NIL leaves the faces" (colours) before)
  (expect "a bad colour is refused" (fails-p (lambda () (torv::set-face-color *facets* '(2 0 0)))) t)
  (expect "a part is no face" (fails-p (lambda () (torv::set-face-color (list (third *facets*) *mesh*) 255))) t)
  (expect "refused calls change nothing" (colours) before))
(expect "the reader" (torv::inq-face-color (item (first *facets*))) #x0000FF)
(expect "calls journaled, refused ones not"
        (list (last (journal-of "SET-FACE-COLOR") 2) (journal-of "INQ-FACE-COLOR"))
        '(("255 2 faces" "NIL 12 faces") ("255")))

;; The face-property action: called as an action, :OFF takes the colour away.
(expect "FACE_PROP through the action call"
        (frame2::hx-call-action (torv-ui::face_prop (mapcar #'item (subseq *facets* 0 2)) :color :off))
        t)
(torv-ui::face_prop (item (third *facets*)) :color '(0 0 1))
(expect "off, then a colour" (subseq (colours) 0 3) '(nil nil #x0000FF))
(expect "an unknown property is refused before anything changes"
        (fails-p (lambda () (torv-ui::face_prop (list (item (first *facets*))) :color 1 :shine 3)))
        t)
(expect "the first face still shows its part's colour" (first (colours)) nil)
(expect "journaled" (journal-of "FACE_PROP") '("2 faces :COLOR :OFF" "1 face :COLOR (0 0 1)"))

;; The text follows facet sets in scan order and own colours by position.
(let ((set (zorvex::make-recognized-facetset (first *facets*) :min-angle 0 :max-angle 0)))
  (torv::set-face-color (zorvex::get-facets-of-facetset set) 16776960)
  (expect "sets and colour runs"
          (formvane::body-text *mesh*)
          (format nil "shell 1: 10 faces~%  subshell 1: 2 faces~%face 2: colour 255~%faces 10-11: colour 16776960~%"))
  (expect "the same from the part and the body"
          (list (formvane::body-text (torv::sel_item-item *mesh*)) (formvane::body-text *body*))
          (list (formvane::body-text *mesh*) (formvane::body-text *mesh*))))
(expect "no body, no text" (formvane::body-text (torv::create_npart3)) nil)

;; A face's body, a part's resolution.
(expect "the body of a face item and of a face"
        (list (g5::get-entities (item (first *facets*)) :body) (g5::get-entities (first *facets*) :body))
        (list (list *body*) (list *body*)))
(expect "the body's handle is the part's" (eq (first (g5::get-entities (first *facets*) :body)) *body*) t)
(expect "other kinds are refused" (fails-p (lambda () (g5::get-entities (first *facets*) :shell))) t)
(let ((cad (zvx.x:read-manufacturing-data (write-stl "cad.stl" (box-facets 10)) :type :stl
                                          :surface-reconstruction '(:planes) :resolution 0.25d0)))
  (expect "the resolution the body was made with"
          (ulx::hx-inq-part-geo-resolution (part-item "cad" (getf (second cad) :body)))
          0.25d0))
(expect "no body, no resolution" (ulx::hx-inq-part-geo-resolution (torv::create_npart3)) nil)

;; The module's current message is the one the host reports.
(expect "no message yet" (ulx::hx-inq-module-message "ZORVEX") nil)
(zvx.x:read-manufacturing-data "examples/no_such_file.stl" :type :stl)
(let ((m (ulx::hx-inq-module-message "ZORVEX")))
  (expect "as the host's report" m (ulx::hx-inq-error-obj :message))
  (expect "its identification" (car m) :msg-cannot-open-file))
(expect "an unknown module is refused" (fails-p (lambda () (ulx::hx-inq-module-message "NONE"))) t)
(princ "bodies: ok")
