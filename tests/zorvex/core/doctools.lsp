;;; The documentation macros keep nothing in a normal configuration, never
;;; evaluate the names they document, and reject forms without a name.
(defun rejected-p (form)
  (handler-case (progn (macroexpand-1 form) nil)
    (error () t)))

;; Names, specializers and packages are data to the macros, never evaluated:
;; every form reads and runs with names that are bound to nothing.
(dolist (form '((hxdt:~~~fun no-such-function (:a :b) "line 1" "line 2")
                (hxdt:~~~dialog no-such-dialog "text") (hxdt:~~~feat no-such-feature "text")
                (hxdt:~~~struct no-such-struct "text") (hxdt:~~~type no-such-type "text")
                (hxdt:~~~var no-such-variable "text") (hxdt:~~~class no-such-class "text")
                (hxdt:~~~pkg *package* "x")))
  (expect (symbol-name (first form))
          (handler-case (eval form) (error (c) (princ-to-string c)))
          nil))
(expect "nothing is kept in a normal configuration" (hxdt:~~~var x "doc") nil)
(expect "~~~fun without a second element" (rejected-p '(hxdt:~~~fun foo)) t)
(expect "~~~var without a name" (rejected-p '(hxdt:~~~var)) t)
(princ "doctools: ok")
