;;; The demo: the registered module, its manifest and its packages, then an
;;; STL import with plane and cylinder reconstruction and its description.
(progn (format t "~&Module: ~{~A ~S~^, ~}~%" (zorvex:get-module-manifest))
(format t "Packages: ~{~A~^ ~}~%"
        (sort (mapcar #'package-name
                      (remove-if-not (lambda (p) (member (package-name p)
                                                         '("ZORVEX" "ZORVEX.DATA-EXCHANGE" "HX-DOC-TOOLS")
                                                         :test #'string=))
                                     (list-all-packages)))
              #'string<))
       (values))
(let ((file "examples/capped_tube.stl"))
  (format t "~&READ-MANUFACTURING-DATA ~A :TYPE :STL :SURFACE-RECONSTRUCTION (:PLANES :CYLINDERS)~%" file)
  (dolist (entry (zvx.x:read-manufacturing-data file :type :stl :surface-reconstruction '(:planes :cylinders)))
    (format t "  ~S~%" entry))
  (values))
