;;; 3mf_model_builder: the model description of a 3MF export, made from the
;;; parts and assemblies the user selected: one resource object
;;; description per part and per assembly (children before their parents)
;;; and the build of the selected items, as WRITE-3MF-DATA reads them.
;;; Callers: the save dialog (save_mf_data_dia), which replaces each part's
;;; :MESH T by the path of the STL file made for it; tests.
;;; Not here: meshing the parts, writing the file, and removing repeats: a
;;; part reachable twice is listed twice (WRITE-3MF-DATA makes its object once).
(in-package "ZORVEX.DATA-EXCHANGE")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(defun make-3mf-resource-object-specs (parcel)
  "The resource object descriptions of PARCEL (a part or assembly, or a
selection item of one) and of everything below it: for a part one list
(:ID part :NAME name :MESH T); for an assembly its own description
(:ID assembly :NAME name :COMPONENTS children, the last child first)
followed by those of its subtree, the last child's first. NIL for anything
else."
  (let ((p (torv::convert-entity parcel)))
    (cond ((system::structure-subtype-p p 'torv::npart3)
           (list (list :id p :name (torv::inquire_name p) :mesh t)))
          ((system::structure-subtype-p p 'torv::nasmb3)
           (let ((below '())
                 (children '()))
             (dotimes (i (torv::inq_num_children p))
               (let ((c (torv::convert-entity (torv::inq_child p i))))
                 (setf below (append (make-3mf-resource-object-specs c) below))
                 (push c children)))
             (cons (list :id p :name (torv::inquire_name p) :components children) below)))
          (t nil))))

(defun make-3mf-model-spec (items)
  "The model description of the selection ITEMS (selection items of parts
and assemblies): (:BUILD build :RESOURCE-OBJECTS descriptions), the
descriptions in post-order (each item's subtree in child order, every
object after its children, selection order between items) and the build
(:ID model root :NAME \"<build>\" :COMPONENTS ITEMS)."
  (let ((acc (reduce (lambda (acc item)
                       (append (make-3mf-resource-object-specs (torv::sel_item-item item)) acc))
                     items :initial-value nil))
        (root (torv::sel_item-item torv::root-parcel-sel-item)))
    (list :build (list :id root :name "<build>" :components items)
          :resource-objects (reverse acc))))

(hxdt::~~~fun make-3mf-resource-object-specs (torv::nparcel)
  "(MAKE-3MF-RESOURCE-OBJECT-SPECS parcel) -> list of descriptions"
  "A part gives ((:ID part :NAME name :MESH T)); an assembly its own"
  "description (:ID assembly :NAME name :COMPONENTS children, the last child"
  "first) followed by the descriptions of its subtree, the last child's"
  "first. A selection item stands for its parcel; anything else gives NIL.")

(hxdt::~~~fun make-3mf-model-spec (list)
  "(MAKE-3MF-MODEL-SPEC items) -> (:BUILD build :RESOURCE-OBJECTS descriptions)"
  "The model description of a 3MF export of the selection items ITEMS."
  "The descriptions come children first, in child and selection order; a"
  "part reachable twice is listed twice. The build is"
  "(:ID model root :NAME \"<build>\" :COMPONENTS ITEMS). Every part's :MESH is"
  "T: the caller puts the path of the part's binary STL file in its place"
  "before it calls WRITE-3MF-DATA.")
