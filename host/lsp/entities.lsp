;;; entities.lsp: the Lisp handles of the kernel's entities and surfaces.
;;; Native code makes them with make_ptr (the first slot is the entity's
;;; address as an integer) and reads them back with object_to_ENTITY_ptr,
;;; which also refuses a handle whose entity was deleted. The structures
;;; include one another as the kernel's classes derive, so TYPEP agrees with
;;; the kernel's is-a test. Handles are made only by native code: no
;;; constructors, and nothing here touches an entity.
(in-package "G5")

(defstruct (entity (:constructor nil) (:copier nil))
  (address 0 :read-only t))

(defstruct (body (:include entity) (:constructor nil) (:copier nil)))
(defstruct (shell (:include entity) (:constructor nil) (:copier nil)))
(defstruct (subshell (:include shell) (:constructor nil) (:copier nil)))
(defstruct (face (:include entity) (:constructor nil) (:copier nil)))
(defstruct (edge (:include entity) (:constructor nil) (:copier nil)))
(defstruct (vertex (:include entity) (:constructor nil) (:copier nil)))

(in-package "GEO")

(defstruct (curve (:include g5::entity) (:constructor nil) (:copier nil)))
(defstruct (straight (:include curve) (:constructor nil) (:copier nil)))
(defstruct (surface (:include g5::entity) (:constructor nil) (:copier nil)))
(defstruct (plane (:include surface) (:constructor nil) (:copier nil)))
(defstruct (cylinder (:include surface) (:constructor nil) (:copier nil)))
