;;; The focus-region dialog end to end (run from the source root), on the
;;; bracket study: the gestures a user makes, one on each line, from the
;;; structure browser's entry to complete; the same run cancelled; the dialog
;;; called from Lisp. Each run must leave the model and the view as it found
;;; them.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")

(zorvex:activate-module)
(progn (make-focus-studies) (values))

(defvar *label* (zorvex::get-resource :focus-region-cmd-title))
(defun key (suffix) (intern (format nil "ZVX_FOCUS_STUDY_REGION~A" suffix) "PERS"))
(defun run-tokens (template)
  (frame2::clear-dialog-log)
  (formvane::run-input-text (fill-paths template)))
(defun in-order-p (wanted got)
  "True when the items of WANTED stand in GOT in that order."
  (loop for w in wanted
        always (let ((at (position w got :test #'equal)))
                 (when at (setf got (nthcdr (1+ at) got)) t))))

(defun display-of (path)
  (let ((item (torv::sel_item-item (ulx::hx-pathname-to-obj path))))
    (list (torv::inq-part-transparency item) (torv::inq-show-part-setting item :3dgeo_part_transparency))))
(defparameter *watched* (list $p1 $e1 "/BRACKET" "/BRACKET_MESH2" $out))
(defun state ()
  "What a run must give back: the model tree, each watched part's display,
the highlight, the feedback elements, whether the measurement browser shows,
and the viewport: its window, draw list and the display of what it draws."
  (list (formvane::model-tree-text)
        (mapcar #'display-of *watched*)
        (torv::highlighted-items)
        (formvane::feedback-elements)
        (ulx::dtab-shown (ulx::find-dtab "MF-MEASUREMENT-DTAB"))
        (formvane::viewport-text)))
;; The view a user left before the dialog: the CAD part, the mesh drawn
;; see-through and the part outside, in a window of their own.
(let ((vp (ulx::hx-inq-current-vp)))
  (dolist (path (list "/BRACKET" "/BRACKET_MESH" $out))
    (torv::add-to-vp-drawlist vp (torv::sel_item-path (ulx::hx-pathname-to-obj path))))
  (let ((mesh (torv::sel_item-item (ulx::hx-pathname-to-obj "/BRACKET_MESH"))))
    (torv::set-part-transparency (list mesh) 0.5 :contents)
    (torv::prim-add-show-part-setting mesh :3dgeo_part_transparency t))
  (frame2-ui::window_vp vp (frame2::make-gpntwc :x -5 :y -5 :z -5 :vp vp) (frame2::make-gpntwc :x 60 :y 60 :z 30 :vp vp)))
(defparameter *before* (state))

;; A plane face of the model: the top of the bracket.
(defparameter *plane-face*
  (loop for n from 0 below 7
        when (torv::is-plane-face-p (frame2::resolve-object (list :face "/BRACKET" n))) return n))

(defun gestures (start end)
  "The run's lines: START's first (the browser's entry on $M1, or after the
module's command the options that entry types), END last."
  (format nil "~A~%:browse_result~%GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 1~%~
               GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 60~%:xface (:face \"/BRACKET\" ~D)~%~
               :clear_geo_filter~%:clear_box~%~A~%"
          (ecase start
            (:popup (format nil "GESTURE-POPUP $M1 ~S" *label*))
            (:command ":study $STUDY :focus_objects $M1"))
          *plane-face* end))

;; What the run shows on its way, from the host journal: the checkpoint, the
;; box and the window around the measurement, the browser at the panel's
;; corner, the row and the slider typed as options, the reference face
;; highlighted and let go; at the end the browser hidden and the box gone.
(defparameter *shown*
  '("CHECKPOINT: set" "FEEDBACK-SHOW: ZVX_BOX_FEEDBACK" "VP-WINDOW:"
    "SHOW-DISPLAY-TABLE: \"MF-MEASUREMENT-DTAB\" (\"ZVX_FOCUS_STUDY_REGION\" :LEFTTOP)"
    "SELECT-DISPLAY-TABLE-ROW: \"MF-MEASUREMENT-DTAB\" 1" "PUT-BUFFER: :FOCUS_OBJECTS"
    "PUT-BUFFER: :REGION_SIZE  60" "HILITE: 1 (:face \"/BRACKET\"" "UNHILITE: 1 /BRACKET"
    "HIDE-DISPLAY-TABLE: \"MF-MEASUREMENT-DTAB\"" "FEEDBACK-DELETE: ZVX_BOX_FEEDBACK"))
(defun lines-in-order-p (prefixes lines)
  (loop for p in prefixes
        always (let ((at (position-if (lambda (l) (eql 0 (search p l))) lines)))
                 (when at (setf lines (nthcdr (1+ at) lines)) t))))
(defun kept () (gethash *dialog* pers::*kept-values*))
(defparameter *dialog* 'zorvex::zvx_focus_study_region)

(dolist (run '((:popup "complete") (:popup "cancel") (:command "complete")))
  (destructuring-bind (start end) run
  (let ((before (length (formvane::journal)))
        (status nil))
    (let ((returns (calls-of '(ulx::hx-return-to-model-checkpoint)
                             (lambda ()
                               (when (eq start :command)
                                 (formvane::run-available-command
                                  '("ZORVEX" "HXEXTENSION" "ZORVEX-FOCUS-STUDY-REGION")))
                               (setf status (run-tokens (gestures start end)))))))
      (expect (format nil "~{~A~^, ~}: status" run) status 0)
      (expect (format nil "~{~A~^, ~}: the model back at the start's checkpoint" run)
              (length returns) (if (equal end "cancel") 1 0)))
    (expect (format nil "~{~A~^, ~}: the steps in order" run)
            (in-order-p (list (key "_ENTRY") (key "-TOP-OPT->STUDY") (key "-TOP-OPT->FOCUS_OBJECTS")
                              (key "-TOP-OPT->BROWSE_RESULT") (key "-TOP-OPT->REGION_SIZE")
                              (key "-TOP-OPT->XFACE") (key "-TOP-OPT->CLEAR_GEO_FILTER")
                              (key "-TOP-OPT->CLEAR_BOX") (key "_EXIT"))
                        (frame2::dialog-transitions))
            t)
    (expect (format nil "~{~A~^, ~}: what the run showed, in order" run)
            (lines-in-order-p *shown* (nthcdr before (formvane::journal))) t)
    (expect (format nil "~{~A~^, ~}: model tree, display, highlight, feedback and browser as before" run)
            (state) *before*)
    (when (equal end "complete")
      (expect "complete: the ten kept options in the session's store, the slider's size among them"
              (list (sort (loop for k in (kept) by #'cddr collect k) #'string< :key #'symbol-name)
                    (getf (kept) :region_size))
              '((:region_size :rule_axis_alignment :rule_cone_angle :rule_distance :rule_major_radius
                 :rule_minor_radius :rule_orientation :rule_plane_alignment :rule_radius :satisfy_rule)
                60))))))

;; An error inside the run ends it through its exception state, which gives
;; back the same: here the browser's show fails once the region is set.
(let ((show (fdefinition 'zorvex::show-measurements-browser)))
  (setf (fdefinition 'zorvex::show-measurements-browser) (lambda (&rest args) (declare (ignore args)) (error "No browser")))
  (unwind-protect
       (expect "an error in the run: status, and everything as before"
               (list (run-tokens (format nil "GESTURE-POPUP $M1 ~S~%GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 60~%~
                                              :browse_result~%complete~%" *label*))
                     (and (member :exception (frame2::dialog-log :run) :key #'third) t)
                     (state))
               (list 1 t *before*))
    (setf (fdefinition 'zorvex::show-measurements-browser) show)))

;; Inside the run, through an action typed between the gestures: the box
;; and the focus objects while the region is set, neither after :clear_box.
(defvar *seen* nil)
(setf (gethash :focus_e2e_look formvane::*actions*)
      (lambda ()
        (push (list (length (formvane::feedback-elements))
                    (length (pers::dialog-variable-value *dialog* :focus_objects)))
              *seen*)
        t))
(setf *seen* nil)
(expect "looked at inside the run: status"
        (run-tokens (format nil "GESTURE-POPUP $M1 ~S~%:browse_result~%GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 1~%~
                                 GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 60~%FOCUS_E2E_LOOK~%~
                                 :clear_box~%FOCUS_E2E_LOOK~%complete~%" *label*))
        0)
(expect "one box and one focus object, then none" (reverse *seen*) '((1 1) (0 0)))
(expect "and nothing left after it" (state) *before*)
(remhash :focus_e2e_look formvane::*actions*)

;; Called from Lisp: the run completes on its arguments and reads no input.
(let* ((before (length (formvane::journal)))
       (answer+rest (with-input-from-string (formvane::*input-stream* (format nil "cancel~%"))
                      (list (multiple-value-list (zvx_focus_study_region :study $study :complete))
                            (read-line formvane::*input-stream* nil))))
       (journal (nthcdr before (formvane::journal))))
  (expect "called from Lisp: completed, no input read" answer+rest '((t) "cancel"))
  (expect "called from Lisp: the study drawn, the model given back"
          (list (lines-in-order-p '("CHECKPOINT: set" "VP-DRAWLIST:") journal) (state))
          (list t *before*)))

;; A study deleted by an action run inside the dialog: the dialog says so and
;; ends at once, without an error, keeping the deletion and giving back the
;; display it changed; the browser forgets the study, so the next run offers
;; none of its rows. Each case deletes a fresh study of /BRACKET_MESH2, or the
;; mesh part above a fresh one, where the dialog waits: at the top prompt, in
;; the focus-objects selection, for a region size.
(defvar *doomed* nil "The path the deleting action deletes.")
(setf (gethash :focus_e2e_delete formvane::*actions*)
      (lambda ()
        (torv::delete_3d (ulx::hx-pathname-to-obj *doomed*))
        (ulx::hx-set-model-checkpoint)
        t))
(defun fresh-study (mesh)
  "The path of a new study of MESH (a path) against /BRACKET, and of its
first measurement."
  (let* ((contents (zorvex::make-mesh-quality-study (ulx::hx-pathname-to-obj mesh) (ulx::hx-pathname-to-obj "/BRACKET")
                                                    :warning-tolerance 0.05 :error-tolerance 0.2))
         (measurement (first (ulx::hx-inq-obj-children
                              (zorvex::mesh-quality-study-contents-measurements contents)))))
    (values (path (zorvex::mesh-quality-study-contents-study-container contents)) (path measurement))))
(dolist (c '((:study "FOCUS_E2E_DELETE")
             (:study "$M FOCUS_E2E_DELETE")
             (:study "$M :region_size FOCUS_E2E_DELETE")
             (:mesh "$M FOCUS_E2E_DELETE")))
  (destructuring-bind (doomed middle) c
    (let ((mesh (if (eq doomed :mesh)
                    (path (bracket-mesh-part "GONE_MESH" (bracket-facets :top-lift #'error-lift)))
                    "/BRACKET_MESH2")))
      (multiple-value-bind (study measurement) (fresh-study mesh)
        (setf *doomed* (if (eq doomed :mesh) mesh study))
        (let* ((what (format nil "~(~A~) deleted after ~S" doomed middle))
               (display (display-of "/BRACKET_MESH2"))
               (status (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION :study ~S :show_mesh :transparent~%~A~%~
                                                :show_errors :hidden~%complete~%"
                                           study (let ((at (search "$M" middle)))
                                                   (if at
                                                       (concatenate 'string (subseq middle 0 at) (prin1-to-string measurement)
                                                                    (subseq middle (+ at 2)))
                                                       middle)))))
               (runs (frame2::dialog-log :run))
               (said (last (frame2::dialog-messages))))
          (expect (format nil "~A: ended without an error, saying why" what)
                  (list status (and (member :exception runs :key #'third) t)
                        (and (search "was deleted" (first said)) t))
                  '(0 nil t))
          (expect (format nil "~A: still deleted, the mesh's display as before" what)
                  (list (ulx::hx-pathname-to-obj *doomed*) (display-of "/BRACKET_MESH2"))
                  (list nil display))
          (expect (format nil "~A: the browser holds nothing of it" what)
                  (list (zorvex::get-measurement-browser-rowcount) (zorvex::get-measurements-browser-study))
                  '(0 nil))
          (let ((before (length (formvane::journal))))
            (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION :browse_result~%cancel~%"))
            (expect (format nil "~A: the next run shows no rows" what)
                    (remove-if-not (lambda (l) (eql 0 (search "SHOW-DISPLAY-TABLE" l)))
                                   (nthcdr before (formvane::journal)))
                    nil)))))))
(remhash :focus_e2e_delete formvane::*actions*)
;; The same when the study is deleted at the prompt, after a run left it in
;; the browser: the next run starts with no rows.
(let ((study (fresh-study "/BRACKET_MESH2")))
  (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION :study ~S complete~%" study))
  (let ((rows (zorvex::get-measurement-browser-rowcount)))
    (torv::delete_3d (ulx::hx-pathname-to-obj study))
    (let ((before (length (formvane::journal))))
      (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION :browse_result~%cancel~%"))
      (expect "a study deleted at the prompt: its rows there before, none offered by the next run"
              (list (plusp rows) (zorvex::get-measurement-browser-rowcount)
                    (remove-if-not (lambda (l) (eql 0 (search "SHOW-DISPLAY-TABLE" l)))
                                   (nthcdr before (formvane::journal))))
              '(t 0 nil)))))

(zorvex:deactivate-module)
(princ "focus-region-e2e: ok")
