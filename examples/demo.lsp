;;; The demo, a formvane input script: the registered module, then the load
;;; dialog LOAD_MANUFACTURING_DATA typed as tokens on an STL file with planes
;;; and cylinders, and the same dialog reached through the host's Load file
;;; manager on a 3MF assembly; each prints its report (the dialog's result,
;;; a model checkpoint, is printed after it); then a quality study of a mesh
;;; of the tube with a raised region against the tube read with recognition
;;; into a plain part, typed as the quality dialog's tokens, which prints the
;;; study's sheet; then the focus-region dialog on that study, started from
;;; the structure browser's entry, its gestures each on a line of its own as
;;; a person types them, and the view it leaves; last the model tree.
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
(progn (format t "~&~%A quality study: the tube read with plane and cylinder recognition into a~%~
                  plain part \"/CAD\", its mesh with a raised region loaded, then measured.~%")
       (let ((body (getf (second (zvx.x:read-manufacturing-data "examples/capped_tube.stl" :type :stl
                                                                :surface-reconstruction '(:planes :cylinders)))
                         :body))
             (part (torv::create_npart3)))
         (torv::add_body_to_part part body)
         (torv::assign_name part "CAD")
         (torv::insert_child (torv::sel_item-item torv::root-parcel-sel-item) -1 part))
       (format t "~&~%formvane> LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off~%~
                  ~10T:mf_file \"examples/capped_tube_raised.stl\"~%")
       (values))
LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off
  :mf_file "examples/capped_tube_raised.stl"
(progn (format t "~&~%formvane> ZVX_MEASURE_MESH_QUALITY :model \"/CAD\"~%~
                  ~10T:mesh_part \"/capped_tube_raised.stl/Mesh\" complete~%")
       (values))
ZVX_MEASURE_MESH_QUALITY :model "/CAD" :mesh_part "/capped_tube_raised.stl/Mesh" complete
(progn (format t "~&~%The study's focus region, from the structure browser's entry on the first~%~
                  measurement: the result browser, a row chosen in it, the region size set~%~
                  by the slider, the box cleared, complete; each gesture on its own line.~%~
                  ~%formvane> GESTURE-POPUP \"~A\" \"~A\"~%~
                  formvane> :browse_result~%~
                  formvane> GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 0~%~
                  formvane> GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 60~%~
                  formvane> :clear_box~%~
                  formvane> complete~%"
               "/capped_tube_raised.stl/Mesh/Quality_Study_CAD/Measurements/Measurement001"
               (zorvex::get-resource :focus-region-cmd-title))
       (values))
GESTURE-POPUP "/capped_tube_raised.stl/Mesh/Quality_Study_CAD/Measurements/Measurement001" "Focus Study Region"
:browse_result
GESTURE-SELECT-ROW "MF-MEASUREMENT-DTAB" 0
GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 60
:clear_box
complete
(progn (format t "~&~%The view the run leaves:~%~A" (formvane::viewport-text)) (values))
(progn (format t "~&~%Model tree:~%~A" (formvane::model-tree-text)) (values))
