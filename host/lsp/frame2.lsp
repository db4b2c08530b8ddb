;;; frame2.lsp: the host's frame services that native code names.
(in-package "FRAME2")

;; A progress bar as Lisp holds it: the first slot is the native PROGRESS
;; handle that native functions unwrap.
(defstruct (progress (:constructor %make-progress (handle)))
  (handle 0 :read-only t))
