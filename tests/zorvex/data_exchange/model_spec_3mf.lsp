;;; MAKE-3MF-MODEL-SPEC and MAKE-3MF-RESOURCE-OBJECT-SPECS in the host with
;;; the module loaded, over a small model: every object after its children,
;;; children in child order, an assembly's children listed last first, the
;;; build being the selection itself.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun make (kind name parent)
  (let ((p (if (eq kind :part) (torv::create_npart3) (torv::create_nasmb3))))
    (torv::assign_name p name)
    (torv::insert_child parent -1 p)
    p))

;; /spec_a: spec_b (q0 q1), p;  /spec_e (empty);  /spec_q
(defvar *a* (make :assembly "spec_a" *root*))
(defvar *b* (make :assembly "b" *a*))
(defvar *q0* (make :part "q0" *b*))
(defvar *q1* (make :part "q1" *b*))
(defvar *p* (make :part "p" *a*))
(defvar *e* (make :assembly "spec_e" *root*))
(defvar *q* (make :part "spec_q" *root*))

(defun sel (path) (ulx::hx-pathname-to-obj path))
(defun part (p) (list :id p :name (torv::inquire_name p) :mesh t))
(defun assembly (a children) (list :id a :name (torv::inquire_name a) :components children))

(let* ((items (list (sel "/spec_q")))
       (model (zvx.x::make-3mf-model-spec items)))
  (expect "one part" model
          (list :build (list :id *root* :name "<build>" :components items)
                :resource-objects (list (part *q*)))))

(expect "nested assemblies: post-order, children listed last first"
        (getf (zvx.x::make-3mf-model-spec (list (sel "/spec_a"))) :resource-objects)
        (list (part *q0*) (part *q1*) (assembly *b* (list *q1* *q0*)) (part *p*)
              (assembly *a* (list *p* *b*))))

(expect "an empty assembly has NIL components"
        (zvx.x::make-3mf-resource-object-specs *e*)
        (list (assembly *e* nil)))

(let ((items (list (sel "/spec_a/b") (sel "/spec_a/b/q1") (sel "/spec_e"))))
  (expect "selection order; a part reachable twice is listed twice"
          (getf (zvx.x::make-3mf-model-spec items) :resource-objects)
          (list (part *q0*) (part *q1*) (assembly *b* (list *q1* *q0*)) (part *q1*) (assembly *e* nil)))
  (expect "the build holds the selection items themselves"
          (every #'eq (getf (getf (zvx.x::make-3mf-model-spec items) :build) :components) items)
          t))

(expect "anything else gives nothing"
        (list (zvx.x::make-3mf-resource-object-specs 5)
              (zvx.x::make-3mf-resource-object-specs "spec_q"))
        '(nil nil))
(princ "model-spec-3mf: ok")
