;;; zvx_doctools: documentation forms of the module's Lisp files. Each macro
;;; turns a documentation form into a call that only a debugging
;;; configuration of the host keeps (SYSTEM::IF-DEBUG). The names are quoted,
;;; never evaluated; the lines pass on unchanged. A form without a name is
;;; rejected when it is expanded.
(in-package "HX-DOC-TOOLS")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (export '(~~~fun ~~~dialog ~~~feat ~~~pkg ~~~struct ~~~type ~~~var ~~~class)))

(defmacro ~~~fun (name specializer &rest lines)
  `(system::if-debug (.~~~fun. ',name ',specializer ,@lines)))

(defmacro ~~~dialog (name &rest lines)
  `(system::if-debug (.~~~dialog. ',name ,@lines)))

(defmacro ~~~feat (name &rest lines)
  `(system::if-debug (.~~~feat. ',name ,@lines)))

(defmacro ~~~pkg (name &rest lines)
  (let ((name (if (eq name '*package*) *package* name)))
    `(system::if-debug (.~~~pkg. ',name ,@lines))))

(defmacro ~~~struct (name &rest lines)
  `(system::if-debug (.~~~struct. ',name ,@lines)))

(defmacro ~~~type (name &rest lines)
  `(system::if-debug (.~~~type. ',name ,@lines)))

(defmacro ~~~var (name &rest lines)
  `(system::if-debug (.~~~var. ',name ,@lines)))

(defmacro ~~~class (name &rest lines)
  `(system::if-debug (.~~~class. ',name ,@lines)))
