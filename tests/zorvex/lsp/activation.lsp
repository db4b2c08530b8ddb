;;; Module activation and the module's commands in the host's user interface:
;;; what each integration level places, that a second activation adds
;;; nothing, that tear-down removes exactly what was placed even when the
;;; level changed in between, and that a failed activation leaves nothing.
;;; Run with FORMVANE_HOME set to an empty scratch folder.
(defun ui-lines ()
  (remove-if-not (lambda (l) (and (> (length l) 4) (string= "UI: " l :end2 4)))
                 (formvane::journal)))

(defun children (path)
  "(kind name) of the children of the control at PATH, NIL when it is missing."
  (let ((c (formvane::find-control path)))
    (and c (mapcar (lambda (k) (list (formvane::control-kind k) (formvane::control-name k)))
                   (formvane::control-children c)))))

(defun prop (path key)
  (getf (formvane::control-properties (formvane::require-control path)) key))

(defun toggle-state () (prop '("MODULE-CONTROLLER" "KAVRIN-EXTENSION-MODULES" "ZORVEX") :state))

(defun triple (id) (list "ZORVEX" "HXEXTENSION" id))
(defun title (key) (zorvex::get-resource key))

(defparameter *settings-submenu* '("MAIN" "MAIN" "REGISTERED-SETTINGS" "HXEXTENSION"))

(defun module-items ()
  "Everything the module may have placed: its ribbon group, its settings
item, its help entries and the toolbox, which only the module fills here."
  (list :group (children '("HXEXTENSION" "ZORVEX"))
        :settings (children *settings-submenu*)
        :help (children '("HELP"))
        :toolbox (children '("TOOLBOX"))))

(defparameter *nothing-placed* '(:group nil :settings nil :help nil :toolbox nil))

;; After start: inactive, one toggle button, off, and nothing placed.
(expect "inactive after start" (zorvex:module-active-p) nil)
(expect "one controller entry on the extension modules page"
        (children '("MODULE-CONTROLLER" "KAVRIN-EXTENSION-MODULES")) '((:toggle-button "ZORVEX")))
(expect "controller entry off" (toggle-state) :off)
(expect "controller entry title" (prop '("MODULE-CONTROLLER" "KAVRIN-EXTENSION-MODULES" "ZORVEX") :title)
        (title :module-title))
(expect "no commands before the first activation" (zorvex:get-available-commands) nil)
(expect "nothing placed before activation" (module-items) *nothing-placed*)

;; :FLUENTUI, the default level.
(expect "default level" zorvex:*user-interface-integration* :fluentui)
(expect "activation answers T" (zorvex:activate-module) t)
(expect "active" (zorvex:module-active-p) t)
(expect "controller entry on" (toggle-state) :on)
(expect "shared tab made" (prop '("HXEXTENSION") :title) (title :kavrin-cmd-group-title))
(expect "ribbon group: three small mesh tool buttons, then the help split button"
        (children '("HXEXTENSION" "ZORVEX"))
        `((:button "ZORVEX-MESH-QUALITY") (:button "ZORVEX-FOCUS-STUDY-REGION")
          (:button "ZORVEX-MF_MATE_ALIGN") (:split-button ,(title :help-cmd-group-title))))
(expect "mesh tool buttons have small images"
        (prop '("HXEXTENSION" "ZORVEX" "ZORVEX-MESH-QUALITY") :largeimage) nil)
(expect "help split button entries"
        (children (list "HXEXTENSION" "ZORVEX" (title :help-cmd-group-title)))
        '((:entry "ZORVEX-MODULE-DOCS") (:entry "ZORVEX-ABOUT-MODULE")))
(expect "ribbon group launches the settings command"
        (prop '("HXEXTENSION" "ZORVEX") :launch) (triple "ZORVEX-MODULE-SETTINGS"))
(expect "settings menu item" (children *settings-submenu*) '((:button "ZORVEX-MODULE-SETTINGS")))
(expect "help menu entry" (children '("HELP")) '((:button "ZORVEX-MODULE-DOCS")))
(expect "no toolbox buttons" (children '("TOOLBOX")) nil)
(expect "commands enabled" (ulx::hx-application-commands-enabled-p "ZORVEX") t)
(expect "the printed tree shows the group below the tab, one line each"
        (let ((text (formvane::ui-tree-text)))
          (list (not (null (search (format nil "~%  tab \"HXEXTENSION\"") text)))
                (not (null (search (format nil "~%    group \"ZORVEX\" :TITLE ~S" (title :module-title)) text)))))
        '(t t))
(formvane::clear-journal)
(formvane::run-available-command (triple "ZORVEX-ABOUT-MODULE"))
(expect "an enabled command runs its form"
        (not (null (find-if (lambda (l) (search "### About the 'zorvex'" l)) (formvane::journal)))) t)

;; The registered groups, newest first, and each group by its id.
(expect "groups newest first" (mapcar #'first (zorvex:get-available-commands))
        '(:mesh-tools :help :settings))
(dolist (row `((:mesh-tools ,(title :mesh-tools-cmd-group-title)
                "ZORVEX-MESH-QUALITY" "ZORVEX-FOCUS-STUDY-REGION" "ZORVEX-MF_MATE_ALIGN")
               (:help ,(title :help-cmd-group-title) "ZORVEX-MODULE-DOCS" "ZORVEX-ABOUT-MODULE")
               (:settings ,(title :kavrin-cmd-group-title) "ZORVEX-MODULE-SETTINGS")))
  (destructuring-bind (id group-title &rest ids) row
    (expect (format nil "group ~S" id) (zorvex:get-available-commands id)
            (list* id group-title (mapcar #'triple ids)))))
(expect "unknown group" (zorvex:get-available-commands :no-such-group) nil)

;; What the host was told of each command: title, description, image, action;
;; only a group's last command asks the host to update unknown commands.
(dolist (row `(("ZORVEX-MODULE-SETTINGS" :settings-cmd-title :settings-cmd-description
                :settings-cmd-image "ZVX_SETTINGS" t)
               ("ZORVEX-MODULE-DOCS" :module-title :display-doc-cmd-description
                :display-doc-cmd-image (zorvex::display-module-help) nil)
               ("ZORVEX-ABOUT-MODULE" :module-about-cmd-title :module-about-cmd-description
                :module-about-cmd-image (zorvex::about-module) t)
               ("ZORVEX-MESH-QUALITY" :mesh-quality-cmd-title :mesh-quality-cmd-description
                :mesh-quality-cmd-image "ZVX_MEASURE_MESH_QUALITY" nil)
               ("ZORVEX-FOCUS-STUDY-REGION" :focus-region-cmd-title :focus-region-cmd-description
                :focus-region-cmd-image "ZVX_FOCUS_STUDY_REGION" nil)
               ("ZORVEX-MF_MATE_ALIGN" :mate-align-cmd-title :focus-region-cmd-description
                :mate-align-cmd-image
                "POS_DYNAMIC :mate-align-method :on :align :on :element-focus :face" t)))
  (destructuring-bind (id title-key description-key image-key action last) row
    (let ((data (apply #'ulx::hx-inq-available-command-data (triple id))))
      (expect id (list (getf data :title) (getf data :description) (getf data :action)
                       (getf data :grouptitle) (getf data :ui-behavior)
                       (getf data :update-unknown-commands))
              (list (title title-key) (title description-key) action
                    (title :kavrin-cmd-group-title) :default last))
      (expect (format nil "~A image in the images folder" id) (getf data :image)
              (namestring (make-pathname :directory zorvex::+module-images-dir+
                                         :name (title image-key))))
      (expect (format nil "~A image file exists" id) (and (probe-file (getf data :image)) t) t))))

;; A second activation changes nothing and tells the host nothing.
(let ((before (formvane::ui-tree-text)))
  (formvane::clear-journal)
  (expect "second activation answers T" (zorvex:activate-module) t)
  (expect "tree unchanged" (formvane::ui-tree-text) before)
  (expect "no host calls" (ui-lines) nil))

;; Deactivation: the module's items go, the shared tab stays.
(expect "deactivation answers T" (zorvex:deactivate-module) t)
(expect "inactive" (zorvex:module-active-p) nil)
(expect "nothing left" (module-items) *nothing-placed*)
(expect "shared tab stays" (formvane::control-kind (formvane::require-control '("HXEXTENSION"))) :tab)
(expect "controller entry off again" (toggle-state) :off)
(expect "commands disabled" (ulx::hx-application-commands-enabled-p "ZORVEX") nil)
(expect "commands stay defined" (getf (ulx::hx-inq-available-command-data "ZORVEX" "HXEXTENSION"
                                                                          "ZORVEX-MESH-QUALITY")
                                      :action)
        "ZVX_MEASURE_MESH_QUALITY")
(expect "a disabled command is refused"
        (not (null (error-text-of (lambda () (formvane::run-available-command
                                              (triple "ZORVEX-ABOUT-MODULE")))))) t)
(expect "deactivating an inactive module answers T" (zorvex:deactivate-module) t)

;; Each level: what it places, and that deactivation removes all of it.
;; The toolbox takes the tools, then the help commands after the first.
(dolist (row `((:toolbox (:group nil
                          :settings ((:button "ZORVEX-MODULE-SETTINGS"))
                          :help ((:button "ZORVEX-MODULE-DOCS"))
                          :toolbox ((:button ,(title :mesh-quality-cmd-title))
                                    (:button ,(title :focus-region-cmd-title))
                                    (:button ,(title :mate-align-cmd-title))
                                    (:button ,(title :module-about-cmd-title)))))
               (:custom (:group nil
                         :settings ((:button "ZORVEX-MODULE-SETTINGS"))
                         :help ((:button "ZORVEX-MODULE-DOCS"))
                         :toolbox nil))
               (:none ,*nothing-placed*)))
  (destructuring-bind (level placed) row
    (let ((zorvex:*user-interface-integration* level))
      (formvane::clear-journal)
      (expect (format nil "~S activates" level) (zorvex:activate-module) t)
      (expect (format nil "~S defines no command again" level)
              (remove-if-not (lambda (l) (search "DEFINE-AVAILABLE-COMMAND" l)) (ui-lines)) nil)
      (expect (format nil "~S places" level) (module-items) placed)
      (expect (format nil "~S defines and enables the commands" level)
              (ulx::hx-application-commands-enabled-p "ZORVEX") t)
      (zorvex:deactivate-module)
      (expect (format nil "~S leaves nothing" level) (module-items) *nothing-placed*))))
(expect "the toolbox button runs the command's action"
        (let ((zorvex:*user-interface-integration* :toolbox))
          (zorvex:activate-module)
          (prog1 (prop (list "TOOLBOX" (title :mesh-quality-cmd-title)) :action)
            (zorvex:deactivate-module)))
        "ZVX_MEASURE_MESH_QUALITY")

;; The level changes while the module is active (a customization file, the
;; settings reset): tear-down still removes what activation placed.
(dolist (change '((:fluentui :toolbox) (:toolbox :fluentui) (:fluentui :none) (:custom :fluentui)))
  (destructuring-bind (at-activation at-deactivation) change
    (setf zorvex:*user-interface-integration* at-activation)
    (zorvex:activate-module)
    (setf zorvex:*user-interface-integration* at-deactivation)
    (zorvex:deactivate-module)
    (expect (format nil "~S then ~S leaves nothing" at-activation at-deactivation)
            (module-items) *nothing-placed*)))
(setf zorvex:*user-interface-integration* :fluentui)

;; A failing host call during activation: the error reaches the caller, the
;; partial set-up is undone, the module stays inactive; later it activates.
(dolist (broken '(ulx::hx-fluentui-add-help-button ulx::hx-fluentui-recalc-ribbon-layout
                  ulx::hx-register-settings))
  (let ((original (symbol-function broken)))
    (setf (symbol-function broken) (lambda (&rest args) (declare (ignore args)) (error "host refuses")))
    (unwind-protect
         (expect (format nil "~S: error signalled" broken)
                 (error-text-of #'zorvex:activate-module) "host refuses")
      (setf (symbol-function broken) original))
    (expect (format nil "~S: inactive" broken) (zorvex:module-active-p) nil)
    (expect (format nil "~S: nothing left" broken) (module-items) *nothing-placed*)
    (expect (format nil "~S: entry off" broken) (toggle-state) :off)
    (expect (format nil "~S: commands disabled" broken)
            (ulx::hx-application-commands-enabled-p "ZORVEX") nil)))
(expect "activation after a failure" (zorvex:activate-module) t)
(expect "placed after a failure" (length (children '("HXEXTENSION" "ZORVEX"))) 4)
(zorvex:deactivate-module)

;; While the set-up runs, the module already answers active.
(let* ((seen :not-called)
       (original (symbol-function 'ulx::hx-fluentui-add-help-button)))
  (setf (symbol-function 'ulx::hx-fluentui-add-help-button)
        (lambda (&rest args) (setf seen (zorvex:module-active-p)) (apply original args)))
  (unwind-protect (zorvex:activate-module)
    (setf (symbol-function 'ulx::hx-fluentui-add-help-button) original))
  (expect "active during the set-up" seen t)
  (zorvex:deactivate-module))

;; The user's click on the controller entry, and the host's activation event.
(formvane::toggle-module "ZORVEX")
(expect "click activates" (list (zorvex:module-active-p) (toggle-state)) '(t :on))
(formvane::toggle-module "ZORVEX")
(expect "second click deactivates" (list (zorvex:module-active-p) (toggle-state)) '(nil :off))
(event::process-event event::*module-activation-event*)
(expect "activation event activates" (list (zorvex:module-active-p) (toggle-state)) '(t :on))
(zorvex:deactivate-module)

;; Group definitions without id or title are refused.
(dolist (bad '(() (:only-id)))
  (expect (format nil "definition ~S refused" bad)
          (not (null (error-text-of (lambda () (zorvex::register-command-group bad))))) t))

;; Button shapes by a group's size: four or more commands make one split
;; button with a large image, one command one large button.
(flet ((command (id) (list :cmd-id id :commandtitle :module-title :description :module-title
                           :action "POS_DYNAMIC")))
  (zorvex::register-command-group (list* :four :mesh-quality-cmd-title
                                         (mapcar #'command '("T1" "T2" "T3" "T4"))))
  (zorvex::register-command-group (list :one :focus-region-cmd-title (command "T5"))))
(zorvex:activate-module)
(let ((four (list "HXEXTENSION" "ZORVEX" (title :mesh-quality-cmd-title))))
  (expect "ribbon buttons by group size"
          (children '("HXEXTENSION" "ZORVEX"))
          `((:button "ZORVEX-T5") (:split-button ,(title :mesh-quality-cmd-title))
            (:button "ZORVEX-MESH-QUALITY") (:button "ZORVEX-FOCUS-STUDY-REGION")
            (:button "ZORVEX-MF_MATE_ALIGN") (:split-button ,(title :help-cmd-group-title))))
  (expect "one command: large image" (prop '("HXEXTENSION" "ZORVEX" "ZORVEX-T5") :largeimage) t)
  (expect "four commands: large image" (prop four :largeimage) t)
  (expect "four commands: entries" (mapcar #'second (children four))
          '("ZORVEX-T1" "ZORVEX-T2" "ZORVEX-T3" "ZORVEX-T4")))
(zorvex:deactivate-module)
(expect "nothing left after the extra groups" (module-items) *nothing-placed*)
(princ "activation: ok")
