;;; zvx_core_config: the module's constants and variables that every later
;;; Lisp file reads: its id, the names of its customization and language
;;; resource files, its home folder with the images and help folders below
;;; it, the user-interface integration level, the settings dialog's name and
;;; the command group shared with other extension modules.
;;; Loaded by config_initialize right after GET-MODULE-MANIFEST is registered.
;;; Every value is computed when the file is loaded, never when it is built.
;;; Not here: loading the resource or customization files (zvx_core).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(eval-when (:compile-toplevel :load-toplevel :execute)
  (export '(+module-id+ *user-interface-integration*)))

;; ECL's compiler evaluates a DEFCONSTANT form while it builds the file, when
;; the manifest and the home folder do not exist yet; so constants are made
;; when the file is loaded. A second load (a repeated initialization) keeps
;; the first value.
(defun define-load-time-constant (symbol value)
  (unless (boundp symbol)
    (eval `(defconstant ,symbol ',value)))
  (symbol-value symbol))

(define-load-time-constant '+module-id+
    (ulx::hx-string-upcase (getf (get-module-manifest) :module-name)))
(hxdt::~~~var +module-id+
  "The module's id: its manifest name in upper case, \"ZORVEX\".")

(define-load-time-constant '+customize-file+ "customize.lsp")
(hxdt::~~~var +customize-file+
  "Name of the customization files in the host's customization folders.")

(define-load-time-constant '+resource-file+ (ulx::hx-multi-lang-string "zvx_resources"))
(hxdt::~~~var +resource-file+
  "Base name, without type, of the language resource file in the home folder.")

(defun home-candidates (truename)
  "The folders where the module's home may be, in the order searched: the
folder of TRUENAME (the file being loaded), a sibling folder \"zorvex\" of it,
and its parent. Only absolute folders: nothing is ever looked up relative to
the process's current folder."
  (let ((d (and truename (pathname-directory truename))))
    (when (and (consp d) (eq (first d) :absolute))
      (let* ((p (and (rest d) (butlast d)))
             (g (and (rest p) (butlast p))))
        (remove nil (list d (and p (append p (list "zorvex"))) g))))))

(defun find-module-home (truename resource-file)
  "The first of HOME-CANDIDATES of TRUENAME holding RESOURCE-FILE.lsp, as a
directory list; NIL when none does."
  (find-if (lambda (dir)
             (probe-file (make-pathname :directory dir :name resource-file :type "lsp")))
           (home-candidates truename)))

(defvar +home+ (find-module-home *load-truename* (symbol-value '+resource-file+)))
(hxdt::~~~var +home+
  "The module's home folder as a directory list, NIL when it was not found."
  "A value bound before this file is loaded is kept.")

;; Without a home there are no folders below it (no relative lists).
(define-load-time-constant '+module-images-dir+ (and +home+ (append +home+ (list "images"))))
(hxdt::~~~var +module-images-dir+ "Folder of the command images, below the home folder.")

(define-load-time-constant '+module-help-location+
    (and +home+ (append +home+ (list "documentation" "pub" "html"))))
(hxdt::~~~var +module-help-location+ "Folder of the help pages, below the home folder.")

(defparameter *user-interface-integration* :fluentui)
(hxdt::~~~var *user-interface-integration*
  "Where the module's commands go: :FLUENTUI, :TOOLBOX, :CUSTOM or :NONE."
  "Set to :FLUENTUI whenever this file is loaded; a customization may change it.")

(defvar +module-settings-dialog+ nil)
(hxdt::~~~var +module-settings-dialog+
  "Name of the settings dialog, NIL while the module has none.")

(define-load-time-constant '+extension-cmd-group-id+ "HXEXTENSION")
(hxdt::~~~var +extension-cmd-group-id+
  "The command group and ribbon tab shared by all extension modules of the maker.")
