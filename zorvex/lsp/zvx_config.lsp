;;; zvx_config: module constants read by the other Lisp files: the identity
;;; transformation. Loaded by init_load_init right after zvx_core. The value
;;; is made when the file is loaded (see define-load-time-constant in
;;; zvx_core_config), never when it is built.
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(define-load-time-constant '+identity-transformation+
    (g5::make-matrix-3d :t0 0.0 :t1 0.0 :t2 0.0
                        :a11 1.0 :a12 0.0 :a13 0.0
                        :a21 0.0 :a22 1.0 :a23 0.0
                        :a31 0.0 :a32 0.0 :a33 1.0
                        :scale 1.0
                        :flag-1 1 :flag-2 0 :flag-3 0 :flag-4 1 :flag-5 0 :flag-6 0))
(hxdt::~~~var +identity-transformation+
  "The host transformation that moves nothing: no translation, the unit"
  "matrix, scale 1.")
