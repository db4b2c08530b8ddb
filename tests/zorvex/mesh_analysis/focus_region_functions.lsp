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

;;; ---- the region of interest -------------------------------------------------------
;;; The first error part of M1 spans (40 40 40)-(50 50 50) in a study box of
;;; (0 0 0)-(100 100 100): clearance 50, tolerance 0.2.
(defun region-case (focus size &key (study *study*))
  "The region (as corner lists) and the focused parts' paths for FOCUS at SIZE."
  (let ((e (env 'zorvex::study study 'zorvex::region_size size)))
    (call e 'zorvex::.select-focused-parts. focus)
    (values (box-of (cell e 'zorvex::.region-of-interest.)) (paths (cell e 'zorvex::.focused-parts.)) e)))
(defun grown (lower upper d) (list (make-list 3 :initial-element (- lower d)) (make-list 3 :initial-element (+ upper d))))

(let* ((e1 (first (m 1 :error-parts)))
       (everything (paths (append (list (m 1 :face)) (m 1 :error-parts) (m 1 :warning-parts)
                                  (list (m 2 :face)) (m 2 :error-parts) (list (m 3 :face)) (m 3 :warning-parts)
                                  (getf *s* :face-parts) (getf *s* :facet-parts))))
       (study-box '((0 0 0) (100 100 100)))
       (d50 (+ 0.2d0 (* 49.8d0 (/ 49 99d0)))))
  (dolist (c `(("size 1 grows by the tolerance" 1 ,(grown 40 50 0.2d0)
                ,(paths (list e1 (third (m 1 :error-parts)))))
               ("size 100 grows to the study box" 100 ,study-box ,everything)
               ("size 50" 50 ,(grown 40 50 d50)
                ,(paths (append (list (m 1 :face)) (m 1 :error-parts) (m 1 :warning-parts))))
               ("size 250 is clipped to the study box" 250 ,study-box ,everything)
               ("size 0.5 shrinks the focus box" 0.5 ,(grown 40 50 (+ 0.2d0 (* 49.8d0 (/ -0.5d0 99))))
                ,(paths (list (third (m 1 :error-parts)))))
               ("size -10 shrinks it to nothing: an empty focus" -10 nil nil)))
    (multiple-value-bind (region focused) (region-case (list e1) (second c))
      (expect (format nil "the region at ~A" (first c)) (near region (third c)) (third c))
      (expect (format nil "the focused parts at ~A" (first c)) focused (fourth c))))
  ;; Focus box equal to the study box: the study box at every size.
  (dolist (size '(1 50 100))
    (expect (format nil "focus box = study box at size ~D" size)
            (near (region-case (list (first (getf *s* :face-parts)) (first (getf *s* :facet-parts))) size) study-box)
            study-box))
  (multiple-value-bind (region focused) (region-case (list (m 2 :assy)) 1)
    (expect "an assembly adds its own box" (near region '((69.8d0 9.8d0 9.8d0) (72.2d0 20.2d0 20.2d0)))
            '((69.8d0 9.8d0 9.8d0) (72.2d0 20.2d0 20.2d0)))
    (expect "and is never listed itself" focused (paths (list (m 2 :face) (first (m 2 :error-parts))))))
  ;; The tolerance: the study's when it is a positive real, else 0.1.
  (dolist (c '(("missing" (:schema-version "2.0.3") 0.1d0)
               ("NIL" (:schema-version "2.0.3" :error-tolerance nil) 0.1d0)
               ("0" (:schema-version "2.0.3" :error-tolerance 0) 0.1d0)
               ("negative" (:schema-version "2.0.3" :error-tolerance -0.3d0) 0.1d0)
               ("\"x\"" (:schema-version "2.0.3" :error-tolerance "x") 0.1d0)
               ("0.25" (:schema-version "2.0.3" :error-tolerance 0.25d0) 0.25d0)))
    (let* ((study (other-study (format nil "TOL~A" (remove #\" (first c))) (second c)))
           (part (second (ulx::hx-inq-obj-children (first (ulx::hx-inq-obj-children study))))))
      (let ((want (list (make-list 3 :initial-element (- 9 (third c))) '(10 10 10))))
        (expect (format nil "the region with a tolerance ~A" (first c))
                (near (region-case (list part) 1 :study study) want) want))))
  ;; No study: the first object's container becomes the study.
  (let ((e (env 'zorvex::region_size 1)))
    (call e 'zorvex::.select-focused-parts. (list e1 (first (ulx::hx-inq-obj-children (first (ulx::hx-inq-obj-children (other-study "SECOND" '(:schema-version "2.0.3")))))))) 
    (expect "the study taken from the first focus object" (path (cell e 'zorvex::study)) (path *study*)))
  (let ((e (env 'zorvex::study *study* 'zorvex::region_size 1
                'zorvex::.region-of-interest. (list (frame2::make-gpnt3d) (frame2::make-gpnt3d))
                'zorvex::.focused-parts. (list e1))))
    (expect "no focus objects: no region, nothing focused" (call e 'zorvex::.select-focused-parts. nil) nil)
    (expect "and both cleared" (list (cell e 'zorvex::.region-of-interest.) (cell e 'zorvex::.focused-parts.)) '(nil nil))))

;;; ---- drawing in the display modes -----------------------------------------------
(defun vp () (ulx::hx-inq-current-vp))
(defun drawn () torv::*vp-drawlist*)
(defun journal-size () (length (formvane::journal)))
(defun journal-since (n) (nthcdr n (formvane::journal)))
(defun display-of (parts)
  (mapcar (lambda (p) (list (float (torv::inq-part-transparency p) 1d0)
                            (torv::inq-show-part-setting p :3dgeo_edged)
                            (torv::inq-show-part-setting p :3dgeo_part_transparency)))
          parts))
(defun gp (x y z) (frame2::make-gpnt3d :x x :y y :z z))

(let* ((e (env 'zorvex::study *study*))
       (objects (list (m 1 :errors) (m 2 :face)))
       (parts (append (m 1 :error-parts) (list (m 2 :face))))
       (show (lambda (mode) (call e 'zorvex::.show-objects. objects mode))))
  (torv-ui::clear_vp (vp))
  (torv::prim-add-show-part-setting parts :3dgeo_edged t)
  (torv::prim-add-show-part-setting parts :3dgeo_part_transparency nil)
  (let ((n (journal-size)))
    (expect "no objects or no study: NIL and no host call"
            (list (call e 'zorvex::.show-objects. nil :solid) (call (env) 'zorvex::.show-objects. objects :solid)
                  (journal-since n))
            '(nil nil nil)))
  (expect ":SOLID answers the transparency's answer" (funcall show :solid) t)
  (expect "an assembly is drawn once, its parts are solid" (list (drawn) (display-of parts))
          (list (paths objects) (make-list 4 :initial-element '(0d0 t nil))))
  (expect ":TRANSPARENT answers NIL" (funcall show :transparent) nil)
  (expect "transparent: the same draw list, every part at 0.5, not edged, see-through"
          (list (drawn) (display-of parts)) (list (paths objects) (make-list 4 :initial-element '(0.5d0 nil t))))
  (funcall show :solid)
  (expect "solid after transparent keeps the show settings" (display-of parts) (make-list 4 :initial-element '(0d0 nil t)))
  (expect ":HIDDEN answers NIL" (funcall show :hidden) nil)
  (expect "hidden: out of the draw list, the display untouched" (list (drawn) (display-of parts))
          (list nil (make-list 4 :initial-element '(0d0 nil t))))
  (let ((n (journal-size)))
    (expect "any other mode: NIL, nothing done" (list (funcall show :none) (journal-since n)) '(nil nil)))
  (funcall show :solid)
  (expect "hidden, then solid: back" (drawn) (paths objects)))

;;; ---- the wire box -----------------------------------------------------------------
(defun box-elements ()
  (remove-if-not (lambda (x) (equal (ulx::feedback-elem-name x) "ZVX_BOX_FEEDBACK")) (formvane::feedback-elements)))
(let* ((e (env 'zorvex::study *study* 'zorvex::show_box t))
       (box (list (gp 1 2 3) (gp 4 5 6)))
       (xf (g5::make-matrix-3d :t0 10d0))
       (corners '((11 2 3) (14 2 3) (14 5 3) (11 5 3) (11 2 6) (14 2 6) (14 5 6) (11 5 6))))
  (call e 'zorvex::.show-box-feedback. box xf)
  (expect "the box shown answers the show's answer" (call e 'zorvex::.show-box-feedback. box xf) t)
  (expect "twice: one element" (length (box-elements)) 1)
  (expect "twelve green lines between the placed corners, in their order"
          (ulx::feedback-elem-lines (first (box-elements)))
          (loop for (a b) in '((1 2) (2 3) (3 4) (4 1) (5 6) (6 7) (7 8) (8 5) (1 5) (2 6) (3 7) (4 8))
                for n from 1
                collect (list n (mapcar (lambda (x) (float x 1d0)) (nth (1- a) corners))
                              (mapcar (lambda (x) (float x 1d0)) (nth (1- b) corners)) '(0d0 1d0 0d0))))
  (expect "the element is remembered" (cell e 'zorvex::.feedback.) (first (box-elements)))
  (setf (pers::dialog-environment-value e 'zorvex::show_box) nil)
  (expect "box off: removed, none drawn" (list (call e 'zorvex::.show-box-feedback. box xf) (box-elements)
                                                (cell e 'zorvex::.feedback.))
          '(nil nil nil))
  (setf (pers::dialog-environment-value e 'zorvex::show_box) t)
  (call e 'zorvex::.show-box-feedback. box xf)
  (expect "no box: only removed" (list (call e 'zorvex::.show-box-feedback. nil nil) (box-elements)) '(nil nil)))

;;; ---- the focused objects and the view ---------------------------------------------
(defun window () (formvane::view-window (formvane::current-view)))
(defun fitted-p () (formvane::view-fitted (formvane::current-view)))
(defun kinds-since (n)
  "The kinds of the journal lines since N, runs of one kind as one."
  (let ((out '()))
    (dolist (line (journal-since n) (nreverse out))
      (let ((kind (subseq line 0 (position #\: line))))
        (unless (equal kind (first out)) (push kind out))))))
(defun focus-env (size &rest cells)
  (apply #'env 'zorvex::study *study* 'zorvex::region_size size 'zorvex::show_box t
         'zorvex::show_errors :solid 'zorvex::show_warnings :transparent 'zorvex::show_mesh :hidden
         'zorvex::show_faces :transparent 'zorvex::show_full_model :solid cells))

(let* ((e1 (first (m 1 :error-parts)))
       (e (focus-env 1)))
  (expect "no study: nothing drawn or cleared"
          (let ((n (journal-size))) (list (call (env) 'zorvex::.show-focused-objects.) (journal-since n)))
          '(nil nil))
  (call e 'zorvex::.select-focused-parts. (list e1))
  (let ((n (journal-size)))
    (expect "a region: the window's answer" (call e 'zorvex::.show-focused-objects.) t)
    (expect "cleared, then the focused errors, the model faces, the wire box, the window"
            (kinds-since n)
            '("VP-CLEAR" "VP-DRAWLIST" "PART-TRANSPARENCY" "VP-DRAWLIST" "PART-TRANSPARENCY" "SHOW-SETTING"
              "FEEDBACK-CREATE" "FEEDBACK-LINE" "FEEDBACK-SHOW" "VP-WINDOW")))
  (expect "the focused errors and their measurement's model face drawn"
          (drawn) (paths (list e1 (third (m 1 :error-parts)) (m 1 :face))))
  (expect "the window is the region in the front view's frame (x, z, -y)"
          (near (window) '((39.8d0 39.8d0 -50.2d0) (50.2d0 50.2d0 -39.8d0)))
          '((39.8d0 39.8d0 -50.2d0) (50.2d0 50.2d0 -39.8d0)))
  (expect "one wire box" (length (box-elements)) 1)
  ;; A region size that shrinks the focus box to nothing: an empty focus.
  (setf (pers::dialog-environment-value e 'zorvex::region_size) -10)
  (call e 'zorvex::.select-focused-parts. (list e1))
  (let ((n (journal-size)))
    (call e 'zorvex::.show-focused-objects.)
    (expect "empty focus: the whole study drawn, no wire box, the view fitted"
            (list (drawn) (box-elements) (fitted-p) (and (member "VP-FIT" (kinds-since n) :test #'equal) t))
            (list (paths (list (getf *s* :facets) (m 1 :errors) (m 2 :errors) (m 1 :warnings) (m 3 :warnings)
                               (getf *s* :faces) (m 1 :face) (m 2 :face) (m 3 :face)))
                  nil t t)))
  ;; A viewport without a graphics frame: fitted, the wire box still drawn.
  (setf (pers::dialog-environment-value e 'zorvex::region_size) 1)
  (call e 'zorvex::.select-focused-parts. (list e1))
  (let ((current (fdefinition 'ulx::hx-inq-current-vp)))
    (unwind-protect
         (progn
           (setf (fdefinition 'ulx::hx-inq-current-vp) (lambda () (frame2::%make-viewport 7)))
           (expect "the viewport names no frame" (zorvex::get-viewport-xform (ulx::hx-inq-current-vp)) nil)
           (call e 'zorvex::.show-focused-objects.)
           (expect "fitted, with the wire box" (list (fitted-p) (length (box-elements))) '(t 1)))
      (setf (fdefinition 'ulx::hx-inq-current-vp) current))))

;;; ---- the geometry search with a stand-in search ------------------------------------
(defvar *search-calls* '())
(defvar *search-answer* nil)
(defun lit ()
  "The highlighted entities as (path-name item)."
  (mapcar (lambda (o) (list (path o) (torv::sel_item-item o))) (torv::highlighted-items)))
(defun face-lit (face) (list (path face) (torv::sel_item-item face)))
(defmacro with-stand-in-search (&body body)
  `(let ((real (and (fboundp 'torv::get-selected-smart-faces) (fdefinition 'torv::get-selected-smart-faces))))
     (setf (fdefinition 'torv::get-selected-smart-faces)
           (lambda (&rest arguments) (push arguments *search-calls*) *search-answer*))
     (unwind-protect (progn ,@body)
       (if real
           (setf (fdefinition 'torv::get-selected-smart-faces) real)
           (fmakunbound 'torv::get-selected-smart-faces)))))

(zorvex::set-measurement-browser-study *study*)
(let* ((reference (first (faces-of (m 1 :face))))
       (other (second (faces-of (m 2 :face))))
       (region (list (gp 1 2 3) (gp 4 5 6)))
       (e (env 'zorvex::study *study* 'zorvex::xface reference 'zorvex::.xface-selected-smart-face. t
               'zorvex::rule_plane_alignment :parallel 'zorvex::rule_axis_alignment :coaxial
               'zorvex::rule_orientation :opposite 'zorvex::rule_radius t 'zorvex::rule_major_radius nil
               'zorvex::rule_minor_radius t 'zorvex::rule_distance t 'zorvex::rule_cone_angle nil
               'zorvex::satisfy_rule :any 'zorvex::.region-of-interest. region))
       (search (lambda () (call e 'zorvex::.update-and-hilite-selected-smart-faces.))))
  (with-stand-in-search
    (torv-ui::clear_vp (vp))
    ;; Nothing found while the mark is T: the reference face is highlighted.
    (setf *search-answer* nil *search-calls* '())
    (expect "nothing found, the mark T: the highlight's answer" (funcall search) t)
    (expect "the thirteen arguments in order, :DISTANCE always NIL"
            (first *search-calls*)
            (list reference (mapcar #'torv::sel_item-path (call e 'zorvex::.select-all-study-parts.)) nil
                  :check-blend-chamfer nil :plane-alignment :parallel :axis-alignment :coaxial
                  :orientation :opposite :radius t :major-radius nil :minor-radius t :distance nil
                  :cone-angle nil :satisfy-rule :any))
    (expect "the reference face highlighted, the draw list untouched" (list (lit) (drawn))
            (list (list (face-lit reference)) nil))
    ;; Faces found in a measurement with errors, one with warnings only and
    ;; an unassigned face part; the answer begins with NIL.
    (let ((found (list (list (torv::sel_item-path (m 1 :face)) (list (torv::sel_item-item (second (faces-of (m 1 :face))))))
                       (list (torv::sel_item-path (m 3 :face)) (list (torv::sel_item-item (first (faces-of (m 3 :face))))))
                       (list (torv::sel_item-path (first (getf *s* :face-parts)))
                             (mapcar #'torv::sel_item-item (faces-of (first (getf *s* :face-parts))))))))
      (setf *search-answer* (cons nil found))
      (expect "a result beginning with NIL: no highlight" (funcall search) nil)
      (expect "the mark NIL, the found faces kept"
              (list (cell e 'zorvex::.xface-selected-smart-face.) (cell e 'zorvex::.selected-smart-faces.))
              (list nil found))
      (expect "the measurement with errors and the unassigned part drawn, the region recorded"
              (list (drawn) (formvane::view-box (formvane::current-view)) (fitted-p))
              (list (paths (list (m 1 :assy) (first (getf *s* :face-parts)))) '((1d0 2d0 3d0) (4d0 5d0 6d0)) t))
      ;; A part is no row of the browser: only the measurement's row is kept.
      (expect "the count of browser rows kept" (cell e 'zorvex::geometry_number) 1)
      ;; The next un-highlight takes the reference face's highlight (left
      ;; from the first search) and sets the mark back to T.
      (expect "un-highlight with the mark NIL" (call e 'zorvex::.unhilite-selected-smart-faces.) t)
      (expect "nothing highlighted, the mark T, no found faces"
              (list (lit) (cell e 'zorvex::.xface-selected-smart-face.) (cell e 'zorvex::.selected-smart-faces.))
              '(nil t nil)))
    ;; A result that keeps the mark: the reference face stays highlighted
    ;; through searches; a new reference face takes the highlight over.
    (setf *search-answer* (list t))
    (funcall search)
    (funcall search)
    (expect "highlighted once, through two searches" (lit) (list (face-lit reference)))
    (setf (pers::dialog-environment-value e 'zorvex::xface) other)
    (funcall search)
    (expect "another reference face: only it is highlighted" (lit) (list (face-lit other)))
    (setf (pers::dialog-environment-value e 'zorvex::xface) nil)
    (expect "no reference face: no search" (let ((k (length *search-calls*))) (funcall search) (- (length *search-calls*) k)) 0)
    (expect "and no highlight" (lit) nil)
    ;; At the end of the dialog the reference face loses its highlight too.
    (setf (pers::dialog-environment-value e 'zorvex::xface) reference)
    (funcall search)
    (call e 'zorvex::.unhilite-selected-smart-faces. t)
    (expect "the end's un-highlight leaves nothing highlighted" (lit) nil)))

;;; ---- rule options by the reference face's kind ------------------------------------
(load "tests/fixtures/focus_study_fixtures.lsp")
(unless (fboundp 'make-shapes-part) (load "tests/fixtures/shapes_fixture.lsp"))
(defun visibility-calls (thunk)
  "The (keyword flag) of each visibility change THUNK makes, in order."
  (frame2::clear-dialog-log)
  (funcall thunk)
  (let ((before '()) (out '()))
    (dolist (entry (frame2::dialog-log :gui) (nreverse out))
      (let ((args (second entry)))
        (when (eq (getf args :var-symbol) :dynamic-variables-visibility)
          (let ((now (getf args :var-value)))
            (loop for (k v) on now by #'cddr
                  unless (and (get-properties before (list k)) (eq (getf before k) v))
                    do (push (list k v) out))
            (setf before now)))))))

(let* ((shapes (make-shapes-part "SHAPES_RULES"))
       (faces (torv::part-face-items shapes))
       (first-five '((:xface t) (:sep_geometry_rules t) (:sep_satisfy_rule t) (:satisfy_rule t) (:geometry_type t))))
  (flet ((rules (face axis plane)
           (let ((e (env 'zorvex::study *study* 'zorvex::xface face
                         'zorvex::rule_axis_alignment axis 'zorvex::rule_plane_alignment plane)))
             (list (visibility-calls (lambda () (call e 'zorvex::.enable-rule-buttons.)))
                   (cell e 'zorvex::geometry_type)))))
    (dolist (c '((0 :coaxial :coplanar "Torus"
                  ((:rule_axis_alignment t) (:rule_orientation t) (:rule_major_radius t) (:rule_minor_radius t)
                   (:rule_plane_alignment nil) (:rule_cone_angle nil) (:rule_distance nil) (:rule_radius nil)))
                 (0 :perpendicular :coplanar "Torus"
                  ((:rule_axis_alignment t) (:rule_orientation nil) (:rule_major_radius t) (:rule_minor_radius t)
                   (:rule_plane_alignment nil) (:rule_cone_angle nil) (:rule_distance nil) (:rule_radius nil)))
                 (1 :perpendicular :perpendicular "Sphere"
                  ((:rule_orientation t) (:rule_radius t) (:rule_plane_alignment nil) (:rule_axis_alignment nil)
                   (:rule_major_radius nil) (:rule_minor_radius nil) (:rule_cone_angle nil) (:rule_distance nil)))
                 (2 :axial :coplanar "Cylinder"
                  ((:rule_axis_alignment t) (:rule_orientation t) (:rule_radius t) (:rule_plane_alignment nil)
                   (:rule_major_radius nil) (:rule_minor_radius nil) (:rule_cone_angle nil) (:rule_distance nil)))
                 (3 :ignore-alignment :coplanar "Cone"
                  ((:rule_axis_alignment t) (:rule_orientation t) (:rule_cone_angle t) (:rule_plane_alignment nil)
                   (:rule_major_radius nil) (:rule_minor_radius nil) (:rule_distance nil) (:rule_radius nil)))
                 (4 :coaxial :parallel "Plane"
                  ((:rule_plane_alignment t) (:rule_orientation t) (:rule_axis_alignment nil) (:rule_major_radius nil)
                   (:rule_minor_radius nil) (:rule_radius nil) (:rule_distance nil) (:rule_cone_angle nil)))
                 (4 :coaxial :perpendicular "Plane"
                  ((:rule_plane_alignment t) (:rule_orientation nil) (:rule_axis_alignment nil) (:rule_major_radius nil)
                   (:rule_minor_radius nil) (:rule_radius nil) (:rule_distance nil) (:rule_cone_angle nil)))))
      (destructuring-bind (n axis plane label calls) c
        (expect (format nil "rule options of a ~A face, axis ~S, plane ~S" label axis plane)
                (rules (nth n faces) axis plane) (list (append first-five calls) label))
        (expect (format nil "the filter takes a ~A face" label)
                (answer (env) 'zorvex::.filter-sf-xface. (nth n faces)) '(:ok)))))
  (expect "the filter refuses a part" (answer (env) 'zorvex::.filter-sf-xface. shapes) '(:error))
  (let ((e (env 'zorvex::study *study*)))
    (expect "no reference face: the rules, their headings and the type hidden in order, the label kept"
            (list (visibility-calls (lambda () (call e 'zorvex::.enable-rule-buttons.))) (cell e 'zorvex::geometry_type))
            (list (mapcar (lambda (k) (list k nil))
                          '(:sep_geometry_rules :sep_satisfy_rule :satisfy_rule :geometry_type :rule_axis_alignment
                            :rule_cone_angle :rule_distance :rule_major_radius :rule_minor_radius :rule_orientation
                            :rule_plane_alignment :rule_radius))
                  nil)))
  (expect "the cursor of the reference-face pick"
          (progn (call (env) 'zorvex::.update-cursor.) frame2::*cursor-shape*) "Select-Geometry-Rules-Cursor"))

(format t "~&focus-region-functions: ok~%")
