;;; ui.lsp: the host's user interface as module code calls it: available
;;; commands (defined once per host run, enabled and disabled by
;;; application), the ribbon with its tabs, groups, buttons and split buttons,
;;; the application menu's settings submenus, the help menu, the toolbox and
;;; the module controller's pages with their toggle buttons.
;;; Everything is kept as one tree of controls that tests and a person can
;;; read (FORMVANE::UI-TREE-TEXT, FORMVANE::PRINT-UI-TREE); every call is
;;; journaled ("UI: ...").
;;; Callers: the module's core (zvx_core, zvx); tests.
;;; Not here: drawing, layout geometry, images (their file names are kept, not
;;; read). Adding a control whose name its parent already holds is refused, so
;;; a double placement shows; removing an absent control answers NIL quietly,
;;; as a host's tear-down of something it never showed does.
(in-package "FORMVANE")

(defstruct (control (:constructor make-control (name kind &optional properties)))
  "One node of the user-interface tree: NAME unique among its siblings."
  name kind properties (children '()))

(defun make-ui-root ()
  (let ((root (make-control "UI" :root))
        (main (make-control "MAIN" :application-menu))
        (menu (make-control "MAIN" :menu)))
    (setf (control-children menu) (list (make-control "REGISTERED-SETTINGS" :menu))
          (control-children main) (list menu)
          (control-children root) (list main
                                        (make-control "HELP" :help-menu)
                                        (make-control "TOOLBOX" :toolbox)
                                        (make-control "MODULE-CONTROLLER" :module-controller)))
    root))

(defvar *ui-root* (make-ui-root) "The host's user-interface tree.")
(defvar *available-commands* (make-hash-table :test #'equal)
  "Defined commands: (application group command) -> property list.")
(defvar *enabled-applications* '() "Applications whose commands are enabled.")
(defvar *ribbon-layouts* 0 "How often the ribbon layout was recalculated.")

(defun ui-journal (function &rest args)
  (journal-line "UI" (format nil "~A~{ ~S~}" function args)))

(defun ui-path (parent)
  "PARENT as a list of control names from the tree's root."
  (cond ((null parent) '())
        ((stringp parent) (list parent))
        ((listp parent) (mapcar #'string parent))
        (t (error "~S is no control path" parent))))

(defun find-control (path &optional (node *ui-root*))
  "The control at PATH (names from the root), NIL when there is none."
  (if (null path)
      node
      (let ((child (find (first path) (control-children node)
                         :key #'control-name :test #'string=)))
        (and child (find-control (rest path) child)))))

(defun require-control (path)
  (or (find-control path) (error "No user-interface control ~S" path)))

(defun add-control (path control)
  (let ((parent (require-control path)))
    (when (find (control-name control) (control-children parent)
                :key #'control-name :test #'string=)
      (error "A control ~S exists already below ~S" (control-name control) path))
    (setf (control-children parent) (append (control-children parent) (list control)))
    control))

(defun remove-control (path name)
  "Removes the child NAME of the control at PATH; T when it was there."
  (let ((parent (find-control path)))
    (when (and parent (find name (control-children parent) :key #'control-name :test #'string=))
      (setf (control-children parent)
            (remove name (control-children parent) :key #'control-name :test #'string=))
      t)))

(defun ui-tree-text (&optional (node *ui-root*))
  "The tree as indented lines: kind, name in quotes, then the properties."
  (with-output-to-string (out)
    (let ((*print-pretty* nil))
      (labels ((walk (n depth)
                 (format out "~v@T~(~A~) ~S~{ ~S~}~%" (* 2 depth) (control-kind n)
                         (control-name n) (control-properties n))
                 (dolist (c (control-children n)) (walk c (1+ depth)))))
        (walk node 0)))))

(defun print-ui-tree ()
  (write-string (ui-tree-text))
  (finish-output)
  t)

(defun reset-ui ()
  "Empties the tree and forgets the commands: for tests."
  (setf *ui-root* (make-ui-root) *enabled-applications* '() *ribbon-layouts* 0)
  (clrhash *available-commands*)
  t)

;;; ---- available commands -------------------------------------------------------

(defun command-key (triple)
  (unless (and (listp triple) (= (length triple) 3) (every #'stringp triple))
    (error "~S is no command (application group command)" triple))
  triple)

(defun command-data (triple)
  (or (gethash (command-key triple) *available-commands*)
      (error "No available command ~S" triple)))

(defun run-available-command (triple)
  "What the host does when a control of the command is chosen: a string
action is queued as a typed line, a form is evaluated. A disabled command
is refused."
  (let ((data (command-data triple)))
    (unless (member (first triple) *enabled-applications* :test #'string=)
      (error "The command ~A is disabled" (third triple)))
    (journal-line "RUN-COMMAND" (third triple))
    (let ((action (getf data :action)))
      (if (stringp action)
          (put-buffer-line action)
          (eval action)))))

(in-package "ULX")

(defun hx-define-available-command (application group command
                                    &key commandtitle grouptitle description image action
                                      (ui-behavior :default) update-unknown-commands)
  "Defines (or redefines) the command COMMAND of APPLICATION in GROUP."
  (formvane::ui-journal 'hx-define-available-command application group command)
  (let ((key (formvane::command-key (list application group command))))
    (check-type commandtitle string)
    (unless (or (stringp action) (consp action))
      (error "The action of ~A is no string or form: ~S" command action))
    (setf (gethash key formvane::*available-commands*)
          (list :title commandtitle :grouptitle grouptitle :description description
                :image image :action action :ui-behavior ui-behavior
                :update-unknown-commands update-unknown-commands))
    t))

(defun hx-inq-available-command-data (application group command)
  "The data of a defined command (:TITLE :ACTION ...), NIL for an unknown one."
  (values (gethash (list application group command) formvane::*available-commands*)))

(defun hx-enable-application-commands (application)
  (formvane::ui-journal 'hx-enable-application-commands application)
  (pushnew application formvane::*enabled-applications* :test #'string=)
  t)

(defun hx-disable-application-commands (application)
  (formvane::ui-journal 'hx-disable-application-commands application)
  (setf formvane::*enabled-applications*
        (remove application formvane::*enabled-applications* :test #'string=))
  t)

(defun hx-application-commands-enabled-p (application)
  (and (member application formvane::*enabled-applications* :test #'string=) t))

;;; ---- ribbon ----------------------------------------------------------------------

(defun hx-fluentui-ribbon-tab-exist-p (tab)
  (and (formvane::find-control (list tab)) t))

(defun hx-fluentui-add-ribbon-tab (tab &key title (position :end) appendutilitiesgroup)
  (formvane::ui-journal 'hx-fluentui-add-ribbon-tab tab)
  (let ((control (formvane::make-control tab :tab (list :title title
                                                        :appendutilitiesgroup appendutilitiesgroup))))
    (formvane::add-control '() control)
    ;; Any position but :END puts the tab first.
    (unless (eq position :end)
      (let ((root formvane::*ui-root*))
        (setf (formvane::control-children root)
              (cons control (remove control (formvane::control-children root))))))
    t))

(defun hx-fluentui-add-ribbon-group (group &key title parent launchbuttonavailcmd)
  (formvane::ui-journal 'hx-fluentui-add-ribbon-group group :parent parent)
  (when launchbuttonavailcmd (formvane::command-data launchbuttonavailcmd))
  (formvane::add-control (formvane::ui-path parent)
                         (formvane::make-control group :group
                                                 (list :title title :launch launchbuttonavailcmd)))
  t)

(defun content-control (item)
  "A split button's entry (:AVAILCMD triple)."
  (let ((triple (getf item :availcmd)))
    (formvane::command-data triple)
    (formvane::make-control (third triple) :entry (list :availcmd triple))))

(defun hx-fluentui-add-ribbon-button (&key name parent availcmd label contents splitbutton largeimage)
  "Adds a button below PARENT: one command (AVAILCMD) or, with SPLITBUTTON,
a split button whose CONTENTS are (:AVAILCMD triple) entries. Without a NAME
the button is named after its command, else after its label."
  (formvane::ui-journal 'hx-fluentui-add-ribbon-button :name name :parent parent
                        :availcmd availcmd :label label)
  (when availcmd (formvane::command-data availcmd))
  (let* ((name (or name (and availcmd (third availcmd)) label
                   (error "A ribbon button needs a name, a command or a label")))
         (control (formvane::make-control name (if splitbutton :split-button :button)
                                          (append (and label (list :label label))
                                                  (and availcmd (list :availcmd availcmd))
                                                  (and largeimage (list :largeimage t))))))
    (setf (formvane::control-children control) (mapcar #'content-control contents))
    (formvane::add-control (formvane::ui-path parent) control)
    t))

(defun hx-fluentui-recalc-ribbon-layout ()
  (formvane::ui-journal 'hx-fluentui-recalc-ribbon-layout)
  (incf formvane::*ribbon-layouts*)
  t)

(defun ui::fluentui-ribbon-group-exist-p (group &key parent)
  (and (formvane::find-control (append (formvane::ui-path parent) (list group))) t))

(defun ui::fluentui-ribbon-control-exist-p (control &key parent)
  (and (formvane::find-control (append (formvane::ui-path parent) (list control))) t))

(defun ui::fluentui-destroy-ribbon-group (group &key parent)
  (formvane::ui-journal 'ui::fluentui-destroy-ribbon-group group :parent parent)
  (formvane::remove-control (formvane::ui-path parent) group))

;;; ---- settings menu, help menu, toolbox ----------------------------------------------

(defparameter +settings-path+ '("MAIN" "MAIN" "REGISTERED-SETTINGS"))

(defun hx-register-settings (submenu &key submenutitle settings)
  "Adds the submenu SUBMENU of the settings menu (when missing) and one item
per entry of SETTINGS (:ITEMNAME :APPLICATION :GROUP :CMD)."
  (formvane::ui-journal 'hx-register-settings submenu)
  (let ((path (append +settings-path+ (list submenu))))
    (unless (formvane::find-control path)
      (formvane::add-control +settings-path+
                             (formvane::make-control submenu :menu (list :title submenutitle))))
    (dolist (s settings t)
      (let ((triple (list (getf s :application) (getf s :group) (getf s :cmd))))
        (formvane::command-data triple)
        (formvane::add-control path (formvane::make-control (getf s :itemname) :button
                                                            (list :availcmd triple)))))))

(defun hx-unregister-settings (submenu &key itemname)
  "Removes the item ITEMNAME of the settings submenu SUBMENU, and the submenu
once it is empty."
  (formvane::ui-journal 'hx-unregister-settings submenu :itemname itemname)
  (let* ((path (append +settings-path+ (list submenu)))
         (removed (formvane::remove-control path itemname))
         (menu (formvane::find-control path)))
    (when (and menu (null (formvane::control-children menu)))
      (formvane::remove-control +settings-path+ submenu))
    removed))

(defun hx-fluentui-add-help-button (&key availcmd)
  (formvane::ui-journal 'hx-fluentui-add-help-button availcmd)
  (formvane::command-data availcmd)
  (formvane::add-control '("HELP") (formvane::make-control (third availcmd) :button
                                                          (list :availcmd availcmd)))
  t)

(defun hx-fluentui-remove-help-button (&key availcmd)
  (formvane::ui-journal 'hx-fluentui-remove-help-button availcmd)
  (formvane::remove-control '("HELP") (third (formvane::command-key availcmd))))

(defun ui::add-mfc-toolbox-button (title action)
  (formvane::ui-journal 'ui::add-mfc-toolbox-button title)
  (check-type title string)
  (formvane::add-control '("TOOLBOX") (formvane::make-control title :button (list :action action)))
  t)

(defun ui::remove-mfc-toolbox-button (title)
  (formvane::ui-journal 'ui::remove-mfc-toolbox-button title)
  (formvane::remove-control '("TOOLBOX") title))

;;; ---- module controller ---------------------------------------------------------------

(defun hx-get-module-controller-button (module)
  "The toggle button of MODULE on any page of the module controller, or NIL."
  (loop for page in (formvane::control-children (formvane::require-control '("MODULE-CONTROLLER")))
        thereis (find module (formvane::control-children page)
                      :key #'formvane::control-name :test #'string=)))

(defun ui::hx-insert-module-controller-button (module page &key moduletitle pagetitle
                                                            activationfunction deactivationfunction)
  "Puts MODULE's toggle button (off) on PAGE, made when missing; answers the button."
  (formvane::ui-journal 'ui::hx-insert-module-controller-button module page)
  (let ((path (list "MODULE-CONTROLLER" page)))
    (unless (formvane::find-control path)
      (formvane::add-control '("MODULE-CONTROLLER")
                             (formvane::make-control page :page (list :title pagetitle))))
    (formvane::add-control path (formvane::make-control
                                 module :toggle-button
                                 (list :title moduletitle :state :off
                                       :activation activationfunction
                                       :deactivation deactivationfunction)))))

(defun set-toggle-state (button state callaction)
  (check-type button formvane::control)
  (setf (getf (formvane::control-properties button) :state) state)
  (when callaction
    (eval (getf (formvane::control-properties button)
                (if (eq state :on) :activation :deactivation))))
  t)

(defun hx-set-togglebutton (button &key (callaction t))
  "Switches BUTTON on; with CALLACTION its activation function runs."
  (formvane::ui-journal 'hx-set-togglebutton (formvane::control-name button) :callaction callaction)
  (set-toggle-state button :on callaction))

(defun hx-reset-togglebutton (button &key (callaction t))
  "Switches BUTTON off; with CALLACTION its deactivation function runs."
  (formvane::ui-journal 'hx-reset-togglebutton (formvane::control-name button) :callaction callaction)
  (set-toggle-state button :off callaction))

(in-package "FORMVANE")

(defun toggle-module (module)
  "What the user's click on MODULE's controller button does: flips it and
runs its activation or deactivation function."
  (let ((button (or (ulx::hx-get-module-controller-button module)
                    (error "No module controller button ~S" module))))
    (if (eq (getf (control-properties button) :state) :on)
        (ulx::hx-reset-togglebutton button)
        (ulx::hx-set-togglebutton button))))
