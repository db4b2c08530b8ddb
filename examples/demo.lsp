;;; The demo: the registered module, its manifest and its packages.
(progn (format t "~&Module: ~{~A ~S~^, ~}~%" (zorvex:get-module-manifest))
(format t "Packages: ~{~A~^ ~}~%"
        (sort (mapcar #'package-name
                      (remove-if-not (lambda (p) (member (package-name p)
                                                         '("ZORVEX" "ZORVEX.DATA-EXCHANGE" "HX-DOC-TOOLS")
                                                         :test #'string=))
                                     (list-all-packages)))
              #'string<))
       (values))
