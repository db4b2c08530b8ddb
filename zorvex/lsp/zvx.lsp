;;; zvx: the module's switch. Loading it loads the customization files and
;;; the persisted settings, holds the module's command groups, puts the
;;; module's toggle button on the module controller's page of extension
;;; modules and subscribes activation to the host's module-activation event.
;;; Callers: init_load_init loads it; the host calls ACTIVATE-MODULE and
;;; DEACTIVATE-MODULE (controller button, event); the module's dialogs,
;;; features and file types ask MODULE-ACTIVE-P.
;;; Not here: the placing of the commands (zvx_core) and the dialogs the
;;; commands run (their own files).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(export '(module-active-p activate-module deactivate-module))

;; Before any user interface exists, so the customized level decides it.
(load-module-customization t)

(let ((definitions
        (list (and +module-settings-dialog+
                   `(:settings :kavrin-cmd-group-title
                     (:cmd-id "MODULE-SETTINGS" :commandtitle :settings-cmd-title
                      :description :settings-cmd-description :image :settings-cmd-image
                      :action ,+module-settings-dialog+)))
              '(:help :help-cmd-group-title
                (:cmd-id "MODULE-DOCS" :commandtitle :module-title
                 :description :display-doc-cmd-description :image :display-doc-cmd-image
                 :action (display-module-help))
                (:cmd-id "ABOUT-MODULE" :commandtitle :module-about-cmd-title
                 :description :module-about-cmd-description :image :module-about-cmd-image
                 :action (about-module)))
              '(:mesh-tools :mesh-tools-cmd-group-title
                (:cmd-id "MESH-QUALITY" :commandtitle :mesh-quality-cmd-title
                 :description :mesh-quality-cmd-description :image :mesh-quality-cmd-image
                 :action "ZVX_MEASURE_MESH_QUALITY")
                (:cmd-id "FOCUS-STUDY-REGION" :commandtitle :focus-region-cmd-title
                 :description :focus-region-cmd-description :image :focus-region-cmd-image
                 :action "ZVX_FOCUS_STUDY_REGION")
                (:cmd-id "MF_MATE_ALIGN" :commandtitle :mate-align-cmd-title
                 :description :focus-region-cmd-description :image :mate-align-cmd-image
                 :action "POS_DYNAMIC :mate-align-method :on :align :on :element-focus :face")))))
  (hxdt:~~~fun register-all-command-groups ()
    "Defines the module's command groups with the host, once per host run.")
  (defun register-all-command-groups ()
    ;; The host keeps the definitions until it ends; later calls define nothing.
    (dolist (definition definitions)
      (when definition (register-command-group definition)))
    (setf definitions nil)))

(let ((active (list nil)))
  (hxdt:~~~fun module-active-p () "T while the module is active, else NIL.")
  (defun module-active-p () (car active))

  (hxdt:~~~fun activate-module ()
    "Places the module's commands in the user interface and marks it active;
a failure undoes what was placed, leaves it inactive and is signalled.")
  (defun activate-module ()
    (unless (car active)
      ;; Marked active first, so what the set-up runs already sees it active.
      (let ((done nil))
        (setf (car active) t)
        (unwind-protect
             (progn
               (register-module-user-interface)
               (let ((button (ulx::hx-get-module-controller-button +module-id+)))
                 (when button (ulx::hx-set-togglebutton button :callaction nil)))
               (setf done t))
          (unless done
            (setf (car active) nil)
            ;; The tear-down's own failure must not hide the first error.
            (ignore-errors (unregister-module-user-interface))
            (ignore-errors
             (let ((button (ulx::hx-get-module-controller-button +module-id+)))
               (when button (ulx::hx-reset-togglebutton button :callaction nil))))))))
    (car active))

  (hxdt:~~~fun deactivate-module ()
    "Takes the module's commands out of the user interface and marks it inactive.")
  (defun deactivate-module ()
    (unregister-module-user-interface)
    (let ((button (ulx::hx-get-module-controller-button +module-id+)))
      (when button (ulx::hx-reset-togglebutton button :callaction nil)))
    (setf (car active) nil)
    t))

(unless (ulx::hx-get-module-controller-button +module-id+)
  (ui::hx-insert-module-controller-button +module-id+ "KAVRIN-EXTENSION-MODULES"
                                          :moduletitle (get-resource :module-title)
                                          :pagetitle (get-resource :extension-modules-page-title)
                                          :activationfunction '(activate-module)
                                          :deactivationfunction '(deactivate-module)))

(ulx::hx-subscribe-event event::*module-activation-event* 'activate-module)
