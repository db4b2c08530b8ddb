;;; zvx_core_config: constants of the module core.
(in-package "ZORVEX")
