;;; zvx: activation of the module's user interface.
(in-package "ZORVEX")
