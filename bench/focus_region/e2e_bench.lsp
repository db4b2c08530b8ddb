;;; The focus-region dialog end to end on the synthetic study of
;;; $ZVX_BENCH_ROWS measurements (study.lsp), a formvane input script: the
;;; lines a user types, from the structure browser's entry on the middle
;;; measurement to complete. An action typed after each line notes the time,
;;; so each step's time is that of its line; complete's runs to the end of
;;; the input. Prints one BENCH line of names and values. Run by
;;; bench/focus_region/run.
(load "bench/focus_region/study.lsp")

(zorvex:activate-module)

(let* ((n (parse-integer (or (ext:getenv "ZVX_BENCH_ROWS") "1000")))
       (t0 (get-internal-real-time))
       (built (progn (synthetic-study n) (seconds-since t0)))
       (steps '("start" "browse" "row" "slider" "clear-box"))
       (lines (list (format nil "GESTURE-POPUP \"/mesh/Study/Measurements/M~D\" ~S"
                            (floor n 2) (zorvex::get-resource :focus-region-cmd-title))
                    ":browse_result" "GESTURE-SELECT-ROW \"MF-MEASUREMENT-DTAB\" 0"
                    "GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 60" ":clear_box"))
       (marks '()))
  (setf (gethash :bench_mark formvane::*actions*)
        (lambda () (push (get-internal-real-time) marks) t))
  (let* ((start (get-internal-real-time))
         (status (formvane::run-input-text (format nil "~{~A~%BENCH_MARK~%~}complete~%" lines)))
         (end (get-internal-real-time))
         (times (let ((at (cons start (reverse marks))))
                  (append (mapcar (lambda (a b) (/ (- b a) internal-time-units-per-second 1.0))
                                  at (rest at))
                          (list (/ (- end (first marks)) internal-time-units-per-second 1.0))))))
    (format t "~&BENCH measurements ~D parts ~D built ~,2F~:{ ~A ~,3F~} status ~S marks ~D~%"
            n (* 4 n) built (mapcar #'list (append steps '("complete")) times) status (length marks))))
(zorvex:deactivate-module)
(values)
