;;; WRITE-3MF-DATA as the save action uses it, in the host with the module
;;; (run from the source root): an assembly with a coloured part, another
;;; part and an instance sharing the first part's contents; the model
;;; description, the host's binary STL export of each contents, the write,
;;; and the file read back by the module's own import.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))
(defvar *import* (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl))

(defvar *a* (let ((a (torv::create_nasmb3)))
              (torv::assign_name a "w3_a")
              (torv::insert_child *root* -1 a)
              a))
(defvar *box* (make-part "box" (getf (third *import*) :body) *a* (g5::make-matrix-3d)))
(defvar *tet* (make-part "tet" (getf (second *import*) :body) *a* (g5::make-matrix-3d :t0 50d0)))
(defvar *box-again* (let ((i (torv::create_instance *box*)))
                      (torv::assign_name i "box_again")
                      (torv::insert_child *a* -1 i)
                      (torv::set_tm i (g5::make-matrix-3d :t1 50d0))
                      i))
(torv::set-part-color *box* '(1 0 0) :contents)

(defvar *target* (format nil "~Aw3.3mf" (frame2::inquire-temporary-directory)))
(defvar *model* (zvx.x::make-3mf-model-spec (list (ulx::hx-pathname-to-obj "/w3_a"))))

;; One STL file per contents, as the save action makes them.
(stl-prim::prim-stl-set-file-mode :binary)
(defvar *stl-files* '())
(dolist (s (getf *model* :resource-objects))
  (when (eq (getf s :mesh) t)
    (let* ((part (getf s :id))
           (contents (torv::inq_shared_data part))
           (file (cdr (assoc contents *stl-files*))))
      (unless file
        (setf file (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension ".stl"))
        (stl-prim::prim-stl-store (list (list *root* *a* part)) file)
        (push (cons contents file) *stl-files*))
      (setf (getf s :mesh) file))))
(expect "one STL file per contents" (length *stl-files*) 2)

(expect "written"
        (zvx.x:write-3mf-data *target*
                              :build (getf *model* :build)
                              :resource-objects (getf *model* :resource-objects)
                              :metadata (list (cons "Application"
                                                    (concatenate 'string (ulx::hx-inq-version-string)
                                                                 " - Zorvex Extension 2.0.3")))
                              :progress (frame2::create-progress-bar :max-ticks 205))
        t)

(let* ((r (zvx.x:read-manufacturing-data *target* :type :3mf))
       (bodies (remove-if-not (lambda (e) (getf e :body)) r))
       (assemblies (remove-if (lambda (e) (getf e :body)) (rest r))))
  (expect "two meshes: the shared contents once"
          (sort (mapcar (lambda (e) (getf e :facet-count)) bodies) #'<) '(4 12))
  (expect "the box's mesh is red and opaque"
          (getf (find 12 bodies :key (lambda (e) (getf e :facet-count))) :color)
          (- #xFFFF0000 (expt 2 32)))  ; alpha 255, red 255, as a signed 32-bit number
  (expect "parts and the assembly"
          (sort (mapcar (lambda (e) (getf e :name)) assemblies) #'string<)
          '("box" "box_again" "tet" "w3_a"))
  (expect "metadata" (getf (first r) :meta-data)
          '((:name "Application" :value "Formvane 20.3 - Zorvex Extension 2.0.3"))))

(expect "missing STL file: a Lisp error, no file"
        (let ((target (format nil "~Aw3_missing.3mf" (frame2::inquire-temporary-directory))))
          (list (handler-case
                    (zvx.x:write-3mf-data target
                                          :build (getf *model* :build)
                                          :resource-objects (list (list :id *tet* :name "tet"
                                                                        :mesh "/nonexistent/tet.stl"))
                                          :metadata '(("Application" . "x")))
                  (error () :error))
                (probe-file target)))
        '(:error nil))
;; Metadata names that make readers refuse the whole file: a Lisp error, no file.
(dolist (c '(("" "needs a name") ("a:b" "has a namespace prefix")))
  (destructuring-bind (name text) c
    (let ((target (format nil "~Aw3_metadata.3mf" (frame2::inquire-temporary-directory))))
      (expect (format nil "metadata named ~S: refused, no file" name)
              (list (handler-case
                        (zvx.x:write-3mf-data target
                                              :build (getf *model* :build)
                                              :resource-objects (getf *model* :resource-objects)
                                              :metadata (list (cons "Title" "t") (cons name "x")))
                      (error (e) (and (search text (princ-to-string e)) :refused)))
                    (probe-file target))
              '(:refused nil)))))
;; 3MF holds placements in single precision: one past its range, or none,
;; refuses the write before anything is written, and the earlier file stays.
(let ((before (with-open-file (in *target* :element-type '(unsigned-byte 8)) (file-length in))))
  (dolist (x (list (si::nan) 1d300))
    (torv::set_tm *box-again* (g5::make-matrix-3d :t0 x :t1 50d0))
    (expect (format nil "a placement of ~A: refused, the earlier file kept" x)
            (list (handler-case
                      (zvx.x:write-3mf-data *target*
                                            :build (getf *model* :build)
                                            :resource-objects (getf *model* :resource-objects)
                                            :metadata '(("Application" . "x")))
                    (error (e)
                      (search "The placement of box_again holds a value that is no finite number"
                              (princ-to-string e))))
                  (with-open-file (in *target* :element-type '(unsigned-byte 8)) (file-length in)))
            (list 0 before)))
  (torv::set_tm *box-again* (g5::make-matrix-3d :t1 50d0)))
(princ "write-3mf-data: ok")
