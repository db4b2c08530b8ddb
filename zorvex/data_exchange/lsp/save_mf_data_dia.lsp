;;; save_mf_data_dia: the save dialog SAVE_3MF_MODEL and its save action.
;;; The dialog takes a file name, a selection of parts and assemblies and
;;; the tessellation accuracy (Distance, Angle); on OK the action lets the
;;; host tessellate every distinct part and write it with its STL export
;;; into a temporary binary STL file, then WRITE-3MF-DATA reads those files
;;; back into one 3MF file. Every change made to the model for the export is
;;; undone before the 3MF file is written, also when the STL stage fails.
;;; Callers: mf_data_exchange_initialize loads the file; the host's Save
;;; file manager (file type :3mf) and the host's input start the dialog.
;;; Not here: the model description (3mf_model_builder), the 3MF writer
;;; (WRITE-3MF-DATA), tessellation and the STL export (the host's); the
;;; dialog's prompting, option loop and panel model (the host's generator).
(in-package "ZORVEX.DATA-EXCHANGE")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(defparameter +save-3mf-help-page+ "ZORVEX.DATA-EXCHANGE/SAVE_3MF_MODEL.dia.html")

;;; ------------------------------------------------------------------
;;; The save action, with its inputs as arguments; the dialog's local
;;; SAVE-MF-DATA, SAVE-PARTS-STL and COLLECT-PARTS pass its options.

(defun selection-part-items (items)
  "The selection items of the parts below the selection ITEMS: a part gives
itself, an assembly every part below it at any depth; anything else
nothing. The items selected last come first."
  (let ((result '()))
    (dolist (item items result)
      (let ((handle (torv::sel_item-item item)))
        (cond ((system::structure-subtype-p handle 'torv::npart3)
               (push item result))
              ((system::structure-subtype-p handle 'torv::nasmb3)
               (setf result (append (torv::select_by_grouping item torv::s_part :recursive t)
                                    result))))))))

(defun selection-parts (items)
  "The part handles below the selection ITEMS, as SELECTION-PART-ITEMS
finds them."
  (mapcar #'torv::sel_item-item (selection-part-items items)))

(defun report-part-names (model selection)
  "How the save's report names a part, as a function of its name and its
place in MODEL's resource objects: by the path of the first part of
SELECTION with its contents, as parts by one name (every imported part is
\"Mesh\") would leave the user guessing; by its name when none is found."
  (let ((paths (make-hash-table :test #'equal))
        ;; By place in a vector: a report naming many parts walked the list
        ;; once per part.
        (objects (coerce (getf model :resource-objects) 'vector)))
    (dolist (item (reverse (selection-part-items selection)))
      (let ((contents (torv::inq_shared_data (torv::sel_item-item item))))
        (unless (gethash contents paths)
          (setf (gethash contents paths) (ulx::hx-inq-obj-pathname item)))))
    (lambda (name place)
      (let ((object (and (typep place `(integer 0 (,(length objects)))) (aref objects place))))
        (or (and object (gethash (torv::inq_shared_data (getf object :id)) paths)) name)))))

(defun distinct-parts (parts)
  "PARTS without repeats: of the parts that share their contents the last
one stays, in the list's order. Linear in the number of parts."
  (let ((seen (make-hash-table :test #'equal))
        (result '()))
    (dolist (part (reverse parts) result)
      (let ((contents (torv::inq_shared_data part)))
        (unless (gethash contents seen)
          (setf (gethash contents seen) t)
          (push part result))))))

(defun described-parts (parts model)
  "PARTS without those whose contents no object of MODEL (a 3MF model
description) holds: the file would not hold them (a part below a
container)."
  (let ((held (make-hash-table :test #'equal)))
    (dolist (object (getf model :resource-objects))
      (when (getf object :mesh)
        (setf (gethash (torv::inq_shared_data (getf object :id)) held) t)))
    (remove-if-not (lambda (part) (gethash (torv::inq_shared_data part) held)) parts)))

(defun stl-file-mode ()
  ;; The host offers no reader of its STL file mode; its variable is read.
  (symbol-value 'stl-prim::*file-mode*))

(defun save-parts-stl (parts bar selection distance angle note-file)
  "Writes each of PARTS (handles, no two sharing their contents) into its own
binary STL file in the host's temporary folder, tessellated at DISTANCE and
ANGLE, and answers the table from shared contents to file name and, as a
second value, the faces the export made from their edges' points. When
every part of SELECTION (the dialog's objects) already has that accuracy,
it is left and the tessellation only regenerated. NOTE-FILE
is called with each file name as soon as the file exists, so the caller can
delete it whatever happens. The model, the tessellation mode and (on an
error) the STL file mode are as before when this returns or unwinds."
  (let* ((directory (frame2::inquire-temporary-directory))
         (checkpoint (ulx::hx-set-model-checkpoint))
         (tessellation-mode (torv::prim-get-tristrip-generation-mode))
         (file-mode (stl-file-mode))
         (root (torv::sel_item-item torv::root-parcel-sel-item))
         (table (make-hash-table :test #'equal))
         (ticks (/ 100 (length parts)))
         (instances '())
         (mended 0)
         (done nil))
    (unwind-protect
         (progn
           ;; Each part is exported through a fresh instance at the identity
           ;; placement, so the STL file holds it in its own frame.
           (dolist (part parts)
             (let ((instance (torv::convert-entity (torv::create_instance part))))
               (torv::set_tm instance (load-time-value zorvex::+identity-transformation+))
               (torv::insert_child root -1 instance t)
               (push instance instances)))
           (torv::prim-set-tristrip-generation-mode :stl-out)
           ;; Left only when every part has it: the accuracy of several
           ;; parts is their finest, and a coarser one would keep its own.
           (if (and (realp distance) (realp angle)
                    (every (lambda (part)
                             (multiple-value-bind (d a) (torv::prim-get-part-accuracy (list part))
                               (and (realp d) (realp a) (= d distance) (= a angle))))
                           (selection-parts selection)))
               (torv::prim-set-part-accuracy parts :regenerate t)
               (torv::prim-set-part-accuracy parts :deviation distance :angular-error angle
                                                   :regenerate t))
           (ulx::hx-set-model-checkpoint)
           (stl-prim::prim-stl-set-file-mode :binary)
           (dolist (instance instances)
             (let ((file (frame2::inquire-unique-filename directory :extension ".stl")))
               (funcall note-file file)
               (incf mended (nth-value 1 (stl-prim::prim-stl-store (list (list root instance)) file
                                                                    :background nil)))
               (setf (gethash (torv::inq_shared_data instance) table) file)
               (frame2::add-progress-ticks bar ticks)))
           (setf done t))
      (ulx::hx-return-to-model-checkpoint checkpoint)
      (torv::prim-set-tristrip-generation-mode tessellation-mode)
      (unless done (stl-prim::prim-stl-set-file-mode file-mode)))
    (values table mended)))

(defun written-closed-p (report)
  "Whether every mesh WRITE-3MF-DATA's REPORT (T or its list) speaks of was
written closed: no side left open and no part open as imported."
  (or (not (consp report))
      (and (zerop (getf report :open-sides 0)) (null (getf report :open-parts)))))

(defun show-save-mends (report &optional (part-name (lambda (name place) (declare (ignore place)) name)))
  "Shows what WRITE-3MF-DATA's REPORT says it mended in the meshes it wrote,
or found wrong in them; PART-NAME names a part by its name and place."
  (let ((closed (written-closed-p report)))
    (flet ((say (key argument)
             (frame2-ui::display (format nil (zorvex::get-resource key) argument closed))))
      (when (plusp (getf report :split-facets 0))
        (say :3mf-export-mended (getf report :split-facets)))
      (when (plusp (getf report :filled-loops 0))
        (say :3mf-export-holes-filled (getf report :filled-loops)))
      (when (plusp (getf report :folded-pairs 0))
        (say :3mf-export-folds-removed (getf report :folded-pairs)))
      (when (plusp (getf report :open-sides 0))
        (say :3mf-export-still-open (getf report :open-sides)))
      (dolist (off (getf report :volume-off))
        (destructuring-bind (part written body tolerance &optional place) off
          (say :3mf-export-volume-off
               (format nil "~A: ~,4F written, ~,4F in the body (~@,3F %; the accuracy allows ~,4F)"
                       (funcall part-name part place) written body
                       (if (zerop body) 0 (* 100 (/ (- written body) body))) tolerance))))
      (dolist (open (getf report :open-parts))
        (destructuring-bind (part sides &optional place) open
          (frame2-ui::display (format nil (zorvex::get-resource :3mf-export-open-part)
                                      (funcall part-name part place) sides))))
      (dolist (turned (getf report :inside-out))
        (destructuring-bind (part written &optional place) turned
          (frame2-ui::display (format nil (zorvex::get-resource :3mf-export-inside-out)
                                      (funcall part-name part place) written))))
      (dolist (turned (getf report :turned-shells))
        (destructuring-bind (part shells written outwards &optional place) turned
          (frame2-ui::display (format nil (zorvex::get-resource :3mf-export-turned-shells)
                                      (funcall part-name part place) shells written outwards)))))))

(defun save-3mf-metadata ()
  (list (cons "Application"
              (format nil "~A - Zorvex Extension ~A" (ulx::hx-inq-version-string)
                      (getf (zorvex::get-module-manifest) :version)))))

(defun save-selection-3mf (filename selection distance angle)
  "Saves the parts and assemblies of SELECTION (selection items) as the 3MF
file FILENAME, each part tessellated at DISTANCE and ANGLE. Answers T when
the file was written. A selection without parts writes nothing; it and a
failed write are shown to the user and answer NIL. The temporary STL files
are deleted and the progress bar closed on every path."
  (let ((bar (frame2::create-progress-bar))
        (files '()))
    (unwind-protect
         (let* ((model (make-3mf-model-spec selection))
                (parts (described-parts (distinct-parts (selection-parts selection)) model)))
           (cond
             ((null parts)
              (ulx::hx-display-error (zorvex::get-resource :3mf-export-no-parts))
              nil)
             (t
              (progn
                (frame2::set-max-progress-ticks bar 205)
                (multiple-value-bind (table mended)
                    (save-parts-stl parts bar selection distance angle (lambda (file) (push file files)))
                  (dolist (object (getf model :resource-objects))
                    (when (getf object :mesh)
                      (setf (getf object :mesh)
                            (values (gethash (torv::inq_shared_data (getf object :id)) table)))
                      ;; WRITE-3MF-DATA judges each mesh by the accuracy it
                      ;; was made at, which the parts no longer have then.
                      (when (and (realp distance) (realp angle))
                        (setf (getf object :accuracy) (list distance angle)))))
                  (or (let ((written (write-3mf-data filename
                                                     :build (getf model :build)
                                                     :resource-objects (getf model :resource-objects)
                                                     :metadata (save-3mf-metadata)
                                                     :progress bar)))
                        (when (and written (plusp mended))
                          (frame2-ui::display (format nil (zorvex::get-resource :3mf-export-faces-mended) mended
                                                      (written-closed-p written))))
                        (when (consp written) (show-save-mends written (report-part-names model selection)))
                        (and written t))
                    (progn
                      ;; The host's report of the failure says why.
                      (ulx::hx-display-error
                       (format nil "~A ~A" (format nil (zorvex::get-resource :3mf-export-failed) filename)
                               (or (frame2::inquire-last-error-text) "")))
                      nil)))))))
      (dolist (file files)
        (when (probe-file file) (delete-file file)))
      (frame2::finalize-progress-bar bar))))

;;; ------------------------------------------------------------------
;;; The dialog.

;; Display updates inside the host's Save file manager.
(defun send-objects-to-file-manager ()
  (uib::send-variable-data-to-file-manager
   'save_3mf_model :objects (pers::dialog-variable-value 'save_3mf_model :objects)))

(defun show-in-file-manager ()
  (frame2-ui::realize-file-manager :direction :save :initial-command 'save_3mf_model)
  (send-objects-to-file-manager)
  (dolist (keyword '(:distance :angle :help))
    (pers::update-variable-ui 'save_3mf_model keyword :sensitivityp t :optionalp t :visibilityp t)))

(pers::define-dialog save_3mf_model
    (:title (zorvex::get-resource :save-3mf-dialog-title)
     :panel-name "SAVE_3MF_MODEL"
     :own-install-function t
     :frame-type :user-frame
     :checkpoint t
     :must-variables (:3mf_filename :objects :distance :angle)
     :help-action (print "Help")
     :preselection-plist (:objects torv::s_part_assembly)
     :extra-inputs ((:undisplay-options nil) (:display-options nil)))
    ((:3mf_filename
      :value-type :filename :type :invisible :long-name "File Name"
      :prompt (zorvex::get-resource :3mf-filename-var-prompt)
      :check check-3mf-filename
      :after-input ((after-file-name)))
     (:objects
      :value-type :selection :focus torv::s_part_assembly :type :invisible :long-name "Objects"
      :ui-data (:subaction-function 'qualifiers::select :value-type :part-assembly)
      :prompt (zorvex::get-resource :3mf-objects-var-prompt)
      :after-input ((update-precision)))
     (:title-2 :value-type :subtitle :title "Model Precision")
     (:distance
      :value-type :length :type :toggle-data :ui-data (:converter :length) :title "Distance"
      :check check-accuracy
      :prompt (pers::get-state-prompt (pers::get-state-prompt-variable-title "Distance")))
     (:angle
      :value-type :angle :type :toggle-data :ui-data (:converter :angle) :title "Angle"
      :check check-accuracy
      :prompt (pers::get-state-prompt (pers::get-state-prompt-variable-title "Angle")))
     (:help
      :value-type :push-action :title "Help"
      :action ((zorvex::display-module-help +save-3mf-help-page+))))
  (:functions
   (collect-parts () (selection-parts objects))
   (update-precision ()
     (when objects
       (multiple-value-bind (d a) (torv::prim-get-part-accuracy (collect-parts))
         ;; A selection without parts has no accuracy: the values stay as
         ;; they are, and OK says that nothing can be saved.
         (when (and d a)
           (pers::value-to-gui :distance :value d)
           (pers::value-to-gui :angle :value a))
         a)))
   (check-accuracy (value)
     ;; The parts take only a positive accuracy: another, taken here, would
     ;; end the save with the model's refusal once the OK had been given.
     (if (and (realp value) (plusp value))
         :ok
         (values :error (format nil "~A is no accuracy: enter a value above 0." value) nil)))
   (check-3mf-filename (name)
     ;; The empty name passes here; AFTER-FILE-NAME makes it no name, so
     ;; that OK asks for one.
     (if (equal name "")
         :ok
         (multiple-value-bind (status message help)
             (pers::check-file-status name :direction :output :if-exists :confirm-overwrite)
           (case status
             (:ok :ok)
             (:error (values :error message help))
             (t (multiple-value-bind (answer word)
                    (if (eq status :exists)
                        (frame2-ui::save-mode-decoder :append-allowed nil :file name)
                        (values :abort nil))
                  ;; WRITE-3MF-DATA replaces a file, so a confirmed name
                  ;; needs no mode of its own; complete while the question
                  ;; was open takes the name too.
                  (cond ((or (eq answer :overwrite) (eq word :complete)) :ok)
                        (t (values :error (format nil "~A is left as it is: enter another name." name)
                                   nil)))))))))
   (after-file-name ()
     (when (equal 3mf_filename "") (setf 3mf_filename nil))
     ;; Accepting a name ends the dialog when there is something to save,
     ;; else the selection follows.
     (if objects
         (frame2::request-terminate t)
         (frame2::push-dialog-input :objects)))
   (save-mf-data ()
     (save-selection-3mf 3mf_filename objects distance angle)))
  (:start
   (setf 3mf_filename nil)
   (let ((current (pers::force-multiple-items (ulx::hx-inq-curr-part))))
     (setf objects
           (and current
                (eq (pers::select-subaction-check 'save_3mf_model 'objects
                                                  :focus_type torv::s_part_assembly
                                                  :allow_face_part :no_highlight :select current)
                    :ok)
                current)))
   (setf distance nil angle nil help nil)
   (dolist (keyword '(:3mf_filename :objects :distance :angle :help))
     (pers::value-to-gui keyword))
   (update-precision))
  (:ok (save-mf-data))
  (:cancel
   (print "Cancel")
   (frame2::set_action_result "Cancel"))
  (:exception
   (print "Exception"))
  (:update-dependent-variables
   (case keyword
     (:objects (dolist (k '(:objects :distance :angle))
                 (pers::update-variable-ui 'save_3mf_model k)))
     ((:distance :angle :help) (pers::update-variable-ui 'save_3mf_model keyword))
     (t (pers::illegal-ecase-key keyword))))
  ;; The dialog lives in the host's Save file manager: its file field gives
  ;; the file name, its select button the selection, its Options button
  ;; shows the panel beside it.
  (:gui-updates
   (pers::save_3mf_model_entry
    (pers::enter-dialog-ui 'save_3mf_model 'pers::save_3mf_model-install-function
                           :parameter-list nil :without-show :display-options
                           :shell-position (frame2-ui::get-file-manager-shell-position))
    (uib::end-keep-file-manager))
   (pers::save_3mf_model-init->top-prompt (show-in-file-manager))
   (pers::save_3mf_model-top-opt->display-options
    (ui::show-shell-menu-box "SAVE_3MF_MODEL" :position (frame2-ui::get-file-manager-shell-position))
    (frame2-ui::set-file-manager-options-button)
    (frame2::exec-pers-entry 'pers::save_3mf_model-init->top-prompt))
   (pers::save_3mf_model-top-opt->undisplay-options
    (ui::hide-shell-menu-box "SAVE_3MF_MODEL" :ignore-pin t :no-cancel t)
    (frame2-ui::reset-file-manager-options-button))
   (pers::save_3mf_model-top-opt->objects
    (frame2-ui::set-file-manager-select-button)
    (pers::enter-variable-ui 'save_3mf_model :objects))
   (pers::save_3mf_model-objects->top-prompt
    (pers::save_3mf_model-update-dependent-variables :objects)
    (frame2-ui::reset-file-manager-select-button)
    (send-objects-to-file-manager))
   (pers::save_3mf_model-objects->top-prompt-not-ok
    (pers::save_3mf_model-update-dependent-variables :objects)
    (frame2-ui::reset-file-manager-select-button))
   ;; An option keyword ends the selection here, the objects taken.
   (pers::save_3mf_model-objects-cancelled->top-opt
    (pers::cancel-variable-ui 'save_3mf_model :objects :reset-file-manager-select-button t)
    (frame2-ui::reset-file-manager-select-button)
    (send-objects-to-file-manager))
   ;; The file name has no widget of its own in the panel.
   (pers::save_3mf_model-3mf_filename->top-prompt)
   (pers::save_3mf_model-3mf_filename->top-prompt-not-ok)
   ((save_3mf_model frame2::action-interrupt-by-iaction)
    (pers::deactivate-dialog-ui 'save_3mf_model :file-manager t))
   ((save_3mf_model frame2::action-continue-from-iaction)
    (pers::reactivate-dialog-ui 'save_3mf_model :file-manager t))
   (pers::save_3mf_model_exit
    (dolist (keyword '(:objects :distance :angle :help))
      (pers::reset-variable-ui 'save_3mf_model keyword))
    (frame2-ui::reset-file-manager-select-button)
    (frame2-ui::reset-file-manager-options-button)
    (uib::hide-file-manager)
    (pers::exit-dialog-ui 'save_3mf_model))))

;; The options panel: a subtitle over Distance and Angle, and Help. Closing
;; it is the same as entering :undisplay-options.
(defun pers::save_3mf_model-install-function ()
  (pers::create-dialog-ui
   (list :dialog 'save_3mf_model :panel-name "SAVE_3MF_MODEL"
         :panel-variable-sequence '(:title-2 :distance :angle :help)
         :main-dialog 'save_3mf_model
         :dialog-title (pers::get-dialog-title 'save_3mf_model)
         :filing-variables t :dialog-shell "SAVE_3MF_MODEL"
         :close-action (lambda ()
                         (ui::hide-shell-menu-box "SAVE_3MF_MODEL" :ignore-pin t :no-cancel t)
                         (frame2::put-buffer ":UNDISPLAY-OPTIONS")))
   (list (list :keyword :title-2 :name "TITLE-2" :title "Model Precision" :toggle-type :subtitle)
         (list :keyword :distance :name "DISTANCE" :title "Distance" :toggle-type :toggle-data
               :value-type :length :toggle-push-action ":distance" :toggle-release-action nil
               :size :half)
         (list :keyword :angle :name "ANGLE" :title "Angle" :toggle-type :toggle-data
               :value-type :angle :toggle-push-action ":angle" :toggle-release-action nil
               :size :half)
         (list :keyword :help :name "HELP" :title "Help" :toggle-type :left-toggle
               :indicator-type :none :toggle-push-action ":help" :toggle-release-action nil
               :size :third))))

;; Offered by the Save file manager while the module is active.
(frame2-ui::hx-register-file-type
 :3mf :title (zorvex::get-resource :3mf-filetype-title) :patterns '("*.3mf")
 :out-cmd "SAVE_3MF_MODEL" :out-cmd-file-token :3mf_filename
 :out-cmd-initial-token :objects :out-cmd-select-token :objects
 :out-cmd-options :display-options :out-enable-form '(zorvex::module-active-p)
 :keep-in-specs t)
