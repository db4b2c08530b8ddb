;;; What the host's viewports show and the object queries the box focus uses:
;;; boxes of parts, assemblies and containers in their own frames, points
;;; placed by transformations, the draw list set whole with a box, window,
;;; fit and clear as the viewport's text shows them, feedback elements and
;;; the highlight of single entities, all of it view state that checkpoints
;;; leave alone. Box parts are ten-unit cube meshes read from STL.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *cube* (read-body "cube.stl" (box-facets 10)))
(defvar *quarter* (g5::make-matrix-3d :a11 0d0 :a12 -1d0 :a21 1d0 :a22 0d0))  ; a quarter turn about z
(defun shift (x y z) (g5::make-matrix-3d :t0 (float x 1d0) :t1 (float y 1d0) :t2 (float z 1d0)))
(defun then (a b) (g5::mult-transformation-3d a b))
(defun sel (name) (ulx::hx-pathname-to-obj name))
(defun new (kind name owner tm &optional body)
  (let ((p (ecase kind
             (:part (torv::create_npart3))
             (:assembly (torv::create_nasmb3))
             (:container (torv::create_cont)))))
    (when body (torv::add_body_to_part p body))
    (torv::assign_name p name)
    (torv::insert_child owner -1 p)
    (torv::set_tm p tm)
    p))
(defun coords (box)
  (mapcar (lambda (p) (list (frame2::gpnt3d-x p) (frame2::gpnt3d-y p) (frame2::gpnt3d-z p))) box))

;; /p placed far away; /asm (placed itself) holds p1 shifted along x and p2
;; turned a quarter about z; /c holds an instance of asm shifted along y, a
;; part shifted down, and an empty assembly; /m holds a container (as a
;; study hangs under a mesh part) with one part in it.
(defvar *p* (new :part "p" *root* (shift 100 0 0) *cube*))
(defvar *asm* (new :assembly "asm" *root* (shift 0 0 50)))
(new :part "p1" *asm* (shift 20 0 0) *cube*)
(new :part "p2" *asm* *quarter* *cube*)
(defvar *c* (new :container "c" *root* (shift 7 7 7)))
(let ((i (torv::create_instance *asm*)))
  (torv::assign_name i "asm2")
  (torv::insert_child *c* -1 i)
  (torv::set_tm i (shift 0 100 0)))
(new :part "low" *c* (then *quarter* (shift 0 0 -5)) *cube*)
(new :assembly "empty" *c* (shift 1000 1000 1000))
(defvar *m* (new :part "m" *root* (shift 0 0 0) *cube*))
(defvar *study* (new :container "study" *m* (shift 0 0 0)))
(new :part "far" *study* (shift -30 0 0) *cube*)

(dolist (c '(("a part: its body, placed in its owner" "/p" ((100 0 0) (110 10 10)))
             ("an assembly: its children placed, and it" "/asm" ((-10 0 50) (30 10 60)))
             ("a container: an assembly instance placed, a turned part, an empty assembly left out"
              "/c" ((-3 7 2) (37 117 17)))
             ("a part with a container below it: the body alone" "/m" ((0 0 0) (10 10 10)))
             ("the container below a part" "/m/study" ((-30 0 0) (-20 10 10)))
             ("an empty assembly" "/c/empty" nil)))
  (destructuring-bind (what path want) c
    (expect what (coords (torv::inq_box (torv::sel_item-item (sel path))))
            (mapcar (lambda (p) (mapcar (lambda (x) (float x 1d0)) p)) want))))
(expect "a part without body" (torv::inq_box (new :part "bare" *root* (shift 1 1 1))) nil)
(expect "a selection item is taken for its object" (coords (torv::inq_box (sel "/asm"))) '((-10d0 0d0 50d0) (30d0 10d0 60d0)))

;; A point placed by a product goes where the two placements in turn take it.
(let ((p (frame2::make-gpnt3d :x 1 :y 2 :z 3)))
  (dolist (c (list (list "shift" (shift 10 0 0) '(11d0 2d0 3d0))
                   (list "quarter turn" *quarter* '(-2d0 1d0 3d0))
                   (list "turn first, then shift" (then *quarter* (shift 10 0 0)) '(8d0 1d0 3d0))
                   (list "shift first, then turn" (then (shift 10 0 0) *quarter*) '(-2d0 11d0 3d0))))
    (expect (first c) (first (coords (list (g5::pos-transformation-3d p (second c))))) (third c)))
  (expect "the point itself is left as it was" (coords (list p)) '((1 2 3))))

;;; The viewport's text after each step: the draw list set whole records
;;; its box, a window replaces the fit and the other way round, clearing
;;; empties the list and forgets the box but keeps the view; drawn
;;; assemblies list their parts with their transparency and show settings.
(defvar *vp* (ulx::hx-inq-current-vp))
(defun box (a b) (list (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) a))
                       (apply #'frame2::make-gpnt3d (mapcan #'list '(:x :y :z) b))))
(defun wc (x y z) (frame2::make-gpntwc :x x :y y :z z :vp *vp*))
(torv::set-part-transparency (torv::sel_item-item (sel "/asm/p1")) 0.5)
(torv::prim-add-show-part-setting (torv::sel_item-item (sel "/asm/p1")) :3dgeo_edged nil)
(torv::prim-add-show-part-setting (torv::sel_item-item (sel "/asm/p1")) :3dgeo_part_transparency t)
(dolist (c `(("the list set with a box"
              ,(lambda () (torv-ui::set_vp_drawlist *vp* (list (sel "/asm") (torv::sel_item-path (sel "/p")) (sel "/asm"))
                                                    (box '(0 0 0) '(1 2 3.5))))
              "Viewport 1~%  window: not set~%  draw list: 2, box (0.0 0.0 0.0) (1.0 2.0 3.5)~%    /asm~%      /asm/p1: transparency 0.5, edged no, see-through yes~%      /asm/p2: transparency none, edged yes, see-through no~%    /p: transparency none, edged yes, see-through no~%  highlighted: 0~%")
             ("windowed through the action call"
              ,(lambda () (frame2::hx-call-action (frame2-ui::window_vp *vp* (wc 4 -1 0) (wc -2 3 9))))
              "Viewport 1~%  window: (-2.0 -1.0 0.0) (4.0 3.0 9.0)~%  draw list: 2, box (0.0 0.0 0.0) (1.0 2.0 3.5)~%    /asm~%      /asm/p1: transparency 0.5, edged no, see-through yes~%      /asm/p2: transparency none, edged yes, see-through no~%    /p: transparency none, edged yes, see-through no~%  highlighted: 0~%")
             ("one object taken out, fitted"
              ,(lambda () (torv::remove-from-vp-drawlist *vp* (torv::sel_item-path (sel "/asm")))
                 (frame2::hx-call-action (frame2-ui::fit_vp *vp*)))
              "Viewport 1~%  window: fitted~%  draw list: 1, box (0.0 0.0 0.0) (1.0 2.0 3.5)~%    /p: transparency none, edged yes, see-through no~%  highlighted: 0~%")
             ("cleared, one object added again"
              ,(lambda () (torv-ui::clear_vp *vp*) (torv::add-to-vp-drawlist *vp* (torv::sel_item-path (sel "/m"))))
              "Viewport 1~%  window: fitted~%  draw list: 1~%    /m: transparency none, edged yes, see-through no~%  highlighted: 0~%")
             ("the list set empty without box, windowed again"
              ,(lambda () (torv-ui::set_vp_drawlist *vp* '() nil)
                 (frame2-ui::window_vp *vp* (wc 0 0 0) (wc 1 1 1)))
              "Viewport 1~%  window: (0.0 0.0 0.0) (1.0 1.0 1.0)~%  draw list: 0~%  highlighted: 0~%")))
  (destructuring-bind (what step want) c
    (funcall step)
    (expect what (formvane::viewport-text) (format nil want))))
(expect "each step journaled"
        (remove-if-not (lambda (l) (eql 0 (search "VP-" l))) (formvane::journal))
        '("VP-DRAWLIST-SET: 2, box (0.0 0.0 0.0) (1.0 2.0 3.5) /asm /p" "VP-WINDOW: (-2.0 -1.0 0.0) (4.0 3.0 9.0)"
          "VP-DRAWLIST-REMOVE: /asm" "VP-FIT: viewport 1" "VP-CLEAR: viewport 1" "VP-DRAWLIST: /m"
          "VP-DRAWLIST-SET: 0, no box" "VP-WINDOW: (0.0 0.0 0.0) (1.0 1.0 1.0)"))
(expect "the draw list is the variable callers read" torv::*vp-drawlist* nil)
(expect "printed for a person at the terminal"
        (with-output-to-string (*standard-output*) (formvane::print-viewport)) (formvane::viewport-text))
(frame2-ui::redraw_vp *vp*)
(expect "a redraw is journaled" (car (last (journal-of "VP-REDRAW"))) "viewport 1")

;; Refused calls change nothing: a bad box, an object not in the model, a
;; window corner of another viewport; through the action call the error is
;; shown and the call answers NIL.
(torv-ui::set_vp_drawlist *vp* (list (sel "/p")) nil)
(dolist (c (list (list "a box of one corner" (lambda () (torv-ui::set_vp_drawlist *vp* (list (sel "/m")) (list (frame2::make-gpnt3d)))))
                 (list "a deleted object" (lambda () (let ((path (torv::sel_item-path (sel "/c/low"))))
                                                      (torv::delete_3d (sel "/c/low"))
                                                      (torv-ui::set_vp_drawlist *vp* (list (sel "/m") path) nil))))
                 (list "a corner of viewport 2" (lambda () (frame2-ui::window_vp *vp* (wc 0 0 0)
                                                                                  (frame2::make-gpntwc :vp (frame2::%make-viewport 2)))))
                 (list "a corner that is no point" (lambda () (frame2-ui::window_vp *vp* (wc 0 0 0) (frame2::make-gpnt3d))))
                 (list "no viewport" (lambda () (torv-ui::clear_vp 1)))))
  (let ((*error-output* (make-broadcast-stream)))
    (expect (first c) (frame2::hx-call-action (funcall (second c))) nil))
  (expect (format nil "~A: nothing changed" (first c))
          (list torv::*vp-drawlist* (formvane::view-window (formvane::current-view)))
          '(("/p") ((0d0 0d0 0d0) (1d0 1d0 1d0)))))

;; A view taken and given back: list in its order, box, window or fit, each
;; viewport its own; a value that is no view is refused and changes nothing.
(defvar *outer-view* (torv-ui::inq_vp_view *vp*))
(torv-ui::set_vp_drawlist *vp* (list (sel "/m") (sel "/p") (sel "/asm")) (box '(0 0 0) '(5 5 5)))
(frame2-ui::window_vp *vp* (wc 0 0 0) (wc 2 3 4))
(let ((taken (torv-ui::inq_vp_view *vp*))
      (text (formvane::viewport-text)))
  (dolist (change (list (lambda () (torv-ui::clear_vp *vp*) (frame2-ui::fit_vp *vp*))
                        (lambda () (torv::remove-from-vp-drawlist *vp* (torv::sel_item-path (sel "/m")))
                          (torv::add-to-vp-drawlist *vp* (torv::sel_item-path (sel "/m"))))
                        (lambda () (frame2-ui::window_vp *vp* (wc 9 9 9) (wc 8 8 8)))))
    (funcall change)
    (torv-ui::set_vp_view taken)
    (expect "a view given back: the viewport's text as it was" (formvane::viewport-text) text))
  (expect "giving back is journaled" (car (last (journal-of "VP-VIEW-SET"))) "3, window (0.0 0.0 0.0) (2.0 3.0 4.0)")
  (let ((fitted (progn (frame2-ui::fit_vp (frame2::%make-viewport 5)) (torv-ui::inq_vp_view (frame2::%make-viewport 5)))))
    (frame2-ui::window_vp (frame2::%make-viewport 5) (frame2::make-gpntwc :x 0 :y 0 :z 0) (frame2::make-gpntwc :x 1 :y 1 :z 1))
    (torv-ui::set_vp_view fitted)
    (expect "another viewport's fit given back to it alone"
            (list (formvane::view-fitted (formvane::view-of (frame2::%make-viewport 5)))
                  (formvane::view-window (formvane::view-of (frame2::%make-viewport 5)))
                  (formvane::viewport-text))
            (list t nil text)))
  (dolist (bad (list nil 7 '(:viewport 1 :drawlist (3)) '(:viewport 1 :drawlist ("/p") :window ((0 0 0)))
                     '(:viewport "1" :drawlist ()) '(:viewport 1 :box)))
    (let ((*error-output* (make-broadcast-stream)))
      (expect (format nil "~S is no view" bad) (frame2::hx-call-action (torv-ui::set_vp_view bad)) nil))
    (expect (format nil "~S: nothing changed" bad) (formvane::viewport-text) text)))
(torv-ui::set_vp_view *outer-view*)

;; A viewport object other than the current one keeps a state of its own.
(defvar *vp7* (frame2::%make-viewport 7))
(torv::add-to-vp-drawlist *vp7* (torv::sel_item-path (sel "/m")))
(frame2-ui::fit_vp *vp7*)
(expect "another viewport's list and journal lines"
        (list (formvane::view-drawlist (formvane::view-of *vp7*)) torv::*vp-drawlist*
              (car (last (journal-of "VP-DRAWLIST"))) (car (last (journal-of "VP-FIT"))))
        '(("/m") ("/p") "/m (viewport 7)" "viewport 7"))
(torv::remove-from-all-vp-drawlists (torv::sel_item-path (sel "/m")))
(expect "removed from all viewports" (formvane::view-drawlist (formvane::view-of *vp7*)) nil)

;; Many objects shown and most taken out again, in a scattered order: the
;; list keeps the order they were shown in.
(let* ((names (loop for k below 2000 collect (format nil "/n~D" k)))
       (view (formvane::view-of (frame2::%make-viewport 9))))
  (dolist (n names) (formvane::view-add-name view n))
  (loop for k below 2000 unless (zerop (mod (* k 7) 5)) do (formvane::view-remove-name view (nth k names)))
  (formvane::view-add-name view "/n1")
  (expect "kept in order" (formvane::view-drawlist view)
          (append (loop for k below 2000 when (zerop (mod (* k 7) 5)) collect (nth k names)) '("/n1"))))

;;; Feedback elements: lines by number, shown in a viewport, deleted once;
;;; a checkpoint return leaves them alone.
(defvar *cp* (ulx::hx-set-model-checkpoint))
(defvar *elem* (ulx::hx-create-feedback-elem :name "ZVX_BOX_FEEDBACK"))
(let ((green (frame2::make-gpnt3d :x 0.0 :y 1.0 :z 0.0)))
  (ulx::hx-create-feedback-elem-line (frame2::make-gpnt3d :x 1) (frame2::make-gpnt3d :x 2) *elem* 2 :color green)
  (ulx::hx-create-feedback-elem-line (frame2::make-gpnt3d) (frame2::make-gpnt3d :y 1) *elem* 1 :color green)
  (ulx::hx-create-feedback-elem-line (frame2::make-gpnt3d) (frame2::make-gpnt3d :z 1) *elem* 1 :color green))
(expect "shown" (ulx::hx-show-feedback-elem *elem* :vp *vp*) t)
(ulx::hx-return-to-model-checkpoint *cp*)
(expect "the element with its lines in the viewport's text, after a checkpoint return"
        (formvane::viewport-text)
        (format nil "Viewport 1~%  window: (0.0 0.0 0.0) (1.0 1.0 1.0)~%  draw list: 1~%    /p: transparency none, edged yes, see-through no~%  feedback ZVX_BOX_FEEDBACK: 2 lines~%    1 (0.0 0.0 0.0) (0.0 0.0 1.0) colour (0.0 1.0 0.0)~%    2 (1.0 0.0 0.0) (2.0 0.0 0.0) colour (0.0 1.0 0.0)~%  highlighted: 0~%"))
(expect "deleted twice" (list (ulx::hx-delete-feedback-elem *elem*) (ulx::hx-delete-feedback-elem *elem*)) '(t nil))
(expect "gone from the live elements and the journal once"
        (list (formvane::feedback-elements) (journal-of "FEEDBACK-DELETE"))
        '(nil ("ZVX_BOX_FEEDBACK")))
(expect "a deleted element takes no lines"
        (fails-p (lambda () (ulx::hx-create-feedback-elem-line (frame2::make-gpnt3d) (frame2::make-gpnt3d) *elem* 3))) t)
(expect "journal of the lines and the show"
        (append (journal-of "FEEDBACK-CREATE") (journal-of "FEEDBACK-LINE") (journal-of "FEEDBACK-SHOW"))
        '("ZVX_BOX_FEEDBACK"
          "ZVX_BOX_FEEDBACK 2 (1.0 0.0 0.0) (2.0 0.0 0.0) colour (0.0 1.0 0.0)"
          "ZVX_BOX_FEEDBACK 1 (0.0 0.0 0.0) (0.0 1.0 0.0) colour (0.0 1.0 0.0)"
          "ZVX_BOX_FEEDBACK 1 (0.0 0.0 0.0) (0.0 0.0 1.0) colour (0.0 1.0 0.0)"
          "ZVX_BOX_FEEDBACK, 2 lines"))

;;; Highlight of single entities: a face through its part's path in the
;;; settings' colour, highlighted again in another colour, unhighlighted
;;; once; a checkpoint return leaves the highlight alone.
(let* ((face (second (g5::body-faces *cube*)))
       (path (torv::sel_item-path (sel "/p")))
       (orange (torv-ui::get-quillan-settings-feedback-color :selected-face)))
  (expect "the selected-face colour" (coords (list orange)) '((1d0 0.5d0 0d0)))
  (expect "highlighted" (torv::persistent-hilite-entity path face :color orange) t)
  (torv::persistent-hilite-entity (torv::sel_item-path (sel "/m")) *m*)
  (let ((cp (ulx::hx-set-model-checkpoint)))
    (torv::persistent-hilite-entity path face :color (frame2::make-gpnt3d :x 0 :y 0 :z 1))
    (ulx::hx-return-to-model-checkpoint cp))
  (expect "listed in the viewport's text, in the last colour, after a checkpoint return"
          (subseq (formvane::viewport-text) (search "  highlighted" (formvane::viewport-text)))
          (format nil "  highlighted: 2~%    (:face \"/p\" 1) colour (0.0 0.0 1.0)~%    /m~%"))
  (expect "the same entity as a dialog's highlight of the face item"
          (eq (torv::sel_item-item (first (torv::highlighted-items))) face) t)
  (expect "unhighlighted once" (list (torv::persistent-unhilite-entity path face)
                                     (torv::persistent-unhilite-entity path face))
          '(t nil))
  (expect "never highlighted" (torv::persistent-unhilite-entity (torv::sel_item-path (sel "/asm")) *asm*) nil)
  (expect "journal" (journal-of "HILITE")
          '("1 (:face \"/p\" 1) colour (1.0 0.5 0.0)" "1 /m" "1 (:face \"/p\" 1) colour (0.0 0.0 1.0)"))
  (expect "a colour key the settings do not know"
          (fails-p (lambda () (torv-ui::get-quillan-settings-feedback-color :glow))) t))
(torv::clear-hilites)

;;; The view set: each part once, in tree order, however often an assembly
;;; holding it is added; an instance's parts by their own paths (/c/low
;;; was deleted above).
(let ((before (length (journal-of "VIEW-SET"))))
  (dolist (path '("/asm" "/p" "/c" "/asm" "/p"))
    (torv::add-parts-automatically-to-all-view-sets nil (sel path) t))
  (expect "journaled once each, in tree order"
          (nthcdr before (journal-of "VIEW-SET"))
          '("/asm/p1" "/asm/p2" "/p" "/c/asm2/p1" "/c/asm2/p2"))
  (expect "nothing added when the flag is off"
          (list (torv::add-parts-automatically-to-all-view-sets nil (sel "/m") nil)
                (length (journal-of "VIEW-SET")))
          (list nil (+ before 5))))

(princ "views: ok")
