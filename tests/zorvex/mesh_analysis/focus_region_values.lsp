;;; The focus-region dialog's value options through token scripts on the
;;; bracket studies (run from the source root): display modes, on/off rules,
;;; the region size and the match count, accepted, refused and cancelled, what
;;; each leaves drawn; the kept options handed from one run to the next.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")
(defparameter *measurements* (study-measurements (make-focus-studies)))

(defun key (suffix) (intern (format nil "ZVX_FOCUS_STUDY_REGION-~A" suffix) "PERS"))
(defun keys (&rest names)
  "The transition keys: a text is the part after the dialog's name."
  (mapcar (lambda (k) (if (stringp k) (key k) k)) names))
(defparameter *frame-keys*
  (list (intern "ZVX_FOCUS_STUDY_REGION_ENTRY" "PERS") (intern "ZVX_FOCUS_STUDY_REGION_EXIT" "PERS")
        (intern "ZVX_FOCUS_STUDY_REGION->COMPLETE-BUTTON-FOCUS" (symbol-package 'zorvex::zvx_focus_study_region))))
;; Every script starts so: the study taken, the focus-objects selection waiting.
(defparameter *study-keys*
  (mapcar #'key '("INIT->TOP-PROMPT" "TOP-PROMPT->TOP-OPT" "TOP-OPT->STUDY" "STUDY->EXTRACT" "STUDY->TOP-PROMPT"
                  "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT")))

(defparameter *contents*
  (zorvex::get-mesh-quality-study-contents (ulx::hx-pathname-to-obj $study)))
;; The error objects of the whole study: the measurement's errors and the
;; unassigned facets.
(defparameter *errors*
  (list (path (zorvex::measurement-contents-measured-errors
               (zorvex::get-measurement-contents (ulx::hx-pathname-to-obj $m1))))
        (path (zorvex::mesh-quality-study-contents-unassigned-facets *contents*))))
(defparameter *error-parts*
  (append (loop for m in *measurements* append (third m))
          (ulx::hx-inq-obj-children (zorvex::mesh-quality-study-contents-unassigned-facets *contents*))))
(defun box-lines ()
  (mapcar #'ulx::feedback-elem-lines
          (remove-if-not (lambda (x) (equal (ulx::feedback-elem-name x) "ZVX_BOX_FEEDBACK"))
                         (formvane::feedback-elements))))
(defun snapshot ()
  "What the viewport shows: the draw list, the error parts' transparency and
show settings, the wire box's lines."
  (list :drawn (copy-list torv::*vp-drawlist*)
        :errors (mapcar (lambda (p) (list (let ((v (torv::inq-part-transparency p))) (and v (float v 1d0)))
                                          (torv::inq-show-part-setting p :3dgeo_edged)
                                          (torv::inq-show-part-setting p :3dgeo_part_transparency)))
                        *error-parts*)
        :box (box-lines)))

(defun run-script (script)
  "Runs the focus dialog with the study, then SCRIPT, then cancel. Answers a
plist: :status, :transitions after the study's, :study (the study's own),
:messages, :snaps (each input read, with the viewport as the inputs before
it left it), :log."
  (frame2::clear-dialog-log)
  (let* ((snaps '())
         (read (fdefinition 'formvane::read-next-item))
         (status nil))
    (setf (fdefinition 'formvane::read-next-item)
          (lambda (&rest args)
            (let ((item (apply read args)))
              (push (cons (string-upcase (prin1-to-string item)) (snapshot)) snaps)
              item)))
    (unwind-protect
         (with-output-to-string (*standard-output*)
           (setf status (ignore-errors
                         (formvane::run-input-text
                          (fill-paths (format nil "ZVX_FOCUS_STUDY_REGION :study $STUDY ~A cancel" script))))))
      (setf (fdefinition 'formvane::read-next-item) read))
    (let ((transitions (remove-if (lambda (k) (or (consp k) (member k *frame-keys*))) (frame2::dialog-transitions))))
      (list :status status
            :study (subseq transitions 0 (min 7 (length transitions)))
            :transitions (nthcdr 7 transitions)
            :messages (frame2::dialog-messages)
            :snaps (reverse snaps)
            :log (frame2::dialog-log)))))

(defun snap (run token &optional (n 1))
  "The viewport as the inputs before the N-th TOKEN of RUN left it."
  (let ((hits (remove token (getf run :snaps) :key #'first :test-not #'string=)))
    (rest (nth (1- n) hits))))
(defun widget-values (run option)
  "The values the panel showed for OPTION during RUN, in order."
  (loop for e in (getf run :log)
        when (and (eq (first e) :panel) (eq (third e) option) (eq (fourth e) :value))
          collect (fifth e)))
(defun prompts (run text)
  (count-if (lambda (e) (and (eq (first e) :prompt) (equal (third e) text))) (getf run :log)))

(defparameter *region-prompt* "Enter the size of the region.")

;;; ---- the kept options from one run to the next --------------------------------------
;;; First, while nothing else has changed them.
(defparameter *kept* '(:rule_plane_alignment :rule_axis_alignment :rule_orientation :rule_radius
                       :rule_major_radius :rule_minor_radius :rule_distance :rule_cone_angle
                       :satisfy_rule :region_size :show_mesh))
(defun start-values (run)
  "The values the panel shows for the kept options when the start is over."
  (let ((start (subseq (getf run :log) 0 (position (key "INIT->TOP-PROMPT") (getf run :log) :key #'second))))
    (mapcar (lambda (kw) (first (last (widget-values (list :log start) kw)))) *kept*)))
(let* ((before (start-values (run-script "")))
       (first-run (run-script "$P1 :region_size 40 :rule_radius :on :satisfy_rule :any :show_mesh :solid"))
       (second-run (run-script "")))
  (expect "kept values: the first run took its inputs"
          (list (getf first-run :transitions) (getf first-run :messages))
          (list (keys "FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->REGION_SIZE" "REGION_SIZE->TOP-PROMPT"
                      "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT" "FOCUS_OBJECTS-CANCELLED->TOP-OPT"
                      "TOP-OPT->RULE_RADIUS" (intern "ON-ZVX_FOCUS_STUDY_REGION-RULE_RADIUS->TOP-PROMPT" "PERS")
                      "TOP-PROMPT->TOP-OPT" "TOP-OPT->SATISFY_RULE" "SATISFY_RULE->TOP-PROMPT"
                      "TOP-PROMPT->TOP-OPT" "TOP-OPT->SHOW_MESH" "SHOW_MESH->TOP-PROMPT")
                nil))
  (expect "kept values: the next run starts with them, the mesh hidden again"
          (start-values second-run)
          (loop for kw in *kept* for old in before
                collect (case kw (:rule_radius t) (:satisfy_rule :any) (:region_size 40) (t old))))
  (expect "kept values: the mesh starts hidden" (first (last (start-values second-run))) :hidden))

;;; ---- the token-script table -----------------------------------------------------------
;; Each case: the script after the study, the transitions that follow the
;; study's, the messages, and a check of the run (answers what it saw and
;; what it wants).
(defun drawn-at (run token &optional (n 1)) (getf (snap run token n) :drawn))
(defun errors-at (run token &optional (n 1)) (getf (snap run token n) :errors))
(defun before-last (run)
  "The viewport as the inputs before the last but one left it."
  (rest (first (last (getf run :snaps) 2))))
(defun box-at (run token &optional (n 1)) (getf (snap run token n) :box))

(dolist (c `((":show_errors :transparent"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->SHOW_ERRORS" "SHOW_ERRORS->TOP-PROMPT") ()
              ,(lambda (r) (list (list (subsetp *errors* (drawn-at r "CANCEL") :test #'equal)
                                       (errors-at r "CANCEL"))
                                 (list t (make-list (length *error-parts*) :initial-element '(0.5d0 nil t))))))
             (":show_errors :on"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->SHOW_ERRORS" "SHOW_ERRORS->TOP-PROMPT-NOT-OK")
              (":ON is not one of :SOLID (Solid), :TRANSPARENT (Transparent), :HIDDEN (Hidden).")
              ,(lambda (r) (list (list (drawn-at r "CANCEL") (errors-at r "CANCEL") (length (widget-values r :show_errors)))
                                 (list (drawn-at r ":ON") (errors-at r ":ON") 1))))
             (":show_errors :hidden :show_errors :solid"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->SHOW_ERRORS" "SHOW_ERRORS->TOP-PROMPT"
               "TOP-PROMPT->TOP-OPT" "TOP-OPT->SHOW_ERRORS" "SHOW_ERRORS->TOP-PROMPT") ()
              ,(lambda (r) (list (list (drawn-at r ":SHOW_ERRORS" 2) (sort (copy-list (drawn-at r "CANCEL")) #'string<)
                                       (mapcar #'first (errors-at r "CANCEL")))
                                 (list (remove-if (lambda (p) (member p *errors* :test #'equal)) (drawn-at r ":HIDDEN"))
                                       (sort (copy-list (drawn-at r ":HIDDEN")) #'string<)
                                       (make-list (length *error-parts*) :initial-element 0d0)))))
             (":show_errors :show_mesh :solid"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->SHOW_ERRORS" "SHOW_ERRORS-CANCELLED->TOP-OPT"
               "TOP-OPT->SHOW_MESH" "SHOW_MESH->TOP-PROMPT") ()
              ,(lambda (r) (list (list (length (widget-values r :show_errors)) (errors-at r "CANCEL")
                                       (set-difference (drawn-at r "CANCEL") (drawn-at r ":SHOW_MESH") :test #'equal))
                                 (list 1 (errors-at r ":SHOW_MESH") (list (path (ulx::hx-pathname-to-obj "/BRACKET_MESH")))))))
             (":rule_radius :solid :off"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->RULE_RADIUS"
               ,(intern "OFF-ZVX_FOCUS_STUDY_REGION-RULE_RADIUS->TOP-PROMPT" "PERS"))
              ("Invalid input :SOLID: boolean expected.")
              ,(lambda (r) (list (list (last (widget-values r :rule_radius)) (drawn-at r "CANCEL"))
                                 (list '(nil) (drawn-at r ":SOLID")))))
             ,@(loop for size in '(2.5 1 100)
                     collect `(,(format nil "$P1 :region_size ~A" size)
                               ("FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->REGION_SIZE" "REGION_SIZE->TOP-PROMPT"
                                "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT") ()
                               ,(let ((size size))
                                  (lambda (r) (list (list (= (first (last (widget-values r :region_size))) size)
                                                          (equal (box-at r "CANCEL") (getf (before-last r) :box)))
                                                    (list t nil))))))
             ;; Sizes beyond the slider's range are refused and asked again: far
             ;; beyond it the region's growth overflowed and ended the dialog.
             ,@(loop for (typed shown) in '(("1.7d308" "1.7e308") ("250" "250") ("0" "0") ("0.5" "0.5")
                                            ("-1" "-1") ("100.5" "100.5")
                                            ("1000000000000000000000000000000000000000000000000000000000000"
                                             "1000000000000000000000000000000000000000000000000000000000000"))
                     collect `(,(format nil "$P1 :region_size ~A 3" typed)
                               ("FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->REGION_SIZE" "REGION_SIZE->TOP-PROMPT"
                                "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT")
                               (,(format nil "~A is outside (1 100)." shown))
                               ,(lambda (r) (let ((shown (widget-values r :region_size)))
                                              (list (list (prompts r *region-prompt*) (last shown)
                                                          (remove-if (lambda (v) (and (realp v) (<= 1 v 100))) shown))
                                                    (list 2 '(3) ()))))))
             ("$P1 :region_size #C(1 2) 3"
              ("FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->REGION_SIZE" "REGION_SIZE->TOP-PROMPT"
               "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT")
              ("Invalid input #C(1 2): number expected.")
              ,(lambda (r) (list (list (prompts r *region-prompt*) (last (widget-values r :region_size)))
                                 (list 2 '(3)))))
             ("$P1 :region_size :show_mesh :hidden"
              ("FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->REGION_SIZE" "REGION_SIZE-CANCELLED->TOP-OPT"
               "TOP-OPT->SHOW_MESH" "SHOW_MESH->TOP-PROMPT") ()
              ,(lambda (r) (list (list (first (last (widget-values r :region_size))) (box-at r "CANCEL"))
                                 (list (nth (position :region_size *kept*) (start-values r)) (box-at r ":SHOW_MESH")))))
             ;; No focus objects: the prompt refuses the disabled size; the old one stays.
             (":region_size 250"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->TOP-OPT-ERROR" "TOP-PROMPT->TOP-OPT" "TOP-OPT->TOP-OPT-ERROR")
              ("Region Size is disabled." "Invalid option 250.")
              ,(lambda (r) (list (list (first (last (widget-values r :region_size))) (prompts r *region-prompt*))
                                 (list (nth (position :region_size *kept*) (start-values r)) 0))))
             (":geometry_number 7"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->GEOMETRY_NUMBER" "GEOMETRY_NUMBER->TOP-PROMPT") ()
              ,(lambda (r) (list (list (last (widget-values r :geometry_number)) (drawn-at r "CANCEL"))
                                 (list '(7) (drawn-at r ":GEOMETRY_NUMBER")))))
             (":geometry_number #C(1 2) 7"
              ("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->GEOMETRY_NUMBER" "GEOMETRY_NUMBER->TOP-PROMPT")
              ("Invalid input #C(1 2): number expected.")
              ,(lambda (r) (list (last (widget-values r :geometry_number)) '(7))))
             ("$P1 :show_box :off :show_box :on"
              ("FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->SHOW_BOX"
               ,(intern "OFF-ZVX_FOCUS_STUDY_REGION-SHOW_BOX->TOP-PROMPT" "PERS")
               "TOP-PROMPT->TOP-OPT" "TOP-OPT->SHOW_BOX" ,(intern "ON-ZVX_FOCUS_STUDY_REGION-SHOW_BOX->TOP-PROMPT" "PERS")) ()
              ,(lambda (r) (list (list (length (box-at r ":OFF")) (box-at r ":SHOW_BOX" 2) (box-at r "CANCEL"))
                                 (list 1 nil (box-at r ":OFF")))))))
  (destructuring-bind (script transitions messages check) c
    (let ((r (run-script script)))
      (expect (format nil "~A: status and the study's transitions" script)
              (list (getf r :status) (getf r :study)) (list 0 *study-keys*))
      (expect (format nil "~A: transitions" script) (getf r :transitions)
              (apply #'keys transitions))
      (expect (format nil "~A: messages" script) (getf r :messages) messages)
      (destructuring-bind (got want) (funcall check r)
        (expect (format nil "~A: effects" script) got want)))))

;;; ---- the prompts of the options that have none of their own --------------------------
;;; Made from the option's title, as the panel shows it, not from its name.
(dolist (c `((":rule_plane_alignment :parallel" "Enter Plane Align")
             (":rule_axis_alignment :axial" "Enter Axis Align")
             (":rule_orientation :opposite" "Enter Orientation")
             (":rule_radius :on" "Enter Same Radius")
             (":rule_major_radius :off" "Enter Same Major Radius")
             (":rule_minor_radius :off" "Enter Same Minor Radius")
             (":rule_distance :on" "Enter Rule_Distance")
             (":rule_cone_angle :off" "Enter Same Cone Angle")
             (":satisfy_rule :any" "Enter Satisfy")
             (":geometry_number 7" "Enter Matches")
             ("$P1 :show_box :off"
              ,(format nil "Enter ~A" (zorvex::get-resource :focus-region-show-box-title)))))
  (destructuring-bind (script prompt) c
    (let ((r (run-script script)))
      (expect (format nil "~A: prompted by its title" script)
              (list (getf r :status) (prompts r prompt) (getf r :messages))
              '(0 1 ())))))

(princ "focus-region-values: ok")
