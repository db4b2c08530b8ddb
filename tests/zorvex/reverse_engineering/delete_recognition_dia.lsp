;;; The Remove Recognition dialog KAVRIN_DELETE_RECOGNITION run by token
;;; scripts through the host's input (run from the source root), on a box
;;; mesh "/MESH" (two facets a side) with two coloured facet sets, A (the
;;; top) and B (the side at y = 0), made afresh for each case. Each case is
;;; checked against the dialog log, the journal and the body's text.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *mesh* nil)
(defvar *a* nil)
(defvar *b* nil)
(defun facet-item (x y z)
  (torv::part-face-near *mesh* (frame2::make-gpnt3d :x x :y y :z z)))
(defun facet-at (x y z) (torv::sel_item-item (facet-item x y z)))
(defun make-set (x y z color)
  (let ((set (zorvex::make-recognized-facetset (facet-at x y z) :min-angle 0 :max-angle 0)))
    (torv::set-face-color (zorvex::get-facets-of-facetset set) color)
    set))
(defun fresh-mesh ()
  (when *mesh* (torv::delete_3d (list *mesh*)))
  (setf *mesh* (part-item "MESH" (read-body "mesh.stl" (box-facets 10)))
        *a* (make-set 7 2 10 255)
        *b* (make-set 5 0 5 65280)))

(defparameter +a+ "(:face \"/MESH\" :at 7 2 10) (:face \"/MESH\" :at 2 7 10)")
(defparameter +b+ "(:face \"/MESH\" :at 5 0 5)")
(defparameter +loose+ "(:face \"/MESH\" :at 0 5 5)")

;; Recorders around what the dialog calls.
(defvar *dissolved* '())
(defvar *marks* '())
(let ((dissolve (fdefinition 'zorvex::unrecognize-facetset))
      (mark (fdefinition 'pers::set-path-modified)))
  (setf (fdefinition 'zorvex::unrecognize-facetset)
        (lambda (set) (push set *dissolved*) (funcall dissolve set))
        (fdefinition 'pers::set-path-modified)
        (lambda (&rest args) (push (first args) *marks*) (apply mark args))))

(defun run (text)
  "Runs TEXT as typed input on a fresh \"/MESH\". Answers a property list:
:status, :result, :transitions, :messages, :face-props (FACE_PROP lines),
:dissolved (the sets, in order), :marks (the kinds of each marking call),
:ended (whether the run ended), :text (the mesh's body text after), :log
(the dialog log)."
  (fresh-mesh)
  (setf *dissolved* nil *marks* nil)
  (frame2::clear-dialog-log)
  (formvane::clear-journal)
  (let* ((status (formvane::run-input-text text))
         (end (find :end (frame2::dialog-log :run) :key #'third :from-end t)))
    (list :status status :result (fourth end) :ended (and end t)
          :transitions (frame2::dialog-transitions)
          :messages (frame2::dialog-messages)
          :face-props (journal-of "FACE_PROP")
          :dissolved (reverse *dissolved*)
          :marks (reverse *marks*)
          :text (formvane::body-text *mesh*)
          :log (frame2::dialog-log))))

(defun key (suffix) (intern (format nil "KAVRIN_DELETE_RECOGNITION~A" suffix) "PERS"))
(defun has (what r transition)
  (expect what (and (member (key transition) (getf r :transitions)) t) t))
(defun in-set-p (x y z) (and (zorvex::get-facetset-of-face (facet-at x y z)) t))
(defun own-color (x y z) (torv::inq-face-color (facet-at x y z)))

;; ---- registration -----------------------------------------------------------
(dolist (package '("QOI" "ULX"))
  (expect (format nil "in ~A" package) (find-symbol "KAVRIN_DELETE_RECOGNITION" package)
          'zorvex::kavrin_delete_recognition))
(expect "one action" (count 'zorvex::kavrin_delete_recognition pers::*actions*) 1)
(let ((keys 0))
  (maphash (lambda (k v) (declare (ignore v))
             (when (search "KAVRIN_DELETE_RECOGNITION" (princ-to-string k)) (incf keys)))
           frame2::*gui-update-table*)
  (expect "display updates" keys 14))
(expect "parameter lists"
        (list (subseq (get 'zorvex::kavrin_delete_recognition 'lisp::debug) 0 4)
              (get 'pers::kavrin_delete_recognition-install-function 'lisp::debug)
              (get 'pers::kavrin_delete_recognition-update-dependent-variables 'lisp::debug))
        '((&rest pers::arguments zorvex::seed_facets zorvex::next) (nil) (pers::variable-keyword)))
(pers::kavrin_delete_recognition-install-function)
(expect "the panel"
        (pers::panel-text 'zorvex::kavrin_delete_recognition)
        (format nil "== Remove Recognition ==~%  ~28A ~%  ~28A ~%" "Seed Faces" "Next"))

;; ---- OK -----------------------------------------------------------------------
(let ((r (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A complete" +a+))))
  (expect "two facets of A: status and result" (list (getf r :status) (getf r :ended) (getf r :result))
          '(0 t nil))
  (expect "two facets of A: one colour call for all of A" (getf r :face-props) '("2 faces :COLOR :OFF"))
  (expect "two facets of A: dissolved once" (getf r :dissolved) (list *a*))
  (expect "two facets of A: back in the shell, no own colour"
          (list (in-set-p 7 2 10) (in-set-p 2 7 10) (own-color 7 2 10) (own-color 2 7 10)) '(nil nil nil nil))
  (expect "two facets of A: B untouched" (list (in-set-p 5 0 5) (own-color 5 0 5)) '(t 65280))
  (expect "two facets of A: no message" (getf r :messages) nil)
  (expect "two facets of A: one :contents per item" (getf r :marks) '((:contents :contents)))
  (expect "two facets of A: the part modified" (torv::parcel-modified-p *mesh*) t)
  (has "two facets of A: into the selection" r "-TOP-OPT->SEED_FACETS")
  (has "two facets of A: its result taken" r "-SEED_FACETS->EXTRACT")
  (expect "two facets of A: then the end"
          (second (member (key "-SEED_FACETS->EXTRACT") (getf r :transitions))) (key "_EXIT")))

(let ((r (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A ~A complete" +b+ +a+))))
  (expect "B, then A" (getf r :dissolved) (list *b* *a*)))

(let ((r (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A complete" +loose+))))
  (expect "a facet in no set: nothing dissolved, no message" (list (getf r :dissolved) (getf r :messages))
          '(nil nil))
  (expect "a facet in no set: the part marked" (list (getf r :marks) (torv::parcel-modified-p *mesh*))
          '(((:contents)) t)))

;; ---- Next --------------------------------------------------------------------------
(let ((r (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A :next complete" +b+))))
  (expect "next, then OK: dissolved by Next only" (getf r :dissolved) (list *b*))
  (expect "next, then OK: the selection opened again"
          (count (key "-TOP-OPT->SEED_FACETS") (getf r :transitions)) 2)
  (expect "next, then OK: ended, the part marked, NIL" (list (getf r :ended) (getf r :marks) (getf r :result))
          '(t ((:contents)) nil)))

(let ((r (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A :next cancel" +b+))))
  (expect "next, then cancel: B stays dissolved" (list (getf r :dissolved) (in-set-p 5 0 5)) (list (list *b*) nil)))

(let ((r (run "KAVRIN_DELETE_RECOGNITION :next cancel")))
  (expect "next without faces: the message" (getf r :messages) '("Input is not complete!"))
  (has "next without faces: the selection opened" r "-TOP-OPT->SEED_FACETS"))

(let ((r (run "KAVRIN_DELETE_RECOGNITION complete cancel")))
  (expect "OK without faces: the missing faces named once"
          (count-if (lambda (m) (search "Seed Faces" m)) (getf r :messages)) 1)
  (has "OK without faces: the dialog stays" r "-END->TOP-PROMPT")
  (expect "OK without faces: nothing dissolved" (getf r :dissolved) nil))

;; ---- refusals, action calls, preselection -------------------------------------------
;; The part is made afresh by RUN, so the read-only mark is set through a
;; recorder of its own.
(let* ((fresh (fdefinition 'fresh-mesh)))
  (setf (fdefinition 'fresh-mesh)
        (lambda () (funcall fresh) (torv::set-contents-read-only *mesh* t)))
  (let ((r (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A complete cancel" +b+))))
    (setf (fdefinition 'fresh-mesh) fresh)
    (expect "read-only: refused with the check's own message"
            (first (getf r :messages))
            (nth-value 1 (pers::check-modifiable (facet-item 5 0 5) :contents t)))
    (let ((after (second (member :message (getf r :log) :key #'first))))
      (expect "read-only: the selection asks again" (list (first after) (third after))
              '(:prompt "Select faces from the STL part to start from.")))
    (expect "read-only: nothing dissolved" (getf r :dissolved) nil)))

(let ((r (let ((frame2::*action-call-allowed* nil)
               (frame2::*enable-terminate-action-test* t))
           (run (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A complete" +a+)))))
  (expect "calls refused: no colour call" (getf r :face-props) nil)
  (expect "calls refused: recorded" (frame2::read-error-object :error-key) :hx-call-action-illegal-call)
  (expect "calls refused: journaled" (length (journal-of "ERROR")) 1)
  (expect "calls refused: its text shown" (getf r :messages) (list (frame2::read-error-object :error-mesg)))
  (expect "calls refused: A dissolved all the same, its facets keep their colour"
          (list (getf r :dissolved) (in-set-p 7 2 10) (own-color 7 2 10)) (list (list *a*) nil 255)))

(defvar *preselected* nil)
(let ((r (let ((fresh (fdefinition 'fresh-mesh)))
           (setf (fdefinition 'fresh-mesh)
                 (lambda ()
                   (funcall fresh)
                   (setf *preselected* (zorvex::get-facets-of-facetset *a*))
                   (ulx::hx-set-selected-objects
                    (mapcar (lambda (f) (torv::%face-item *mesh* f)) *preselected*))))
           (unwind-protect (run "KAVRIN_DELETE_RECOGNITION complete")
             (setf (fdefinition 'fresh-mesh) fresh)
             (ulx::hx-set-selected-objects nil)))))
  (expect "preselected facets of A: the first value"
          (mapcar #'torv::sel_item-item
                  (fifth (find-if (lambda (e) (and (eq (first e) :panel) (eq (third e) :seed_facets)
                                                   (eq (fourth e) :value)))
                                  (getf r :log))))
          *preselected*)
  (expect "preselected facets of A: dissolved" (getf r :dissolved) (list *a*)))

(princ "delete-recognition-dia: ok")
