;;; The quality dialog ZVX_MEASURE_MESH_QUALITY and its OK action (run from
;;; the source root): a CAD box "/CAD" (a plain part read with plane
;;; recognition) and its mesh "/MESH" (the same box with its top raised by
;;; 0.02, with the mesh-import feature as the load dialog files it), checked
;;; against the dialog log, the journal, the model and the kept values.
(load "tests/fixtures/deviation_fixtures.lsp")

(zorvex:activate-module)

(defun text (key) (zorvex::get-resource key))
(defun names (items) (mapcar #'ulx::hx-inq-obj-basename items))
(defun children (sel) (ulx::hx-inq-obj-children sel))

(defvar *model* (part-item "CAD" (read-body "CAD.stl" (box-facets 10) t)))
(defvar *mesh* (part-item "MESH" (read-body "MESH.stl" (box-facets 10.02))))
;; As the load dialog files a mesh read without recognition.
(zvx.x:attach-mesh-import-feature (torv::sel_item-item *mesh*) :merge nil :plane-recognition nil
                                  :cylinder-recognition nil :resolution 0.01
                                  :face-count 0 :facet-count 12)
(expect "the mesh carries the import feature, the CAD part not"
        (list (and (zorvex::mesh-part-p *mesh*) t) (zorvex::mesh-part-p *model*)) '(t nil))

;; Progress bars made, to see that each is closed.
(defvar *bars* '())
(let ((bar (fdefinition 'frame2::create-progress-bar)))
  (setf (fdefinition 'frame2::create-progress-bar)
        (lambda (&rest args) (let ((b (apply bar args))) (push b *bars*) b))))
(defun open-bars () (count-if #'frame2::progress-open *bars*))

(defun display-lines ()
  "The journal's lines of what the OK action shows, in order."
  (remove-if-not (lambda (l)
                   (some (lambda (k) (eql 0 (search k l)))
                         '("SHOW-SETTING: " "VP-DRAWLIST-REMOVE: " "PART-COLOR: " "CHECKPOINT: " "EVENT: ")))
                 (formvane::journal)))

(defun sheet-rows ()
  "The printed sheet's rows (name and value)."
  (remove-if-not (lambda (l) (and (eql 0 (search "DISPLAY: |" l)) (= 3 (count #\| l))))
                 (formvane::journal)))

;;; ---- the OK action from Lisp -------------------------------------------------
(defvar *colors* '(:warning-color 16776960 :error-color 16711680 :unassigned-color 16711935
                   :model-face-color 255 :unassigned-face-color 65535))
(defun generate (&rest keys)
  (formvane::clear-journal)
  (setf *bars* '())
  (apply #'zorvex::generate-quality-study :model *model* :mesh-part *mesh*
         (append keys *colors*)))

(defvar *start* (ulx::hx-set-model-checkpoint))
(defvar *result* (generate :warning-tolerance 0.01d0 :error-tolerance 0.1d0))
(defvar *study* (ulx::hx-pathname-to-obj "/MESH/Quality_Study_CAD"))
(expect "a study under the mesh part" (and *study* t) t)
(let* ((measurements (find (text :mesh-quality-measurements-assy-name) (children *study*)
                           :key #'ulx::hx-inq-obj-basename :test #'string=))
       (measurement (first (children measurements)))
       (contents (zorvex::get-measurement-contents measurement))
       (face (zorvex::measurement-contents-measured-model contents))
       (warnings (zorvex::measurement-contents-measured-warnings contents)))
  (expect "only the top warns" (list (length (children measurements))
                                     (zorvex::measurement-contents-measured-errors contents))
          '(1 nil))
  (expect "display calls in order"
          (display-lines)
          (list "SHOW-SETTING: :3DGEO_EDGED NIL MESH"
                "SHOW-SETTING: :3DGEO_PART_TRANSPARENCY T MESH"
                "VP-DRAWLIST-REMOVE: /CAD"
                (format nil "PART-COLOR: 255 ~A" (ulx::hx-inq-obj-basename face))
                (format nil "PART-COLOR: 16776960 ~{~A~^ ~}" (names (children warnings)))
                "CHECKPOINT: set"
                "EVENT: *CHANGED-PARCEL-TREE-EVENT*"))
  (expect "colours kept" (list (torv::inq-part-color (torv::sel_item-item face))
                               (torv::inq-part-color (torv::sel_item-item (first (children warnings)))))
          '((0d0 0d0 1d0) (1d0 1d0 0d0))))
(expect "the mesh see-through without edges"
        (list (torv::inq-show-part-setting (torv::sel_item-item *mesh*) :3dgeo_edged)
              (torv::inq-show-part-setting (torv::sel_item-item *mesh*) :3dgeo_part_transparency))
        '(nil t))
(expect "the CAD part is drawn no more" (member "/CAD" torv::*vp-drawlist* :test #'string=) nil)
(expect "the nine-row sheet printed, its value the answer"
        (list (length (sheet-rows)) (and *result* t)
              (and (find "DISPLAY: | Warning Tolerance | 0.01mm" (sheet-rows) :test #'search) t))
        '(9 t t))
(expect "the bar closed" (list (length *bars*) (open-bars)) '(1 0))

;; Everything within the tolerances: no study, nothing shown, the bar closed.
(ulx::hx-return-to-model-checkpoint *start*)

(defvar *reports* (ulx::hx-inq-error-obj :count))
(expect "no study: NIL" (generate :warning-tolerance 0.05d0 :error-tolerance 0.1d0) nil)
(expect "no study: nothing shown, coloured or printed"
        (list (display-lines) (sheet-rows) (children *mesh*) (open-bars) (ulx::hx-inq-error-obj :count))
        (list nil nil nil 0 *reports*))

;; An error inside: the bar is closed and the error goes on.
(let ((make (fdefinition 'zorvex::make-mesh-quality-study)))
  (setf (fdefinition 'zorvex::make-mesh-quality-study)
        (lambda (&rest args) (declare (ignore args)) (error "study failed on purpose")))
  (unwind-protect
       (expect "error: passed on" (error-text-of (lambda () (generate :warning-tolerance 0.01d0)))
               "study failed on purpose")
    (setf (fdefinition 'zorvex::make-mesh-quality-study) make))
  (expect "error: bar closed, nothing shown" (list (open-bars) (display-lines)) '(0 nil)))

;;; ---- the dialog ------------------------------------------------------------------
(defvar *dialog* 'zorvex::zvx_measure_mesh_quality)
(defun key (suffix) (intern (format nil "ZVX_MEASURE_MESH_QUALITY~A" suffix) "PERS"))
(defun value (keyword) (pers::dialog-variable-value *dialog* keyword))
(defun kept () (pers::kept-dialog-values *dialog*))
(defun kept-value (keyword) (getf (kept) keyword))

(defun run (text)
  "Runs TEXT as typed input; a property list of the exit status, the
dialog's result, its transitions and messages, the journal's display lines."
  (frame2::clear-dialog-log)
  (formvane::clear-journal)
  (setf *bars* '())
  (let* ((status (formvane::run-input-text text))
         (end (find :end (frame2::dialog-log :run) :key #'third :from-end t)))
    (list :status status :result (fourth end) :transitions (frame2::dialog-transitions)
          :messages (frame2::dialog-messages) :display (display-lines) :rows (sheet-rows)
          :bars-open (open-bars))))

(defun studies () (names (remove-if-not #'zorvex::mesh-study-p (children *mesh*))))

;; Registered once at load with its 45 display updates; the panel's twelve
;; widgets in order; the ribbon command starts it.
(expect "registered" (list (count *dialog* pers::*actions*) (eq (find-symbol "ZVX_MEASURE_MESH_QUALITY" "QOI") *dialog*))
        '(1 t))
(let ((keys (append (list (key "_ENTRY") (key "_EXIT") (key "-END->TOP-PROMPT")
                          (list *dialog* 'frame2::action-interrupt-by-iaction)
                          (list *dialog* 'frame2::action-continue-from-iaction)
                          (key "-INIT->TOP-PROMPT") (key "->COMPLETE-BUTTON-FOCUS")
                          (key "-TOP-PROMPT->TOP-OPT") (key "-TOP-OPT->TOP-OPT-ERROR"))
                    (loop for o in '("MODEL" "MESH_PART" "WARNING_TOLERANCE" "ERROR_TOLERANCE" "WARNING_COLOR"
                                     "ERROR_COLOR" "UNASSIGNED_COLOR" "MODEL_FACE_COLOR" "UNASSIGNED_FACE_COLOR")
                          append (list (key (format nil "-TOP-OPT->~A" o)) (key (format nil "-~A->TOP-PROMPT" o))
                                       (key (format nil "-~A->TOP-PROMPT-NOT-OK" o))
                                       (key (format nil "-~A-CANCELLED->TOP-OPT" o)))))))
  (expect "45 display updates" (list (length keys)
                                     (count-if (lambda (k) (nth-value 1 (gethash k frame2::*gui-update-table*))) keys))
          '(45 45)))
(expect "the dependants update knows the nine options only"
        (list (error-text-of (lambda () (pers::zvx_measure_mesh_quality-update-dependent-variables :warning_color)))
              (error-text-of (lambda () (pers::zvx_measure_mesh_quality-update-dependent-variables :nope))))
        '(nil "The ECASE key value :NOPE is illegal."))
(let ((r (progn (formvane::run-available-command '("ZORVEX" "HXEXTENSION" "ZORVEX-MESH-QUALITY"))
                (run "cancel"))))
  (expect "the ribbon command starts it" (list (getf r :status) (first (getf r :transitions)))
          (list 0 (key "_ENTRY"))))
(expect "the panel: title and twelve widgets in order"
        (let ((ui (pers::dialog-panel *dialog*)))
          (list (pers::dialog-ui-title ui) (mapcar #'car (pers::dialog-ui-entries ui))))
        '("Measure Mesh Quality" (:model :mesh_part :study_config :warning_tolerance :error_tolerance :mesh_colors
                                  :warning_color :error_color :unassigned_color :face_colors :model_face_color
                                  :unassigned_face_color)))

(ulx::hx-return-to-model-checkpoint *start*)

;; A new process starts from the defaults: everything lies within 0.05, so
;; no study, nothing shown, coloured, checkpointed or printed, no error.
(let ((r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" complete")))
  (expect "within the defaults: status, result, nothing shown"
          (list (getf r :status) (getf r :result) (getf r :display) (getf r :rows) (getf r :messages)
                (getf r :bars-open) (length *bars*) (studies))
          '(0 nil nil nil nil 0 1 nil))
  (expect "within the defaults: the defaults kept" (list (kept-value :warning_tolerance) (kept-value :error_tolerance))
          '(0.05d0 0.1d0)))

(let ((r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" :warning_tolerance 0.01 complete")))
  (expect "OK: a study under the mesh part" (studies) '("Quality_Study_CAD"))
  (expect "OK: status, the sheet's value, nine rows printed"
          (list (getf r :status) (and (getf r :result) t) (length (getf r :rows))) '(0 t 9))
  (expect "OK: display calls in order, one checkpoint, one event"
          (mapcar (lambda (l) (subseq l 0 (position #\: l))) (getf r :display))
          '("SHOW-SETTING" "SHOW-SETTING" "VP-DRAWLIST-REMOVE" "PART-COLOR" "PART-COLOR" "CHECKPOINT" "EVENT"))
  (expect "OK: the colours of model faces, then warnings"
          (mapcar (lambda (l) (subseq l 12 (position #\Space l :start 12))) (remove-if-not (lambda (l) (search "PART-COLOR" l)) (getf r :display)))
          '("255" "16776960"))
  (expect "OK: the seven values kept"
          (mapcar (lambda (k) (kept-value k)) '(:warning_tolerance :error_tolerance :warning_color :error_color
                                               :unassigned_color :model_face_color :unassigned_face_color))
          '(0.01d0 0.1d0 16776960 16711680 16711935 255 65535)))

;; Again in the same process with the mesh as the current part: it starts
;; as the mesh part, the kept tolerance comes back, a second study.
(ulx::hx-set-curr-part *mesh*)
(let ((r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" complete")))
  (expect "again: status, studies" (list (getf r :status) (studies)) '(0 ("Quality_Study_CAD" "Quality_Study_CAD_1")))
  (expect "again: the mesh part from the current part, the kept tolerance"
          (list (ulx::hx-inq-obj-pathname (value :mesh_part)) (value :warning_tolerance))
          '("/MESH" 0.01d0)))
(ulx::hx-set-curr-part nil)

;; Option input: each case gives the transitions it must take (in order,
;; others between), the number of messages, and the values afterwards.
(defun in-order-p (wanted got)
  (loop for w in wanted
        for tail = (member w got :test #'equal) then (member w (rest tail) :test #'equal)
        always tail))
(dolist (c `(("a negative tolerance is refused, then one taken and kept by cancel"
              ":warning_tolerance -0.05 0.001 cancel"
              (,(key "-TOP-OPT->WARNING_TOLERANCE") ,(key "-CHECK-WARNING_TOLERANCE->REPEAT")
               ,(key "-WARNING_TOLERANCE->TOP-PROMPT") ,(key "_EXIT"))
              1 (:warning_tolerance 0.001d0) (:warning_tolerance 0.001d0))
             ("a text is invalid input, no check runs"
              ":warning_tolerance \"abc\" 0.002 cancel"
              (,(key "-TOP-OPT->WARNING_TOLERANCE") ,(key "-WARNING_TOLERANCE->TOP-PROMPT"))
              1 (:warning_tolerance 0.002d0) nil)
             ("a complex tolerance is invalid input, no check runs"
              ":warning_tolerance #C(1 1) cancel"
              (,(key "-TOP-OPT->WARNING_TOLERANCE")) 1 (:warning_tolerance 0.002d0) nil)
             ("a number too large to read is invalid input; the dialog goes on"
              ":warning_tolerance 1d400 0.001 cancel"
              (,(key "-WARNING_TOLERANCE->TOP-PROMPT")) 1 (:warning_tolerance 0.001d0) nil)
             ("an option keyword at a tolerance prompt leads straight into that option"
              ":warning_tolerance :error_color #xFF00FF cancel"
              (,(key "-WARNING_TOLERANCE-CANCELLED->TOP-OPT") ,(key "-TOP-OPT->ERROR_COLOR"))
              0 (:warning_tolerance 0.001d0 :error_color 16711935) (:error_color 16711935))
             ("a colour of three fractions" ":error_color (1 0 0.5) cancel"
              (,(key "-ERROR_COLOR->TOP-PROMPT")) 0 (:error_color (1d0 0d0 0.5d0)) nil)
             ("a colour out of range is asked again" ":error_color (255 0 0) #xFF0000 cancel"
              (,(key "-ERROR_COLOR->TOP-PROMPT")) 1 (:error_color 16711680) nil)
             ("an unknown option" ":foo cancel" (,(key "-TOP-OPT->TOP-OPT-ERROR")) 1 () nil)
             ("no colour: NIL, and OK is refused" ":warning_color :none complete cancel"
              (,(key "-WARNING_COLOR->TOP-PROMPT") ,(key "-END->TOP-PROMPT")) 1 (:warning_color nil) nil)
             ("each tolerance is taken alone, whichever comes first"
              ":warning_tolerance 0.2 :error_tolerance 0.1 cancel"
              (,(key "-WARNING_TOLERANCE->TOP-PROMPT") ,(key "-ERROR_TOLERANCE->TOP-PROMPT"))
              0 (:warning_tolerance 0.2d0 :error_tolerance 0.1d0) nil)
             ("a warning tolerance above the error tolerance refuses OK, the dialog stays"
              ":warning_tolerance 0.2 :error_tolerance 0.1 complete cancel"
              (,(key "-ERROR_TOLERANCE->TOP-PROMPT") ,(key "-END->TOP-PROMPT") ,(key "_EXIT"))
              1 (:warning_tolerance 0.2d0 :error_tolerance 0.1d0) nil)))
  (destructuring-bind (what text transitions messages values kept) c
    (let* ((before (studies))
           (r (run (format nil "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" ~A" text))))
      (expect (format nil "~A: status, result, no study" what)
              (list (getf r :status) (getf r :result) (studies)) (list 0 nil before))
      (expect (format nil "~A: transitions" what) (in-order-p transitions (getf r :transitions)) t)
      (expect (format nil "~A: messages" what) (length (getf r :messages)) messages)
      (loop for (k v) on values by #'cddr
            do (expect (format nil "~A: ~S" what k) (value k) v))
      (loop for (k v) on kept by #'cddr
            do (expect (format nil "~A: ~S kept" what k) (kept-value k) v)))))

;; The refused OK names the colour by its title.
(let ((r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" :warning_color :none complete cancel")))
  (expect "no colour: the message names it"
          (and (search (text :mesh-quality-warning-color-title) (first (getf r :messages))) t) t))

;; No colour is kept as given, so the next run starts without it and OK is
;; refused until one is chosen again.
(let ((r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" complete :warning_color #xFFFF00 cancel")))
  (expect "no colour kept: OK refused, then a colour given"
          (list (length (getf r :messages)) (kept-value :warning_color)) '(1 16776960)))

;; The refused pair is named, and put right it makes the study; equal
;; tolerances are a sound pair.
(let* ((before (length (studies)))
       (r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" :warning_tolerance 0.2 :error_tolerance 0.01 complete :warning_tolerance 0.01 complete")))
  (expect "inverted tolerances: the message names both"
          (getf r :messages) '("The warning tolerance 0.2 is above the error tolerance 0.01."))
  (expect "inverted tolerances: put right, one study" (length (studies)) (1+ before)))

;; The error tolerance is asked with the error colour's prompt.
(run "ZVX_MEASURE_MESH_QUALITY :error_tolerance 0.1 cancel")
(expect "the error tolerance's prompt" (and (member (text :mesh-quality-error-color-prompt)
                                                    (mapcar #'third (frame2::dialog-log :prompt)) :test #'equal)
                                            t)
        t)

;; Called from Lisp there is no input: NIL at once, no study.
(let ((before (studies)))
  (expect "called from Lisp" (list (zorvex::zvx_measure_mesh_quality :mesh_part "/MESH") (studies))
          (list nil before)))

;; An error inside the OK action: the exception state once, after the bar
;; was closed; the error leaves the action and the script with status 1.
;; The end stored the values before the OK action ran, as on every end.
(let ((make (fdefinition 'zorvex::make-mesh-quality-study)))
  (setf (fdefinition 'zorvex::make-mesh-quality-study)
        (lambda (&rest args) (declare (ignore args)) (error "study failed on purpose")))
  (unwind-protect
       (let ((before (studies))
             (r (run "ZVX_MEASURE_MESH_QUALITY :model \"/CAD\" :mesh_part \"/MESH\" :warning_tolerance 0.003 complete")))
         (expect "forced error: status, result, bars open, studies"
                 (list (getf r :status) (getf r :result) (getf r :bars-open) (length *bars*) (studies))
                 (list 1 nil 0 1 before))
         (expect "forced error: one exception, reported"
                 (mapcar #'fourth (remove :exception (frame2::dialog-log :run) :key #'third :test-not #'eq))
                 '("study failed on purpose"))
         (expect "forced error: nothing shown" (getf r :display) nil)
         (expect "forced error: the end's store" (kept-value :warning_tolerance) 0.003d0))
    (setf (fdefinition 'zorvex::make-mesh-quality-study) make)))

;;; ---- part checks ----------------------------------------------------------------
(defvar *empty* (progn (make-part "EMPTY" nil *root* (g5::make-matrix-3d)) (ulx::hx-pathname-to-obj "/EMPTY")))
(defvar *lightweight*
  (let ((p (zvx.x::convert-part-to-lightweight
            (let ((p (torv::create_npart3))) (torv::add_body_to_part p (read-body "lw.stl" (box-facets 10))) p))))
    (torv::assign_name p "LW")
    (torv::insert_child *root* -1 p)
    (ulx::hx-pathname-to-obj "/LW")))
(defvar *read-only* (part-item "RO" (read-body "ro.stl" (box-facets 10) t)))
(torv::set-contents-read-only *read-only* t)
;; Open boxes (no lid): their bodies are face parts.
(defvar *open-cad* (part-item "OPENCAD" (read-body "opencad.stl" (box-facets 10 :lid nil) t)))
(defvar *open-mesh* (part-item "OPENMESH" (read-body "openmesh.stl" (box-facets 10.02 :lid nil))))
(zvx.x:attach-mesh-import-feature (torv::sel_item-item *open-mesh*) :merge nil :plane-recognition nil
                                  :cylinder-recognition nil :resolution 0.01 :face-count 0 :facet-count 10)

(defun path-of (item) (and item (ulx::hx-inq-obj-pathname item)))

;; The current part at start: a part fills the option whose check it passes.
(dolist (c (list (list "a mesh part" *mesh* nil "/MESH")
                 (list "a CAD part" *model* "/CAD" nil)
                 (list "no part" nil nil nil)
                 (list "a part without body" *empty* nil nil)))
  (destructuring-bind (what current model mesh) c
    (ulx::hx-set-curr-part current)
    (run "ZVX_MEASURE_MESH_QUALITY cancel")
    (expect (format nil "current part ~A: the initial parts" what)
            (list (path-of (value :model)) (path-of (value :mesh_part))) (list model mesh))))
(ulx::hx-set-curr-part nil)

;; Parts picked for an option: taken, or refused with the check's text.
(dolist (c `(("the mesh part as model" ":model \"/MESH\"" :model nil ,(text :mesh-quality-not-a-cad-part-error))
             ("the CAD part as mesh part" ":mesh_part \"/CAD\"" :mesh_part nil ,(text :mesh-quality-not-a-mesh-part-error))
             ("an open CAD body as model" ":model \"/OPENCAD\"" :model nil t)
             ("an open mesh body as mesh part" ":mesh_part \"/OPENMESH\"" :mesh_part "/OPENMESH" nil)
             ("a part without body as model" ":model \"/EMPTY\"" :model nil t)
             ("a lightweight part as mesh part" ":mesh_part \"/LW\"" :mesh_part nil t)
             ("a read-only part as model" ":model \"/RO\"" :model nil t)))
  (destructuring-bind (what text option path message) c
    (let ((r (run (format nil "ZVX_MEASURE_MESH_QUALITY ~A cancel" text))))
      (expect (format nil "~A: the value" what) (path-of (value option)) path)
      (expect (format nil "~A: the message" what)
              (cond ((stringp message) (getf r :messages))
                    (message (length (getf r :messages)))
                    (t (getf r :messages)))
              (cond ((stringp message) (list message)) (message 1) (t nil))))))

;; OK with the model missing: the must message once, naming the model's
;; title; the dialog stays; at the top prompt the panel is told NIL quietly.
(ulx::hx-set-curr-part nil)
(let ((pers::*auto-complete-focus* t)
      (before (studies)))
  (let* ((r (run "ZVX_MEASURE_MESH_QUALITY :mesh_part \"/MESH\" :warning_tolerance 0.004 complete cancel"))
         (after-end (member (key "-END->TOP-PROMPT") (getf r :transitions)))
         (sends (remove-if-not (lambda (e) (eq (getf (second e) :var-symbol) (key "-MUST-VARIABLE-CHECK")))
                               (frame2::dialog-log :gui))))
    (expect "must: one message naming the model's title"
            (list (length (getf r :messages))
                  (and (search (text :mesh-quality-model-title) (first (getf r :messages))) t))
            '(1 t))
    (expect "must: back to the top prompt" (and after-end t) t)
    (expect "must: the panel told NIL" (getf (second (car (last sends))) :var-value :none) nil)
    (expect "must: cancel keeps the values, builds nothing"
            (list (getf r :result) (kept-value :warning_tolerance) (studies)) (list nil 0.004d0 before))))

(princ "quality-dialog: ok")
