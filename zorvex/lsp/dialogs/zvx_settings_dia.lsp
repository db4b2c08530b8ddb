;;; zvx_settings_dia: the module settings and the settings dialog.
(in-package "ZORVEX")
