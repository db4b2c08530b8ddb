;;; Host services the quality study's display and the dialogs use, through
;;; Lisp: the user's angle unit and its conversions, show settings of parts
;;; kept with their contents, the draw list, and the journal lines that let a
;;; test read the order of display calls.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun new-part (name)
  (let ((p (torv::create_npart3)))
    (torv::assign_name p name)
    (torv::insert_child *root* -1 p)
    p))

(defun sel (name) (ulx::hx-pathname-to-obj name))

;;; Angles: degrees by default, typed values become radians as doubles; the
;;; right angle is exactly the double of pi/2 that native range tests use.
(defvar *pi* (coerce pi 'double-float))
(expect "degrees by default" (first (ulx::hx-inq-angle-units)) :deg)
(dolist (c `((:deg 90 ,(/ *pi* 2)) (:deg -90 ,(/ *pi* -2)) (:deg 45 ,(/ *pi* 4))
             (:deg 180 ,*pi*) (:deg 0 0d0) (:deg 22.5 ,(/ *pi* 8))
             (:rad 0.5 0.5d0) (:rad 2 2d0)))
  (destructuring-bind (unit typed radians) c
    (ulx::hx-set-angle-units unit)
    (expect (format nil "~S ~S typed" typed unit)
            (multiple-value-list (frame2::try-conversions typed :checked-angle))
            (list radians t))))
(ulx::hx-set-angle-units :deg)
(expect "not an angle" (multiple-value-list (frame2::try-conversions "a" :checked-angle)) '(nil nil))
(expect "no such unit" (fails-p (lambda () (ulx::hx-set-angle-units :grad))) t)
(expect "radians back in degrees" (ulx::hx-sys-to-user-units :angle (/ *pi* 2)) 90d0)
(ulx::hx-set-angle-units :rad)
(expect "radians stay radians" (ulx::hx-sys-to-user-units :angle 0.25d0) 0.25d0)
(ulx::hx-set-angle-units :deg)

;; The panel shows an angle in the user's unit, a length as it is.
(pers::create-dialog-ui '(:dialog angle-panel :dialog-title "Angles")
                        '((:keyword :a :name "A" :title "Angle" :value-type :angle)
                          (:keyword :d :name "D" :title "Distance" :value-type :length)))
(pers::set-dialog-status-reader 'angle-panel (lambda (k) (values (if (eq k :a) (/ *pi* 12) 0.25d0) t nil t)))
(pers::update-variable-ui 'angle-panel :a)
(pers::update-variable-ui 'angle-panel :d)
(expect "panel in degrees" (pers::panel-text 'angle-panel)
        (format nil "== Angles ==~%  Angle                        15.0~%  Distance                     0.25~%"))

;;; Show settings: edged and opaque until set, kept with the contents (every
;;; instance shows them), taken back by a checkpoint, one journal line a call.
(defvar *a* (new-part "a"))
(defvar *b* (new-part "b"))
(let ((i (torv::create_instance *a*)))
  (torv::assign_name i "a2")
  (torv::insert_child *root* -1 i))
(defun shown (part)
  (list (torv::inq-show-part-setting part :3dgeo_edged)
        (torv::inq-show-part-setting part :3dgeo_part_transparency)))
(expect "defaults" (shown *a*) '(t nil))
(defvar *cp* (ulx::hx-set-model-checkpoint))
(formvane::clear-journal)
(torv::prim-add-show-part-setting *a* :3dgeo_edged nil)
(torv::prim-add-show-part-setting (list *a* *b*) :3dgeo_part_transparency t)
(expect "set" (list (shown *a*) (shown *b*)) '((nil t) (t t)))
(expect "the other instance of the contents"
        (shown (torv::sel_item-item (sel "/a2")))
        '(nil t))
(expect "journal" (journal-of "SHOW-SETTING")
        '(":3DGEO_EDGED NIL a" ":3DGEO_PART_TRANSPARENCY T a b"))
(expect "unknown setting" (fails-p (lambda () (torv::prim-add-show-part-setting *a* :3dgeo_glow t))) t)
(ulx::hx-return-to-model-checkpoint *cp*)
(expect "taken back by the checkpoint" (list (shown *a*) (shown *b*)) '((t nil) (t nil)))

;; A state mark of the kernel's state manager takes them back as a
;; checkpoint does, with the transparency set beside them.
(dolist (c (list (list "a checkpoint" #'ulx::hx-set-model-checkpoint #'ulx::hx-return-to-model-checkpoint)
                 (list "a mark" (lambda () (qrm::note-state g5::*g5-state-manager*))
                       (lambda (m) (qrm::recover-state m g5::*g5-state-manager*)))))
  (destructuring-bind (what take return) c
    (torv::prim-add-show-part-setting *b* :3dgeo_part_transparency t)
    (torv::set-part-transparency *b* 0.25)
    (let ((state (funcall take)))
      (torv::set-part-transparency *b* 0.5)
      (torv::prim-add-show-part-setting *b* :3dgeo_edged nil)
      (torv::prim-add-show-part-setting *b* :3dgeo_part_transparency nil)
      (funcall return state))
    (expect (format nil "~A restores show settings and transparency" what)
            (list (shown *b*) (torv::inq-part-transparency *b*)) '((t t) 0.25d0))))
(torv::prim-add-show-part-setting *b* :3dgeo_part_transparency nil)

;; A transparency for a list holding something that is no part changes no
;; part; a transparency that is set is journaled with the parts' names.
(let ((lines (length (journal-of "PART-TRANSPARENCY"))))
  (expect "refused" (fails-p (lambda () (torv::set-part-transparency (list *b* 42) 0.75))) t)
  (expect "the part before the refused item keeps its transparency, nothing journaled"
          (list (torv::inq-part-transparency *b*) (length (journal-of "PART-TRANSPARENCY")))
          (list 0.25d0 lines)))
(torv::set-part-transparency (list *a* *b*) 0.25)
(expect "journal" (car (last (journal-of "PART-TRANSPARENCY"))) "0.25 a b")
;; NIL takes a part's own transparency away, and a checkpoint brings it back.
(let ((cp (ulx::hx-set-model-checkpoint)))
  (torv::set-part-transparency (list *b*) nil)
  (expect "no transparency of its own" (list (torv::inq-part-transparency *b*) (torv::inq-part-transparency *a*))
          '(nil 0.25d0))
  (ulx::hx-return-to-model-checkpoint cp)
  (expect "the transparency back with the checkpoint" (torv::inq-part-transparency *b*) 0.25d0))

;;; The draw list: removing a path takes its name out wherever it stands;
;;; showing it again puts it last; a name not shown is journaled all the same.
(setf torv::*vp-drawlist* nil)
(dolist (n '("/a" "/b" "/a2"))
  (torv::add-to-vp-drawlist-with-checking (torv::sel_item-path (sel n))))
(formvane::clear-journal)
(torv::remove-from-all-vp-drawlists (torv::sel_item-path (sel "/b")))
(expect "removed from the middle" torv::*vp-drawlist* '("/a" "/a2"))
(torv::remove-from-all-vp-drawlists (torv::sel_item-path (sel "/b")))
(torv::remove-from-all-vp-drawlists (torv::sel_item-path (sel "/a2")))
(torv::add-to-vp-drawlist-with-checking (torv::sel_item-path (sel "/b")))
(expect "removed last, shown again" torv::*vp-drawlist* '("/a" "/b"))
(expect "journal" (journal-of "VP-DRAWLIST-REMOVE") '("/b" "/b" "/a2"))

;;; Part colours and checkpoints are journaled in the order they are made.
(formvane::clear-journal)
(torv::set-part-color (list *a* *b*) 255 :contents)
(torv::set-part-color '() 16776960 :contents)
(torv::set-part-color *b* '(1 0 0.5) :contents)
(ulx::hx-set-model-checkpoint)
(expect "journal order"
        (remove-if-not (lambda (l) (or (search "PART-COLOR" l) (search "CHECKPOINT" l))) (formvane::journal))
        '("PART-COLOR: 255 a b" "PART-COLOR: 16776960 " "PART-COLOR: (1 0 0.5) b" "CHECKPOINT: set"))
(expect "colours" (list (torv::inq-part-color *a*) (torv::inq-part-color *b*))
        '((0d0 0d0 1d0) (1d0 0d0 0.5d0)))

;;; An interrupt ends the command it stopped and drops the rest of that
;;; command's line; the input goes on from the next line. A command alone on
;;; its line takes no options from the next one.
(defvar *ran* nil)
(setf (gethash :breaker formvane::*actions*)
      (lambda () (formvane::read-next-item nil) (error 'formvane::user-break)))
(expect "status after interrupts"
        (let ((*error-output* (make-broadcast-stream)))
          (formvane::run-input-text
           (format nil "BREAKER :a \"b\" unbound-word~%(push 1 *ran*)~%BREAKER 2~%~
                        POS_DYNAMIC~%(push 3 *ran*)~%")))
        0)
(expect "lines after the interrupted ones" *ran* '(3 1))
(expect "options of a command alone on its line" (first formvane::*host-commands*) '("POS_DYNAMIC"))
(remhash :breaker formvane::*actions*)

(princ "host-services: ok")
