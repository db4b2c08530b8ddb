;;; mf_quality_study: quality studies. MAKE-MESH-QUALITY-STUDY measures a
;;; mesh part against a CAD part (MEASURE-MESH-DEVIATION) and keeps the
;;; result as a container under the mesh part: a measurements assembly with
;;; one assembly per reported model face (its face, its error and warning
;;; facet parts), and the unassigned faces and facets, each node marked by a
;;; result feature; readers and finders give the tree back.
;;; Callers: the quality dialog's OK action, the measurement browser and the
;;; focus-region command.
;;; Not here: the measurement (native), the features' data
;;; (mf_study_feature, mf_measurement_feature), colours and reports.
;;; A study is never changed or removed here; measuring again makes another.
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

;; The measurement's own defaults, passed to it explicitly so that the study
;; stores the thresholds it was measured with.
(defparameter *default-warning-tolerance* 0.05d0)
(defparameter *default-error-tolerance* 0.1d0)

(defstruct (mesh-quality-study-contents (:constructor make-mesh-quality-study-contents
                                            (&key study-container unassigned-faces unassigned-facets
                                                  measurements)))
  (study-container nil :read-only t)
  (unassigned-faces nil :read-only t)
  (unassigned-facets nil :read-only t)
  (measurements nil :read-only t))

(defstruct (measurement-contents (:constructor make-measurement-contents
                                     (&key measurement-assy measured-model measured-errors
                                           measured-warnings)))
  (measurement-assy nil :read-only t)
  (measured-model nil :read-only t)
  (measured-errors nil :read-only t)
  (measured-warnings nil :read-only t))

(defun numbered-name (text n) (format nil "~A~3,'0D" text n))

(hxdt:~~~fun make-study-parcel ()
  "A new container, part or assembly (PRCL-TYPE :CONTAINER, :PART or
:ASSEMBLY) named NAME, appended under OWNER with the identity placement;
answers its selection item.")
(defun make-study-parcel (prcl-type &key owner name)
  (multiple-value-bind (item sel-type)
      (ecase prcl-type
        (:container (values (torv::create_cont) torv::s_container))
        (:part (values (torv::create_npart3) torv::s_part))
        (:assembly (values (torv::create_nasmb3) torv::s_assembly)))
    (let* ((owner-path (torv::sel_item-path owner))
           (item-path (append owner-path (list item))))
      (torv::assign_name item name)
      (torv::insert_in_graph item owner-path :position -1)
      (torv::add-to-vp-drawlist-with-checking owner-path)
      (torv::set-new-parcel-modified item-path)
      (torv::set_tm item +identity-transformation+)
      (torv::make-sel_item :path item-path :item item :type sel-type))))

(defun make-study-part (body &key owner name)
  (let ((part (make-study-parcel :part :owner owner :name name)))
    (torv::add_body_to_part (torv::sel_item-item part) body)
    (torv::add-to-vp-drawlist-with-checking (torv::sel_item-path part))
    part))

(hxdt:~~~fun make-study-parts ()
  "One part per element of BODIES (bodies or (body . distance) pairs), or per
connected piece of BODIES when it is one body, named BASENAME001 on.")
(defun make-study-parts (bodies &key owner basename)
  (let ((elements (if (and bodies (not (listp bodies))) (g5::split-body-3d bodies) bodies)))
    (loop for e in elements
          for n from 1
          collect (make-study-part (if (consp e) (car e) e) :owner owner :name (numbered-name basename n)))))

(defun distances-of (parts groups)
  (loop for part in parts
        for group in groups
        collect (cons (ulx::hx-inq-obj-contents-sysid part) (cdr group))))

(defun make-facet-assembly (groups &key owner assy-key part-key result)
  (when groups
    (let* ((assy (make-study-parcel :assembly :owner owner :name (get-resource assy-key)))
           (parts (make-study-parts groups :owner assy :basename (get-resource part-key))))
      (attach-measurement-result assy :object-type :mesh-facet :result result
                                      :distances (distances-of parts groups))
      assy)))

(defun make-mesh-quality-measurement (measurement-data &key owner name tm)
  (let ((face (getf measurement-data :model-face))
        (warnings (getf measurement-data :warning-mesh-facets))
        (errors (getf measurement-data :error-mesh-facets))
        (assy (make-study-parcel :assembly :owner owner :name name)))
    (attach-measurement-result assy :object-type :measurement)
    (when face
      (let ((part (make-study-part face :owner assy :name (get-resource :mesh-quality-model-faceset-name))))
        (torv::set_tm (torv::sel_item-item part) tm)
        (attach-measurement-result part :object-type :model-face :result :assigned)))
    (make-facet-assembly errors :owner assy :assy-key :mesh-quality-error-assy-name
                                :part-key :mesh-quality-error-part-name :result :error)
    (make-facet-assembly warnings :owner assy :assy-key :mesh-quality-warning-assy-name
                                  :part-key :mesh-quality-warning-part-name :result :warning)
    assy))

(hxdt:~~~fun make-mesh-quality-study ()
  "Measures MESH against MODEL (selection items of parts) and keeps what was
found as a study under MESH; answers its MESH-QUALITY-STUDY-CONTENTS, or NIL
when nothing was found to report or the measurement failed (the host has
reported the failure).")
(defun make-mesh-quality-study (mesh model &key warning-tolerance error-tolerance progress)
  (let* ((warning-tolerance (or warning-tolerance *default-warning-tolerance*))
         (error-tolerance (or error-tolerance *default-error-tolerance*))
         (r (measure-mesh-deviation model :mesh-part mesh :warning-threshold warning-tolerance
                                          :error-threshold error-tolerance :progress progress))
         (measurements (getf r :measurements))
         (orphaned-faces (getf r :orphaned-model-faces))
         (orphaned-facets (getf r :orphaned-mesh-facets)))
    (when (or measurements orphaned-faces orphaned-facets)
      (let* ((tm (g5::mult-transformation-3d (ulx::hx-inq-xform model) (g5::inverse-transformation-3d (ulx::hx-inq-xform mesh))))
             (prefix (format nil (get-resource :mesh-quality-study-fmt) (ulx::hx-inq-obj-basename model)))
             (container nil) (finished nil)
             (measurements-assy nil) (faces-assy nil) (facets-assy nil))
        ;; A tree the user's break or an error left half made leaves the model
        ;; again: the study is whole or not there.
        (unwind-protect
            (progn
              (setf container (make-study-parcel :container :owner mesh
                                                            :name (ulx::hx-gen-obj-basename :container :parent mesh
                                                                                                  :prefix prefix)))
              (attach-study-feature container
                                    :error-tolerance error-tolerance
                                    :warning-tolerance warning-tolerance
                                    :cad-part (ulx::hx-inq-obj-pathname model)
                                    :cad-part-sysid (ulx::hx-inq-obj-sysid model)
                                    :error-mesh-facet-count (getf r :error-mesh-facet-count)
                                    :warning-mesh-facet-count (getf r :warning-mesh-facet-count)
                                    :orphaned-model-face-count (getf r :orphaned-model-face-count)
                                    :orphaned-mesh-facet-count (getf r :orphaned-mesh-facet-count)
                                    :schema-version (getf (get-module-manifest) :version))
              (when measurements
                (setf measurements-assy (make-study-parcel :assembly :owner container
                                                                     :name (get-resource :mesh-quality-measurements-assy-name)))
                (attach-measurement-result measurements-assy :object-type :measurements)
                (loop with text = (get-resource :mesh-quality-measurement-assy-name)
                      for entry in measurements
                      for n from 1
                      do (make-mesh-quality-measurement entry :tm tm :owner measurements-assy :name (numbered-name text n))))
              (when orphaned-faces
                (setf faces-assy (make-study-parcel :assembly :owner container
                                                              :name (get-resource :mesh-quality-unassigned-faces-assy-name)))
                (torv::set_tm (torv::sel_item-item faces-assy) tm)
                (make-study-parts orphaned-faces :owner faces-assy
                                                 :basename (get-resource :mesh-quality-unassigned-faces-part-name))
                (attach-measurement-result faces-assy :object-type :model-face :result :unassigned))
              (when orphaned-facets
                (setf facets-assy (make-study-parcel :assembly :owner container
                                                               :name (get-resource :mesh-quality-unassigned-facets-assy-name)))
                (make-study-parts orphaned-facets :owner facets-assy
                                                  :basename (get-resource :mesh-quality-unassigned-facets-part-name))
                (attach-measurement-result facets-assy :object-type :mesh-facet :result :unassigned))
              (prog1 (make-mesh-quality-study-contents :study-container container :measurements measurements-assy
                                                       :unassigned-faces faces-assy :unassigned-facets facets-assy)
                (setf finished t)))
          (when (and container (not finished))
            (torv::delete_3d (list container))))))))

(defun first-result-value (object key)
  (let ((feature (first (select-measurement-results object))))
    (and feature (getf (get-measurement-classification feature) key))))

(defun get-mesh-quality-study-contents (container)
  (let ((faces nil) (facets nil) (measurements nil))
    (dolist (child (ulx::hx-inq-obj-children container))
      (case (first-result-value child :measurement-object-type)
        (:model-face (setf faces child))
        (:mesh-facet (setf facets child))
        (:measurements (setf measurements child))))
    (when (or faces facets measurements)
      (make-mesh-quality-study-contents :study-container container :unassigned-faces faces
                                        :unassigned-facets facets :measurements measurements))))

(defun get-measurement-contents (measurement)
  (let ((model nil) (errors nil) (warnings nil))
    (dolist (child (ulx::hx-inq-obj-children measurement))
      (case (first-result-value child :measurement-classification)
        (:assigned (setf model child))
        (:error (setf errors child))
        (:warning (setf warnings child))))
    (when model
      (make-measurement-contents :measurement-assy measurement :measured-model model
                                 :measured-errors errors :measured-warnings warnings))))

(defun find-up (object test)
  "The first of OBJECT and its parents that passes TEST, NIL for NIL."
  (loop for o = object then (ulx::hx-inq-parent-obj o)
        while o
        when (funcall test o) return o))

(defun find-mesh-quality-study-container (object)
  (find-up object #'mesh-study-p))

(defun study-deleted-p (study)
  "True when STUDY (a selection item), or an object above it, was deleted
since it was taken."
  (and (torv::sel_item-p study) (notevery #'torv::exists-p (torv::sel_item-path study))))

(defun measurement-p (obj)
  (select-measurement-results obj :object-type :measurement))

(defun find-measurement-assembly (object)
  (find-up object #'measurement-p))

(defun get-measurement-result (object)
  (when object
    (or (first (select-measurement-results object))
        (let ((parent (ulx::hx-inq-parent-obj object)))
          (and parent (first (select-measurement-results parent)))))))
