;;; MEASURE-MESH-DEVIATION as a quality study calls it, in the host with the
;;; module (run from the source root): an exact "CAD" box against meshes of
;;; it, the result's keys, entries, pairs and counts, placements, and the
;;; Lisp errors of arguments that name no part with a body.
(load "tests/fixtures/deviation_fixtures.lsp")

(defvar *cad-body* (read-body "cad_box.stl" (box-facets 10) t))
(defvar *cad* (part-item "cad_box" *cad-body*))
(defvar *reports* (ulx::hx-inq-error-obj :count))

;; A lifted top: one warning piece at 0.5, with a progress bar.
(let* ((bar (frame2::create-progress-bar :max-ticks 205))
       (r (measure *cad* (part-item "lifted" (read-body "lifted.stl" (box-facets 10.5)))
                   :warning-threshold 0.25 :error-threshold 1 :progress bar))
       (entry (first (getf r :measurements))))
  (expect "the keys in order" (loop for k in r by #'cddr collect k)
          '(:measurements :orphaned-mesh-facets :orphaned-model-faces :orphaned-mesh-facet-count
            :orphaned-model-face-count :warning-mesh-facet-count :error-mesh-facet-count))
  (expect "one entry, its keys in order" (mapcar (lambda (e) (loop for k in e by #'cddr collect k))
                                               (getf r :measurements))
          '((:model-face :warning-mesh-facets :error-mesh-facets)))
  (expect "bodies reach Lisp as body handles"
          (list (typep (getf entry :model-face) 'g5::body)
                (typep (car (first (getf entry :warning-mesh-facets))) 'g5::body))
          '(t t))
  (expect "one warning pair at 0.5, no errors, no orphans" (summary r) '((((0.5d0) ())) nil nil 0 0 2 0))
  (expect "the bar: one tick per model face" (frame2::inquire-progress-ticks bar) 6))

(expect "identical parts"
        (measure *cad* (part-item "same" (read-body "same.stl" (box-facets 10))))
        '(:measurements nil :orphaned-mesh-facets nil :orphaned-model-faces nil :orphaned-mesh-facet-count 0
          :orphaned-model-face-count 0 :warning-mesh-facet-count 0 :error-mesh-facet-count 0))
(expect "no error reported so far" (ulx::hx-inq-error-obj :count) *reports*)

(defvar *patched-body* (read-body "patched.stl" (patched-box-facets)))
(defvar *patched* (part-item "patched" *patched-body*))
(expect "patches: a warning at the threshold, three errors, the 1.0 patch only touching the grown box"
        (summary (measure *cad* *patched* :warning-threshold 0.25 :error-threshold 0.5))
        '((((0.25d0) (0.5d0 0.75d0 1d0))) t t 2 1 2 6))
(expect "equal thresholds: four errors, no warnings"
        (summary (measure *cad* *patched* :warning-threshold 0.25 :error-threshold 0.25))
        '(((() (0.25d0 0.5d0 0.75d0 1d0))) t t 2 1 0 8))
;; Thresholds that would hide facets are refused, naming the values.
(let ((reports (ulx::hx-inq-error-obj :count)))
  (dolist (c (list (list "warning above error" '(:warning-threshold 0.5d0 :error-threshold 0.25d0)
                         "The warning threshold 0.5d0 is above the error threshold 0.25d0")
                   (list "warning above the default error" '(:warning-threshold 0.5d0)
                         "The warning threshold 0.5d0 is above the error threshold 0.1d0")
                   (list "a NaN warning threshold" (list :warning-threshold (si::nan))
                         ":WARNING-THRESHOLD must be a finite number")
                   (list "an infinite error threshold" (list :error-threshold ext:double-float-positive-infinity)
                         ":ERROR-THRESHOLD must be a finite number")
                   (list "an infinite warning threshold" (list :warning-threshold ext:double-float-negative-infinity)
                         ":WARNING-THRESHOLD must be a finite number")))
    (destructuring-bind (what keys text) c
      (let ((got (error-text-of (lambda () (apply #'measure *cad* *patched* keys)))))
        (expect what (and got (search text got) t) t))))
  (expect "refused thresholds: no report" (ulx::hx-inq-error-obj :count) reports))
;; A part placed at no number would have every facet answered as unmatched.
(let ((nowhere (g5::make-matrix-3d :t0 (si::nan))))
  (dolist (c (list (list "the CAD part" (lambda () (measure (part-item "cad_nan" *cad-body* nowhere) *patched*)))
                   (list "the mesh part" (lambda () (measure *cad* (part-item "patched_nan" *patched-body* nowhere))))))
    (destructuring-bind (what call) c
      (let ((got (error-text-of call)))
        (expect (format nil "~A placed at NaN: refused" what)
                (and got (search "holds a value that is no finite number" got) t) t)))))
(let ((up (g5::make-matrix-3d :t2 100d0)))
  (expect "both parts moved by (0, 0, 100): the same result"
          (summary (measure (part-item "cad_up" *cad-body* up) (part-item "patched_up" *patched-body* up)
                            :warning-threshold 0.25 :error-threshold 0.5))
          '((((0.25d0) (0.5d0 0.75d0 1d0))) t t 2 1 2 6)))
(expect "the mesh moved up by 0.5 in its part is measured where it is"
        (summary (measure *cad* (part-item "same_up" (read-body "same2.stl" (box-facets 10))
                                           (g5::make-matrix-3d :t2 0.5d0))
                          :warning-threshold 0.25 :error-threshold 1))
        '((((0.5d0) ()) ((0.5d0) ())) nil nil 0 0 4 0))

;; Arguments that name no part with a body.
(defvar *assembly* (let ((a (torv::create_nasmb3)))
                     (torv::assign_name a "asm")
                     (torv::insert_child *root* -1 a)
                     (ulx::hx-pathname-to-obj "/asm")))
(defvar *empty* (progn (make-part "empty" nil *root* (g5::make-matrix-3d)) (ulx::hx-pathname-to-obj "/empty")))
(defvar *lightweight*
  (let ((p (zvx.x::convert-part-to-lightweight
            (let ((p (torv::create_npart3))) (torv::add_body_to_part p (read-body "lw.stl" (box-facets 10))) p))))
    (torv::assign_name p "lw")
    (torv::insert_child *root* -1 p)
    (ulx::hx-pathname-to-obj "/lw")))
(defun required-p (text) (and text (search "Object of type NPART3 required" text) t))
(expect "no argument" (fails-p (lambda () (zorvex::measure-mesh-deviation))) t)
(dolist (c (list (list "no :mesh-part" (lambda () (zorvex::measure-mesh-deviation *cad*)) "MESH-PART NIL")
                 (list "a model part that is a number" (lambda () (measure 3 *patched*)) "3")
                 (list "an assembly" (lambda () (measure *assembly* *patched*)) "")
                 (list "a mesh part without body" (lambda () (measure *cad* *empty*)) "MESH-PART")
                 (list "a lightweight model part" (lambda () (measure *lightweight* *patched*)) "")))
  (let ((text (error-text-of (second c))))
    (expect (first c) (list (required-p text) (and (search (third c) text) t)) '(t t))))
(expect "threshold \"a\"" (fails-p (lambda () (measure *cad* *patched* :warning-threshold "a"))) t)
(expect ":progress 3" (fails-p (lambda () (measure *cad* *patched* :progress 3))) t)
(expect "no error reported by the Lisp errors" (ulx::hx-inq-error-obj :count) *reports*)
;; Answers dropped unused give their memory back: a grid of 39,200 facets
;; 0.07 above a square face, measured again and again with nearly every
;; facet a warning, so each answer copies them all. Kept, 20 answers hold
;; some 300 MB; dropped, the memory stays within a collection's worth of
;; them from the 5th call to the 25th.
(defun rss-mb () (with-open-file (s "/proc/self/statm") (read s) (floor (* 4096 (read s)) 1048576)))
(defun grid-facets (n step)
  (loop for i below n
        append (loop for j below n
                     append (let ((x (* i step)) (y (* j step)) (s step))
                              (split-quad (list x y 0) (list (+ x s) y 0) (list (+ x s) (+ y s) 0) (list x (+ y s) 0))))))
(let* ((square (part-item "square" (read-body "square.stl" (grid-facets 1 140) t)))
       (grid (part-item "grid" (read-body "grid.stl" (grid-facets 140 1)) (g5::make-matrix-3d :t2 0.07d0)))
       (early 0)
       ;; One answer's facets put into a part, its handle dropped: the part
       ;; keeps them through every collection.
       (taken (let ((r (measure square grid :warning-threshold 0.05 :error-threshold 0.1)))
                (part-item "taken" (car (first (getf (first (getf r :measurements)) :warning-mesh-facets))))))
       (taken-faces (length (g5::body-faces (torv::get_part_body (torv::sel_item-item taken))))))
  (dotimes (i 25)
    (let ((r (measure square grid :warning-threshold 0.05 :error-threshold 0.1)))
      (when (zerop i) (expect "nearly every facet a warning" (> (getf r :warning-mesh-facet-count) 38000) t))
      (when (= i 4) (setf early (rss-mb)))))
  (let ((grown (- (rss-mb) early)))
    (expect (format nil "from the 5th call to the 25th the memory grows by ~D MB, under 100" grown)
            (< grown 100) t))
  (expect "the body a part took is whole"
          (length (g5::body-faces (torv::get_part_body (torv::sel_item-item taken)))) taken-faces))

(princ "measure-mesh-deviation: ok")
