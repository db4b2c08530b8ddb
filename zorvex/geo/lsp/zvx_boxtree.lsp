;;; zvx_boxtree: the handle through which Lisp holds a native box tree over
;;; the faces of a body.
(in-package "ZORVEX")

(defstruct boxtree
  "An unsafe handle to a native box tree. Nothing guarantees that the tree
still exists: it may be destroyed without notice, and a stale handle may crash
the application. Use a handle only while its tree is known to exist."
  (boxtree-ptr 0 :type fixnum :read-only t))
