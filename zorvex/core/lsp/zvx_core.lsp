;;; zvx_core: customization, help, about and command groups.
(in-package "ZORVEX")
