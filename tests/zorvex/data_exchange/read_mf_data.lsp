;;; READ-MANUFACTURING-DATA as the load dialog calls it, in the host with the
;;; module loaded, on the example files (run from the source root).
(defun ids (result) (mapcar (lambda (e) (getf e :id)) result))

(let ((r (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl)))
  (expect "root first, then the last solid's body" (ids r) '(-1 1 0))
  (expect "root" (first r)
          '(:id -1 :name "two_solids.stl" :components ((:tm nil :target 1) (:tm nil :target 0))))
  (expect "bodies" (mapcar (lambda (e) (list (getf e :name) (getf e :facet-count) (getf e :face-count)
                                             (getf e :surface-reconstruction)))
                           (rest r))
          '(("Mesh" 4 4 nil) ("Mesh" 12 12 nil)))
  (expect "bodies are body handles" (every (lambda (e) (typep (getf e :body) 'g5::body)) (rest r)) t))

(let ((r (zvx.x:read-manufacturing-data "examples/capped_tube.stl" :type :stl
                                        :surface-reconstruction '(:planes :cylinders))))
  (expect "reconstruction reported" (getf (second r) :surface-reconstruction) '(:planes :cylinders))
  (expect "facets" (getf (second r) :facet-count) 384)
  (expect "few faces: two caps and the mantle" (< (getf (second r) :face-count) 10) t))

(expect "unsupported type" (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :obj) nil)
(expect "missing file" (zvx.x:read-manufacturing-data "examples/no_such_file.stl" :type :stl) nil)
(expect "3MF example"
        (ids (zvx.x:read-manufacturing-data "examples/assembly_colours.3mf" :type :3mf :facecount-limit 200000.5))
        (ids (zvx.x:read-manufacturing-data "examples/assembly_colours.3mf" :type :3mf)))
;; A backslash is part of a file's name: "part\\1.stl" is read, not the file
;; 1.stl in a folder "part" beside it. (Lisp's own pathnames take a
;; backslash for an escape: the host writes the file.)
(flet ((text-of (file)
         (with-open-file (in file)
           (let ((text (make-string (file-length in))))
             (subseq text 0 (read-sequence text in))))))
  (let ((dir (format nil "~Abackslash/" (frame2::inquire-temporary-directory))))
    (ensure-directories-exist (format nil "~Apart/1.stl" dir))
    (formvane::%write-file-atomically (format nil "~Apart/1.stl" dir) (text-of "examples/capped_tube.stl"))
    (formvane::%write-file-atomically (format nil "~Apart\\1.stl" dir) (text-of "examples/two_solids.stl"))
    (let ((r (zvx.x:read-manufacturing-data (format nil "~Apart\\1.stl" dir) :type :stl)))
      (expect "a backslash in a file's name"
              (list (getf (first r) :name) (mapcar (lambda (e) (getf e :facet-count)) (rest r)))
              '("part\\1.stl" (4 12))))))
(princ "read-mf-data: ok")
