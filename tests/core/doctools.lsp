;;; The documentation macros expand to calls that only a debugging
;;; configuration keeps, and reject forms without a name.
(defun rejected-p (form)
  (handler-case (progn (macroexpand-1 form) nil)
    (error () t)))

(expect "~~~fun quotes name and specializer"
        (macroexpand-1 '(hxdt:~~~fun foo (:a :b) "line 1" "line 2"))
        '(system::if-debug (hxdt::.~~~fun. 'foo '(:a :b) "line 1" "line 2")))
(dolist (pair '((hxdt:~~~dialog hxdt::.~~~dialog.) (hxdt:~~~feat hxdt::.~~~feat.)
                (hxdt:~~~struct hxdt::.~~~struct.) (hxdt:~~~type hxdt::.~~~type.)
                (hxdt:~~~var hxdt::.~~~var.) (hxdt:~~~class hxdt::.~~~class.)))
  (expect (symbol-name (first pair))
          (macroexpand-1 (list (first pair) 'name "text"))
          `(system::if-debug (,(second pair) 'name "text"))))
(expect "~~~pkg takes the current package for *PACKAGE*"
        (macroexpand-1 '(hxdt:~~~pkg *package* "x"))
        `(system::if-debug (hxdt::.~~~pkg. ',*package* "x")))
(expect "nothing is kept in a normal configuration" (hxdt:~~~var x "doc") nil)
(expect "~~~fun without a second element" (rejected-p '(hxdt:~~~fun foo)) t)
(expect "~~~var without a name" (rejected-p '(hxdt:~~~var)) t)
(princ "doctools: ok")
