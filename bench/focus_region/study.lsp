;;; The synthetic study of the focus-region benches: $ZVX_BENCH_ROWS
;;; measurements, each a model-face part and an error assembly of three
;;; parts, every part an instance of one unit square (a plane face);
;;; measurement k's error assembly is placed at x = 3k, so that a region
;;; around one of them holds only its parts. The study is "/mesh/Study",
;;; measurement k "/mesh/Study/Measurements/Mk". Loaded by focus_bench.lsp
;;; and e2e_bench.lsp.
(defun seconds-since (t0) (/ (- (get-internal-real-time) t0) internal-time-units-per-second 1.0))

(defvar *root-sel* torv::root-parcel-sel-item)

(defun add-parcel (item owner name type)
  (torv::assign_name item name)
  (torv::insert_child (torv::sel_item-item owner) -1 item)
  (torv::make-sel_item :path (append (torv::sel_item-path owner) (list item)) :item item :type type))

(defun synthetic-study (n)
  "A study container of N measurements; its error parts, as a second value."
  (let* ((file (format nil "~Asquare.stl" (frame2::inquire-temporary-directory)))
         (template (torv::create_npart3))
         (error-parts '()))
    (with-open-file (s file :direction :output :if-exists :supersede)
      (format s "solid s~%facet normal 0 0 1~%outer loop~%vertex 0 0 0~%vertex 1 0 0~%vertex 1 1 0~%endloop~%endfacet~%~
                 facet normal 0 0 1~%outer loop~%vertex 0 0 0~%vertex 1 1 0~%vertex 0 1 0~%endloop~%endfacet~%endsolid s~%"))
    (torv::add_body_to_part template (getf (second (zvx.x:read-manufacturing-data file :type :stl
                                                                                   :surface-reconstruction '(:planes)))
                                           :body))
    (let* ((mesh (add-parcel (torv::create_npart3) *root-sel* "mesh" torv::s_part))
           (study (add-parcel (torv::create_cont) mesh "Study" torv::s_container))
           (measurements (add-parcel (torv::create_nasmb3) study "Measurements" torv::s_assembly)))
      (zorvex::attach-study-feature study :error-tolerance 0.1d0 :schema-version "2.0.3")
      (zorvex::attach-measurement-result measurements :object-type :measurements)
      (dotimes (i n)
        (let* ((m (add-parcel (torv::create_nasmb3) measurements (format nil "M~D" i) torv::s_assembly))
               (face (add-parcel (torv::create_instance template) m "Face" torv::s_part))
               (errors (add-parcel (torv::create_nasmb3) m "Errors" torv::s_assembly)))
          (torv::set_tm (torv::sel_item-item errors) (g5::make-matrix-3d :t0 (* 3d0 (1+ i))))
          (zorvex::attach-measurement-result m :object-type :measurement)
          (zorvex::attach-measurement-result face :object-type :model-face :result :assigned)
          (let ((parts (loop for k from 1 to 3
                             collect (add-parcel (torv::create_instance template) errors (format nil "E~D" k)
                                                 torv::s_part))))
            (zorvex::attach-measurement-result errors :object-type :mesh-facet :result :error
                                                      :distances (mapcar (lambda (p)
                                                                           (cons (ulx::hx-inq-obj-contents-sysid p) 0.2d0))
                                                                         parts))
            (push parts error-parts))))
      (values study (nreverse error-parts)))))
