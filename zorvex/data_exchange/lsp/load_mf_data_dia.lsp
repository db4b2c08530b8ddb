;;; load_mf_data_dia: the load dialog LOAD_MANUFACTURING_DATA ("Import
;;; Manufacturing Data"), the module's part of the host's Load file manager
;;; for the file type "Manufacturing Data" (STL and 3MF), and its load step
;;; DO-LOAD: read the file under a progress bar, build parts and a root
;;; assembly, put it under the model root, print a report, set a checkpoint.
;;; Callers: init_load_init loads the file; the Load file manager (the type
;;; :MF registered below) and the host's input start the dialog.
;;; Not here: reading files (READ-MANUFACTURING-DATA), making parts
;;; (MAKE-MODEL-3D), the settings it starts from (zvx_settings_dia).
(in-package "ZORVEX.DATA-EXCHANGE")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "UI" "UIB" "EVENT" "TORV" "G5" "ZORVEX" "HX-DOC-TOOLS")))

;; The settings (zvx_settings_dia), read at every start and load.
(declaim (special zorvex::*zvx-lightweight-model-enabled* zorvex::*zvx-plane-recognition-enabled*
                  zorvex::*zvx-cylinder-recognition-enabled* zorvex::*zvx-merge-enabled*
                  zorvex::*zvx-face-count-limit*))

(defparameter +load-help-page+ "ZORVEX.DATA-EXCHANGE/LOAD_MANUFACTURING_DATA.dia.html")

(defparameter +load-panel-variables+
  '(:lightweight :plane_reconstruction :cylinder_reconstruction :resolution :merge :help))

(defun show-load-help () (zorvex::display-module-help +load-help-page+))

(defun import-type (extension)
  "The import type of a file extension (any case): :3MF, :STL or NIL."
  (let ((ext (and (stringp extension) (ulx::hx-string-downcase extension))))
    (cond ((ulx::hx-string= ext "3mf") :3mf)
          ((ulx::hx-string= ext "stl") :stl)
          (t nil))))

(defun display-load-report (file result)
  "Prints the report of an import: the file, the 3MF metadata, the warnings
of the import (the 3MF package check's, bodies made with less recognition), then one row per body entry, numbered from 1; the root and assemblies print no row."
  (frame2-ui::display (format nil "Imported manufacturing data file ~S" file))
  (dolist (m (getf (first result) :meta-data))
    (frame2-ui::display (format nil "~20A:~A" (getf m :name) (getf m :value))))
  (dolist (w (getf (first result) :warnings))
    (frame2-ui::display (format nil "Warning: ~A" w)))
  (frame2-ui::display "=====================================================================")
  (frame2-ui::display "Body#  Res.    #Facets  #Faces Reconstruction")
  (let ((n 1))
    (dolist (e result)
      (let ((resolution (getf e :resolution)))
        (when resolution
          ;; Resolutions are doubles: printed with an e, not a d, exponent.
          (frame2-ui::display (let ((*read-default-float-format* 'double-float))
                                (format nil "~4D  ~6,2E  ~7D ~7D ~A" n resolution
                                        (getf e :facet-count) (getf e :face-count)
                                        (getf e :surface-reconstruction))))
          (incf n))))))

(defun insert-under-model-root (assembly)
  "Puts ASSEMBLY first under the model root, in the view sets and the viewport."
  (let* ((root torv::root-parcel-sel-item)
         (path (append (torv::sel_item-path root) (list assembly)))
         (sel (torv::make-sel_item :path path :type torv::s_assembly :item assembly)))
    (torv::insert_child (torv::sel_item-item root) 0 assembly t)
    (torv::add-parts-automatically-to-all-view-sets
     nil sel torv::*add_new_parts_automatically_to_view_sets*)
    (torv::add-to-vp-drawlist-with-checking path)))

(pers::define-dialog load_manufacturing_data
    (:title "Import Manufacturing Data"
     :panel-name "LOAD_MANUFACTURING_DATA"
     :own-install-function t
     :frame-type :user-frame
     :must-variables (:mf_file :resolution)
     :help-action (show-load-help)
     :extra-inputs ((:undisplay-options nil) (:display-options nil)))
    ((:mf_file
      :value-type :filename :type :invisible :long-name "Mf_File"
      :check check-mf-file :check-result-value t :completes t)
     (:lightweight
      :value-type :boolean :pds :session :title "Lightweight" :long-name "Lightweight")
     (:plane_reconstruction
      :value-type :boolean :pds :session :title "Recogn. Planes" :long-name "Recogn. Planes"
      :prompt "Enable (:ON) or disable (:OFF) recognition of planar regions."
      :after-input ((update-recognition-options)))
     (:cylinder_reconstruction
      :value-type :boolean :pds :session :title "Recogn. Cylinders" :long-name "Recogn. Cylinders"
      :prompt "Enable (:ON) or disable (:OFF) recognition of cylindrical regions.")
     (:title-1 :value-type :subtitle :title "Reverse Engineering")
     (:resolution
      :value-type :positive-number :pds :session :indicator t :optional t
      :type :indicator-toggle-data :title "Precision" :long-name "Precision"
      :prompt "Define surface recognition precision. (Leave empty for automatic precision.)")
     (:merge
      :value-type :boolean :pds :session :title "Merge" :long-name "Merge"
      :prompt "Cleanup mergeable edges.")
     (:help
      :value-type :push-action :title "Help" :long-name "Help"
      :action ((show-load-help))))
  (:functions
   (update-recognition-options ()
     (cond (plane_reconstruction
            (dolist (kw '(:cylinder_reconstruction :resolution :merge))
              (pers::set-variable-sensitivity kw t)))
           (t
            (setf cylinder_reconstruction nil)
            (pers::send-to-variable-ui 'load_manufacturing_data :cylinder_reconstruction nil)
            (dolist (kw '(:cylinder_reconstruction :resolution :merge))
              (pers::set-variable-sensitivity kw nil)))))
   (do-load ()
     ;; The bar is made inside the protected region: whatever fails after
     ;; it exists, it is closed; an error skips the event and checkpoint.
     (let ((bar nil))
       (unwind-protect
            (let* ((file (first mf_file))
                   (extension (pathname-type (parse-namestring file)))
                   (reconstruction '()))
              (setf bar (frame2::create-progress-bar))
              (when cylinder_reconstruction (push :cylinders reconstruction))
              (when plane_reconstruction (push :planes reconstruction))
              (frame2::set-max-progress-ticks bar 205)
              (let ((result (read-manufacturing-data
                             file :type (import-type extension) :resolution resolution
                                  :progress bar :surface-reconstruction reconstruction
                                  :facecount-limit zorvex::*zvx-face-count-limit*)))
                (if (null result)
                    (ulx::hx-display-error (zorvex::get-resource :3mf-import-failed))
                    (let ((assembly (make-model-3d result :merge merge :lightweight lightweight
                                                          :mesh-parameters
                                                          (list :merge merge
                                                                :plane-recognition plane_reconstruction
                                                                :cylinder-recognition cylinder_reconstruction
                                                                :resolution resolution))))
                      (insert-under-model-root assembly)
                      (display-load-report file result)))))
         (when bar (frame2::finalize-progress-bar bar))))
     (event::process-event 'event::*changed-parcel-tree-event*)
     (ulx::hx-set-model-checkpoint)))
  (:start
   (setf mf_file nil
         lightweight zorvex::*zvx-lightweight-model-enabled*
         plane_reconstruction zorvex::*zvx-plane-recognition-enabled*
         cylinder_reconstruction zorvex::*zvx-cylinder-recognition-enabled*)
   (setf (getf pers::previous-indicator-values :resolution) nil
         pers::indicator-on-variables (remove :resolution pers::indicator-on-variables))
   (pers::update-variable-indicator-ui 'load_manufacturing_data :resolution
                                       :status (if (member :resolution pers::optional-variables)
                                                   :indicator-off-normal
                                                   :indicator-off))
   (setf merge zorvex::*zvx-merge-enabled* help nil)
   (pers::hx-set-variable-status :mf_file :optional nil)
   (pers::hx-set-variable-status :lightweight :optional nil)
   (pers::hx-set-variable-status :plane_reconstruction :optional nil)
   (pers::hx-set-variable-status :cylinder_reconstruction :enable nil :optional nil)
   (pers::hx-set-variable-status :resolution :optional t)
   (pers::hx-set-variable-status :merge :optional nil)
   (pers::hx-set-variable-status :help :optional nil)
   (update-recognition-options)
   ;; The options start from the settings at every start: values kept from
   ;; an earlier run are stored at its end but not laid over them.
   (pers::hx-disable-dialog-pds :initialize t))
  (:ok (do-load))
  (:update-dependent-variables
   (flet ((update (kw &rest keys)
            (apply #'pers::update-variable-ui 'load_manufacturing_data kw keys)))
     (case keyword
       ((:lightweight :cylinder_reconstruction :merge :help) (update keyword :sensitivityp t))
       (:resolution (update :resolution :sensitivityp t :optionalp t))
       (:plane_reconstruction
        (update :plane_reconstruction :sensitivityp t)
        (update :cylinder_reconstruction :sensitivityp t)
        (update :resolution :valuep nil :sensitivityp t :optionalp t)
        (update :merge :valuep nil :sensitivityp t))
       (t (pers::illegal-ecase-key keyword)))))
  (:gui-updates
   (pers::load_manufacturing_data_entry
    (pers::enter-dialog-ui 'load_manufacturing_data 'pers::load_manufacturing_data-install-function
                           :parameter-list nil :without-show :display-options
                           :shell-position (frame2-ui::get-file-manager-shell-position))
    (uib::end-keep-file-manager))
   (pers::load_manufacturing_data_exit
    (dolist (kw +load-panel-variables+)
      (pers::reset-variable-ui 'load_manufacturing_data kw :sensitivityp t))
    (frame2-ui::reset-file-manager-options-button)
    (uib::hide-file-manager)
    (pers::exit-dialog-ui 'load_manufacturing_data))
   (pers::load_manufacturing_data-init->top-prompt
    (frame2-ui::realize-file-manager :direction :load :initial-command 'load_manufacturing_data)
    (dolist (kw +load-panel-variables+)
      (pers::update-variable-ui 'load_manufacturing_data kw :sensitivityp t
                                :optionalp (eq kw :resolution))))
   (pers::load_manufacturing_data-end->top-prompt
    (frame2-ui::realize-file-manager :direction :load :initial-command 'load_manufacturing_data)
    (dolist (kw +load-panel-variables+)
      (pers::update-variable-ui 'load_manufacturing_data kw :sensitivityp t
                                :optionalp (eq kw :resolution) :deferred-termination-p t)))
   (pers::load_manufacturing_data-top-opt->display-options
    (ui::show-shell-menu-box "LOAD_MANUFACTURING_DATA"
                             :position (frame2-ui::get-file-manager-shell-position))
    (frame2-ui::set-file-manager-options-button)
    (frame2::exec-pers-entry 'pers::load_manufacturing_data-init->top-prompt))
   (pers::load_manufacturing_data-top-opt->undisplay-options
    (ui::hide-shell-menu-box "LOAD_MANUFACTURING_DATA" :ignore-pin t :no-cancel t)
    (frame2-ui::reset-file-manager-options-button))
   (pers::load_manufacturing_data-check-resolution->repeat
    (pers::reset-variable-ui 'load_manufacturing_data :resolution)
    (pers::load_manufacturing_data-update-dependent-variables :resolution))
   ;; The file is not on the panel: its transitions update nothing.
   (pers::load_manufacturing_data-mf_file->top-prompt)
   (pers::load_manufacturing_data-mf_file->top-prompt-not-ok)))

;; The options panel, with its subtitle (a widget that is no variable).
(defun pers::load_manufacturing_data-install-function ()
  (flet ((toggle (keyword name title on off &rest more)
           ;; MORE first: its keys replace the defaults after it.
           (append more (list :keyword keyword :name name :title title :value-type :boolean
                              :toggle-type :wide-toggle :on-action on :off-action off
                              :toggle-value-type :boolean :indicator-type :square :size :half))))
    (pers::create-dialog-ui
     (list :dialog 'load_manufacturing_data :panel-name "LOAD_MANUFACTURING_DATA"
           :panel-variable-sequence '(:lightweight :title-1 :plane_reconstruction
                                      :cylinder_reconstruction :resolution :merge :help)
           :main-dialog 'load_manufacturing_data
           :dialog-title (pers::get-dialog-title 'load_manufacturing_data)
           :filing-variables t :dialog-shell "LOAD_MANUFACTURING_DATA"
           :close-action (lambda ()
                           (ui::hide-shell-menu-box "LOAD_MANUFACTURING_DATA" :ignore-pin t :no-cancel t)
                           (frame2::put-buffer ":UNDISPLAY-OPTIONS")))
     (list (toggle :lightweight "LIGHTWEIGHT" "Lightweight" ":lightweight :on" ":lightweight :off")
           (list :keyword :title-1 :name "TITLE-1" :title "Reverse Engineering" :toggle-type :subtitle)
           (toggle :plane_reconstruction "PLANE_RECONSTRUCTION" "Recogn. Planes"
                   ":plane_reconstruction :on" ":plane_reconstruction :off")
           (toggle :cylinder_reconstruction "CYLINDER_RECONSTRUCTION" "Recogn. Cylinders"
                   ":cylinder_reconstruction :on" ":cylinder_reconstruction :off")
           (list :keyword :resolution :name "RESOLUTION" :title "Precision"
                 :value-type :positive-number :toggle-value-type :number
                 :toggle-type :indicator-toggle-data :toggle-push-action ":resolution"
                 :on-action ":resolution :on" :off-action ":resolution :off"
                 :toggle-release-action nil :indicator-type :square :size :half)
           (toggle :merge "MERGE" "Merge" ":merge :on" ":merge :off" :toggle-type :left-toggle)
           (list :keyword :help :name "HELP" :title "Help" :toggle-type :left-toggle
                 :toggle-push-action ":help" :toggle-release-action nil
                 :indicator-type :none :size :third)))))

(defun check-mf-file (text)
  "The file test of :MF_FILE: :OK and (name NIL) for an existing file, :OK
and NIL for an empty text (no file: the completion then asks for one), else
:ERROR and the test's message."
  (cond ((equal text "") (values :ok nil))
        (t (multiple-value-bind (status name)
               (pers::check-file-status text :direction :input :if-exists :confirm-overwrite)
             (if (eq status :ok)
                 (values :ok (list name nil))
                 (values :error name))))))

(frame2-ui::hx-register-file-type
 :mf :title "Manufacturing Data" :patterns '("*.stl" "*.3mf")
 :in-cmd "LOAD_MANUFACTURING_DATA" :in-cmd-file-token :mf_file
 :in-cmd-options :display-options
 :in-form "(LOAD_MANUFACTURING_DATA :MF_FILE :file-slot)"
 :in-enable-form '(zorvex::module-active-p)
 :keep-out-specs t)
