;;; The load dialog LOAD_MANUFACTURING_DATA run by token scripts through the
;;; host's input (and its Load file manager), on the example files: what
;;; reaches the import and the model builder, the report, the model tree,
;;; the event, the checkpoint and the progress bar, and the failure roads.
;;; Run from the source root; the module's own functions are wrapped to
;;; record their calls (and, in one case, to fail).
(defun expect-true (what got) (expect what (and got t) t))

(zorvex:activate-module)

;; Recorders around what the load step calls.
(defvar *reads* '())
(defvar *builds* '())
(defvar *bars* '())
(defvar *checkpoints* 0)
(defvar *events* 0)
(defvar *fail-build* nil)
(let ((read (fdefinition 'zvx.x::read-manufacturing-data))
      (build (fdefinition 'zvx.x::make-model-3d))
      (bar (fdefinition 'frame2::create-progress-bar))
      (checkpoint (fdefinition 'ulx::hx-set-model-checkpoint)))
  (setf (fdefinition 'zvx.x::read-manufacturing-data)
        (lambda (&rest args) (push args *reads*) (apply read args))
        (fdefinition 'zvx.x::make-model-3d)
        (lambda (&rest args)
          (push args *builds*)
          (when *fail-build* (error "model building failed on purpose"))
          (apply build args))
        (fdefinition 'frame2::create-progress-bar)
        (lambda (&rest args) (let ((b (apply bar args))) (push b *bars*) b))
        (fdefinition 'ulx::hx-set-model-checkpoint)
        (lambda () (incf *checkpoints*) (funcall checkpoint))))
(ulx::hx-subscribe-event 'event::*changed-parcel-tree-event* (lambda (&rest args) (declare (ignore args)) (incf *events*)))

(defun root-children () (ulx::hx-inq-obj-children torv::root-parcel-sel-item))

(defun run (text)
  "Runs TEXT as typed input. Answers a property list: :status, :result (the
dialog's), :lines (printed), :messages (dialog messages and message boxes),
:new (objects added under the model root), and the counts of :checkpoints,
:events, :bars-open after the run."
  (setf *reads* nil *builds* nil *bars* nil *checkpoints* 0 *events* 0)
  (frame2::clear-dialog-log)
  (formvane::clear-journal)
  (let* ((before (length (root-children)))
         (status nil)
         (out (with-output-to-string (*standard-output*)
                (setf status (formvane::run-input-text text))))
         (end (find :end (frame2::dialog-log :run) :key #'third :from-end t)))
    (list :status status :result (fourth end)
          :lines (with-input-from-string (s out)
                   (loop for l = (read-line s nil) while l collect l))
          :messages (append (frame2::dialog-messages)
                            (loop for j in (formvane::journal)
                                  when (eql 0 (search "MESSAGE: " j)) collect (subseq j 9)))
          :new (- (length (root-children)) before)
          :checkpoints *checkpoints* :events *events*
          :bars-open (count-if #'frame2::progress-open *bars*))))

(defun report-lines (r)
  "The printed report: from the line naming the file to the last body row."
  (let ((start (position-if (lambda (l) (eql 0 (search "Imported manufacturing data file" l)))
                            (getf r :lines))))
    (when start
      (let* ((lines (subseq (getf r :lines) start))
             (header (position "Body#  Res.    #Facets  #Faces Reconstruction" lines :test #'string=)))
        (append (subseq lines 0 (if header (1+ header) (length lines)))
                (and header
                     (loop for l in (nthcdr (1+ header) lines)
                           while (and (> (length l) 4) (digit-char-p (char l 3)))
                           collect l)))))))

(defun digits-masked (line)
  "LINE with every digit shown as 9: the shape of a report row."
  (map 'string (lambda (c) (if (digit-char-p c) #\9 c)) line))

;; ---- the full road, typed and through the Load file manager --------------
(defun check-full-road (what r file)
  (expect (format nil "~A: status" what) (getf r :status) 0)
  (expect (format nil "~A: one assembly under the model root" what) (getf r :new) 1)
  (let* ((sel (first (root-children))))
    (expect (format nil "~A: first child is the assembly" what)
            (list (torv::sel_item-type sel) (ulx::hx-inq-obj-basename sel))
            (list torv::s_assembly file))
    (expect (format nil "~A: with one part" what)
            (mapcar #'torv::sel_item-type (ulx::hx-inq-obj-children sel)) (list torv::s_part)))
  (expect (format nil "~A: event once, checkpoint once, bar closed" what)
          (list (getf r :events) (getf r :checkpoints) (getf r :bars-open)) '(1 1 0))
  (expect-true (format nil "~A: the checkpoint is the dialog's result" what)
               (typep (getf r :result) 'qrm::checkpoint))
  (let ((lines (report-lines r)))
    (expect (format nil "~A: report" what)
            (list (first lines) (second lines) (third lines) (digits-masked (fourth lines)) (length lines))
            (list (format nil "Imported manufacturing data file ~S" (first (first *reads*)))
                  "====================================================================="
                  "Body#  Res.    #Facets  #Faces Reconstruction"
                  "   9  9.99e-9      999       9 (PLANES CYLINDERS)"
                  4))
    (expect-true (format nil "~A: the file named" what) (search "/examples/capped_tube.stl\"" (first lines)))))

(let ((r (run "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :on :cylinder_reconstruction :on
               :mf_file \"examples/capped_tube.stl\"")))
  (check-full-road "typed" r "capped_tube.stl")
  (destructuring-bind (file &rest keys) (first *reads*)
    (expect-true "typed: the full file name" (search "examples/capped_tube.stl" file))
    (expect "typed: import keys" keys
            (list :type :stl :resolution nil :progress (first *bars*)
                  :surface-reconstruction '(:planes :cylinders)
                  :facecount-limit zorvex:*zvx-face-count-limit*)))
  (expect "typed: builder keys" (rest (first *builds*))
          '(:merge nil :lightweight nil
            :mesh-parameters (:merge nil :plane-recognition t :cylinder-recognition t :resolution nil))))

(setf zorvex:*zvx-lightweight-model-enabled* nil
      zorvex:*zvx-plane-recognition-enabled* t
      zorvex:*zvx-cylinder-recognition-enabled* t)
(check-full-road "file manager" (run "LOAD_FILE :mf \"examples/capped_tube.stl\"") "capped_tube.stl_1")

;; A 3MF assembly: metadata lines before the separator; assembly entries
;; print no row and the body rows are numbered without gaps.
(let* ((r (run "LOAD_MANUFACTURING_DATA :lightweight :off :mf_file \"examples/assembly_colours.3mf\""))
       (lines (report-lines r))
       (sep (position-if (lambda (l) (and (plusp (length l)) (every (lambda (c) (char= c #\=)) l))) lines))
       (rows (and sep (subseq lines (+ sep 2))))
       (bodies (count-if (lambda (e) (getf e :resolution)) (zvx.x::read-manufacturing-data
                                                             "examples/assembly_colours.3mf" :type :3mf))))
  (expect "3mf: status and one new root" (list (getf r :status) (getf r :new)) '(0 1))
  (expect-true "3mf: metadata lines" (and sep (> sep 1)
                                          (every (lambda (l) (char= (char l 20) #\:)) (subseq lines 1 sep))))
  (expect "3mf: rows numbered 1.." (mapcar (lambda (l) (parse-integer l :junk-allowed t)) rows)
          (loop for i from 1 to bodies collect i)))

;; ---- type from the extension, any case ----------------------------------
(let ((dir (format nil "/tmp/zvx-load-dia-~D/" (random 1000000 (make-random-state t)))))
  (ensure-directories-exist dir)
  (flet ((copy (from to)
           (with-open-file (in from :element-type '(unsigned-byte 8))
             (with-open-file (out (concatenate 'string dir to) :direction :output
                                  :element-type '(unsigned-byte 8) :if-exists :supersede)
               (let ((buf (make-array (file-length in) :element-type '(unsigned-byte 8))))
                 (read-sequence buf in) (write-sequence buf out))))
           (concatenate 'string dir to)))
    (let ((r (run (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :mf_file ~S"
                          (copy "examples/cube_binary.stl" "CUBE.STL")))))
      (expect "CUBE.STL: read as STL" (getf (rest (first *reads*)) :type) :stl)
      (expect "CUBE.STL: loaded" (list (getf r :status) (getf r :new)) '(0 1)))
    ;; Files that import nothing: no facets, an unknown extension.
    (with-open-file (s (concatenate 'string dir "empty.stl") :direction :output :if-exists :supersede)
      (format s "solid empty~%endsolid empty~%"))
    (dolist (name (list (concatenate 'string dir "empty.stl") (copy "examples/capped_tube.stl" "tube.obj")))
      (let ((r (run (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :mf_file ~S" name))))
        (expect (format nil "~A: status, nothing added, nothing built" name)
                (list (getf r :status) (getf r :new) *builds*) '(0 0 nil))
        (expect-true (format nil "~A: failure text shown" name)
                     (member (zorvex::get-resource :3mf-import-failed) (getf r :messages) :test #'equal))
        (expect (format nil "~A: event, checkpoint, bar closed" name)
                (list (getf r :events) (getf r :checkpoints) (getf r :bars-open)) '(1 1 0)))))
  ;; Names that a Lisp pathname would read as patterns, non-ASCII names and
  ;; a link are files like any other: tested and read by the name as typed.
  ;; The files are written by the host's own writer, which takes UTF-8 names.
  (let ((tetra (format nil "solid t~%~{facet normal 0 0 0~%outer loop~%~{vertex ~{~A ~}~%~}endloop~%endfacet~%~}endsolid t~%"
                       '(((0 0 0) (0 1 0) (1 0 0)) ((0 0 0) (1 0 0) (0 0 1))
                         ((0 0 0) (0 0 1) (0 1 0)) ((1 0 0) (0 1 0) (0 0 1))))))
    (formvane::%write-file-atomically (concatenate 'string dir "tube.stl") tetra)
    (dolist (name '("part [v2].stl" "a*b?.stl" "Zahnrad ü.stl"))
      (formvane::%write-file-atomically (concatenate 'string dir name) tetra)))
  (ext:run-program "/bin/ln" (list "-s" "tube.stl" (concatenate 'string dir "link.stl")))
  (dolist (name '("part [v2].stl" "a*b?.stl" "Zahnrad ü.stl" "link.stl"))
    (let ((path (concatenate 'string dir name)))
      (let ((r (run (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :mf_file ~S" path))))
        (expect (format nil "~A: loaded" name) (list (getf r :status) (getf r :new)) '(0 1))
        (expect (format nil "~A: read by the name as typed" name) (first (first *reads*)) path))))
  (ext:run-program "/bin/rm" (list "-rf" dir)))

;; ---- a customization that sets the face-count limit to 0 ------------------
;; Every mesh is then reconstructed with planes, and the import goes through.
(let ((zorvex:*zvx-face-count-limit* 0))
  (let ((r (run "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off
                 :mf_file \"examples/cube_binary.stl\"")))
    (expect "limit 0: the limit reaches the import" (getf (rest (first *reads*)) :facecount-limit) 0)
    (expect "limit 0: loaded" (list (getf r :status) (getf r :new)) '(0 1))
    (expect "limit 0: planes forced" (getf (second (first (first *builds*))) :surface-reconstruction) '(:planes))))

;; ---- an error while the model is built -----------------------------------
(setf *fail-build* t)
(let ((r (run "LOAD_MANUFACTURING_DATA :lightweight :off :mf_file \"examples/capped_tube.stl\"")))
  (expect "build error: the script stops" (getf r :status) 1)
  (expect "build error: bar closed, no event, no checkpoint"
          (list (getf r :bars-open) (length *bars*) (getf r :events) (getf r :checkpoints)) '(0 1 0 0))
  (expect-true "build error: exception state ran"
               (find :exception (frame2::dialog-log :run) :key #'third)))
(setf *fail-build* nil)

;; ---- options: settings, dependencies, precision --------------------------
(defun panel (keyword)
  (let ((p (pers::hx-get-variable-ui-properties 'zvx.x::load_manufacturing_data keyword)))
    (list (getf p :value) (getf p :enabled))))

(defun import-keys () (rest (first *reads*)))

(setf zorvex:*zvx-plane-recognition-enabled* nil zorvex:*zvx-cylinder-recognition-enabled* t
      zorvex:*zvx-merge-enabled* t zorvex:*zvx-lightweight-model-enabled* t)
(run "LOAD_MANUFACTURING_DATA cancel")
(expect "planes setting off: start state"
        (mapcar #'panel '(:lightweight :plane_reconstruction :cylinder_reconstruction :resolution :merge))
        '((t t) (nil t) (nil nil) (nil nil) (t nil)))
(let ((r (run "LOAD_MANUFACTURING_DATA :lightweight :off :merge :off :cylinder_reconstruction :on
               :mf_file \"examples/capped_tube.stl\"")))
  (expect "disabled options refuse input"
          (remove-if-not (lambda (m) (search "disabled" m)) (getf r :messages))
          '("Merge is disabled." "Recogn. Cylinders is disabled."))
  (expect "planes off: no reconstruction, merge kept while disabled"
          (list (getf (import-keys) :surface-reconstruction) (getf (rest (first *builds*)) :merge))
          '(nil t)))

(setf zorvex:*zvx-plane-recognition-enabled* t zorvex:*zvx-lightweight-model-enabled* nil
      zorvex:*zvx-merge-enabled* nil)
(run "LOAD_MANUFACTURING_DATA :cylinder_reconstruction :on :plane_reconstruction :off cancel")
(expect "planes off clears cylinders" (panel :cylinder_reconstruction) '(nil nil))
(run "LOAD_MANUFACTURING_DATA :cylinder_reconstruction :on :plane_reconstruction :off
      :plane_reconstruction :on cancel")
(expect "planes on again: cylinders enabled, still off" (panel :cylinder_reconstruction) '(nil t))

(dolist (c '(("precision refused at 0 and below, the old value stays"
              ":resolution 0.5 :resolution 0 :resolution -1" 0.5d0)
             ("indicator off then on gives the number back" ":resolution 0.2 :resolution :off :resolution :on" 0.2d0)
             ("indicator off: automatic precision" ":resolution 0.2 :resolution :off" nil)
             ("planes off keeps the precision" ":resolution 0.3 :plane_reconstruction :off" 0.3d0)
             ("a typed precision reaches the import as the double typed" ":resolution 0.05" 0.05d0)
             ("an integer precision stays an integer" ":resolution 2" 2)))
  (destructuring-bind (what tokens want) c
    (let ((r (run (format nil "LOAD_MANUFACTURING_DATA ~A :mf_file \"examples/capped_tube.stl\"" tokens))))
      (expect (format nil "~A: status" what) (getf r :status) 0)
      (expect what (getf (import-keys) :resolution) want)
      (when (search " 0 " tokens)
        (expect "refusals shown" (remove-if-not (lambda (m) (search "positive" m)) (getf r :messages))
                '("0 is not a positive number." "-1 is not a positive number."))))))

;; ---- completion without a good file --------------------------------------
(let ((r (run "LOAD_MANUFACTURING_DATA complete :mf_file \"examples/no_such.stl\" :mf_file \"\" cancel")))
  (expect "no file: nothing read, dialog cancelled at the end" (list (getf r :status) *reads* (getf r :result))
          '(0 nil nil))
  (expect "no file: messages"
          (remove-if-not (lambda (m) (or (search "Missing" m) (search "no_such" m))) (getf r :messages))
          (list "Missing required value: Mf_File." "The file examples/no_such.stl does not exist."
                "Missing required value: Mf_File.")))

;; ---- help and the dependent-variables update ------------------------------
(run "LOAD_MANUFACTURING_DATA :help cancel")
(expect-true "help page shown"
             (find-if (lambda (j) (search "LOAD_MANUFACTURING_DATA.dia.html" j)) (formvane::journal)))
(expect "dependent-variables update refuses other keywords"
        (handler-case (pers::load_manufacturing_data-update-dependent-variables :mf_file)
          (error (c) (princ-to-string c)))
        "The ECASE key value :MF_FILE is illegal.")

;; ---- inside the Load file manager ----------------------------------------
;; Its Options button opens the dialog with its panel; the tokens typed next
;; go to the dialog. The file manager is realized for the dialog while it
;; runs and hidden at its end, the options button reset.
(let ((r (run "LOAD_FILE :mf
               :plane_reconstruction :off :lightweight :off :mf_file \"examples/capped_tube.stl\"")))
  (expect "options button, then tokens: loaded without reconstruction"
          (list (getf r :status) (getf r :new) (getf (import-keys) :surface-reconstruction)) '(0 1 nil))
  (expect-true "panel shown at the file manager"
               (find-if (lambda (e) (and (eq (first (second e)) :show)
                                         (equal (second (second e)) "LOAD_MANUFACTURING_DATA")))
                        (frame2::dialog-log :gui)))
  (expect "file manager states during the run"
          (mapcar #'rest (remove-if-not (lambda (e) (member (second e) '(:open :options-button)))
                                        (frame2::dialog-log :file-manager)))
          '((:open t) (:options-button t) (:open t) (:options-button nil) (:open nil)))
  (expect "file manager bound to the dialog"
          (mapcar #'frame2-ui::file-manager-state '(:direction :initial-command :open))
          '(:load zvx.x::load_manufacturing_data nil)))

;; ---- warnings of the 3MF package check --------------------------------------
;; What the import let pass with a word is printed after the metadata.
(let ((out (with-output-to-string (*standard-output*)
             (zvx.x::display-load-report
              "slicer.3mf" '((:id -1 :name "slicer" :components nil
                              :meta-data ((:name "Title" :value "Tube"))
                              :warnings ("The package names /Metadata/thumbnail.png, a part it does not hold; the reference was ignored.")))))))
  (expect "warnings follow the metadata"
          (with-input-from-string (s out) (loop repeat 3 collect (read-line s nil)))
          '("Imported manufacturing data file \"slicer.3mf\""
            "Title               :Tube"
            "Warning: The package names /Metadata/thumbnail.png, a part it does not hold; the reference was ignored.")))

;; ---- the file type follows the module's activity --------------------------
(zorvex:deactivate-module)
(let ((r (run "LOAD_FILE :mf \"examples/capped_tube.stl\"")))
  (expect "inactive module: file type refused, nothing read" (list (getf r :status) *reads*) '(1 nil)))
(expect "inactive module: not listed" (member :mf (frame2-ui::enabled-file-types :load)) nil)
(princ "load-mf-data-dia: ok")
