;;; zvx_core: joins the module to the host's application framework. Loading
;;; it reads the language resource file (which fills the message table) and
;;; registers the module as an application; it defines the loading of the
;;; module's customization files, its help pages and its about text.
;;; Loaded by core_initialize after zvx_core_config; LOAD-MODULE-CUSTOMIZATION
;;; is called by zvx, by the exported entry load_customization and by the
;;; settings dialog's reset.
;;; Not here: the settings themselves (zvx_settings_dia), the help pages'
;;; content (files below the home folder).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(export '(load-module-customization display-module-help about-module))

(defun home-file (name)
  "The file NAME (which may hold a type and subfolders) below DIRECTORY."
  (and +home+ (merge-pathnames (parse-namestring name) (make-pathname :directory +home+))))

;;; The language resource file is required: without it every text is the
;;; default text, so the module refuses to start.
(let ((path (make-pathname :directory +home+ :name +resource-file+ :type "lsp")))
  (if (and +home+ (probe-file path))
      (load path :verbose nil :print nil)
      (error "The module resource file '~A' is missing!" (namestring path))))

(ulx::hx-add-application-data +module-id+ (getf (get-module-manifest) :module-name) "zvx"
                              (get-resource :module-title))

(defun safe-format (control &rest args)
  "CONTROL applied to ARGS; a translated text that is no valid format control
is shown with its arguments appended instead of breaking the report."
  (handler-case (apply #'format nil control args)
    (error () (format nil "~A~{ ~A~}" control args))))

(hxdt:~~~fun load-module-customization ()
  "Loads the factory customization file zvx_customize.lsp, then the
customize.lsp files of the host's corporate, site and user folders; with
WITH-PERSISTED-SETTINGS true, applies the settings stored by the settings
dialog last, so that they win.")
(defun load-module-customization (&optional with-persisted-settings)
  (let ((path (home-file (concatenate 'string "zvx_" +customize-file+))))
    (if (and path (probe-file path))
        (load path :verbose nil :print nil)
        (error "~A" (safe-format (get-resource :factory-customization-not-found)
                                 (if path (namestring path) "zvx_customize.lsp")))))
  (ulx::hx-load-customization-file +customize-file+ :application +module-id+
                                   :which :all :order :hx-corp-site-user)
  (if (and with-persisted-settings (fboundp 'load-persisted-module-settings))
      (funcall 'load-persisted-module-settings)
      nil))

(defun utf-8-bytes (code)
  "The UTF-8 bytes of the character code CODE."
  (cond ((< code #x80) (list code))
        ((< code #x800) (list (logior #xC0 (ash code -6)) (logior #x80 (logand code #x3F))))
        ((< code #x10000) (list (logior #xE0 (ash code -12)) (logior #x80 (logand (ash code -6) #x3F))
                                (logior #x80 (logand code #x3F))))
        (t (list (logior #xF0 (ash code -18)) (logior #x80 (logand (ash code -12) #x3F))
                 (logior #x80 (logand (ash code -6) #x3F)) (logior #x80 (logand code #x3F))))))

(defun url-encode-path (text)
  "TEXT percent-encoded for a file URL: ASCII letters, digits, \"-._~\" and
slashes stay; every other byte of its UTF-8 form is written %XX."
  (with-output-to-string (out)
    (loop for c across text
          do (if (and (< (char-code c) 128) (or (alphanumericp c) (find c "-._~/")))
                 (write-char c out)
                 (dolist (byte (utf-8-bytes (char-code c)))
                   (format out "%~2,'0X" byte))))))

(defun file-url (path anchor)
  "A file URL of the absolute PATH: \"file://\" followed by the path, which
begins with its own slash."
  (format nil "file://~A~A" (url-encode-path (namestring path))
          (if anchor (concatenate 'string "#" (url-encode-path anchor)) "")))

(hxdt:~~~fun display-module-help ()
  "Shows PAGE (\"Home.html\" by default, \"page#anchor\" for a place in a page)
of the module's help in the host's browser; a missing page is reported.")
(defun display-module-help (&optional (page "Home.html"))
  (let* ((parts (ulx::hx-string-split page "#"))
         (file (first parts))
         (anchor (second parts))
         (path (and +module-help-location+ (plusp (length file))
                    (merge-pathnames (parse-namestring file)
                                     (make-pathname :directory +module-help-location+)))))
    (if (and path (probe-file path))
        (ulx::hx-display-url (file-url (truename path) anchor))
        (progn
          (ulx::hx-display-error (format nil "Help page '~A' not found" (if path (namestring path) file)))
          nil))))

(hxdt:~~~fun about-module ()
  "Prints the module's name, version, build date, copyright and configuration
into the host's output box.")
(defun about-module ()
  (let* ((manifest (get-module-manifest))
         (title (get-resource :module-title))
         (rows (mapcar (lambda (symbol)
                         (list (symbol-name symbol)
                               (ulx::hx-write-to-string (and (boundp symbol) (symbol-value symbol)))))
                       (append (list '+home+ '+module-help-location+ '+module-images-dir+ '+module-id+)
                               (and (fboundp 'module-settings) (funcall 'module-settings)))))
         (n (max 4 (reduce #'max rows :key (lambda (r) (length (first r))) :initial-value 0)))
         (m (max 7 (reduce #'max rows :key (lambda (r) (length (second r))) :initial-value 0)))
         (row-format (format nil "### ~~~DA| ~~A" n)))
    (flet ((line (control &rest args) (frame2-ui::display (apply #'format nil control args))))
      (line "### About the '~A' ~A Extension" (getf manifest :module-name) title)
      (line "### - Version:    ~A" (getf manifest :version))
      (line "### - Build Date: ~A" (getf manifest :build-date))
      (line "### ~A" (getf manifest :copyright))
      (line "### ~A Configuration:" title)
      (line row-format "Setting" "Value")
      (line "### ~v@{~A~:*~}" (+ n m) "=")
      (dolist (row rows)
        (line row-format (first row) (second row))))
    (frame2-ui::display :show)))

;;; ---- command groups and their place in the host's user interface ----------------
;;; The commands are defined with the host once per host run (by zvx's
;;; REGISTER-ALL-COMMAND-GROUPS); every activation places them anew and every
;;; deactivation takes them out. Tear-down works from a record of what was
;;; placed, not from the integration level, which a customization file or the
;;; settings reset may change while the module is active.

(export '(get-available-commands))

(defun full-command-id (cmd-id)
  (concatenate 'string +module-id+ "-" cmd-id))

(defun command-image (image-key)
  (and image-key
       (namestring (make-pathname :directory +module-images-dir+ :name (get-resource image-key)))))

(let ((registered-groups (list nil)))
  (hxdt:~~~fun register-command-group ()
    "Defines the commands of the group definition (group-id title-key command ...)
with the host and puts the registered group (group-id title triple ...) at
the front of the registered-group list, in place of an older group with the
same id; answers the list.")
  (defun register-command-group (definition)
    (destructuring-bind (group-id title-key &rest commands) definition
      (let ((triples
              (loop for (command . more) on commands
                    collect (destructuring-bind (&key cmd-id commandtitle description image action
                                                   (ui-behavior :default))
                                command
                              (let ((id (full-command-id cmd-id)))
                                (ulx::hx-define-available-command
                                 +module-id+ +extension-cmd-group-id+ id
                                 :commandtitle (get-resource commandtitle)
                                 :grouptitle (get-resource :kavrin-cmd-group-title)
                                 :description (get-resource description)
                                 :image (command-image image)
                                 :action action
                                 :ui-behavior ui-behavior
                                 :update-unknown-commands (null more))
                                (list +module-id+ +extension-cmd-group-id+ id))))))
        ;; A group registered again (zvx loaded anew) replaces its older self,
        ;; so its commands are not placed twice.
        (setf (car registered-groups)
              (cons (list* group-id (get-resource title-key) triples)
                    (remove group-id (car registered-groups) :key #'first)))
        (car registered-groups))))

  (hxdt:~~~fun get-available-commands ()
    "The registered group GROUP-ID (group-id title triple ...), NIL when none
was registered; without an argument, all registered groups, newest first.")
  (defun get-available-commands (&optional (group-id nil group-id-p))
    (if group-id-p
        (find group-id (car registered-groups) :key #'first)
        (car registered-groups))))

(defun group-triples (group-id)
  (cddr (get-available-commands group-id)))

(defun first-group-triple (group-id)
  "The first command triple of GROUP-ID; the macro-argument error when the
group is missing or empty."
  (destructuring-bind (triple &rest others) (group-triples group-id)
    (declare (ignore others))
    triple))

(defun tool-groups ()
  "The registered groups other than the settings and help groups."
  (remove-if (lambda (g) (member (first g) '(:settings :help))) (get-available-commands)))

(defun add-module-fluentui ()
  (unless (ulx::hx-fluentui-ribbon-tab-exist-p +extension-cmd-group-id+)
    (ulx::hx-fluentui-add-ribbon-tab +extension-cmd-group-id+
                                     :title (get-resource :kavrin-cmd-group-title)
                                     :position :end :appendutilitiesgroup t))
  (if (ui::fluentui-ribbon-group-exist-p +module-id+ :parent +extension-cmd-group-id+)
      nil
      (let ((parent (list +extension-cmd-group-id+ +module-id+)))
        (ulx::hx-fluentui-add-ribbon-group +module-id+
                                           :title (get-resource :module-title)
                                           :parent +extension-cmd-group-id+
                                           :launchbuttonavailcmd (first (group-triples :settings)))
        (dolist (group (tool-groups))
          (destructuring-bind (group-id title &rest triples) group
            (declare (ignore group-id))
            (let ((n (length triples)))
              (cond ((>= n 4)
                     (ulx::hx-fluentui-add-ribbon-button
                      :parent parent :splitbutton t :largeimage t :label title
                      :contents (mapcar (lambda (tr) (list :availcmd tr)) triples)))
                    ((= n 1)
                     (ulx::hx-fluentui-add-ribbon-button :parent parent :largeimage t
                                                         :availcmd (first triples)))
                    (t
                     (dolist (tr triples)
                       (ulx::hx-fluentui-add-ribbon-button :parent parent :availcmd tr)))))))
        (first-group-triple :help)
        (ulx::hx-fluentui-add-ribbon-button
         :parent parent :splitbutton t :label (second (get-available-commands :help))
         :contents (mapcar (lambda (tr) (list :availcmd tr)) (group-triples :help)))
        (ulx::hx-fluentui-recalc-ribbon-layout))))

(defun destroy-module-fluentui ()
  (ui::fluentui-destroy-ribbon-group +module-id+ :parent +extension-cmd-group-id+)
  (ulx::hx-fluentui-recalc-ribbon-layout))

(defparameter +registered-settings-path+ '("MAIN" "MAIN" "REGISTERED-SETTINGS"))

(defun register-module-settings-dialog ()
  (destructuring-bind (app-id group-id cmd-id) (first-group-triple :settings)
    (if (ui::fluentui-ribbon-control-exist-p +extension-cmd-group-id+
                                             :parent +registered-settings-path+)
        (let ((path (append +registered-settings-path+ (list +extension-cmd-group-id+))))
          (unless (ui::fluentui-ribbon-control-exist-p cmd-id :parent path)
            (ulx::hx-fluentui-add-ribbon-button :name cmd-id :parent path
                                                :availcmd (list app-id group-id cmd-id))))
        (ulx::hx-register-settings +extension-cmd-group-id+
                                   :submenutitle (get-resource :kavrin-cmd-group-title)
                                   :settings (list (list :itemname cmd-id :application app-id
                                                         :group group-id :cmd cmd-id))))))

(defun unregister-module-settings-dialog ()
  (ulx::hx-unregister-settings +extension-cmd-group-id+
                               :itemname (third (first-group-triple :settings))))

(defun add-module-fluentui-help ()
  (ulx::hx-fluentui-add-help-button :availcmd (first-group-triple :help)))

(defun remove-module-fluentui-help ()
  (ulx::hx-fluentui-remove-help-button :availcmd (first-group-triple :help)))

(defun toolbox-triples (include-first-help)
  (append (loop for g in (tool-groups) append (cddr g))
          (funcall (if include-first-help #'identity #'rest) (group-triples :help))))

(defun add-toolbox-commands ()
  (dolist (triple (toolbox-triples nil))
    (let ((data (apply #'ulx::hx-inq-available-command-data triple)))
      (ui::add-mfc-toolbox-button (getf data :title) (getf data :action))))
  nil)

(defun remove-toolbox-commands ()
  (dolist (triple (toolbox-triples t))
    (ui::remove-mfc-toolbox-button (getf (apply #'ulx::hx-inq-available-command-data triple) :title)))
  nil)

;;; What each kind of placement needs to undo it.
(defparameter +placement-removers+
  '((:fluentui . destroy-module-fluentui)
    (:settings . unregister-module-settings-dialog)
    (:help . remove-module-fluentui-help)
    (:toolbox . remove-toolbox-commands)))

(defun placements-for-level (level)
  (let ((settings (and +module-settings-dialog+ '(:settings))))
    (case level
      (:fluentui (append '(:fluentui) settings '(:help)))
      (:toolbox (append settings '(:help :toolbox)))
      (:custom (append settings '(:help)))
      (t '()))))

(let ((placed (list nil)))
  ;; PLACED holds the placements made since the last tear-down, newest first,
  ;; or NIL when nothing was placed.
  (defun register-module-user-interface ()
    (register-all-command-groups)
    (let ((value (ulx::hx-enable-application-commands +module-id+)))
      (setf (car placed) (list :commands))
      ;; Recorded before it is made, so a placement that fails halfway is undone.
      (dolist (placement (placements-for-level *user-interface-integration*) value)
        (push placement (car placed))
        (setf value (ecase placement
                      (:fluentui (add-module-fluentui))
                      (:settings (register-module-settings-dialog))
                      (:help (add-module-fluentui-help))
                      (:toolbox (add-toolbox-commands)))))))

  (defun module-placements ()
    "What the module placed in the user interface, oldest first."
    (reverse (car placed)))

  (defun unregister-module-user-interface ()
    ;; Without a record (an inactive module) the help and settings entries
    ;; are removed anyway, as a host that kept them from an earlier run needs;
    ;; before the first activation their groups are not defined yet, so there
    ;; is nothing of theirs to remove.
    (let ((kinds (if (car placed)
                     (remove :commands (car placed))
                     (remove-if (lambda (kind)
                                  (and (member kind '(:settings :help))
                                       (null (group-triples kind))))
                                (append (and +module-settings-dialog+ '(:settings))
                                        (case *user-interface-integration*
                                          (:fluentui '(:fluentui))
                                          (:toolbox '(:toolbox)))
                                        '(:help))))))
      ;; One removal that fails must not keep the others' items on screen;
      ;; its error is signalled once all were tried.
      (let ((failure nil))
        (dolist (kind '(:settings :fluentui :toolbox :help))
          (when (member kind kinds)
            (handler-case (funcall (cdr (assoc kind +placement-removers+)))
              (error (c) (unless failure (setf failure c))))))
        (setf (car placed) nil)
        (prog1 (ulx::hx-disable-application-commands +module-id+)
          (when failure (error failure)))))))
