;;; The kernel state manager over facet sets and face colours, in the host
;;; with the module (run from the source root): returning to a state gives the
;;; body's text view back exactly, with the same face objects in the same
;;; order; sets made since are refused, a set destroyed since is the same set
;;; again, and states taken after the one returned to are gone.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *mesh* (part-item "mesh_box" (read-body "mesh_box.stl" (box-facets 10))))
(defun facets () (g5::body-faces (torv::get_part_body (torv::sel_item-item *mesh*))))
(defvar *m* g5::*g5-state-manager*)
(defvar *seed* (first (facets)))
(defvar *corner* (car (last (facets))))
(defun set-of (face) (zorvex::get-facetset-of-face face))
(defun refused-p (set)
  (let ((text (error-text-of (lambda () (zorvex::get-facets-of-facetset set)))))
    (and text (search "no longer exists" text) t)))

;; A coloured set from before any state.
(defvar *old* (zorvex::make-recognized-facetset *corner* :min-angle 0 :max-angle 0))
(torv::set-face-color (zorvex::get-facets-of-facetset *old*) #x00FF00)
(defvar *text0* (formvane::body-text *mesh*))
(defvar *faces0* (facets))

;; One run as the recognition dialog makes it: the state before, then a set
;; grown and coloured, then a forced growth over the whole box, which empties
;; both sets and destroys them.
(defvar *s0* (qrm::current-state *m*))
(qrm::note-state *m*)
(defvar *a* (zorvex::make-recognized-facetset *seed* :min-angle 0 :max-angle 0))
(torv::set-face-color (zorvex::get-facets-of-facetset *a*) 16776960)
(defvar *b* (zorvex::make-recognized-facetset *corner* :min-angle (- (/ pi 2)) :max-angle (/ pi 2)
                                                       :force-recognition t))
(expect "one set of every facet" (length (zorvex::get-facets-of-facetset *b*)) 12)
(expect "the old set, emptied and destroyed, is refused" (refused-p *old*) t)
(defvar *text1* (formvane::body-text *mesh*))

;; A second run dissolves the set and takes colours away.
(defvar *s1* (qrm::current-state *m*))
(qrm::note-state *m*)
(zorvex::unrecognize-facetset *b*)
(torv-ui::face_prop (facets) :color :off)
(expect "the second run changed the body" (equal (formvane::body-text *mesh*) *text1*) nil)

(qrm::recover-state *s1* *m*)
(expect "back before the second run" (formvane::body-text *mesh*) *text1*)
(expect "the set of every facet again" (list (eq (set-of *seed*) *b*) (eq (set-of *corner*) *b*)) '(t t))

(qrm::recover-state *s0* *m*)
(expect "back before the first run" (formvane::body-text *mesh*) *text0*)
(expect "the same face objects in the same order"
        (and (= (length (facets)) (length *faces0*)) (every #'eq (facets) *faces0*)) t)
(expect "the old set is the same set again, with its colour"
        (list (eq (set-of *corner*) *old*) (torv::inq-face-color *corner*)) (list t #x00FF00))
(expect "sets made since are refused" (mapcar #'refused-p (list *a* *b*)) '(t t))
(expect "a state taken after the one returned to is gone" (fails-p (lambda () (qrm::recover-state *s1* *m*))) t)
(qrm::recover-state *s0* *m*)
(expect "returning again changes nothing" (formvane::body-text *mesh*) *text0*)
(princ "facetset-states: ok")
