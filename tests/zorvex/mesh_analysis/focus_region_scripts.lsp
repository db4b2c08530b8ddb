;;; The focus-region dialog's token scripts on the bracket studies (run from
;;; the source root): the transitions each script takes, its messages, the
;;; browser, the study and focus objects the panel last showed.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")
(make-focus-studies)

(defun key (suffix)
  (intern (format nil "ZVX_FOCUS_STUDY_REGION~:[-~;~]~A" (char= (char suffix 0) #\_) suffix) "PERS"))
(defparameter *complete*
  (intern "ZVX_FOCUS_STUDY_REGION->COMPLETE-BUTTON-FOCUS" (symbol-package 'zorvex::zvx_focus_study_region)))

(defun journal-kind (lines kind)
  (let ((prefix (format nil "~A: " kind)))
    (loop for line in lines
          when (and (> (length line) (length prefix)) (string= prefix line :end2 (length prefix)))
            collect (subseq line (length prefix)))))

(defun last-shown (option)
  "The paths of the value the focus dialog's panel last showed for OPTION."
  (let ((entry (find-if (lambda (e) (and (eq (second e) 'zorvex::zvx_focus_study_region)
                                         (eq (third e) option) (eq (fourth e) :value)))
                        (frame2::dialog-log :panel) :from-end t)))
    (mapcar #'path (pers::force-multiple-items (fifth entry)))))

(defun run-script (template)
  "Runs the script TEMPLATE (paths filled) after the action's name; answers
its status, the transitions between the start's two keys and _EXIT, the
messages, the journal lines and the output."
  (frame2::clear-dialog-log)
  (formvane::clear-journal)
  (let* ((status nil)
         (output (with-output-to-string (*standard-output*)
                   (setf status (ignore-errors
                                 (formvane::run-input-text
                                  (fill-paths (format nil "ZVX_FOCUS_STUDY_REGION ~A~%" template)))))))
         (keys (remove-if #'consp (frame2::dialog-transitions))))
    (list status keys (frame2::dialog-messages) (formvane::journal) output)))

(defparameter +start+ (list (key "_ENTRY") (key "INIT->TOP-PROMPT") *complete*))
(defparameter +study-taken+
  (mapcar #'key '("TOP-PROMPT->TOP-OPT" "TOP-OPT->STUDY" "STUDY->EXTRACT" "STUDY->TOP-PROMPT"
                  "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT")))
(defparameter +shown-at+ "\"MF-MEASUREMENT-DTAB\" (\"ZVX_FOCUS_STUDY_REGION\" :LEFTTOP)")
(defparameter +xface+ (mapcar #'key '("TOP-OPT->XFACE" "XFACE->EXTRACT")))

(defun last-view (journal)
  "The journal's lines from the last emptied viewport to the browser hidden
at the end, :NONE when no viewport was emptied."
  (let ((start (position-if (lambda (l) (search "VP-CLEAR: " l :end2 (min 10 (length l)))) journal :from-end t)))
    (if start
        (subseq journal start (position-if (lambda (l) (search "HIDE-DISPLAY-TABLE: " l)) journal :start start))
        :none)))

;; Each case: the script, the transitions between the start and _EXIT, the
;; messages, the browser's shows, (option paths) pairs the panel last
;; showed, and the viewport's last drawing (LAST-VIEW). The first cases run while the browser holds no study (the start
;; would take the browser's study).
(dolist (c `(("cancel" () () ())
             ("complete cancel" (,(key "END->TOP-PROMPT") ,*complete*)
              ("Missing required value: Study.") ())
             (":study $OUT :browse_result cancel"
              (,@(mapcar #'key '("TOP-PROMPT->TOP-OPT" "TOP-OPT->STUDY" "STUDY->EXTRACT"
                                 "STUDY-CANCELLED->TOP-OPT" "TOP-OPT->BROWSE_RESULT"))
               ,*complete*)
              ("/OUTSIDE cannot be selected here.") () (:study ()))
             ;; Only a study container is a study, not an object inside one.
             (":study $M1 :browse_result cancel"
              (,@(mapcar #'key '("TOP-PROMPT->TOP-OPT" "TOP-OPT->STUDY" "STUDY->EXTRACT"
                                 "STUDY-CANCELLED->TOP-OPT" "TOP-OPT->BROWSE_RESULT"))
               ,*complete*)
              (,(format nil "~A cannot be selected here." $m1)) () (:study ()))
             (":xface cancel" (,(key "TOP-PROMPT->TOP-OPT") ,@+xface+) () () () :none)
             (,(format nil "complete~%:study $STUDY~%complete")
              (,(key "END->TOP-PROMPT") ,*complete* ,@+study-taken+)
              ("Missing required value: Study.") () (:study (,$study)))
             (":top-prompt cancel" (,(key "TOP-PROMPT->TOP-OPT") ,*complete*) () ())
             ("42 cancel" (,(key "TOP-PROMPT->TOP-OPT") ,(key "TOP-OPT->TOP-OPT-ERROR") ,*complete*)
              ("Invalid option 42.") ())
             (":clear_box cancel" (,(key "TOP-PROMPT->TOP-OPT") ,(key "TOP-OPT->TOP-OPT-ERROR") ,*complete*)
              ("Clear Box is disabled.") ())
             (":study $STUDY complete" ,+study-taken+ () () (:study (,$study)))
             ;; With a study, only its model faces are left on screen, opaque.
             (":study $STUDY :xface cancel"
              (,@+study-taken+ ,(key "FOCUS_OBJECTS-CANCELLED->TOP-OPT") ,@+xface+) () () ()
              ("VP-CLEAR: viewport 1"
               "VP-DRAWLIST: /BRACKET_MESH/Quality_Study_BRACKET/Unassigned_Faces"
               "VP-DRAWLIST: /BRACKET_MESH/Quality_Study_BRACKET/Measurements/Measurement001/Model_Faces"
               "VP-DRAWLIST: /BRACKET_MESH/Quality_Study_BRACKET/Measurements/Measurement002/Model_Faces"
               "PART-TRANSPARENCY: 0.0 Faces001 Model_Faces Model_Faces"))
             (":study $STUDY $P1 $E1 :browse_result cancel"
              (,@+study-taken+ ,(key "FOCUS_OBJECTS->TOP-PROMPT") ,(key "TOP-OPT->BROWSE_RESULT") ,*complete*)
              () (,+shown-at+) (:study (,$study) :focus_objects (,$p1 ,$e1)))
             (":study $STUDY $P1 complete" ,+study-taken+ () ()
              (:focus_objects (,$p1)))))
  (destructuring-bind (script transitions messages shows &optional shown (view nil view-p)) c
    (destructuring-bind (status keys got-messages journal output) (run-script script)
      (declare (ignore output))
      (expect (format nil "~A: status" script) status 0)
      (expect (format nil "~A: transitions" script) keys
              (append +start+ transitions (list (key "_EXIT"))))
      (expect (format nil "~A: messages" script) got-messages messages)
      (expect (format nil "~A: browser shown" script) (journal-kind journal "SHOW-DISPLAY-TABLE") shows)
      (expect (format nil "~A: browser hidden at the end" script)
              (last (journal-kind journal "HIDE-DISPLAY-TABLE")) '("\"MF-MEASUREMENT-DTAB\""))
      (loop for (option paths) on shown by #'cddr
            do (expect (format nil "~A: ~A" script option) (last-shown option) paths))
      (when view-p
        (expect (format nil "~A: the viewport" script) (last-view journal) view)))))

;; Objects selected before the start: only a study container becomes the
;; study; a measurement selected is a focus object, which brings its study.
(dolist (c `((,$m1 (,$study) (,$m1))
             (,$study (,$study) ())))
  (destructuring-bind (selected study focus) c
    (ulx::hx-set-selected-objects (list (ulx::hx-pathname-to-obj selected)))
    (let ((status (first (run-script "cancel"))))
      (expect (format nil "~A selected at the start: the study and the focus objects" selected)
              (list status (last-shown :study) (last-shown :focus_objects))
              (list 0 study focus)))))
(ulx::hx-set-selected-objects nil)

;; A row chosen in the browser types the option and the row's path as the
;; next input line; the dialog reads it as focus objects.
(destructuring-bind (status keys messages journal output)
    (run-script (format nil ":study $STUDY :browse_result~%GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 0~%complete"))
  (declare (ignore output))
  (let ((typed (first (journal-kind journal "PUT-BUFFER"))))
    (expect "row chosen: status" status 0)
    (expect "row chosen: transitions" keys
            (append +start+ +study-taken+
                    (mapcar #'key '("FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->BROWSE_RESULT"))
                    (list *complete*)
                    (mapcar #'key '("TOP-PROMPT->TOP-OPT" "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT"
                                    "_EXIT"))))
    (expect "row chosen: no message, no interrupt key"
            (list messages (remove-if-not #'consp (frame2::dialog-transitions))) '(() ()))
    (expect "row chosen: the option and a row's path typed" (and typed (search ":FOCUS_OBJECTS \"/" typed) 0) 0)
    (expect "row chosen: its object the focus"
            (last-shown :focus_objects) (list (read-from-string (subseq typed (length ":FOCUS_OBJECTS ")))))))

;; An object taken into the focus-objects selection is the focus at once,
;; while the selection waits for more: from a browser row, from the browser
;; entry, typed. FOCUS_SCRIPTS_SEEN notes the focus objects and the wire
;; boxes shown when it runs.
(defvar *seen* nil)
(setf (gethash :focus_scripts_seen formvane::*actions*)
      (lambda ()
        (push (list (mapcar #'path (pers::dialog-variable-value 'zorvex::zvx_focus_study_region :focus_objects))
                    (count "ZVX_BOX_FEEDBACK" (formvane::feedback-elements)
                           :key #'ulx::feedback-elem-name :test #'equal))
              *seen*)
        t))
(defun typed-rows (journal)
  "The paths the browser's rows typed, in order."
  (mapcar (lambda (line) (read-from-string (subseq line (length ":FOCUS_OBJECTS "))))
          (journal-kind journal "PUT-BUFFER")))
(zorvex:activate-module)                ; the browser entry shows while the module is active
(let ((label (zorvex::get-resource :focus-region-cmd-title)))
  (dolist (c `(("two browser rows, one after the other"
                ,(format nil ":study $STUDY :browse_result~%GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 0~%~
                              FOCUS_SCRIPTS_SEEN~%GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 1~%FOCUS_SCRIPTS_SEEN~%cancel")
                ,(lambda (journal) (mapcar (lambda (p) (list (list p) 1)) (typed-rows journal))))
               ("the browser entry on a measurement"
                ,(format nil "cancel~%GESTURE-POPUP $M1 ~S~%FOCUS_SCRIPTS_SEEN~%cancel" label)
                ,(lambda (journal) (declare (ignore journal)) `(((,$m1) 1))))
               ("typed, then one more"
                ,(format nil ":study $STUDY $P1~%FOCUS_SCRIPTS_SEEN~%$E1~%FOCUS_SCRIPTS_SEEN~%cancel")
                ,(lambda (journal) (declare (ignore journal)) `(((,$p1) 1) ((,$p1 ,$e1) 1))))))
    (destructuring-bind (what script want) c
      (setf *seen* nil)
      (destructuring-bind (status keys messages journal output) (run-script script)
        (declare (ignore keys messages output))
        (expect (format nil "~A: the focus shown as each object is taken" what)
                (list status (reverse *seen*)) (list 0 (funcall want journal)))))))
(zorvex:deactivate-module)
(remhash :focus_scripts_seen formvane::*actions*)

;; An action typed while the dialog waits runs inside it: the settings dialog
;; takes the first cancel, the focus dialog prompts again and the second ends it.
(destructuring-bind (status keys messages journal output) (run-script "ZVX_SETTINGS cancel cancel")
  (declare (ignore journal))
  (let ((interrupt (find-if #'consp (frame2::dialog-transitions)))
        (runs (mapcar (lambda (e) (list (second e) (third e))) (frame2::dialog-log :run))))
    (expect "settings inside: status" status 0)
    (expect "settings inside: the interrupt and continue keys"
            (remove-if-not #'consp (frame2::dialog-transitions))
            (list (list 'zorvex::zvx_focus_study_region 'frame2::action-interrupt-by-iaction)
                  (list 'zorvex::zvx_focus_study_region 'frame2::action-continue-from-iaction)))
    (expect "settings inside: its run between them, then the focus dialog's end"
            (list (first interrupt) runs)
            (list 'zorvex::zvx_focus_study_region
                  '((zorvex::zvx_focus_study_region :interactive) (zorvex::zvx_settings :interactive)
                    (zorvex::zvx_settings :end) (zorvex::zvx_focus_study_region :end))))
    (expect "settings inside: the keys of both runs"
            (remove-if-not (lambda (k) (eq (symbol-package k) (find-package "PERS"))) keys)
            (list (key "_ENTRY") (key "INIT->TOP-PROMPT") (intern "ZVX_SETTINGS_ENTRY" "PERS")
                  (intern "ZVX_SETTINGS-INIT->TOP-PROMPT" "PERS") (intern "ZVX_SETTINGS_EXIT" "PERS")
                  (key "_EXIT")))
    (expect "settings inside: no message, nothing left for the top level"
            (list messages (search "outside a dialog" output)) '(() nil))))

(defun events-after (transition test)
  "The log's entries after the transition TRANSITION that satisfy TEST."
  (remove-if-not test (rest (member (list :transition transition) (frame2::dialog-log) :test #'equal))))

;; An action typed at the top prompt runs inside the dialog: the two
;; interrupt keys, the prompt once more, and otherwise the same run as a
;; plain cancel.
(setf (gethash :focus_scripts_look formvane::*actions*) (lambda () t))
(flet ((run (script)
         (destructuring-bind (status keys messages journal output) (run-script script)
           (declare (ignore output))
           (list status keys messages journal
                 (remove-if-not #'consp (frame2::dialog-transitions))
                 (count "Enter an option, complete or cancel" (frame2::dialog-log :prompt)
                        :key #'third :test #'equal)
                 (frame2::dialog-log :panel)))))
  (destructuring-bind (plain looked) (list (run "cancel") (run (format nil "FOCUS_SCRIPTS_LOOK~%cancel")))
    (expect "action typed: status, keys, messages, journal as a plain cancel"
            (subseq looked 0 4) (subseq plain 0 4))
    (expect "action typed: the interrupt keys, the top prompt once more"
            (list (fifth looked) (sixth looked) (fifth plain) (sixth plain))
            (list (list (list 'zorvex::zvx_focus_study_region 'frame2::action-interrupt-by-iaction)
                        (list 'zorvex::zvx_focus_study_region 'frame2::action-continue-from-iaction))
                  2 () 1))
    (expect-equalp "action typed: the panel shows the same, only greyed out while the action ran"
                   (seventh looked)
                   (append (butlast (seventh plain))
                           (list (list :panel 'zorvex::zvx_focus_study_region nil :active nil)
                                 (list :panel 'zorvex::zvx_focus_study_region nil :active t))
                           (last (seventh plain))))))
(remhash :focus_scripts_look formvane::*actions*)

;; :clear_box with focus objects: their status emptied (its handler draws no
;; box), the browser's selection cleared, the box taken away, the region
;; size back to 1; no reference face, so no face handler; then the chain to
;; the focus objects.
(let ((original (fdefinition 'zorvex::clear-measurements-browser-selection)))
  (setf (fdefinition 'zorvex::clear-measurements-browser-selection)
        (lambda () (frame2::log-dialog-event :call :test 'clear-selection) (funcall original)))
  (unwind-protect
       (let ((frame2::*log-local-calls* t))
         (destructuring-bind (status keys messages journal output)
             (run-script ":study $STUDY $P1 :region_size 60 :clear_box cancel")
           (declare (ignore output))
           (expect "clear box: status, messages" (list status messages) '(0 ()))
           (expect "clear box: transitions" keys
                   (append +start+ +study-taken+
                           (mapcar #'key '("FOCUS_OBJECTS->TOP-PROMPT" "TOP-OPT->REGION_SIZE" "REGION_SIZE->TOP-PROMPT"
                                           "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT"
                                           "FOCUS_OBJECTS-CANCELLED->TOP-OPT" "TOP-OPT->CLEAR_BOX"
                                           "TOP-OPT->FOCUS_OBJECTS" "FOCUS_OBJECTS->EXTRACT" "_EXIT"))))
           (expect "clear box: the order of its calls, then the chain"
                   (mapcar (lambda (e) (if (eq (first e) :transition) (second e) (cddr e)))
                           (events-after (key "FOCUS_OBJECTS-CANCELLED->TOP-OPT")
                                         (lambda (e)
                                           (case (first e)
                                             (:transition t)
                                             (:call (member (third e) '(clear-selection zorvex::.show-box-feedback.
                                                                        zorvex::.after-input-xface.)))
                                             (:panel (and (member (third e) '(:focus_objects :region_size))
                                                          (eq (fourth e) :value)))))))
                   (list '(zorvex::.show-box-feedback.) '(:focus_objects :value nil) '(clear-selection)
                         '(zorvex::.show-box-feedback.) '(:region_size :value 1)
                         (key "TOP-OPT->CLEAR_BOX") (key "TOP-OPT->FOCUS_OBJECTS") (key "FOCUS_OBJECTS->EXTRACT")
                         (key "_EXIT")))
           (expect "clear box: the browser's selection reset, the box deleted"
                   (list (and (member "RESET-DISPLAY-TABLE-SELECTION: \"MF-MEASUREMENT-DTAB\"" journal :test #'string=) t)
                         (> (position "FEEDBACK-DELETE: ZVX_BOX_FEEDBACK" journal :test #'string= :from-end t)
                            (position "FEEDBACK-SHOW: " journal :test #'search :from-end t)))
                   '(t t))))
    (setf (fdefinition 'zorvex::clear-measurements-browser-selection) original)))

(princ "focus-region-scripts: ok")
