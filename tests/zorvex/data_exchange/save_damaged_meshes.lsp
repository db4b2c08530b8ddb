;;; Damaged meshes as users meet them (run from the source root): small text
;;; STL files with a hole, a facet given twice, corners left unwelded beside
;;; a sliver, normals against the corners' turn (all, some, a side's), or nothing wrong, each loaded with
;;; LOAD_MANUFACTURING_DATA without recognition and with planes and cylinders, then saved with
;;; SAVE_3MF_MODEL. Every save writes its file; a part whose body was open as
;;; imported is named as no closed solid with its open edges, a closed one is
;;; not, no volume is in doubt, a closed one read back holds its facets' volume (not turned inside out),
;;; and PrusaSlicer (--info, when installed) reads a file manifold
;;; where the save said nothing, and open where a hole was left.
(defvar *root-item* torv::root-parcel-sel-item)
(defvar *dir* (format nil "~Adamaged/" (frame2::inquire-temporary-directory)))
(ensure-directories-exist *dir*)

(defun top-names ()
  (mapcar #'ulx::hx-inq-obj-pathname (ulx::hx-inq-obj-children *root-item*)))

(defun cube-facets (&optional (jitter 0))
  "The twelve facets of a cube of side 10, outward; with JITTER, each corner
of each facet moved by its own small step, so no two facets share a corner."
  (let ((n 0))
    (flet ((at (x y z)
             (incf n)
             (let ((d (* jitter (- (mod (* n 7) 11) 5))))
               (list (+ x d) (- y d) (+ z (* 0.5 d))))))
      (loop for (a b c) in '((0 2 1) (0 3 2) (4 5 6) (4 6 7) (0 1 5) (0 5 4)
                             (1 2 6) (1 6 5) (2 3 7) (2 7 6) (3 0 4) (3 4 7))
            collect (mapcar (lambda (i)
                              (destructuring-bind (x y z) (nth i '((0 0 0) (10 0 0) (10 10 0) (0 10 0)
                                                                   (0 0 10) (10 0 10) (10 10 10) (0 10 10)))
                                (at x y z)))
                            (list a b c))))))

(defun moved (facets dx)
  "FACETS moved by DX along x."
  (mapcar (lambda (f) (mapcar (lambda (p) (cons (+ (first p) dx) (rest p))) f)) facets))

(defun tjunction-cube ()
  "The cube with its top's first triangle split at the middle of the
diagonal it shares with the second: a corner on the second's side, not
one of its corners (a T-junction, as faces tessellated apart leave)."
  (destructuring-bind (bottom1 bottom2 top1 &rest others) (cube-facets)
    (declare (ignore top1))
    (list* bottom1 bottom2 '((0 0 10) (10 0 10) (5 5 10)) '((5 5 10) (10 0 10) (10 10 10)) others)))

(defun turned-normal (facet)
  "The normal of FACET against the way its corners turn."
  (destructuring-bind ((ax ay az) (bx by bz) (cx cy cz)) facet
    (let ((ux (- bx ax)) (uy (- by ay)) (uz (- bz az)) (vx (- cx ax)) (vy (- cy ay)) (vz (- cz az)))
      (list (- (* uz vy) (* uy vz)) (- (* ux vz) (* uz vx)) (- (* uy vx) (* ux vy))))))

(defun tube-facets (&optional (n 24))
  "A tube of N strips (radius 5, length 10) about z, outward, closed by
fans about the centres of its ends."
  (flet ((rim (i z) (let ((a (/ (* 2 pi (mod i n)) n))) (list (* 5 (cos a)) (* 5 (sin a)) z))))
    (loop for i below n
          append (list (list (rim i 0) (rim (1+ i) 0) (rim (1+ i) 10))
                       (list (rim i 0) (rim (1+ i) 10) (rim i 10))
                       (list '(0 0 10) (rim i 10) (rim (1+ i) 10))
                       (list '(0 0 0) (rim (1+ i) 0) (rim i 0))))))

(defun facets-volume (facets)
  "The volume FACETS enclose as their corners turn."
  (/ (loop for ((ax ay az) (bx by bz) (cx cy cz)) in facets
           sum (+ (* ax (- (* by cz) (* bz cy))) (* ay (- (* bz cx) (* bx cz))) (* az (- (* bx cy) (* by cx)))))
     6))

(defun write-stl (file facets &optional turned)
  "FACETS as a text STL file, each normal 0 0 0 (the reader takes the
corners'), or against the corners' turn: every one for TURNED T, those
TURNED answers true for when it is a function of the facet's place and
its normal against its corners."
  (with-open-file (s file :direction :output :if-exists :supersede)
    (format s "solid damaged~%")
    (loop for f in facets
          for i from 0
          do (format s " facet normal ~{~,6F ~,6F ~,6F~}~%  outer loop~%"
                     (if (if (functionp turned) (funcall turned i (turned-normal f)) turned)
                         (turned-normal f)
                         '(0 0 0)))
             (dolist (c f) (format s "   vertex ~{~,6F ~,6F ~,6F~}~%" c))
             (format s "  endloop~% endfacet~%"))
    (format s "endsolid damaged~%")))

(defun stl-volume (file)
  "The volume a text STL file's facets enclose as their corners turn."
  (let ((corners '()) (facets '()))
    (with-open-file (in file)
      (loop for line = (read-line in nil)
            while line
            do (let ((at (search "vertex" line)))
                 (when at
                   (push (with-input-from-string (s line :start (+ at 6))
                           (let ((*read-default-float-format* 'double-float)) (list (read s) (read s) (read s))))
                         corners)
                   (when (= (length corners) 3)
                     (push (reverse corners) facets)
                     (setf corners '()))))))
    (facets-volume facets)))

(defun saved-volume (target)
  "The volume of the mesh TARGET holds: read back without recognition and
written by the host's STL export, whose facets turn about each face's
outside."
  (let* ((entry (find-if (lambda (e) (getf e :body)) (zvx.x:read-manufacturing-data target :type :3mf)))
         (part (torv::create_npart3))
         (root (torv::sel_item-item *root-item*))
         (file (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension ".stl"))
         (mode stl-prim::*file-mode*))
    (torv::add_body_to_part part (getf entry :body))
    (torv::assign_name part "read back")
    (torv::insert_child root -1 part)
    (unwind-protect
         (progn (stl-prim::prim-stl-set-file-mode :ascii)
                (stl-prim::prim-stl-store (list (list root part)) file)
                (stl-volume file))
      (stl-prim::prim-stl-set-file-mode mode)
      (torv::add_body_to_part part nil))))

(defun slicer-manifold (file)
  "PrusaSlicer's \"manifold\" of FILE (\"yes\" or \"no\"); NIL when the slicer cannot be run."
  (let ((stream (ignore-errors
                 (ext:run-program "prusa-slicer" (list "--datadir" (format nil "~Aslicer-data" *dir*) "--info" file)
                                  :input nil :output :stream :error nil :wait nil))))
    (when stream
      (loop with manifold = nil
            for line = (read-line stream nil)
            while line
            do (when (and (> (length line) 11) (string= "manifold = " line :end2 11))
                 (setf manifold (subseq line 11)))
            finally (close stream) (return manifold)))))

;; (name facets open-edges turned inside-out turned-shells): the edges the
;; save names as open, NIL for none; TURNED writes normals against their
;; facets' corners' turn (write-stl); INSIDE-OUT, a closed mesh whose facets
;; all turn inwards, which the save must name so; TURNED-SHELLS, the shells
;; of a closed mesh turned inwards with nothing around them, named too.
(defparameter *cases*
  (list (list "cube" (cube-facets) nil)
        ;; Faces stood inside out: the file was written at -1000 of volume;
        ;; with recognition the faces took their sides from the stored normals.
        (list "cube_normals_turned" (cube-facets) nil t)
        ;; A face of another side's facets: the file was open, at a third of the volume.
        (list "cube_some_normals_turned" (cube-facets) nil (lambda (i n) (declare (ignore n)) (zerop (mod i 3))))
        (list "tube" (tube-facets) nil)
        (list "tube_normals_turned" (tube-facets) nil t)
        ;; The top cap's facets, whose turned normals point down.
        (list "tube_cap_normals_turned" (tube-facets) nil (lambda (i n) (declare (ignore i)) (minusp (third n))))
        ;; Closed and inside out as a whole: its volumes agreed, and the file
        ;; was written at -1000 without a word.
        (list "cube_inside_out" (mapcar #'reverse (cube-facets)) nil nil t)
        (list "cube_hole" (rest (cube-facets)) 3)
        ;; The seam closed by a split: said to be written closed, and it is.
        (list "cube_tjunction" (tjunction-cube) nil)
        ;; The same split in an open part was said to leave the file closed.
        (list "cube_tjunction_hole" (rest (tjunction-cube)) t)
        ;; A second cube wound inwards: the file enclosed nothing, and the
        ;; save said nothing.
        (list "cube_beside_a_turned_one" (append (cube-facets) (moved (mapcar #'reverse (cube-facets)) 20)) nil nil nil 1)
        ;; A void: a shell turned inwards inside another.
        (list "cube_with_a_void"
              (append (mapcar (lambda (f) (mapcar (lambda (p) (mapcar (lambda (x) (* 3 x)) p)) f)) (moved (cube-facets) -1))
                      (mapcar #'reverse (cube-facets)))
              nil)
        (list "cube_facet_twice" (cons (first (cube-facets)) (cube-facets)) t)
        ;; The sliver's apex lies within a float's rounding of its long side:
        ;; the save split it at its own apex and lib3mf refused the file.
        (list "unwelded_sliver" (cons '((20 0 0) (30 0 0) (25 0.005 0)) (cube-facets 1e-4)) t)))

(dolist (c *cases*)
  (destructuring-bind (name facets open &optional turned inside-out turned-shells) c
    (let ((source (format nil "~A~A.stl" *dir* name)))
      (write-stl source facets turned)
      (dolist (recognition '(":plane_reconstruction :off"
                             ":plane_reconstruction :on :cylinder_reconstruction :off"
                             ":plane_reconstruction :on :cylinder_reconstruction :on"))
        (let ((before (top-names))
              (what (format nil "~A (~A)" name recognition))
              (target (format nil "~A~A_~D.3mf" *dir* name (length recognition))))
          (expect (format nil "~A: loaded" what)
                  (formvane::run-input-text
                   (format nil "LOAD_MANUFACTURING_DATA :lightweight :off ~A :mf_file ~S" recognition source))
                  0)
          (let ((top (first (set-difference (top-names) before :test #'string=))))
            (formvane::clear-journal)
            (expect (format nil "~A: saved" what)
                    (formvane::run-input-text (format nil "SAVE_3MF_MODEL :objects ~S :3mf_filename ~S" top target))
                    0)
            (expect (format nil "~A: the file is there" what) (and (probe-file target) t) t)
            (expect (format nil "~A: no volume in doubt" what)
                    (remove-if-not (lambda (l) (search "disagrees" l)) (journal-of "DISPLAY"))
                    nil)
            ;; The save's check measures the faces as they stand: a body
            ;; inside out as a whole agrees with its file, and the slicer
            ;; turns such a file round as it reads. The tube's cylinder
            ;; stands outside its facets' chords by about a percent.
            (unless open
              (let ((volume (saved-volume target)) (want (facets-volume facets)))
                (expect (format nil "~A: read back, it holds ~,3F of volume: ~,3F" what want volume)
                        (< (abs (- volume want)) (max 1e-3 (* 0.03 (abs want))))
                        t)))
            (expect (format nil "~A: the save names the part inside out exactly when it is" what)
                    (count-if (lambda (l) (search "is inside out" l)) (journal-of "DISPLAY"))
                    (if inside-out 1 0))
            (expect (format nil "~A: the save names the shells turned inwards" what)
                    (count-if (lambda (l) (search (format nil "but ~D of its shells" turned-shells) l))
                              (journal-of "DISPLAY"))
                    (if turned-shells 1 0))
            (when open
              (expect (format nil "~A: an open part is not said to be written closed" what)
                      (remove-if-not (lambda (l) (search "written closed" l)) (journal-of "DISPLAY"))
                      nil))
            (let ((said (remove-if-not (lambda (l) (search "is no closed solid" l)) (journal-of "DISPLAY"))))
              (expect (format nil "~A: the save names the part as no closed solid: ~S" what said)
                      (length said) (if open 1 0))
              ;; Every imported part is "Mesh": only its path tells which.
              (when open
                (expect (format nil "~A: the part named by its path: ~S" what said)
                        (and (search (format nil "The part ~A/" top) (first said)) t)
                        t))
              (when (integerp open)
                (expect (format nil "~A: with its open edges: ~S" what said)
                        (and (search (format nil "~D edges of its mesh are not used" open) (first said)) t)
                        t))
              ;; The slicer drops a facet given twice as it reads, so only a
              ;; hole must read open to it.
              (let ((manifold (slicer-manifold target)))
                (when (and manifold (or (not open) (integerp open)))
                  (expect (format nil "~A: the slicer reads it manifold exactly when nothing was said" what)
                          manifold (if open "no" "yes")))))))))))
;;; Every facet collapsed by the repair: the body has no face. A 3MF file
;;; holds no empty mesh (the slicer refused the whole file), so the save
;;; says why it writes nothing.
(let ((source (format nil "~Acollapsed.stl" *dir*))
      (target (format nil "~Acollapsed.3mf" *dir*))
      (before (top-names)))
  (write-stl source '(((0 0 0) (1 0 0) (1 0 0)) ((0 0 0) (0 0 0) (0 1 0)) ((0 0 0) (1 0 0) (2 0 0))))
  (expect "collapsed: loaded"
          (formvane::run-input-text
           (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off :mf_file ~S" source))
          0)
  (frame2::clear-dialog-log)
  (expect "collapsed: the save fails"
          (zerop (formvane::run-input-text
                  (format nil "SAVE_3MF_MODEL :objects ~S :3mf_filename ~S"
                          (first (set-difference (top-names) before :test #'string=)) target)))
          nil)
  ;; The error passes to the host, which reports it; the dialog's run logs it.
  (expect "collapsed: and says why"
          (and (find-if (lambda (m) (search "has no facets to save" m))
                        (mapcar #'fourth (remove :exception (frame2::dialog-log :run) :key #'third :test-not #'eq)))
               t)
          t)
  (expect "collapsed: no file" (probe-file target) nil))
(princ "save-damaged-meshes: ok")
