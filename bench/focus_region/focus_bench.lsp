;;; The focus-region dialog's box focus and geometry search timed, a
;;; formvane input script. $ZVX_BENCH_ROWS measurements, each a model-face
;;; part and an error assembly of three parts, every part an instance of one
;;; unit square (a plane face); measurement k's error assembly is placed at
;;; x = 3k, so that a region around one of them holds only its parts.
;;; Through the dialog's test entry, with a study set: the region of one
;;; focus part at size 1 and the redraw, the same at size 100 (every part
;;; focused), the model objects of all study parts, and one geometry search
;;; of the first model face (coplanar with every other) with the browser
;;; filter. Prints one BENCH line of names and values. Run by
;;; bench/focus_region/run.
(load "bench/focus_region/study.lsp")

(defmacro timed (&body body)
  `(let ((t0 (get-internal-real-time)))
     (values (progn ,@body) (seconds-since t0))))

(let ((n (parse-integer (or (ext:getenv "ZVX_BENCH_ROWS") "1000"))))
  (let* ((t0 (get-internal-real-time))
         (made (multiple-value-list (synthetic-study n)))
         (built (seconds-since t0))
         (study (first made))
         (error-parts (second made))
         (e (pers::make-dialog-test-environment 'zorvex::zvx_focus_study_region)))
    (flet ((cell (name value) (setf (pers::dialog-environment-value e name) value))
           (call (name &rest args) (apply #'pers::call-dialog-function e name args)))
      (cell 'zorvex::study study)
      (cell 'zorvex::show_errors :solid)
      (cell 'zorvex::show_warnings :solid)
      (cell 'zorvex::show_mesh :hidden)
      (cell 'zorvex::show_faces :transparent)
      (cell 'zorvex::show_full_model :hidden)
      (cell 'zorvex::show_box t)
      (cell 'zorvex::rule_plane_alignment :coplanar)
      (cell 'zorvex::rule_axis_alignment :ignore-alignment)
      (cell 'zorvex::rule_orientation :ignore-orientation)
      (cell 'zorvex::satisfy_rule :all)
      (cell 'zorvex::.xface-selected-smart-face. t)
      (let* ((middle (nth (floor n 2) error-parts))
             (one (progn (cell 'zorvex::region_size 1)
                         (nth-value 1 (timed (call 'zorvex::.select-focused-parts. (list (first middle)))
                                             (call 'zorvex::.show-focused-objects.)))))
             (one-count (length (pers::dialog-environment-value e 'zorvex::.focused-parts.)))
             (all (progn (cell 'zorvex::region_size 100)
                         (nth-value 1 (timed (call 'zorvex::.select-focused-parts. (list (first middle)))
                                             (call 'zorvex::.show-focused-objects.)))))
             (all-count (length (pers::dialog-environment-value e 'zorvex::.focused-parts.)))
             (focused (pers::dialog-environment-value e 'zorvex::.focused-parts.))
             (model (nth-value 1 (timed (call 'zorvex::.select-model-objects. focused))))
             (rows (zorvex::set-measurement-browser-study study))
             (face (first (torv::part-face-items (first (call 'zorvex::.select-all-study-parts.))))))
        (cell 'zorvex::xface face)
        (let ((search (nth-value 1 (timed (call 'zorvex::.update-and-hilite-selected-smart-faces.)))))
          (format t "~&BENCH measurements ~D parts ~D built ~,2F one-part ~,3F one-focused ~D size-100 ~,3F ~
                     all-focused ~D model-objects ~,3F rows ~D search ~,3F matches ~S~%"
                  n (* 4 n) built one one-count all all-count model rows search
                  (pers::dialog-environment-value e 'zorvex::geometry_number)))))))
(values)
