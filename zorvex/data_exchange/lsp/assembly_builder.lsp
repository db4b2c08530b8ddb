;;; assembly_builder: host parts and assemblies from the import description
;;; READ-MANUFACTURING-DATA returns (one part per body, one assembly per
;;; entry without body, children as the components say, a target used again
;;; shared through a new instance), and lightweight (graphics-only) parts
;;; made from full ones through the host's package files.
;;; Callers: the load dialog's load step, which inserts the returned root
;;; under the model root; tests.
;;; Not here: reading files (mf_data_import), inserting the root, reports.
(in-package "ZORVEX.DATA-EXCHANGE")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "UI" "UIB" "EVENT" "G5" "ZORVEX" "HX-DOC-TOOLS"))
  (export '(make-model-3d convert-part-to-lightweight)))

(hxdt:~~~fun make-model-3d ()
  "Makes the parts and assemblies of the import description DESCRIPTION and answers
its root (the first entry), named free under the model root and not
inserted. MERGE: merge the faces of reconstructed bodies that lie on one
surface. LIGHTWEIGHT: replace every part by a lightweight one (an entry
whose conversion succeeds then reads :BODY NIL). MESH-PARAMETERS: a
property list recorded in a mesh-import feature on every full part.")
(defun make-model-3d (description &key merge lightweight mesh-parameters)
  (let ((objects (make-hash-table :test #'equal))
        (names (make-hash-table :test #'equal))
        (uses (make-hash-table :test #'equal)))
    (dolist (entry description)
      (let ((id (getf entry :id))
            (name (getf entry :name))
            (body (getf entry :body)))
        (if body
            (let ((part (torv::create_npart3)))
              (when (and merge (getf entry :surface-reconstruction))
                (g5::merge-3d body :ignore-attributes))
              (torv::add_body_to_part part body)
              (when (and mesh-parameters (not lightweight))
                (apply #'attach-mesh-import-feature part
                       (append mesh-parameters
                               (list :face-count (getf entry :face-count)
                                     :facet-count (getf entry :facet-count)))))
              (let ((color (getf entry :color))
                    (transparency (getf entry :transparency)))
                (when color (torv::set-part-color (list part) color :contents))
                (when transparency (torv::set-part-transparency (list part) transparency :contents)))
              (when lightweight
                (let ((lw (convert-part-to-lightweight part)))
                  (when lw
                    (qrm::destroy (list part))
                    (setf part lw)
                    ;; The caller's description must not name the destroyed body.
                    (setf (getf entry :body) nil))))
              (setf (gethash id names) (cons name torv::npart3_type)
                    (gethash id objects) part))
            (setf (gethash id names) (cons name torv::nasmb3_type)
                  (gethash id objects) (torv::create_nasmb3)))))
    (dolist (entry description)
      (let ((components (getf entry :components)))
        (when components
          (let ((parent (gethash (getf entry :id) objects)))
            (dolist (component components)
              (let* ((target (getf component :target))
                     (earlier (gethash target uses))
                     (child (gethash target objects))
                     (name (gethash target names))
                     (new-name (torv::get_system_name parent (cdr name) :string (car name))))
                ;; The first use of a target places the object made for it;
                ;; every further use, under any parent, a new instance of it.
                (when earlier
                  (setf child (torv::create_instance child)))
                (torv::assign_name child new-name)
                (setf (gethash target uses) (cons child earlier))
                (torv::insert_child parent -1 child t)
                (torv::set_tm child (or (getf component :tm)
                                        (load-time-value (symbol-value 'zorvex::+identity-transformation+))))))))))
    (let* ((first-entry (first description))
           (root (gethash (getf first-entry :id) objects))
           (new-name (torv::get_system_name (torv::sel_item-item torv::root-parcel-sel-item)
                                            torv::nasmb3_type :string (getf first-entry :name))))
      (let ((qualifiers::top root))
        (torv::assign_name root new-name))
      root)))

(hxdt:~~~fun convert-part-to-lightweight ()
  "A free instance of a lightweight copy of PART (a part not yet in the
model tree): its graphics without its body, made through the host's
package files; NIL when none could be made. The model is left as it was,
and no temporary file stays behind.")
(defun convert-part-to-lightweight (part)
  (let* ((checkpoint (ulx::hx-set-model-checkpoint))
         (at-checkpoint nil)
         (root-item torv::root-parcel-sel-item)
         (dir (frame2::inquire-temporary-directory))
         (dummy-file nil)
         (graphics-file nil)
         (lightweight-file nil))
    (unwind-protect
         (progn
           (torv::insert_in_graph part (list (torv::sel_item-item root-item)) :position -1 :is-temp-child t)
           (let* ((part-item (torv::make-sel_item :path (append (torv::sel_item-path root-item) (list part))
                                                  :type torv::s_part :item part))
                  (sysid (ulx::hx-inq-obj-contents-sysid part-item))
                  (contents (ulx::get-contents part-item))
                  (name (frame2::hx-inq-cluster-symbolic-name contents))
                  (version (frame2::hx-inq-cluster-symbolic-version contents)))
             (setf dummy-file (frame2::inquire-unique-filename dir)
                   graphics-file (frame2::inquire-unique-filename dir)
                   lightweight-file (frame2::inquire-unique-filename dir :extension ".hxpc"))
             (ulx::hx-db-open-dummy-file dummy-file)
             (unwind-protect (ulx::hx-db-generate-dummy sysid "P" name version)
               (ulx::hx-db-close-dummy-file))
             (unless (ulx::hx-db-store-graphics part-item graphics-file)
               (return-from convert-part-to-lightweight nil))
             ;; The join program gets its files as arguments, never through a
             ;; shell; a failed join makes no lightweight part.
             (unless (eql 0 (frame2::hx-run-host-program "hxcat" (list dummy-file graphics-file)
                                                          :output lightweight-file))
               (return-from convert-part-to-lightweight nil)))
           (ulx::hx-return-to-model-checkpoint checkpoint)
           (setf at-checkpoint t)
           (let ((loaded (torv::convert-entity
                          (first (torv::load-hx lightweight-file :load-mode :load-all-as-new)))))
             (unless loaded
               (return-from convert-part-to-lightweight nil))
             (let ((loaded-item (torv::make-sel_item :path (append (torv::sel_item-path root-item) (list loaded))
                                                     :type torv::s_part :item loaded))
                   (new (torv::create_instance loaded)))
               ;; Only the free instance stays: the load put the part under the
               ;; model root. A failed delete is shown and changes nothing here.
               (frame2::hx-call-action (torv::delete_3d loaded-item))
               new)))
      (unless at-checkpoint
        (ulx::hx-return-to-model-checkpoint checkpoint))
      (dolist (file (list dummy-file graphics-file lightweight-file))
        (when (and file (probe-file file))
          (delete-file file))))))
