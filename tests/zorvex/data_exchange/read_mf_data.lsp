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
(princ "read-mf-data: ok")
