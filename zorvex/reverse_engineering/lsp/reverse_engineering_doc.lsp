;;; reverse_engineering_doc: documentation of the reverse-engineering functions.
(in-package "ZORVEX")
