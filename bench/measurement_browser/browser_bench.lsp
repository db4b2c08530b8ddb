;;; The measurement browser timed, a formvane input script. With
;;; $ZVX_BENCH_ROWS set: a synthetic study of that many measurements (each a
;;; model-face part and an error assembly of one part) and an unassigned
;;; faces assembly of as many parts, every part an instance of one square.
;;; Without it: the study that bench/quality_study/study_bench.lsp makes
;;; (loaded first; $ZVX_BENCH_FILE and $ZVX_BENCH_FACES as there).
;;; Prints one BENCH line of names and values: rows, parts, the seconds of
;;; building the study, of the fill and its phases (areas, rows, replace,
;;; sort), of the filter with half of the measurement rows, of a click on the
;;; row with the largest details list (their number) and of the clearing of
;;; those details. Run by bench/measurement_browser/run.
(defun seconds-since (t0) (/ (- (get-internal-real-time) t0) internal-time-units-per-second 1.0))

(defvar *root-sel* torv::root-parcel-sel-item)

(defun add-parcel (item owner name type)
  (torv::assign_name item name)
  (torv::insert_child (torv::sel_item-item owner) -1 item)
  (torv::make-sel_item :path (append (torv::sel_item-path owner) (list item)) :item item :type type))

(defun synthetic-study (n)
  "A study container of N measurements and N unassigned faces."
  (let* ((file (format nil "~Asquare.stl" (frame2::inquire-temporary-directory)))
         (template (torv::create_npart3)))
    (with-open-file (s file :direction :output :if-exists :supersede)
      (format s "solid s~%facet normal 0 0 1~%outer loop~%vertex 0 0 0~%vertex 1 0 0~%vertex 1 1 0~%endloop~%endfacet~%~
                 facet normal 0 0 1~%outer loop~%vertex 0 0 0~%vertex 1 1 0~%vertex 0 1 0~%endloop~%endfacet~%endsolid s~%"))
    (torv::add_body_to_part template (getf (second (zvx.x:read-manufacturing-data file :type :stl)) :body))
    (let* ((mesh (add-parcel (torv::create_npart3) *root-sel* "mesh" torv::s_part))
           (study (add-parcel (torv::create_cont) mesh "Study" torv::s_container))
           (measurements (add-parcel (torv::create_nasmb3) study "Measurements" torv::s_assembly))
           (faces (add-parcel (torv::create_nasmb3) study "Unassigned_Faces" torv::s_assembly)))
      (zorvex::attach-study-feature study :error-tolerance 0.1)
      (zorvex::attach-measurement-result measurements :object-type :measurements)
      (zorvex::attach-measurement-result faces :object-type :model-face :result :unassigned)
      (dotimes (i n)
        (let* ((m (add-parcel (torv::create_nasmb3) measurements (format nil "M~D" i) torv::s_assembly))
               (face (add-parcel (torv::create_instance template) m "Face" torv::s_part))
               (errors (add-parcel (torv::create_nasmb3) m "Errors" torv::s_assembly))
               (part (add-parcel (torv::create_instance template) errors "E" torv::s_part)))
          (zorvex::attach-measurement-result m :object-type :measurement)
          (zorvex::attach-measurement-result face :object-type :model-face :result :assigned)
          (zorvex::attach-measurement-result errors :object-type :mesh-facet :result :error
                                                    :distances (list (cons (ulx::hx-inq-obj-contents-sysid part)
                                                                           (/ (mod (* i 7919) 1000) 1000d0)))))
        (add-parcel (torv::create_instance template) faces (format nil "F~D" i) torv::s_part))
      study)))

(defun deviation-study ()
  (load "bench/quality_study/study_bench.lsp")
  (first (ulx::hx-inq-obj-children (ulx::hx-pathname-to-obj "/mesh"))))

(defmacro timing (place &body body)
  `(let ((t0 (get-internal-real-time)))
     (multiple-value-prog1 (progn ,@body) (incf ,place (seconds-since t0)))))

(let* ((n (ext:getenv "ZVX_BENCH_ROWS"))
       (t0 (get-internal-real-time))
       (study (if n (synthetic-study (parse-integer n)) (deviation-study)))
       (built (seconds-since t0))
       (areas 0) (replace 0) (sort 0)
       (change (fdefinition 'ulx::hx-change-logical-table-contents))
       (sort-table (fdefinition 'ulx::hx-sort-display-table)))
  ;; The phases, timed around the host functions the fill calls; the areas,
  ;; asked inside the browser's own file, are timed once more on their own.
  (setf (fdefinition 'ulx::hx-change-logical-table-contents)
        (lambda (&rest args) (timing replace (apply change args)))
        (fdefinition 'ulx::hx-sort-display-table)
        (lambda (&rest args)
          (timing sort (prog1 (apply sort-table args)
                         (ulx::displayed-indices (ulx::find-dtab "MF-MEASUREMENT-DTAB"))))))
  (let* ((t1 (get-internal-real-time))
         (rows (zorvex::set-measurement-browser-study study))
         (fill (seconds-since t1))
         (contents (zorvex::get-mesh-quality-study-contents study))
         (measurements (let ((m (zorvex::mesh-quality-study-contents-measurements contents)))
                         (and m (ulx::hx-inq-obj-children m))))
         (parts (loop for r in (getf (formvane::table-state "MF-MEASUREMENT-LTAB") :rows)
                      sum (+ (length (ninth r)) (length (tenth r)))))
         (filter 0) (click 0) (clear 0) (largest 0))
    (dolist (r (getf (formvane::table-state "MF-MEASUREMENT-LTAB") :rows))
      (dolist (m (append (ninth r) (tenth r)))
        (timing areas (zorvex::part-area (zorvex::part-measurement-part m)))))
    (setf (fdefinition 'ulx::hx-change-logical-table-contents) change)
    (timing filter (zorvex::filter-measurements-browser
                    (loop for m in measurements for i from 0 when (evenp i) collect m)))
    (zorvex::clear-measurements-browser-filter)
    (zorvex::show-measurements-browser '("BENCH" :lefttop))
    ;; The row with most parts, clicked as a person does.
    (let* ((ltab (getf (formvane::table-state "MF-MEASUREMENT-LTAB") :rows))
           (best (loop with best = 0 with size = -1
                       for r in ltab for i from 0
                       for k = (+ (length (ninth r)) (length (tenth r)))
                       when (> k size) do (setf best i size k)
                       finally (setf largest size) (return best)))
           (shown (position best (getf (formvane::table-state "MF-MEASUREMENT-DTAB") :displayed))))
      (timing click (ulx::hx-select-display-table-row "MF-MEASUREMENT-DTAB" shown)))
    (timing clear (zorvex::clear-details-browser-data))
    (format t "~&BENCH table-rows ~D parts ~D built ~,2F fill ~,3F areas ~,3F rows ~,3F replace ~,3F sort ~,3F filter ~,3F click ~,3F details ~D clear ~,3F~%"
            rows parts built fill areas (- fill areas replace sort) replace sort filter click largest clear)))
(values)
