;;; zvx_config: module constants read by the other Lisp files.
(in-package "ZORVEX")
