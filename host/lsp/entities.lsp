;;; entities.lsp: the Lisp handles of the kernel's entities and surfaces.
;;; Native code makes them with make_ptr (the first slot is the entity's
;;; address as an integer, the second the serial the kernel gave the entity
;;; for its handle) and reads them back with object_to_ENTITY_ptr, which
;;; refuses a handle whose entity was deleted, even when another entity now
;;; lives at its address (its serial differs). A live entity has one handle:
;;; *HANDLES* maps its address to it, weakly, so that a handle nobody keeps
;;; goes (and a fitted surface's handle can give back its reference). The structures
;;; include one another as the kernel's classes derive, so TYPEP agrees with
;;; the kernel's is-a test. Handles are made only by native code: no
;;; constructors, and nothing here touches an entity.
(in-package "G5")

(defstruct (entity (:constructor nil) (:copier nil))
  (address 0 :read-only t)
  (serial 0 :read-only t))

(defvar *handles* (make-hash-table :test #'eql :weakness :value))

(defun %renew-handles ()
  "Makes *HANDLES* again from its live entries (called by make_ptr, lisp.cpp)."
  (let ((fresh (make-hash-table :test #'eql :weakness :value
                                :size (max 1024 (* 2 (hash-table-count *handles*))))))
    (maphash (lambda (k v) (setf (gethash k fresh) v)) *handles*)
    (setf *handles* fresh)))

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
(defstruct (sphere (:include surface) (:constructor nil) (:copier nil)))
(defstruct (torus (:include surface) (:constructor nil) (:copier nil)))
(defstruct (cone (:include surface) (:constructor nil) (:copier nil)))

(in-package "TORV")

(defun %face-item (part-item face)
  (make-sel_item :path (sel_item-path part-item) :type :face :item face))

(defun part-face-items (part-item)
  "Selection items of the faces of the part PART-ITEM selects, in the body's face scan order."
  (let ((body (get_part_body (sel_item-item part-item))))
    (and body (mapcar (lambda (f) (%face-item part-item f)) (g5::body-faces body)))))

(defun part-face-item (part-item n)
  "The selection item of the face at index N of the body's face scan of the
part PART-ITEM selects (a shell's own faces first, then its facet sets'),
NIL when the part has no body or fewer faces."
  (let ((body (get_part_body (sel_item-item part-item))))
    (and body (typep n '(integer 0 2147483647))
         (let ((face (g5::body-nth-face body n)))
           (and face (%face-item part-item face))))))

(defun face-item-number (face-item)
  "The index of a face item's face in its part's face scan, NIL when the
part's body no longer holds it."
  (let* ((part (car (last (sel_item-path face-item))))
         (body (and (npart3-p part) (get_part_body part))))
    (and body (g5::body-face-number body (sel_item-item face-item)))))

(defun face-part-p (item)
  "True when ITEM (a part's selection item, or a face item) belongs to a part
whose body is a face part: an open body, a sheet rather than a solid."
  (let* ((part (car (last (sel_item-path item))))
         (body (and (npart3-p part) (get_part_body part))))
    (and body (g5::body-face-part-p body))))
