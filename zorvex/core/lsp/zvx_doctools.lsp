;;; zvx_doctools: documentation macros of the module's Lisp files.
(in-package "HX-DOC-TOOLS")
