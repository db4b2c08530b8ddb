;;; The save dialog SAVE_3MF_MODEL and its save action, driven by the
;;; dialog's tokens in the host with the module (run from the source root):
;;; what is written and read back, what the save leaves behind (nothing),
;;; the file name's test and overwrite question, cancel, and the failures:
;;; no parts, a failed write, an error in the STL stage.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))
(defvar *import* (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl))
(defvar *dir* (format nil "~Asave3mf/" (frame2::inquire-temporary-directory)))
(ensure-directories-exist *dir*)

;; /asm holds box, tet and a second instance of box; /empty holds nothing.
(defvar *asm* (let ((a (torv::create_nasmb3)))
                (torv::assign_name a "asm")
                (torv::insert_child *root* -1 a)
                a))
(defvar *box* (make-part "box" (getf (third *import*) :body) *asm* (g5::make-matrix-3d)))
(defvar *tet* (make-part "tet" (getf (second *import*) :body) *asm* (g5::make-matrix-3d :t0 50d0)))
(let ((i (torv::create_instance *box*)))
  (torv::assign_name i "box_again")
  (torv::insert_child *asm* -1 i)
  (torv::set_tm i (g5::make-matrix-3d :t1 50d0)))
(torv::set-part-color *box* '(1 0 0) :contents)
(let ((e (torv::create_nasmb3)))
  (torv::assign_name e "empty")
  (torv::insert_child *root* -1 e))

(defun state ()
  "What a save must leave as it found it."
  (list (formvane::model-tree-text)
        (multiple-value-list (torv::prim-get-part-accuracy (list *box* *tet*)))
        (torv::prim-get-tristrip-generation-mode)
        (temp-files)))

(defun run-tokens (text)
  "Runs TEXT as host input; answers (status result messages)."
  (frame2::clear-dialog-log)
  (let ((status (formvane::run-input-text text))
        (end (find :end (frame2::dialog-log :run) :key #'third :from-end t)))
    (list status (fourth end) (frame2::dialog-messages))))

(defun target (name) (concatenate 'string *dir* name))

(defun read-back (file)
  (let* ((r (zvx.x:read-manufacturing-data file :type :3mf))
         (bodies (remove-if-not (lambda (e) (getf e :body)) r)))
    (list :facets (sort (mapcar (lambda (e) (getf e :facet-count)) bodies) #'<)
          :colors (mapcar (lambda (e) (getf e :color)) bodies)
          :names (sort (mapcar (lambda (e) (getf e :name)) (remove-if (lambda (e) (getf e :body)) (rest r)))
                       #'string<)
          :meta (getf (first r) :meta-data))))

(defun facets-of (name) (getf (read-back (target name)) :facets))

(defvar *before* (state))
(expect "nothing in the temporary folder to begin with" (fourth *before*) nil)

;;; A save of the assembly: one mesh object per shared contents, the
;;; parts and the assembly, the colour and the metadata; nothing left.
(stl-prim::prim-stl-set-file-mode :ascii)
(destructuring-bind (status result messages)
    (run-tokens (format nil "SAVE_3MF_MODEL :objects \"/asm\" :3mf_filename ~S" (target "asm.3mf")))
  (expect "saved: status, result, messages" (list status result messages) '(0 t nil)))
(let ((back (read-back (target "asm.3mf"))))
  (expect "two instances of box: one mesh" (getf back :facets) '(4 12))
  (expect "the box's mesh is red" (find (- #xFFFF0000 (expt 2 32)) (getf back :colors))
          (- #xFFFF0000 (expt 2 32)))
  (expect "parts and the assembly" (getf back :names) '("asm" "box" "box_again" "tet"))
  (expect "metadata" (getf back :meta)
          '((:name "Application" :value "Formvane 20.3 - Zorvex Extension 2.0.3"))))
(expect "the save left the model, accuracy, mode and temporary folder as they were"
        (state) *before*)
(expect "the STL file mode stays binary" stl-prim::*file-mode* :binary)

(defun dialog-value (keyword)
  "The value of KEYWORD in the dialog's last run."
  (values (funcall (gethash 'zvx.x:save_3mf_model pers::*status-readers*) keyword)))

(defun with-output (function)
  "Runs FUNCTION; answers its value and what it printed."
  (let* ((value nil)
         (text (with-output-to-string (*standard-output*)
                 (setf value (funcall function)))))
    (values value text)))

;;; Distance and angle: the accuracy of the preselected current part at
;;; start, replaced by the next selection's even after an edit; a container
;;; is no part or assembly and is refused.
(torv::prim-set-part-accuracy *box* :deviation 0.05d0 :angular-error 0.3d0)
(torv::prim-set-part-accuracy *tet* :deviation 0.2d0 :angular-error 0.5d0)
(let ((c (torv::create_cont)))
  (torv::assign_name c "cont")
  (torv::insert_child *root* -1 c))
(ulx::hx-set-curr-part (ulx::hx-pathname-to-obj "/asm/tet"))
(run-tokens "SAVE_3MF_MODEL cancel")
(expect "start: the current part's accuracy" (list (dialog-value :distance) (dialog-value :angle))
        '(0.2d0 0.5d0))
(destructuring-bind (status result messages)
    (run-tokens "SAVE_3MF_MODEL :distance 7 :objects \"/cont\" \"/asm/box\" :angle cancel")
  (expect "a new selection replaces an edited distance"
          (list status result (dialog-value :distance) (dialog-value :angle))
          '(0 "Cancel" 0.05d0 0.3d0))
  (expect "a container is refused, the part taken"
          (list messages (mapcar #'ulx::hx-inq-obj-pathname (dialog-value :objects)))
          '(("/cont cannot be selected here.") ("/asm/box"))))
(ulx::hx-set-curr-part nil)
(run-tokens "SAVE_3MF_MODEL cancel")
(expect "start without a current part: nothing selected, no accuracy"
        (list (dialog-value :objects) (dialog-value :distance) (dialog-value :angle)) '(nil nil nil))

;;; A distance or angle not above 0 is refused as it is typed and asked
;;; again: taken, it ended the save with the model's refusal after OK.
(destructuring-bind (status result messages)
    (run-tokens (format nil "SAVE_3MF_MODEL :objects \"/asm/tet\" :distance -1 :angle 0 :distance 0.3 :angle 20 ~
                             :3mf_filename ~S" (target "accuracy.3mf")))
  (expect "an accuracy not above 0: refused, the next one taken, saved"
          (list status result messages (dialog-value :distance) (dialog-value :angle) (facets-of "accuracy.3mf"))
          '(0 t ("-1.0d0 is no accuracy: enter a value above 0." "0.0d0 is no accuracy: enter a value above 0.")
            0.3d0 0.3490658503988659d0 (4))))  ; 20 degrees

;;; The progress bar has 100 of its 205 ticks when the STL stage ends, also
;;; when the ticks per part are no whole number (three parts).
(let ((trio (torv::create_nasmb3))
      (write (fdefinition 'zvx.x:write-3mf-data))
      (ticks nil))
  (torv::assign_name trio "trio")
  (torv::insert_child *root* -1 trio)
  (make-part "cube" (getf (second (zvx.x:read-manufacturing-data "examples/cube_binary.stl" :type :stl)) :body)
             trio (g5::make-matrix-3d))
  (torv::insert_child trio -1 (torv::create_instance *box*))
  (torv::insert_child trio -1 (torv::create_instance *tet*))
  (setf (fdefinition 'zvx.x:write-3mf-data)
        (lambda (file &rest keys)
          (setf ticks (multiple-value-list (frame2::inquire-progress-ticks (getf keys :progress))))
          (apply write file keys)))
  (unwind-protect
       (expect "ticks at the write"
               (list (second (run-tokens (format nil "SAVE_3MF_MODEL :objects \"/trio\" :3mf_filename ~S"
                                                 (target "trio.3mf"))))
                     ticks)
               '(t (100 205)))
    (setf (fdefinition 'zvx.x:write-3mf-data) write))
  (expect "three meshes" (facets-of "trio.3mf") '(4 12 12)))

;;; The accuracy the parts have while the STL export writes them: the
;;; dialog's; afterwards their own again.
(defvar *stored* '())
(defvar *store* (fdefinition 'stl-prim::prim-stl-store))
(setf (fdefinition 'stl-prim::prim-stl-store)
      (lambda (paths file &rest keys)
        (push (multiple-value-list (torv::prim-get-part-accuracy (car (last (first paths))))) *stored*)
        (apply *store* paths file keys)))
(setf *before* (state))
(destructuring-bind (status result messages)
    (run-tokens (format nil "SAVE_3MF_MODEL :objects \"/asm\" :distance 0.01 :angle 45 :3mf_filename ~S"
                        (target "fine.3mf")))
  ;; The angle is typed in degrees and kept in radians.
  (expect "three parts, two sharing their contents: two STL files, at the dialog's accuracy"
          (list status result messages *stored*)
          `(0 t nil ((0.01d0 ,(/ (coerce pi 'double-float) 4)) (0.01d0 ,(/ (coerce pi 'double-float) 4))))))
(expect "afterwards the parts' own accuracy again" (state) *before*)
;; The accuracy of several parts is their finest: typed, it is still every
;; part's to take, the coarser part's too.
(let ((quarter (/ (coerce pi 'double-float) 4)))
  (torv::prim-set-part-accuracy *box* :deviation 0.05d0 :angular-error quarter)
  (torv::prim-set-part-accuracy *tet* :deviation 0.2d0 :angular-error (* 2 quarter))
  (setf *stored* '())
  (expect "the finest accuracy typed: every part at it"
          (list (second (run-tokens (format nil "SAVE_3MF_MODEL :objects \"/asm\" :distance 0.05 :angle 45 ~
                                                 :3mf_filename ~S" (target "finest.3mf"))))
                *stored*)
          `(t ((0.05d0 ,quarter) (0.05d0 ,quarter))))
  (torv::prim-set-part-accuracy *box* :deviation 0.05d0 :angular-error 0.3d0)
  (torv::prim-set-part-accuracy *tet* :deviation 0.2d0 :angular-error 0.5d0))
(setf (fdefinition 'stl-prim::prim-stl-store) *store*)

;;; Cancel prints "Cancel" and returns the model to its state at the start,
;;; also after another action changed it inside the dialog.
(setf (gethash :make_junk formvane::*actions*)
      (lambda () (let ((a (torv::create_nasmb3)))
                   (torv::assign_name a "junk")
                   (torv::insert_child *root* -1 a))))
(multiple-value-bind (run printed) (with-output (lambda () (run-tokens "SAVE_3MF_MODEL MAKE_JUNK cancel")))
  (expect "cancel: result, printed, model as at the start"
          (list (second run) (and (search (format nil "~S" "Cancel") printed) t) (state))
          (list "Cancel" t *before*)))

;;; The file name: an existing file asks overwrite or abort (no append);
;;; abort keeps the file and asks again, overwrite and complete at the
;;; question write it. An empty name passes the test, but OK wants a name.
(defun question-prompts ()
  (remove-if-not (lambda (p) (and (stringp p) (search "overwrite" p)))
                 (mapcar #'third (frame2::dialog-log :prompt))))
(dolist (c `(("abort, then another name"
              ,(format nil "SAVE_3MF_MODEL :objects \"/asm/tet\" :3mf_filename ~S abort ~S"
                       (target "asm.3mf") (target "tet.3mf"))
              1 ("asm.3mf" (4 12)) ("tet.3mf" (4)))
             ("overwrite"
              ,(format nil "SAVE_3MF_MODEL :objects \"/asm/tet\" :3mf_filename ~S overwrite" (target "fine.3mf"))
              0 ("fine.3mf" (4)))
             ("complete at the question"
              ,(format nil "SAVE_3MF_MODEL :3mf_filename ~S complete :objects \"/asm/box\" complete"
                       (target "tet.3mf"))
              1 ("tet.3mf" (12)))
             ("a folder that does not exist, then a name"
              ,(format nil "SAVE_3MF_MODEL :objects \"/asm/tet\" :3mf_filename ~S ~S"
                       (target "nowhere/x.3mf") (target "e2.3mf"))
              1 ("e2.3mf" (4)))
             ("an empty name, then a name"
              ,(format nil "SAVE_3MF_MODEL :objects \"/asm/tet\" :3mf_filename \"\" :3mf_filename ~S"
                       (target "empty.3mf"))
              1 ("empty.3mf" (4)))))
  (destructuring-bind (what text message-count &rest files) c
    (destructuring-bind (status result messages) (run-tokens text)
      (expect (format nil "~A: status, result, message count" what)
              (list status result (length messages)) (list 0 t message-count))
      (dolist (p (question-prompts))
        (expect (format nil "~A: no append offered" what) (search "append" p) nil))
      (dolist (f files)
        (expect (format nil "~A: ~A" what (first f)) (facets-of (first f)) (second f))))))
(expect "the empty name is refused at OK, at every OK"
        (run-tokens "SAVE_3MF_MODEL :objects \"/asm/tet\" :3mf_filename \"\" complete cancel")
        '(0 "Cancel" ("Missing required value: File Name." "Missing required value: File Name.")))

;;; Failures: a selection without parts, a write that fails, an error in
;;; the STL stage. Each is shown, writes no file and leaves the model, the
;;; modes and the temporary folder as they were, the progress bar closed.
(defvar *bars* '())
(defvar *create-bar* (fdefinition 'frame2::create-progress-bar))
(setf (fdefinition 'frame2::create-progress-bar)
      (lambda (&rest args) (car (push (apply *create-bar* args) *bars*))))
(defvar *store-calls* 0)
(setf (fdefinition 'stl-prim::prim-stl-store)
      (lambda (paths file &rest keys)
        (when (= (incf *store-calls*) 2) (error "STL export failed"))
        (apply *store* paths file keys)))
(pers::register-dialog-callback 'zvx.x:save_3mf_model 'pers::before-ok-action
                                (lambda (dialog hook plist)
                                  (declare (ignore dialog hook))
                                  (let ((file (getf plist :3mf_filename)))
                                    (when (search "gone/" file)
                                      (si::rmdir (directory-namestring file))))
                                  t))
(ensure-directories-exist (target "gone/"))
;; The STL file mode stays binary after a finished STL stage, as after a save.
(let ((c (torv::create_cont))
      (a (torv::create_nasmb3)))
  (torv::assign_name a "held")
  (torv::insert_child *root* -1 a)
  (torv::assign_name c "box_held")
  (torv::insert_child a -1 c)
  (torv::insert_child c -1 (torv::create_instance *box*)))
(dolist (c `(("no parts" "/empty" "none.3mf" 0 nil ("The selection holds no part to save: nothing was saved.") :ascii)
             ;; A container is no object of the file: a part in it alone is nothing to save.
             ("parts only in a container" "/held" "held.3mf" 0 nil
              ("The selection holds no part to save: nothing was saved.") :ascii)
             ("the write fails" "/asm/tet" "gone/x.3mf" 0 nil
              ;; The system's reason is part of what the user is shown.
              (,(format nil "The 3MF file ~A could not be written. Cannot write ~A: No such file or directory"
                        (target "gone/x.3mf") (target "gone/x.3mf"))) :binary)
             ("the STL export fails" "/asm" "stl.3mf" 1 nil ("STL export failed") :ascii)))
  (destructuring-bind (what objects name status result messages file-mode) c
    (setf *before* (state) *bars* '() *store-calls* 0)
    (stl-prim::prim-stl-set-file-mode :ascii)
    (let ((run (run-tokens (format nil "SAVE_3MF_MODEL :objects ~S :distance 0.1 :angle 10 :3mf_filename ~S"
                                     objects (target name)))))
      (expect (format nil "~A: status, result" what) (subseq run 0 2) (list status result))
      ;; An error passes to the host, which reports it; the run logs it.
      (expect (format nil "~A: shown" what)
              (remove-if-not (lambda (m) (member m messages :test #'search))
                             (append (third run)
                                     (mapcar #'fourth (remove :exception (frame2::dialog-log :run)
                                                              :key #'third :test-not #'eq))))
              messages)
      ;; A selection without parts has no accuracy to refuse.
      (expect (format nil "~A: no accuracy refused" what)
              (remove-if-not (lambda (m) (search "is no accuracy" m))
                             (append (third run)
                                     (mapcar #'fourth (remove :exception (frame2::dialog-log :run)
                                                              :key #'third :test-not #'eq))))
              nil)
      (expect (format nil "~A: no file" what) (probe-file (target name)) nil)
      (expect (format nil "~A: as before" what) (state) *before*)
      (expect (format nil "~A: STL file mode" what) stl-prim::*file-mode* file-mode)
      (expect (format nil "~A: bar closed" what) (mapcar #'frame2::progress-open *bars*) '(nil)))))
(pers::remove-dialog-callbacks 'zvx.x:save_3mf_model)
(setf (fdefinition 'stl-prim::prim-stl-store) *store*
      (fdefinition 'frame2::create-progress-bar) *create-bar*)

;;; Help shows the dialog's page and changes no option.
(formvane::clear-journal)
(destructuring-bind (status result messages)
    (run-tokens "SAVE_3MF_MODEL :objects \"/asm/tet\" :distance 0.5 :help :angle 22.5 cancel")
  (declare (ignore messages))
  (expect "help: the page shown" (and (find-if (lambda (l) (search "SAVE_3MF_MODEL.dia.html" l))
                                               (formvane::journal))
                                      t)
          t)
  (expect "help: options unchanged" (list status result (dialog-value :distance) (dialog-value :angle))
          `(0 "Cancel" 0.5d0 ,(/ (coerce pi 'double-float) 8))))
;;; Through the host's Save file manager, which offers the type 3mf only
;;; while the module is active: the user selects and names the file there,
;;; or opens the options beside it.
(defun fm-events (key)
  (mapcar #'third (remove key (frame2::dialog-log :file-manager) :key #'second :test-not #'eq)))
(expect "inactive: not offered, refused"
        (list (member :3mf (frame2-ui::enabled-file-types :save))
              (first (run-tokens (format nil "SAVE_FILE 3mf ~S \"/asm\"" (target "fm.3mf"))))
              (probe-file (target "fm.3mf")))
        '(nil 1 nil))
(zorvex:activate-module)
(expect "active: offered" (and (member :3mf (frame2-ui::enabled-file-types :save)) t) t)
(expect "selected and named in the file manager: saved"
        (subseq (run-tokens (format nil "SAVE_FILE 3mf ~S \"/asm\"" (target "fm.3mf"))) 0 2) '(0 t))
(expect "file manager: saved file" (facets-of "fm.3mf") '(4 12))
(expect "file manager: opened for saving, the selection shown, hidden at the end"
        (list (fm-events :direction) (mapcar #'ulx::hx-inq-obj-pathname (getf (car (last (fm-events :variable-data))) :objects))
              (last (fm-events :open)))
        '((:save) ("/asm") (nil)))
(destructuring-bind (status result messages)
    (run-tokens (format nil "SAVE_FILE 3mf~%:objects \"/asm/tet\" :distance 0.3 :angle 15 :3mf_filename ~S"
                        (target "options.3mf")))
  (declare (ignore messages))
  (expect "options: saved" (list status result (facets-of "options.3mf")) '(0 t (4)))
  (expect "options: the button pressed, released at the end" (fm-events :options-button) '(t nil)))
(expect "options panel" (pers::panel-text 'zvx.x:save_3mf_model)
        (format nil "== Save 3MF Model ==~%  Model Precision              ~%  Distance                     0.3~%  Angle                        15.0~%  Help                         ~%"))
(expect "dependants of an unknown option"
        (error-text-of (lambda () (pers::save_3mf_model-update-dependent-variables :nope)))
        "The ECASE key value :NOPE is illegal.")
(zorvex:deactivate-module)

(princ "save-3mf: ok")
