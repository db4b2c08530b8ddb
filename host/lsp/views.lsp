;;; views.lsp: what the host's viewports show, kept as view state outside the
;;; model's checkpoints: each viewport's draw list of path names (with the box
;;; recorded when the list is set whole), its window or fit, the feedback
;;; elements shown in it, the highlight of single entities in a colour, the
;;; feedback colours of the settings, and the text of a viewport
;;; (FORMVANE::VIEWPORT-TEXT) that tests and a person at the terminal read.
;;; Callers: the module's dialogs and study display, tests.
;;; Every change is journaled; nothing is drawn. The stand-in's one native
;;; viewport is number 1 (viewport.h); any other FRAME2::VIEWPORT has the same
;;; Lisp state but no view frame.
(in-package "FORMVANE")

;; A draw list keeps its names in a vector in the order they were shown, a
;; removed one leaving a hole, and a table from name to place: showing,
;; finding and removing one of thousands of study objects costs a lookup,
;; and the holes are squeezed out once they outnumber the names.
(defstruct (view (:constructor %make-view (id)) (:copier nil))
  (id 1 :read-only t)
  (names (make-array 16 :adjustable t :fill-pointer 0))
  (places (make-hash-table :test #'equal))
  (list nil)           ; the names as a list, oldest first; :STALE after a change
  (box nil)            ; recorded with a list set whole (TORV-UI::SET_VP_DRAWLIST)
  (window nil)         ; (lower upper) in the viewport's frame, each (x y z)
  (fitted nil)         ; the view was fitted to what it draws
  (redraws 0))

(defvar *views* (make-hash-table :test #'eql) "Viewport number to its VIEW.")

(defun view-of (vp)
  "The view state of the viewport VP (a FRAME2::VIEWPORT), made on first use."
  (unless (frame2::viewport-p vp) (error 'type-error :datum vp :expected-type 'frame2::viewport))
  (let ((id (frame2::viewport-id vp)))
    (or (gethash id *views*) (setf (gethash id *views*) (%make-view id)))))

(defun current-view () (view-of (ulx::hx-inq-current-vp)))

(defun view-journal (kind view &optional text)
  "A journal line: TEXT, naming the viewport unless it is the current one;
without TEXT the viewport alone."
  (journal-line kind (cond ((null text) (format nil "viewport ~D" (view-id view)))
                           ((eql (view-id view) 1) text)
                           (t (format nil "~A (viewport ~D)" text (view-id view))))))

(defun view-drawlist (view)
  (let ((l (view-list view)))
    (if (eq l :stale)
        (setf (view-list view) (loop for n across (view-names view) when n collect n))
        l)))

(defun view-add-name (view name)
  "Puts NAME last into VIEW's draw list unless it is there; true when added."
  (unless (gethash name (view-places view))
    (setf (gethash name (view-places view)) (fill-pointer (view-names view)))
    (vector-push-extend name (view-names view))
    (setf (view-list view) :stale)
    t))

(defun view-remove-name (view name)
  "Takes NAME out of VIEW's draw list; true when it was there."
  (let ((place (gethash name (view-places view))))
    (when place
      (remhash name (view-places view))
      (setf (aref (view-names view) place) nil
            (view-list view) :stale)
      (let ((names (view-names view))
            (live (hash-table-count (view-places view))))
        (when (> (- (fill-pointer names) live) (max live 16))
          (let ((k 0))
            (loop for n across names
                  when n do (setf (aref names k) n
                                  (gethash n (view-places view)) k)
                            (incf k))
            (setf (fill-pointer names) k))))
      t)))

(defun view-clear-names (view)
  (setf (fill-pointer (view-names view)) 0
        (view-list view) nil)
  (clrhash (view-places view)))

(defun set-view-drawlist (view names)
  (view-clear-names view)
  (dolist (n names) (view-add-name view n))
  names)

;; The current viewport's draw list as the variable it always was: reading
;; it gives the list, setting it replaces the list.
(defun torv::%current-drawlist () (view-drawlist (current-view)))
(defun (setf torv::%current-drawlist) (names) (set-view-drawlist (current-view) names))
(define-symbol-macro torv::*vp-drawlist* (torv::%current-drawlist))

(defun %box-text (box)
  (format nil "~{(~{~A~^ ~})~^ ~}"
          (mapcar (lambda (p) (mapcar #'ulx::hx-num-to-string p)) box)))

(defun %point-list (p)
  "The coordinates of a FRAME2::GPNT3D or FRAME2::GPNTWC as doubles."
  (etypecase p
    (frame2::gpnt3d (list (float (frame2::gpnt3d-x p) 1d0) (float (frame2::gpnt3d-y p) 1d0)
                          (float (frame2::gpnt3d-z p) 1d0)))
    (frame2::gpntwc (list (float (frame2::gpntwc-x p) 1d0) (float (frame2::gpntwc-y p) 1d0)
                          (float (frame2::gpntwc-z p) 1d0)))))

(defun %check-point (p type)
  (unless (and (typep p type)
               (every #'realp (if (eq type 'frame2::gpnt3d)
                                  (list (frame2::gpnt3d-x p) (frame2::gpnt3d-y p) (frame2::gpnt3d-z p))
                                  (list (frame2::gpntwc-x p) (frame2::gpntwc-y p) (frame2::gpntwc-z p)))))
    (error "~S is no ~A point with real coordinates" p (symbol-name type)))
  (%point-list p))

(defun %object-path (object)
  "The path of OBJECT, a selection item or a path (a list of parcels from
the model root), when it is in the model tree; else an error."
  (let ((path (if (torv::sel_item-p object) (torv::sel_item-path object) object)))
    (unless (and (consp path) (every #'torv::nparcel-p path) (torv::%path-connected-p path))
      (error "~S is no object of the model tree" object))
    path))

;;; ---- draw lists --------------------------------------------------------------
(in-package "TORV")

(defun add-to-vp-drawlist-with-checking (path)
  "Shows the object at PATH (a list of parcels from the root) in the current
viewport, once; a path that is not in the model tree is skipped."
  (when (%path-connected-p path)
    (let ((name (%path-name path))
          (view (formvane::current-view)))
      (when (formvane::view-add-name view name)
        (formvane::view-journal "VP-DRAWLIST" view name))
      t)))

(defun add-to-vp-drawlist (vp path)
  "Shows the object at PATH (a list of parcels from the root, in the model
tree) in the viewport VP, once. T."
  (let ((view (formvane::view-of vp))
        (name (%path-name (formvane::%object-path path))))
    (when (formvane::view-add-name view name)
      (formvane::view-journal "VP-DRAWLIST" view name))
    t))

(defun remove-from-vp-drawlist (vp path)
  "Takes the object at PATH (a list of parcels from the root) out of the
draw list of the viewport VP. Journaled also when it was not shown: the call
was made. T."
  (let ((view (formvane::view-of vp))
        (name (%path-name path)))
    (formvane::view-remove-name view name)
    (formvane::view-journal "VP-DRAWLIST-REMOVE" view name)
    t))

(defun remove-from-all-vp-drawlists (path)
  "Takes the object at PATH (a list of parcels from the root) out of the
draw lists of all viewports."
  (let ((name (%path-name path)))
    (maphash (lambda (id view) (declare (ignore id)) (formvane::view-remove-name view name))
             formvane::*views*)
    (formvane::journal-line "VP-DRAWLIST-REMOVE" name)
    t))

(in-package "TORV-UI")

(defun clear_vp (vp)
  "Empties the draw list of the viewport VP (and forgets its box). T."
  (let ((view (formvane::view-of vp)))
    (formvane::view-clear-names view)
    (setf (formvane::view-box view) nil)
    (formvane::view-journal "VP-CLEAR" view)
    t))

(defun set_vp_drawlist (vp objects box)
  "Makes OBJECTS (selection items or paths of objects of the model tree) the
draw list of the viewport VP, in order, each once, and records BOX (a list
of two FRAME2::GPNT3D corners, or NIL) with it. Everything is checked before
the list changes. T."
  (let* ((view (formvane::view-of vp))
         (names (mapcar (lambda (o) (torv::%path-name (formvane::%object-path o))) objects))
         (corners (cond ((null box) nil)
                        ((and (consp box) (= (length box) 2))
                         (mapcar (lambda (p) (formvane::%check-point p 'frame2::gpnt3d)) box))
                        (t (error "~S is no box (two FRAME2::GPNT3D corners) nor NIL" box)))))
    (formvane::set-view-drawlist view names)
    (setf (formvane::view-box view) corners)
    (formvane::view-journal "VP-DRAWLIST-SET" view
                            (format nil "~D~:[, no box~;, box ~:*~A~]~{ ~A~}"
                                    (length (formvane::view-drawlist view))
                                    (and corners (formvane::%box-text corners))
                                    (formvane::view-drawlist view)))
    t))

(in-package "FRAME2-UI")

(defun redraw_vp (vp)
  "Draws the viewport VP again. T."
  (let ((view (formvane::view-of vp)))
    (incf (formvane::view-redraws view))
    (formvane::view-journal "VP-REDRAW" view)
    t))

(defun window_vp (vp lower upper)
  "Shows in the viewport VP the window between the two FRAME2::GPNTWC
corners LOWER and UPPER, points of the viewport's own frame (a corner that
names a viewport must name VP's). T."
  (let ((view (formvane::view-of vp)))
    (dolist (p (list lower upper))
      (formvane::%check-point p 'frame2::gpntwc)
      (let ((pvp (frame2::gpntwc-vp p)))
        (when (and pvp (not (and (frame2::viewport-p pvp)
                                 (eql (frame2::viewport-id pvp) (formvane::view-id view)))))
          (error "The window corner ~S is no point of viewport ~D" p (formvane::view-id view)))))
    (let ((a (formvane::%point-list lower))
          (b (formvane::%point-list upper)))
      (setf (formvane::view-window view) (list (mapcar #'min a b) (mapcar #'max a b))
            (formvane::view-fitted view) nil)
      (formvane::view-journal "VP-WINDOW" view (formvane::%box-text (formvane::view-window view)))
      t)))

(defun fit_vp (vp)
  "Fits the view of the viewport VP to everything it draws. T."
  (let ((view (formvane::view-of vp)))
    (setf (formvane::view-window view) nil
          (formvane::view-fitted view) t)
    (formvane::view-journal "VP-FIT" view)
    t))

(in-package "TORV-UI")

;; A dialog that changes what a viewport shows for a while gives it back at
;; its end: the draw list with its box, the window or fit. Part display
;; settings are model state, taken back by checkpoints; this is the rest.
(defun inq_vp_view (vp)
  "What the viewport VP shows, for SET_VP_VIEW: its number, draw list, the box
recorded with it, its window and whether it is fitted."
  (let ((view (formvane::view-of vp)))
    (list :viewport (formvane::view-id view)
          :drawlist (copy-list (formvane::view-drawlist view))
          :box (copy-tree (formvane::view-box view))
          :window (copy-tree (formvane::view-window view))
          :fitted (formvane::view-fitted view))))

(defun set_vp_view (state)
  "Makes the viewport that STATE (an answer of INQ_VP_VIEW) was taken from
show that again: draw list, box, window or fit. Checked whole before
anything changes. T."
  (labels ((point-p (p) (and (consp p) (= (length p) 3) (every #'realp p)))
           (corners-p (b) (or (null b) (and (consp b) (= (length b) 2) (every #'point-p b)))))
    (let* ((plist-p (and (listp state) (evenp (length state))))
           (viewport (and plist-p (getf state :viewport)))
           (drawlist (and plist-p (getf state :drawlist)))
           (box (and plist-p (getf state :box)))
           (window (and plist-p (getf state :window)))
           (fitted (and plist-p (getf state :fitted))))
      (unless (and (integerp viewport) (listp drawlist) (every #'stringp drawlist)
                   (corners-p box) (corners-p window))
        (error "~S is no view of a viewport" state))
      (let ((view (formvane::view-of (frame2::%make-viewport viewport))))
        (formvane::set-view-drawlist view drawlist)
        (setf (formvane::view-box view) (copy-tree box)
              (formvane::view-window view) (copy-tree window)
              (formvane::view-fitted view) (and fitted t))
        (formvane::view-journal "VP-VIEW-SET" view
                                (format nil "~D~@[, window ~A~]~:[~;, fitted~]"
                                        (length drawlist) (and window (formvane::%box-text window)) fitted))
        t))))

;;; ---- feedback elements ---------------------------------------------------------
(in-package "ULX")

;; A feedback element: lines drawn over the model (a wire box), shown in one
;; viewport. View state: checkpoints neither keep nor remove it.
(defstruct (feedback-elem (:constructor %make-feedback-elem (name)) (:copier nil))
  name
  (lines '())          ; (number lower upper colour), by number
  (vp nil)             ; the viewport number it is shown in
  (live t))

(defvar *feedback-elems* '() "The live feedback elements, newest first.")

(defun %live-elem (elem)
  (unless (feedback-elem-p elem) (error 'type-error :datum elem :expected-type 'feedback-elem))
  (unless (feedback-elem-live elem) (error "The feedback element ~S was deleted" (feedback-elem-name elem)))
  elem)

(defun %line-text (elem line)
  (destructuring-bind (number a b color) line
    (format nil "~A ~D ~A~@[ colour ~A~]" (feedback-elem-name elem) number
            (formvane::%box-text (list a b))
            (and color (formvane::%box-text (list color))))))

(defun hx-create-feedback-elem (&key name)
  "A new feedback element named NAME (a string), without lines, not shown."
  (unless (or (null name) (stringp name)) (error "~S is no feedback element name" name))
  (let ((elem (%make-feedback-elem name)))
    (push elem *feedback-elems*)
    (formvane::journal-line "FEEDBACK-CREATE" (princ-to-string name))
    elem))

(defun hx-create-feedback-elem-line (from to elem number &key color)
  "Adds to the feedback element ELEM the line NUMBER (an integer; a line of
that number is replaced) from FROM to TO (FRAME2::GPNT3D points in model
coordinates) in COLOR (a FRAME2::GPNT3D of red, green and blue from 0 to 1,
or NIL). T."
  (%live-elem elem)
  (unless (integerp number) (error "~S is no line number" number))
  (let ((line (list number (formvane::%check-point from 'frame2::gpnt3d)
                    (formvane::%check-point to 'frame2::gpnt3d)
                    (and color (formvane::%check-point color 'frame2::gpnt3d)))))
    (setf (feedback-elem-lines elem)
          (merge 'list (remove number (feedback-elem-lines elem) :key #'first) (list line) #'< :key #'first))
    (formvane::journal-line "FEEDBACK-LINE" (%line-text elem line))
    t))

(defun hx-show-feedback-elem (elem &key (vp (hx-inq-current-vp)))
  "Shows the feedback element ELEM in the viewport VP. T."
  (%live-elem elem)
  (let ((view (formvane::view-of vp)))
    (setf (feedback-elem-vp elem) (formvane::view-id view))
    (formvane::view-journal "FEEDBACK-SHOW" view
                            (format nil "~A, ~D line~:P" (feedback-elem-name elem)
                                    (length (feedback-elem-lines elem))))
    t))

(defun hx-delete-feedback-elem (elem)
  "Deletes the feedback element ELEM: T, or NIL when it was deleted already."
  (unless (feedback-elem-p elem) (error 'type-error :datum elem :expected-type 'feedback-elem))
  (when (feedback-elem-live elem)
    (setf (feedback-elem-live elem) nil
          *feedback-elems* (remove elem *feedback-elems*))
    (formvane::journal-line "FEEDBACK-DELETE" (princ-to-string (feedback-elem-name elem)))
    t))

(defun formvane::feedback-elements ()
  "The live feedback elements, oldest first."
  (reverse *feedback-elems*))

;;; ---- highlight of single entities, feedback colours --------------------------
(in-package "TORV")

(defun %entity-item (path item)
  (make-sel_item :path (%as-list path) :item item
                 :type (cond ((g5::face-p item) s_face)
                             ((nparcel-p item) (parcel-sel-type item))
                             (t nil))))

(defun persistent-hilite-entity (path item &key color)
  "Highlights ITEM (a face or parcel) reached through PATH (its parcels from
the root; for a face its part's) in COLOR (any colour form of
SET-PART-COLOR, or NIL for the default) in the view's highlight set, until
it is unhighlighted; an entity highlighted already takes the new colour. T."
  (when color (%rgb color))
  (let* ((object (%entity-item path item))
         (key (hilite-key object)))
    (unless (gethash key *hilites*)
      (setf (gethash key *hilites*) (cons (incf *hilite-count*) object)))
    (if color
        (setf (gethash key *hilite-colors*) color)
        (remhash key *hilite-colors*))
    (formvane::journal-line "HILITE" (format nil "1 ~A~@[ colour ~A~]" (frame2::item-text object)
                                             (and color (formvane::%color-text color))))
    t))

(defun persistent-unhilite-entity (path item)
  "Takes ITEM reached through PATH out of the highlight set: T, or NIL when
it was not highlighted."
  (let ((object (%entity-item path item)))
    (when (gethash (hilite-key object) *hilites*)
      (unhilite-items (list object))
      t)))

(in-package "TORV-UI")

(defparameter +feedback-colors+ '((:selected-face 1d0 0.5d0 0d0))
  "The feedback colours of the settings, red, green and blue from 0 to 1.")

(defun get-quillan-settings-feedback-color (key)
  "The feedback colour the settings give for KEY (:SELECTED-FACE), a new
FRAME2::GPNT3D of red, green and blue."
  (let ((rgb (cdr (assoc key +feedback-colors+))))
    (unless rgb (error "~S is no feedback colour of the settings (known: ~{~S~^ ~})"
                       key (mapcar #'car +feedback-colors+)))
    (destructuring-bind (r g b) rgb (frame2::make-gpnt3d :x r :y g :z b))))

;;; ---- the text of a viewport ----------------------------------------------------
(in-package "FORMVANE")

(defun %color-text (color)
  (if (frame2::gpnt3d-p color) (%box-text (list (%point-list color))) (princ-to-string color)))

(defun %part-display-text (part)
  (destructuring-bind (edged see-through) (torv::%show-settings part)
    (format nil "transparency ~A, edged ~:[no~;yes~], see-through ~:[no~;yes~]"
            (let ((tr (torv::inq-part-transparency part))) (if tr (ulx::hx-num-to-string tr) "none"))
            edged see-through)))

(defun viewport-text (&optional (vp (ulx::hx-inq-current-vp)))
  "What the viewport VP shows, as text: its window (or that it is fitted),
its draw list with the box recorded with it, each drawn part (for an
assembly or container, each part below it) with its transparency and show
settings, the feedback elements shown in it with their lines, and what is
highlighted."
  (let ((view (view-of vp))
        (names (view-drawlist (view-of vp))))
    (with-output-to-string (s)
      (format s "Viewport ~D~%" (view-id view))
      (format s "  window: ~A~%" (cond ((view-window view) (%box-text (view-window view)))
                                       ((view-fitted view) "fitted")
                                       (t "not set")))
      (format s "  draw list: ~D~@[, box ~A~]~%" (length names) (and (view-box view) (%box-text (view-box view))))
      (dolist (name names)
        (let ((sel (ulx::hx-pathname-to-obj name)))
          (cond ((null sel) (format s "    ~A (not in the model)~%" name))
                ((eq (torv::sel_item-type sel) torv::s_part)
                 (format s "    ~A: ~A~%" name (%part-display-text (torv::sel_item-item sel))))
                (t (format s "    ~A~%" name)
                   (dolist (p (torv::select_by_grouping sel torv::s_part :recursive t))
                     (format s "      ~A: ~A~%" (ulx::hx-inq-obj-pathname p)
                             (%part-display-text (torv::sel_item-item p))))))))
      (dolist (elem (feedback-elements))
        (when (eql (ulx::feedback-elem-vp elem) (view-id view))
          (format s "  feedback ~A: ~D line~:P~%" (ulx::feedback-elem-name elem)
                  (length (ulx::feedback-elem-lines elem)))
          (dolist (line (ulx::feedback-elem-lines elem))
            (destructuring-bind (number a b color) line
              (format s "    ~D ~A~@[ colour ~A~]~%" number (%box-text (list a b))
                      (and color (%box-text (list color))))))))
      (let ((lit (torv::highlighted-items)))
        (format s "  highlighted: ~D~%" (length lit))
        (dolist (o lit)
          (let ((c (torv::hilite-color o)))
            (format s "    ~A~@[ colour ~A~]~%" (frame2::item-text o) (and c (%color-text c)))))))))

(defun print-viewport (&optional (vp (ulx::hx-inq-current-vp)))
  "Writes VIEWPORT-TEXT of VP to the output, for a person at the terminal."
  (write-string (viewport-text vp))
  (finish-output)
  t)
