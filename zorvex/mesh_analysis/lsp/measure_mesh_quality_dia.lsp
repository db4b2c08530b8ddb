;;; measure_mesh_quality_dia: the quality dialog ZVX_MEASURE_MESH_QUALITY and
;;; its OK action. The action measures a mesh part against a CAD part into a
;;; quality study, draws the mesh see-through without edges, takes the CAD
;;; part out of the views, colours the study's parts by class, sets one model
;;; checkpoint, tells the host the tree changed and prints the study report.
;;; Callers: mesh_analysis_lisp_initialize loads the file; the host's input,
;;; the ribbon command MESH-QUALITY and Lisp start the dialog.
;;; Not here: the study tree (mf_quality_study), the measurement (native),
;;; the features and the report (mf_study_feature), the dialog runtime.
(in-package "ZORVEX")

(defun color-children (assembly color)
  "Colours the parts right below ASSEMBLY (a selection item) with COLOR, in
child order; one call, also for none."
  (torv::set-part-color (mapcar #'torv::sel_item-item (ulx::hx-inq-obj-children assembly))
                        color :contents))

(defun generate-quality-study (&key model mesh-part warning-tolerance error-tolerance
                                    warning-color error-color unassigned-color
                                    model-face-color unassigned-face-color)
  "Makes the quality study of MESH-PART against MODEL (selection items of
parts) and shows it: the mesh see-through without edges, the model out of
the views, the study's parts coloured by class. Answers the printed study
report's value, or NIL when no study was made (nothing shown then). The
progress bar is closed on every way out."
  (let ((bar (frame2::create-progress-bar)))
    (unwind-protect
         (let ((study (make-mesh-quality-study mesh-part model
                                               :warning-tolerance warning-tolerance
                                               :error-tolerance error-tolerance
                                               :progress bar)))
           (when study
             (let ((mesh (torv::sel_item-item mesh-part)))
               (torv::prim-add-show-part-setting mesh :3dgeo_edged nil)
               (torv::prim-add-show-part-setting mesh :3dgeo_part_transparency t))
             (torv::remove-from-all-vp-drawlists (torv::sel_item-path model))
             (let ((facets (mesh-quality-study-contents-unassigned-facets study))
                   (faces (mesh-quality-study-contents-unassigned-faces study))
                   (measurements (mesh-quality-study-contents-measurements study)))
               (when facets (color-children facets unassigned-color))
               (when faces (color-children faces unassigned-face-color))
               (when measurements
                 (dolist (measurement (ulx::hx-inq-obj-children measurements))
                   (let ((contents (get-measurement-contents measurement)))
                     (when contents
                       (let ((face (measurement-contents-measured-model contents))
                             (errors (measurement-contents-measured-errors contents))
                             (warnings (measurement-contents-measured-warnings contents)))
                         (when face
                           (torv::set-part-color (list (torv::sel_item-item face)) model-face-color :contents))
                         (when errors (color-children errors error-color))
                         (when warnings (color-children warnings warning-color))))))))
             (ulx::hx-set-model-checkpoint)
             (event::process-event 'event::*changed-parcel-tree-event*)
             (display-study-property-sheet
              (first (mesh-study-p (mesh-quality-study-contents-study-container study))))))
      (frame2::finalize-progress-bar bar))))
