;;; zvx_settings_dia: the module settings and the settings dialog
;;; ZVX_SETTINGS, which edits them, applies them and stores them in the
;;; host's persistent data on OK.
;;; Callers: init_load_init loads the file; the settings command and the
;;; host's input start the dialog; the load dialog reads the settings.
;;; Not here: MODULE-SETTINGS and LOAD-PERSISTED-MODULE-SETTINGS (they
;;; come with the module's customization), the texts of the resource keys.
(in-package "ZORVEX")

(defvar +module-settings-dialog+ nil)
(setf +module-settings-dialog+ "ZVX_SETTINGS")

;;; The settings: set to their defaults on every load of the file.
(defvar *zvx-default-recognition-precision*)
(defvar *zvx-lightweight-model-enabled*)
(defvar *zvx-plane-recognition-enabled*)
(defvar *zvx-cylinder-recognition-enabled*)
(defvar *zvx-merge-enabled*)
(defvar *zvx-face-count-limit*)
(setf *zvx-default-recognition-precision* 0.001d0
      *zvx-lightweight-model-enabled* t
      *zvx-plane-recognition-enabled* t
      *zvx-cylinder-recognition-enabled* t
      *zvx-merge-enabled* nil
      *zvx-face-count-limit* 157000)
(setf (documentation '*zvx-default-recognition-precision* 'variable)
      "Default precision of surface recognition in mm; change the default in zvx_customize.lsp."
      (documentation '*zvx-lightweight-model-enabled* 'variable)
      "T: imported meshes become a lightweight model; change the default in zvx_customize.lsp."
      (documentation '*zvx-plane-recognition-enabled* 'variable)
      "T: imports recognize planar regions; change the default in zvx_customize.lsp."
      (documentation '*zvx-cylinder-recognition-enabled* 'variable)
      "T: imports recognize cylindrical regions; change the default in zvx_customize.lsp."
      (documentation '*zvx-merge-enabled* 'variable)
      "T: mergeable edges are removed after recognition; change the default in zvx_customize.lsp."
      (documentation '*zvx-face-count-limit* 'variable)
      "Face count above which data reduction is enforced; change the default in zvx_customize.lsp.")
(export '(*zvx-default-recognition-precision* *zvx-lightweight-model-enabled*
          *zvx-plane-recognition-enabled* *zvx-cylinder-recognition-enabled*
          *zvx-merge-enabled* *zvx-face-count-limit*))

;; Ties each setting to its dialog variable; no entry converts values.
(defparameter *settings-var-map*
  (list (list :dialog-var :recognition_precision :setting-var '*zvx-default-recognition-precision*)
        (list :dialog-var :lightweight :setting-var '*zvx-lightweight-model-enabled*)
        (list :dialog-var :plane_recog :setting-var '*zvx-plane-recognition-enabled*)
        (list :dialog-var :cylinder_recog :setting-var '*zvx-cylinder-recognition-enabled*)
        (list :dialog-var :merge :setting-var '*zvx-merge-enabled*)
        (list :dialog-var :face_limit :setting-var '*zvx-face-count-limit*)))

;;; Restores the settings that the dialog stored. A record that is not a proper
;;; property list (a damaged or hand-edited store) must not stop the module
;;; from starting: the well-formed pairs are applied, the rest is reported.
;;; A stored value of the wrong kind for its setting (a face-count limit of
;;; "abc" or -5 would make every later import fail) is reported and not
;;; applied: the setting keeps what the defaults and customization gave it.
(export '(module-settings load-persisted-module-settings))

(hxdt::~~~fun module-settings ()
  "The six setting variables, in the order of the settings dialog.")
(defun module-settings ()
  (mapcar (lambda (entry) (getf entry :setting-var)) *settings-var-map*))

(defun record-pairs (record)
  "The well-formed leading (key value) pairs of a stored RECORD as a new
property list, and as a second value what follows them (NIL when RECORD is
a proper property list)."
  (let ((pairs '()))
    (loop for rest = record then (cddr rest)
          while rest
          do (if (and (consp rest) (consp (cdr rest)))
                 (progn (push (car rest) pairs) (push (cadr rest) pairs))
                 (return-from record-pairs (values (nreverse pairs) rest))))
    (values (nreverse pairs) nil)))

(defun setting-value-expected (keyword value)
  "NIL when VALUE is a value of the setting of dialog variable KEYWORD, else
the text of what was expected."
  (case keyword
    ((:recognition_precision :face_limit)
     (unless (and (realp value) (plusp value)) "a positive number"))
    ((:lightweight :plane_recog :cylinder_recog :merge)
     (unless (member value '(t nil)) "T or NIL"))))

(hxdt::~~~fun load-persisted-module-settings ()
  "Sets the settings from the record the settings dialog stored; answers T.")
(defun load-persisted-module-settings ()
  (let ((record (ulx::hx-get-persistent-data "ZORVEX" +module-settings-dialog+ :subkey :values))
        (refused '()))
    (multiple-value-bind (pairs skipped) (record-pairs record)
      (loop for (key value) on pairs by #'cddr
            do (let ((entry (find key *settings-var-map* :key (lambda (e) (getf e :dialog-var)))))
                 (when entry
                   (let ((expected (setting-value-expected key value)))
                     (if expected
                         (push (format nil "~S ~S is not ~A; ~S keeps ~S" key value expected
                                       (getf entry :setting-var)
                                       (symbol-value (getf entry :setting-var)))
                               refused)
                         (let ((convert (getf entry :to-setting-var)))
                           (setf (symbol-value (getf entry :setting-var))
                                 (if convert (funcall convert value) value))))))))
      (when skipped
        (ulx::hx-display-error
         (format nil "The stored module settings are damaged; skipped: ~S" skipped)))
      (when refused
        (ulx::hx-display-error
         (format nil "Stored module settings not applied: ~{~A~^; ~}" (nreverse refused)))))
    t))

(defun settings-help-page ()
  (format nil "~A/~A.dia.html" (package-name (find-package "ZORVEX")) +module-settings-dialog+))

(defun show-settings-help ()
  (if (fboundp 'display-module-help)
      (funcall 'display-module-help (settings-help-page))
      (frame2::dialog-message :info (settings-help-page))))

(pers::define-dialog zvx_settings
    (:title "Edit Manufacturing Data Settings"
     :panel-name "ZVX_SETTINGS"
     :frame-type :user-frame
     :checkpoint t
     :must-variables (:recognition_precision :face_limit)
     :persistent-data-storage-module "ZORVEX"
     :help-action (show-settings-help)
     :local-variables (.pending-setting-updates.))
    ((:recognition_precision
      :value-type :positive-length :pds t :type :toggle-data :ui-data (:converter :length)
      :title (get-resource :recognition-precision-title)
      :prompt (get-resource :recognition-precision-prompt)
      :after-input ((file-pending :recognition_precision recognition_precision)))
     (:lightweight
      :value-type :boolean :pds t
      :title (get-resource :lightweight-title) :prompt (get-resource :lightweight-prompt)
      :after-input ((file-pending :lightweight lightweight)))
     (:plane_recog
      :value-type :boolean :pds t
      :title (get-resource :plane-recog-title) :prompt (get-resource :plane-recog-prompt)
      :after-input ((file-pending :plane_recog plane_recog)))
     (:cylinder_recog
      :value-type :boolean :pds t
      :title (get-resource :cylinder-recog-title) :prompt (get-resource :cylinder-recog-prompt)
      :after-input ((file-pending :cylinder_recog cylinder_recog)))
     (:merge
      :value-type :boolean :pds t
      :title (get-resource :merge-title) :prompt (get-resource :merge-prompt)
      :after-input ((file-pending :merge merge)))
     (:face_limit
      :value-type :positive-number :check pers::check-positive-number :pds t :type :toggle-data
      :title (get-resource :face-limit-title) :prompt (get-resource :face-limit-prompt)
      :after-input ((file-pending :face_limit face_limit)))
     (:reset
      :value-type :push-action :title (get-resource :reset-var-title)
      :dependants (:recognition_precision :lightweight :plane_recog :cylinder_recog
                   :merge :face_limit :reset)
      :action ((when (fboundp 'load-module-customization)
                 (funcall 'load-module-customization nil))
               (revert-dialog-vars))))
  (:functions
   (file-pending (keyword value)
     (setf (gethash keyword .pending-setting-updates.) value))
   (find-var-map (keyword)
     (find keyword *settings-var-map* :key (lambda (e) (getf e :dialog-var))))
   (setting-to-dialog-value-type (keyword)
     (let ((entry (find-var-map keyword)))
       (when entry
         (let ((value (symbol-value (getf entry :setting-var)))
               (convert (getf entry :to-dialog-var)))
           (if convert (funcall convert value) value)))))
   (revert-dialog-vars ()
     (dolist (entry *settings-var-map*)
       (let ((keyword (getf entry :dialog-var)))
         (pers::value-to-gui keyword :value (setting-to-dialog-value-type keyword))))))
  (:start
   (setf recognition_precision nil lightweight nil plane_recog nil cylinder_recog nil
         merge nil face_limit nil reset nil)
   (setf .pending-setting-updates. (make-hash-table :test #'eq))
   (dolist (keyword '(:recognition_precision :lightweight :plane_recog :cylinder_recog
                      :merge :face_limit :reset))
     (pers::value-to-gui keyword))
   (revert-dialog-vars)
   (pers::hx-disable-dialog-pds :initialize t :store t))
  (:ok
   ;; A damaged record is saved over: its well-formed pairs are kept.
   (let ((record (record-pairs (pers::get-persistent-data "ZORVEX" +module-settings-dialog+
                                                          :subkey :values))))
     (maphash (lambda (keyword value)
                (let* ((entry (find-var-map keyword))
                       (convert (getf entry :to-setting-var)))
                  (when entry
                    (setf (symbol-value (getf entry :setting-var))
                          (if convert (funcall convert value) value)))
                  (setf (getf record keyword) value)))
              .pending-setting-updates.)
     (pers::set-persistent-data "ZORVEX" +module-settings-dialog+ record :subkey :values)))
  (:exception
   (print "Exception")))
