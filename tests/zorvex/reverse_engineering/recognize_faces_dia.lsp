;;; The Recognize Faces dialog KAVRIN_RECOGNIZE_FACES run by token scripts
;;; through the host's input (run from the source root): a box mesh "/MESH"
;;; (two facets a side), its exact box "/CAD" (plane recognition), a second
;;; box "/OTHER" and a tube read with cylinder recognition "/TUBE". Each case
;;; is checked against the dialog log, the journal and the body's text.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *cad* (part-item "CAD" (read-body "cad.stl" (box-facets 10) t)))
(defvar *other* (part-item "OTHER" (read-body "other.stl" (box-facets 10) t)
                           (g5::make-matrix-3d :t0 50d0)))

(defun tube-facets (n)
  "A closed tube about z of radius 5 and height 10, N segments, with caps."
  (flet ((at (k z) (let ((a (* 2 pi (/ (mod k n) n))))
                     (list (* 5 (cos a)) (* 5 (sin a)) z))))
    (loop for k below n
          append (list (list (at k 0) (at (1+ k) 0) (at (1+ k) 10))
                       (list (at k 0) (at (1+ k) 10) (at k 10))
                       (list '(0 0 10) (at k 10) (at (1+ k) 10))
                       (list '(0 0 0) (at (1+ k) 0) (at k 0))))))
(defvar *tube*
  (part-item "TUBE" (getf (second (zvx.x:read-manufacturing-data
                                   (write-stl "tube.stl" (tube-facets 24)) :type :stl
                                   :surface-reconstruction '(:planes :cylinders)))
                          :body)))

;; "/MESH" is made afresh for each case.
(defvar *mesh* nil)
(defun fresh-mesh ()
  (when *mesh* (torv::delete_3d (list *mesh*)))
  (setf *mesh* (part-item "MESH" (read-body "mesh.stl" (box-facets 10)))))

(defun mesh-text () (formvane::body-text *mesh*))
(defun mesh-faces () (g5::body-faces (torv::get_part_body (torv::sel_item-item *mesh*))))
(defun face-at (part x y z)
  (torv::sel_item-item (torv::part-face-near part (frame2::make-gpnt3d :x x :y y :z z))))

;; Recorders around what a recognition run calls.
(defvar *bars* '())
(defvar *recoveries* '())
(defvar *noted* nil)
(defvar *grown* 0)
(defvar *lit* '() "How many objects were highlighted at each growth, newest first.")
(let ((bar (fdefinition 'frame2::create-progress-bar))
      (recover (fdefinition 'qrm::recover-state))
      (note (fdefinition 'qrm::note-state))
      (grow (fdefinition 'zorvex::make-recognized-facetset)))
  (setf (fdefinition 'frame2::create-progress-bar)
        (lambda (&rest args) (let ((b (apply bar args))) (push b *bars*) b))
        (fdefinition 'qrm::recover-state)
        (lambda (&rest args) (prog1 (apply recover args) (push (mesh-text) *recoveries*)))
        (fdefinition 'qrm::note-state)
        (lambda (&rest args) (setf *noted* (apply note args)))
        (fdefinition 'zorvex::make-recognized-facetset)
        (lambda (&rest args)
          (incf *grown*)
          (push (length (torv::highlighted-items)) *lit*)
          (apply grow args))))

(defun run (text &key current)
  "Runs TEXT as typed input on a fresh \"/MESH\", with CURRENT (a part's
item) as the current part. Answers a property list: :status, :result,
:transitions, :messages (the dialog's messages and message boxes), :lines
(printed in the output box), :colors (SET-FACE-COLOR lines), :before and
:after (the mesh's body text), the bars and counts."
  (fresh-mesh)
  (ulx::hx-set-curr-part (if (eq current :mesh) *mesh* current))
  (setf *bars* nil *recoveries* nil *noted* nil *grown* 0 *lit* nil)
  (frame2::clear-dialog-log)
  (formvane::clear-journal)
  (let* ((before (mesh-text))
         (status (formvane::run-input-text text))
         (end (find :end (frame2::dialog-log :run) :key #'third :from-end t)))
    (list :status status :result (fourth end)
          :transitions (frame2::dialog-transitions)
          :exception (and (find :exception (frame2::dialog-log :run) :key #'third) t)
          :messages (frame2::dialog-messages)
          :lines (journal-of "DISPLAY")
          :colors (journal-of "SET-FACE-COLOR")
          :before before :after (mesh-text)
          :bars (mapcar (lambda (b) (multiple-value-list (frame2::inquire-progress-ticks b))) *bars*)
          :bars-open (count-if #'frame2::progress-open *bars*))))

(defun key (suffix) (intern (format nil "KAVRIN_RECOGNIZE_FACES~A" suffix) "PERS"))
(defun in-order-p (wanted got)
  "True when the WANTED keys appear in GOT in this order."
  (loop for w in wanted
        for tail = (member w got :test #'equal) then (member w (rest tail) :test #'equal)
        always tail))
(defun value-of (keyword) (pers::dialog-variable-value 'zorvex::kavrin_recognize_faces keyword))
(defun visible-p (keyword)
  (getf (pers::hx-get-variable-ui-properties 'zorvex::kavrin_recognize_faces keyword) :visible))

(defparameter +top-seeds+ "(:face \"/MESH\" :at 7 2 10) (:face \"/MESH\" :at 2 7 10)")
(defparameter +yellow-text+ "  subshell 1: 2 faces")

;; ---- registration ------------------------------------------------------------
(let ((keys 0))
  (maphash (lambda (k v) (declare (ignore v))
             (when (search "KAVRIN_RECOGNIZE_FACES" (princ-to-string k)) (incf keys)))
           frame2::*gui-update-table*)
  (expect "display updates" keys 48))
(expect "one action" (count 'zorvex::kavrin_recognize_faces pers::*actions*) 1)
(expect "in QOI" (find-symbol "KAVRIN_RECOGNIZE_FACES" "QOI") 'zorvex::kavrin_recognize_faces)
(expect "help" (pers::dialog-ui-data 'zorvex::kavrin_recognize_faces :help-action) '(zorvex::about-kavrin-stl))
(formvane::clear-journal)
(zorvex::about-kavrin-stl)
(expect "the help page" (let ((url (first (journal-of "URL"))))
                          (and url (search "ZORVEX/KAVRIN_RECOGNIZE_FACES.dia.html" url) t))
        t)

;; ---- by angle: Next, Back, force -------------------------------------------------
(let ((r (run (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle ~A :min_angle 0 :max_angle 10 :next cancel"
                      +top-seeds+))))
  (expect "next: status" (getf r :status) 0)
  (expect "next: flow"
          (in-order-p (mapcar #'key '("-RECOGNIZE_BY->TOP-PROMPT" "-TOP-OPT->SEED_FACETS" "-SEED_FACETS->EXTRACT"
                                      "-SEED_FACETS-CANCELLED->TOP-OPT" "-TOP-OPT->MIN_ANGLE"
                                      "-MIN_ANGLE->TOP-PROMPT" "-TOP-OPT->MAX_ANGLE" "-MAX_ANGLE->TOP-PROMPT"
                                      "-TOP-OPT->NEXT" "-TOP-OPT->SEED_FACETS"))
                      (getf r :transitions))
          t)
  (expect "next: one set of the top facets"
          (search (format nil "~A~%" +yellow-text+) (getf r :after)) (search "  subshell" (getf r :after)))
  (expect "next: the two top facets in it"
          (let ((set (zorvex::get-facetset-of-face (face-at *mesh* 7 2 10))))
            (and set (eq set (zorvex::get-facetset-of-face (face-at *mesh* 2 7 10)))
                 (length (zorvex::get-facets-of-facetset set))))
          2)
  (expect "next: coloured once" (getf r :colors) '("16776960 2 faces"))
  (expect "next: progress" (getf r :bars) '((2 2)))
  (expect "next: no report" (getf r :lines) nil)
  (expect "next: the seeds emptied" (value-of :seed_facets) nil))

(let* ((faces nil)
       (r (progn (fresh-mesh) (setf faces (mesh-faces))
                 (run (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle ~A :min_angle 0 :max_angle 10 :next :back :back cancel"
                              +top-seeds+)))))
  (declare (ignore faces))
  (expect "back: one recovery" (length *recoveries*) 1)
  (expect "back: the body as before Next" (first *recoveries*) (getf r :before))
  (expect "back: the second changes nothing" (getf r :after) (getf r :before))
  (expect "back: flow" (count (key "-TOP-OPT->BACK") (getf r :transitions)) 2))

(let ((before (progn (fresh-mesh) (mesh-faces))))
  ;; The same face objects after Back: handles of live faces are EQ.
  (formvane::run-input-text
   (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle ~A :min_angle 0 :max_angle 10 :next :back cancel"
           +top-seeds+))
  (expect "back: the same faces" (every #'eq before (mesh-faces)) t))

(let ((r (run (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :force :on :seed_facets ~A :min_angle 0 :max_angle 10 :next :min_angle 0 :max_angle 90 :next cancel"
                      +top-seeds+))))
  (expect "force: four growths from the kept seeds" *grown* 4)
  (expect "force: the seeds still chosen" (length (value-of :seed_facets)) 2)
  (expect "force: and highlighted at the second Next" (first *lit*) 2)
  (expect "force: the whole box in one set" (search "  subshell 1: 12 faces" (getf r :after)) 
          (search "  subshell" (getf r :after))))

;; ---- values and modes ------------------------------------------------------------
(dolist (c `((":min_angle 90" :min_angle ,(* 0.5d0 (float pi 1d0)) nil)
             (":min_angle -90" :min_angle ,(* -0.5d0 (float pi 1d0)) nil)
             (":max_angle 100" :max_angle nil "angle must be in the range -90 ... 90")
             (":max_angle \"x\"" :max_angle nil nil)))
  (destructuring-bind (input keyword value message) c
    (let ((r (run (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle ~A cancel" input))))
      (expect (format nil "~A: value" input) (value-of keyword) value)
      (when message
        (expect (format nil "~A: message" input) (and (member message (getf r :messages) :test #'equal) t) t)
        (expect (format nil "~A: asked again" input)
                (and (member (key "-CHECK-MAX_ANGLE->REPEAT") (getf r :transitions)) t) t))
      (when (equal input ":max_angle \"x\"")
        (expect "invalid input reported" (and (getf r :messages) t) t)))))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :recognize_by :by-foo cancel")))
  (expect "range: refused" (and (member (key "-RECOGNIZE_BY->TOP-PROMPT-NOT-OK") (getf r :transitions)) t) t)
  (expect "range: unchanged" (value-of :recognize_by) :by-model))
(let ((r (run "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 5 :recognize_by :by-model cancel")))
  (expect "mode: into the model faces at once"
          (in-order-p (mapcar #'key '("-RECOGNIZE_BY->TOP-PROMPT" "-TOP-OPT->MODEL_FACES")) 
                      (member (key "-TOP-OPT->MIN_ANGLE") (getf r :transitions)))
          t)
  (expect "mode: the prompt" (and (member "Select one or more faces from the CAD model"
                                          (mapcar #'third (frame2::dialog-log :prompt)) :test #'equal) t)
          t)
  (expect "mode: by-angle hidden, shared colour shown"
          (mapcar #'visible-p '(:seed_facets :min_angle :max_angle :force :color :model_faces))
          '(nil nil nil nil t t))
  (expect "mode: the hidden value kept" (< (abs (- (value-of :min_angle) (* 5 (/ (float pi 1d0) 180)))) 1d-15) t))

;; ---- OK ---------------------------------------------------------------------------
(let ((r (run "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 0 :max_angle 10 complete cancel")))
  (expect "ok refused: the missing seeds named once"
          (count-if (lambda (m) (search "Seed Faces" m)) (getf r :messages)) 1)
  (expect "ok refused: deferred" (and (member (key "-END->TOP-PROMPT") (getf r :transitions)) t) t)
  (expect "ok refused: nothing recognized" (list (getf r :colors) (getf r :after)) (list nil (getf r :before))))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 0 :max_angle 10 :seed_facets (:face \"/MESH\" :at 7 2 10) complete"
              :current :mesh)))
  (expect "ok: status" (getf r :status) 0)
  (expect "ok: one recognition" (list *grown* (getf r :colors)) '(1 ("16776960 2 faces")))
  (expect "ok: the result is the noted state" (and (getf r :result) (eq (getf r :result) *noted*)) t)
  (expect "ok: the mesh part modified" (torv::parcel-modified-p *mesh*) t))

;; ---- by model ----------------------------------------------------------------------
(let ((r (run "KAVRIN_RECOGNIZE_FACES :model_faces (:face \"/CAD\" :at 5 5 10) :next cancel" :current :mesh)))
  (expect "by model: precision of the part" (value-of :precision) (ulx::hx-inq-part-geo-resolution *mesh*))
  (expect "by model: the top set coloured" (getf r :colors) '("16776960 2 faces"))
  (expect "by model: a subshell" (and (search +yellow-text+ (getf r :after)) t) t)
  (expect "by model: no report" (getf r :lines) nil))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :model_faces (:face \"/MESH\" :at 5 5 10) cancel" :current :mesh)))
  (expect "mesh face refused" (and (member "Cannot select faces from the STL part" (getf r :messages)
                                           :test #'equal) t)
          t)
  (expect "mesh face not taken" (value-of :model_faces) nil))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :model_faces (:face \"/MESH\" :at 5 5 10) :stl_part \"/MESH\" :next cancel")))
  (expect "model face before the part: no error" (getf r :exception) nil)
  (expect "model face before the part: dropped with the message"
          (list (value-of :model_faces)
                (count "Cannot select faces from the STL part" (getf r :messages) :test #'equal))
          '(nil 1))
  (expect "model face before the part: incomplete at Next"
          (and (member "Input is not complete!" (getf r :messages) :test #'equal) t) t))

;; ---- failure lines -------------------------------------------------------------------
(defun report-lines (r)
  (member "---------------------" (getf r :lines) :test #'equal))

(let ((r (progn
           ;; An unrelated error reported before the run.
           (zvx.x:read-manufacturing-data "no-such-file.stl" :type :stl)
           (run (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 0 :max_angle 10 :seed_facets (:face \"/MESH\" :at 7 2 10) (:face \"/TUBE\" :at 5 0 5) (:face \"/MESH\" :at 10 5 5) :next cancel")))))
  (expect "failed seed: two sets" (length (getf r :colors)) 2)
  (expect "failed seed: the title" (and (member (format nil "~%~%Face Recognition Messages") (getf r :lines)
                                                :test #'equal) t)
          t)
  (expect "failed seed: its own message"
          (rest (report-lines r))
          (list (format nil "Recognition of a face failed: (~S) ~S" :msg-face-not-facet
                        (cdr (ulx::hx-inq-module-message "ZORVEX"))))))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 0 :max_angle 10 :seed_facets (:face \"/TUBE\" :at 5 0 5) (:face \"/TUBE\" :at 1 1 10) :next cancel")))
  (expect "two failed seeds: two lines" (length (rest (report-lines r))) 2))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :stl_part \"/MESH\" :model_faces (:face \"/CAD\" :at 5 5 10) (:face \"/OTHER\" :at 55 5 10) :next cancel")))
  (expect "faces of two parts: nothing made" (list (getf r :colors) (getf r :after)) (list nil (getf r :before)))
  (expect "faces of two parts: the line says why"
          (rest (report-lines r))
          '("Recognition of a face failed: (\"faces of several parts\") \"The model faces lie on 2 parts; choose faces of one part\""))
  (expect "faces of two parts: no exception state" (getf r :exception) nil))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :stl_part \"/MESH\" :model_faces (:face \"/OTHER\" :at 55 5 10) :next cancel")))
  (expect "no facets near the model face: its own line"
          (rest (report-lines r))
          '("Recognition of a face failed: (\"no facets\") \"No facets lie within the precision of the chosen model faces\"")))

(let ((r (run "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 30 :max_angle 10 :seed_facets (:face \"/MESH\" :at 7 2 10) :next")))
  (expect "minimum above maximum: status" (getf r :status) 1)
  (expect "minimum above maximum: the exception state" (getf r :exception) t)
  (expect "minimum above maximum: nothing made" (getf r :after) (getf r :before))
  (expect "minimum above maximum: the bar closed" (getf r :bars-open) 0))

;; ---- a run broken off --------------------------------------------------------------
;; The growth is wrapped once more: *BEFORE-GROWTH* runs ahead of each call
;; with the number of calls before it.
(defun interrupt-self ()
  "The user's interrupt as the terminal sends it, while Lisp runs: the host
asks for a break that the next poll of native code heeds."
  (ext:run-program "/bin/sh" '("-c" "kill -INT $PPID") :output nil)
  (sleep 0.5))
(defvar *before-growth* nil)
(let ((grow (fdefinition 'zorvex::make-recognized-facetset)))
  (setf (fdefinition 'zorvex::make-recognized-facetset)
        (lambda (&rest args)
          (when *before-growth* (funcall *before-growth* *grown*))
          (apply grow args))))

(dolist (c (list (list "the user's break after the first set was made and coloured"
                       (lambda (n) (when (= n 1) (interrupt-self))))
                 (list "an error after the first set was made and coloured"
                       (lambda (n) (when (= n 1) (error "Stopped half-way"))))))
  (let ((r (unwind-protect
                (progn (setf *before-growth* (second c))
                       (run (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle ~A :min_angle 0 :max_angle 10 :next cancel"
                                    "(:face \"/MESH\" :at 7 2 10) (:face \"/MESH\" :at 7 2 0)")))
             (setf *before-growth* nil))))
    (expect (format nil "~A: the mesh as before" (first c)) (getf r :after) (getf r :before))
    (expect (format nil "~A: returned once" (first c)) (length *recoveries*) 1)
    (expect (format nil "~A: the bar closed" (first c)) (getf r :bars-open) 0)))

(princ "recognize-faces-dia: ok")
