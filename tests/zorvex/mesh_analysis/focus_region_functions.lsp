;;; The focus-region dialog's own functions, called through the dialog's test
;;; entry on studies built with box parts (run from the source root): the
;;; study checks, the selectors of study objects, drawing in the display
;;; modes, the region of interest with its wire box and view, and the
;;; geometry-rule search with a stand-in search.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/box_study_fixtures.lsp")

(defparameter *dialog* 'zorvex::zvx_focus_study_region)
(defun env (&rest cells)
  "A fresh environment of the dialog with CELLS (name value ...) written."
  (let ((e (pers::make-dialog-test-environment *dialog*)))
    (loop for (name value) on cells by #'cddr
          do (setf (pers::dialog-environment-value e name) value))
    e))
(defun call (e name &rest args) (apply #'pers::call-dialog-function e name args))
(defun cell (e name) (pers::dialog-environment-value e name))
(defun path (sel) (and sel (ulx::hx-inq-obj-pathname sel)))
(defun paths (sels) (mapcar #'path sels))
(defun text (key) (zorvex::get-resource key))
(defun answer (e name &rest args) (multiple-value-list (apply #'call e name args)))
(defun faces-of (part) (torv::part-face-items part))
(defun box-of (points) (mapcar (lambda (p) (list (frame2::gpnt3d-x p) (frame2::gpnt3d-y p) (frame2::gpnt3d-z p))) points))
(defun near (got want)
  "GOT when it is (a list of lists of) numbers within 1e-9 of WANT's, else GOT."
  (if (and got want (= (length got) (length want))
           (every (lambda (g w) (and (= (length g) (length w)) (every (lambda (a b) (< (abs (- a b)) 1d-9)) g w)))
                  got want))
      want
      got))

;;; A study spanning (0 0 0)-(100 100 100): three measurements (with errors
;;; and warnings, with errors, with warnings), unassigned faces and facets at
;;; the far corners.
(defparameter *s*
  (make-box-study :mesh-name "BOXMESH"
                  :measurements '((:face ((40 40 40) (41 41 60))
                                   :errors (((40 40 40) (50 50 50)) ((45 45 45) (51 51 51)) ((41 41 41) (42 42 42)))
                                   :warnings (((60 60 60) (61 61 61))))
                                  (:face ((70 10 10) (71 20 20)) :errors (((70 10 10) (72 12 12))))
                                  (:face ((80 80 10) (81 81 11)) :warnings (((80 80 12) (81 81 13)))))
                  :unassigned-faces '(((0 0 0) (1 1 1)))
                  :unassigned-facets '(((99 99 99) (100 100 100)) ((98 0 0) (99 1 1)))))
(defun m (n key) (getf (nth (1- n) (getf *s* :measurements)) key))
(defparameter *study* (getf *s* :study))

(defun other-study (name properties &rest keys)
  (getf (apply #'make-box-study :mesh-name name :properties properties
               (append keys '(:unassigned-facets (((0 0 0) (1 1 1)) ((9 9 9) (10 10 10))))))
        :study))

;;; ---- the checks -------------------------------------------------------------------
(let* ((e (env))
       (schema (list :error (format nil (text :focus-region-schema-version-error-fmt) "2")))
       (part (lambda (study) (first (ulx::hx-inq-obj-children (first (ulx::hx-inq-obj-children study))))))
       (v29 (other-study "V29" '(:schema-version "2.9")))
       (v300 (other-study "V300" '(:schema-version "3.0.0")))
       (v201 (other-study "V201" '(:schema-version "20.1")))
       (none (other-study "VNONE" '(:error-tolerance 0.1d0))))
  (expect "the module's major version the message names" (getf (zorvex::get-module-manifest) :version) "2.0.3")
  (dolist (c `(("no object" nil (:ok))
               ("a part in no study" ,(getf *s* :mesh) (:error ,(text :focus-region-type-error)))
               ("the study container" ,*study* (:ok))
               ("a part deep in the study" ,(first (m 1 :error-parts)) (:ok))
               ("schema 2.9" ,v29 (:ok))
               ("a part of the 2.9 study" ,(funcall part v29) (:ok))
               ("schema 3.0.0" ,v300 ,schema)
               ("schema 20.1" ,v201 ,schema)
               ("no schema version" ,none ,schema)))
    (expect (format nil ".CHECK-STUDY. of ~A" (first c)) (answer e 'zorvex::.check-study. (second c)) (third c)))
  ;; Members: within the dialog's study, never the container itself.
  (let ((with (env 'zorvex::study *study*))
        (member-error (list :error (format nil (text :focus-region-member-error-fmt) "BOXMESH_Study"))))
    (dolist (c `(("a part of the study" ,with ,(first (m 1 :error-parts)) (:ok))
                 ("an assembly of the study" ,with ,(m 2 :assy) (:ok))
                 ("the container itself" ,with ,*study* ,member-error)
                 ("a part of the other study" ,with ,(funcall part v29) ,member-error)
                 ("a part in no study" ,with ,(getf *s* :mesh) ,member-error)
                 ("no study: a part of a valid study" ,e ,(funcall part v29) (:ok))
                 ("no study: a part of a 3.0.0 study" ,e ,(funcall part v300) ,schema)
                 ("no study: a part in no study" ,e ,(getf *s* :mesh) (:error ,(text :focus-region-type-error)))))
      (expect (format nil ".CHECK-STUDY-MEMBER. of ~A" (first c))
              (answer (second c) 'zorvex::.check-study-member. (third c)) (fourth c)))
    ;; Faces: anything once a study is set, else the study of the face's part.
    (let ((face (first (faces-of (funcall part v300))))
          (own (first (faces-of (m 1 :face)))))
      (dolist (c `(("a face of another study, a study set" ,with ,face (:ok))
                   ("a face of a part in no study, a study set" ,with ,(first (faces-of (getf *s* :mesh))) (:ok))
                   ("no study: a face of a 3.0.0 study" ,e ,face ,schema)
                   ("no study: a face of the study" ,e ,own (:ok))))
        (expect (format nil ".CHECK-STUDY-FACE. of ~A" (first c))
                (answer (second c) 'zorvex::.check-study-face. (third c)) (fourth c))))))

;;; ---- the selectors ------------------------------------------------------------------
(let ((e (env 'zorvex::study *study*))
      (facets (getf *s* :facet-parts)))
  (expect "error objects of the whole study: unassigned facets first, then each error assembly"
          (paths (call e 'zorvex::.select-error-objects. nil))
          '("/BOXMESH/BOXMESH_Study/Unassigned_Facets" "/BOXMESH/BOXMESH_Study/Measurements/M1/Errors"
            "/BOXMESH/BOXMESH_Study/Measurements/M2/Errors"))
  (expect "warning objects of the whole study: only warning assemblies"
          (paths (call e 'zorvex::.select-warning-objects. nil))
          '("/BOXMESH/BOXMESH_Study/Measurements/M1/Warnings" "/BOXMESH/BOXMESH_Study/Measurements/M3/Warnings"))
  (expect "model objects of the whole study: unassigned faces first, then each model face"
          (paths (call e 'zorvex::.select-model-objects. nil))
          '("/BOXMESH/BOXMESH_Study/Unassigned_Faces" "/BOXMESH/BOXMESH_Study/Measurements/M1/Face"
            "/BOXMESH/BOXMESH_Study/Measurements/M2/Face" "/BOXMESH/BOXMESH_Study/Measurements/M3/Face"))
  (expect "all study parts: model faces, unassigned faces, unassigned facets"
          (paths (call e 'zorvex::.select-all-study-parts.))
          (paths (list (m 1 :face) (m 2 :face) (m 3 :face) (first (getf *s* :face-parts)) (first facets) (second facets))))
  ;; Focused parts: an unassigned facet is an error and no model object; a
  ;; warning part's measurement gives its model face, each face once, where
  ;; it occurs last.
  (let ((focused (list (first (m 1 :error-parts)) (first facets) (first (m 1 :warning-parts))
                       (m 2 :face) (second (m 1 :error-parts)) (first (getf *s* :face-parts)))))
    (expect "error objects of focused parts"
            (call e 'zorvex::.select-error-objects. focused)
            (list (first (m 1 :error-parts)) (first facets) (second (m 1 :error-parts))))
    (expect "warning objects of focused parts"
            (call e 'zorvex::.select-warning-objects. focused) (list (first (m 1 :warning-parts))))
    (expect "model objects of focused parts: the last of each face kept, in order"
            (paths (call e 'zorvex::.select-model-objects. focused))
            (paths (list (m 2 :face) (m 1 :face) (first (getf *s* :face-parts))))))
  (let ((empty (env 'zorvex::study (other-study "EMPTY" '(:schema-version "2.0.3") :unassigned-facets nil))))
    (dolist (f '(zorvex::.select-error-objects. zorvex::.select-warning-objects. zorvex::.select-model-objects.))
      (expect (format nil "~S of a study without objects" f) (call empty f nil) nil)
      (expect (format nil "~S without a study" f) (call (env) f (list (first facets))) nil))
    (expect "all parts of a study without objects" (call empty 'zorvex::.select-all-study-parts.) nil)
    (expect "all parts without a study" (call (env) 'zorvex::.select-all-study-parts.) nil)))

;;; ---- item functions -------------------------------------------------------------------
(let ((e (env 'zorvex::study *study*)))
  (expect "part items below assemblies, in order"
          (call e 'zorvex::.select-part-items. (list (m 1 :warnings) (m 2 :face) (m 1 :assy)))
          (mapcar #'torv::sel_item-item
                  (append (m 1 :warning-parts) (list (m 2 :face) (m 1 :face)) (m 1 :error-parts) (m 1 :warning-parts))))
  (expect "no items" (call e 'zorvex::.select-part-items. nil) nil)
  (let ((p (call e 'zorvex::.path-to-part. (torv::sel_item-path (m 2 :face)))))
    (expect "a part item for a path" (list (torv::sel_item-item p) (torv::sel_item-type p) (path p))
            (list (torv::sel_item-item (m 2 :face)) torv::s_part (path (m 2 :face)))))
  (expect "the corners of a box in their order"
          (box-of (call e 'zorvex::.box-corners. (list (frame2::make-gpnt3d :x 1 :y 2 :z 3) (frame2::make-gpnt3d :x 4 :y 5 :z 6))))
          '((1 2 3) (4 2 3) (4 5 3) (1 5 3) (1 2 6) (4 2 6) (4 5 6) (1 5 6)))
  (flet ((b (l u) (list (frame2::make-gpnt3d :x (first l) :y (second l) :z (third l))
                        (frame2::make-gpnt3d :x (first u) :y (second u) :z (third u)))))
    (dolist (c '((((0 0 0) (10 10 10)) ((2 3 4) (5 5 4)) 6)
                 (((0 0 0) (10 10 10)) ((0 0 0) (10 10 10)) 0)
                 (((0 0 0) (10 10 10)) ((-3 1 1) (9 9 9)) 3)))
      (expect (format nil "clearance ~S" c) (call e 'zorvex::.box-clearance. (apply #'b (first c)) (apply #'b (second c)))
              (third c)))))

(format t "~&focus-region-functions: ok~%")
