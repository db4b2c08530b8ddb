;;; The host model's tree as studies use it, through Lisp: containers under
;;; parts (shown, undone by checkpoints, left out of the part walks of an
;;; assembly), inserting under a whole path, free names from a prefix,
;;; modified marks, world placements and their products, feature references
;;; kept below a path, and popup entries chosen as a person chooses them.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun new (kind name)
  (let ((p (ecase kind
             (:part (torv::create_npart3))
             (:assembly (torv::create_nasmb3))
             (:container (torv::create_cont)))))
    (torv::assign_name p name)
    p))

(defun sel (name) (ulx::hx-pathname-to-obj name))

;; /asm (placed at x 10) holding part "p" (placed at y 5); the part holds a container.
(defvar *asm* (new :assembly "asm"))
(torv::insert_in_graph *asm* (list *root*))
(torv::set_tm *asm* (g5::make-matrix-3d :t0 10d0))
(defvar *part* (new :part "p"))
(torv::insert_in_graph *part* (list *root* *asm*) :position -1)
(torv::set_tm *part* (g5::make-matrix-3d :t1 5d0))
(expect "inserted under the path's last parcel" (ulx::hx-inq-obj-pathname (sel "/asm/p")) "/asm/p")
(expect "an empty path is refused" (fails-p (lambda () (torv::insert_in_graph (new :part "q") '()))) t)

(defvar *tree-before* (formvane::model-tree-text))
(defvar *cp* (ulx::hx-set-model-checkpoint))
(defvar *cont* (new :container "studies"))
(torv::insert_in_graph *cont* (torv::sel_item-path (sel "/asm/p")))
(torv::insert_in_graph (new :part "inner") (torv::sel_item-path (sel "/asm/p/studies")))
(expect "a container and what lies below it show under the part"
        (formvane::model-tree-text)
        (format nil "/~%  asm [assembly]~%    p [part]~%      studies [container]~%        inner [part]~%"))
(dolist (c (list (list "a part" :part) (list "an assembly" :assembly)))
  (expect (format nil "~A under a part is refused" (first c))
          (let ((text (error-text-of (lambda () (torv::insert_in_graph (new (second c) "x") (list *root* *asm* *part*))))))
            (and text (search "a part has no children but containers" text) t))
          t))
(expect "the walk of an assembly's parts does not enter a part's children"
        (mapcar #'ulx::hx-inq-obj-pathname (torv::select_by_grouping torv::root-parcel-sel-item torv::s_part :recursive t))
        '("/asm/p"))
(expect "nor does a walk that starts at the part"
        (torv::select_by_grouping (sel "/asm/p") torv::s_part :recursive t) nil)

;; Names from a prefix, by the rule of GET_SYSTEM_NAME.
(expect "free names from a prefix"
        (list (ulx::hx-gen-obj-basename :container :parent (sel "/asm/p") :prefix "studies")
              (ulx::hx-gen-obj-basename :container :parent (sel "/asm/p") :prefix "other"))
        '("studies_1" "other"))

;; Modified marks along a path, journaled, undone by a checkpoint return.
(torv::set-new-parcel-modified (torv::sel_item-path (sel "/asm/p/studies")))
(expect "every parcel of the path is marked" (mapcar #'torv::parcel-modified-p (list *asm* *part* *cont*)) '(t t t))
(expect "the mark is journaled" (car (last (journal-of "MODIFIED"))) "/asm/p/studies")

;; References of a feature, kept below a path.
(defvar *feature* (g5::make-thin-universal-feature-instance (torv::inq_shared_data *cont*) :feature-type :probe))
(torv::add-thin-universal-feature-entities *feature* (list (sel "/asm/p/studies/inner")) (torv::sel_item-path (sel "/asm/p")))
(expect "references come back through the path"
        (mapcar #'ulx::hx-inq-obj-pathname
                (torv::get-thin-universal-feature-ref-sel-items *feature* (torv::sel_item-path (sel "/asm/p"))))
        '("/asm/p/studies/inner"))
(expect "an item not below the path is refused"
        (fails-p (lambda () (torv::add-thin-universal-feature-entities *feature* (list (sel "/asm")) (torv::sel_item-path (sel "/asm/p")))))
        t)

(ulx::hx-return-to-model-checkpoint *cp*)
(expect "the container is gone after the return" (formvane::model-tree-text) *tree-before*)
(expect "marks are undone by the return" (mapcar #'torv::parcel-modified-p (list *asm* *part*)) '(nil nil))

;; Placements: world placement of a path, products in order of application.
(defun moved (tm x y z)
  "Where TM takes the point (x y z)."
  (list (+ (* (g5::transformation-3d-a11 tm) x) (* (g5::transformation-3d-a12 tm) y) (* (g5::transformation-3d-a13 tm) z) (g5::transformation-3d-t0 tm))
        (+ (* (g5::transformation-3d-a21 tm) x) (* (g5::transformation-3d-a22 tm) y) (* (g5::transformation-3d-a23 tm) z) (g5::transformation-3d-t1 tm))
        (+ (* (g5::transformation-3d-a31 tm) x) (* (g5::transformation-3d-a32 tm) y) (* (g5::transformation-3d-a33 tm) z) (g5::transformation-3d-t2 tm))))
(defvar *quarter* (g5::make-matrix-3d :a11 0d0 :a12 -1d0 :a21 1d0 :a22 0d0))  ; a quarter turn about z
(defvar *shift* (g5::make-matrix-3d :t0 1d0))
(dolist (c (list (list "the part's world placement" (ulx::hx-inq-xform (sel "/asm/p")) '(12d0 6d0 1d0))
                 (list "turn first, then shift" (g5::mult-transformation-3d *quarter* *shift*) '(0d0 2d0 1d0))
                 (list "shift first, then turn" (g5::mult-transformation-3d *shift* *quarter*) '(-1d0 3d0 1d0))
                 (list "a placement and its inverse" (g5::mult-transformation-3d *shift* (g5::inverse-transformation-3d *shift*))
                       '(2d0 1d0 1d0))))
  (expect (first c) (moved (second c) 2d0 1d0 1d0) (third c)))

;; A popup entry chosen from a script: its visibility test first.
(defvar *ran* '())
(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser* :label "Probe"
                                       :is-entry-visible (lambda (node name) (declare (ignore name))
                                                           (string= (g-browser::browsernode-objpath node) "/asm"))
                                       :menu-action (lambda (node name) (declare (ignore name))
                                                      (push (g-browser::browsernode-objpath node) *ran*)))
(g-browser::choose-popup-entry (g-browser::find-node "/asm") "Probe")
(expect "a hidden entry is refused"
        (let ((text (error-text-of (lambda () (g-browser::choose-popup-entry (g-browser::find-node "/asm/p") "Probe")))))
          (and text (search "offers no entry" text) t))
        t)
(expect "only the shown entry's action ran" *ran* '("/asm"))
(princ "model-tree: ok")
