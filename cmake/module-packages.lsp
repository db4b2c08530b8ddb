;;; Build-time mirror of what the host and init_load_init set up natively
;;; before the module's Lisp files run: the LISP nickname and the module's
;;; packages with the host's default use list.
(ext:package-lock "COMMON-LISP" nil)
(rename-package "COMMON-LISP" "COMMON-LISP" (list "CL" "LISP"))
(ext:package-lock "COMMON-LISP" t)
(dolist (names '(("ZORVEX" "ZVX") ("HX-DOC-TOOLS" "HXDT") ("ZORVEX.DATA-EXCHANGE" "ZVX.X")))
  (unless (find-package (first names))
    (make-package (first names) :nicknames (rest names) :use '("LISP"))))
