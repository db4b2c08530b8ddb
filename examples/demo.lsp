;;; The demo, a formvane input script: the registered module, then the load
;;; dialog LOAD_MANUFACTURING_DATA typed as tokens on an STL file with planes
;;; and cylinders, and the same dialog reached through the host's Load file
;;; manager on a 3MF assembly; each prints its report (the dialog's result,
;;; a model checkpoint, is printed after it); last the model tree.
(progn (format t "~&Module: ~{~A ~S~^, ~}~%" (zorvex:get-module-manifest))
       (zorvex:activate-module)
       (format t "~&File types: ~S~%" (frame2-ui::enabled-file-types :load))
       (format t "~&~%formvane> LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :on~%~
                  ~10T:cylinder_reconstruction :on :mf_file \"examples/capped_tube.stl\"~%")
       (values))
LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :on
  :cylinder_reconstruction :on :mf_file "examples/capped_tube.stl"
(progn (format t "~&~%formvane> LOAD_FILE :mf \"examples/assembly_colours.3mf\"~%") (values))
LOAD_FILE :mf "examples/assembly_colours.3mf"
(progn (format t "~&~%Model tree:~%~A" (formvane::model-tree-text)) (values))
