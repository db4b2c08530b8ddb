;;; GET-RESOURCE and REGISTER-MODULE-RESOURCE as Lisp callers see them.
(expect "unregistered key" (zorvex::get-resource :never-registered)
        "*** Requested resource unvailable!")
(expect "one call, same key twice: the earlier pair wins"
        (progn (zorvex::register-module-resource :twice "one" :twice "two")
               (zorvex::get-resource :twice))
        "one")
(expect "a later call overwrites"
        (progn (zorvex::register-module-resource :twice "three")
               (zorvex::get-resource :twice))
        "three")
(expect "empty text shows the key's name"
        (progn (zorvex::register-module-resource :empty-text "")
               (zorvex::get-resource :empty-text))
        "EMPTY-TEXT")
(expect "no arguments" (zorvex::register-module-resource) t)
(expect "odd count"
        (error-text-of (lambda () (zorvex::register-module-resource :a "x" :b)))
        "Even number of arguments required! Found 3")
(expect "pairs after a bad key stay registered"
        (progn (error-text-of (lambda () (zorvex::register-module-resource "bad" "x" :tail "kept")))
               (zorvex::get-resource :tail))
        "kept")
(expect "non-keyword argument is an error"
        (not (null (error-text-of (lambda () (zorvex::get-resource "x"))))) t)
(expect "wrong count is an error"
        (not (null (error-text-of (lambda () (zorvex::get-resource :a :b))))) t)
(expect "a text with a tilde is only a text"
        (progn (zorvex::register-module-resource :tilde "100 ~A %")
               (zorvex::get-resource :tilde))
        "100 ~A %")
(princ "resources: ok")
