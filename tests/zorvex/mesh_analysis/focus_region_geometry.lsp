;;; The focus-region dialog's region of interest and geometry-rule search in
;;; whole runs (run from the source root), on the bracket studies and
;;; /SHAPES: what a focused run draws, its wire box and window, and what OK
;;; takes back; the reference face's search, its label, the filtered
;;; browser and the highlight, which no end of the run leaves behind.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")
(make-focus-studies)
(make-shape-studies)

(defun run-script (template)
  "Runs TEMPLATE (path variables filled) as host input; answers the
journal lines it added, the view's text and the feedback elements as the
run ended (read when OK or cancel hides the browser, before the clean-up)."
  (let ((hide (fdefinition 'zorvex::hide-measurements-browser))
        (seen nil)
        (n (length (formvane::journal))))
    (frame2::clear-dialog-log)
    (setf (fdefinition 'zorvex::hide-measurements-browser)
          (lambda ()
            (unless seen (setf seen (list (formvane::viewport-text) (formvane::feedback-elements))))
            (funcall hide)))
    (unwind-protect (formvane::run-input-text (fill-paths template))
      (setf (fdefinition 'zorvex::hide-measurements-browser) hide))
    (values (nthcdr n (formvane::journal)) (first seen) (second seen))))

(defun lines-from (prefix lines)
  "LINES from the last one that begins with PREFIX."
  (let ((at (position-if (lambda (l) (eql 0 (search prefix l))) lines :from-end t)))
    (and at (nthcdr at lines))))

(defun has-line-p (text line)
  "True when TEXT (a view's text) has LINE, leading blanks aside."
  (and (member line (mapcar (lambda (l) (string-left-trim " " l)) (ulx::hx-string-split text (string #\Newline)))
               :test #'string=)
       t))

(defun panel-value (variable)
  "The last value the run's log shows for the panel's VARIABLE."
  (let ((entry (find-if (lambda (e) (and (eq (first e) :panel) (eq (third e) variable) (eq (fourth e) :value)))
                        (frame2::dialog-log) :from-end t)))
    (and entry (fifth entry))))

(defun near (a b) (< (abs (- a b)) 1d-6))

;;; ---- a focused run: objects, wire box, window; what OK takes back -------------------
(multiple-value-bind (journal text feedback) (run-script "ZVX_FOCUS_STUDY_REGION :study $STUDY $M1 complete")
  (let ((faces (format nil "~A/Model_Faces" $m1))
        (focused (lines-from "VP-CLEAR: " journal)))
    (expect "focused run: the viewport cleared, then the focused parts' objects in their modes"
            (subseq focused 0 8)
            (list "VP-CLEAR: viewport 1"
                  (format nil "VP-DRAWLIST: ~A/Errors/Error001" $m1)
                  (format nil "VP-DRAWLIST: ~A/Unassigned_Facets/Facets001" $study)
                  "PART-TRANSPARENCY: 0.0 Error001 Facets001"
                  (format nil "VP-DRAWLIST: ~A" faces)
                  "PART-TRANSPARENCY: 0.5 Model_Faces"
                  "SHOW-SETTING: :3DGEO_EDGED NIL Model_Faces"
                  "SHOW-SETTING: :3DGEO_PART_TRANSPARENCY T Model_Faces"))
    (expect "focused run: the view holds them, the faces see-through"
            (list (has-line-p text "draw list: 3")
                  (has-line-p text (format nil "~A: transparency 0.5, edged no, see-through yes" faces)))
            '(t t))
    ;; The wire box: one element of twelve pure green lines, numbered as
    ;; drawn: the lower rectangle, the upper one, then the four uprights.
    (expect "focused run: one element ZVX_BOX_FEEDBACK of twelve lines"
            (list (mapcar #'ulx::feedback-elem-name feedback)
                  (mapcar #'first (ulx::feedback-elem-lines (first feedback)))
                  (remove-duplicates (mapcar #'fourth (ulx::feedback-elem-lines (first feedback))) :test #'equal))
            (list '("ZVX_BOX_FEEDBACK") (loop for k from 1 to 12 collect k) '((0d0 1d0 0d0))))
    (let* ((lines (ulx::feedback-elem-lines (first feedback)))
           (points (loop for l in lines append (list (second l) (third l))))
           (lo (loop for i below 3 collect (reduce #'min points :key (lambda (p) (nth i p)))))
           (hi (loop for i below 3 collect (reduce #'max points :key (lambda (p) (nth i p)))))
           (corner (lambda (x y z) (list (nth x (list (first lo) (first hi))) (nth y (list (second lo) (second hi)))
                                         (nth z (list (third lo) (third hi))))))
           (want (append (loop for z in '(0 1)
                               append (loop for (a b) in '(((0 0) (1 0)) ((1 0) (1 1)) ((1 1) (0 1)) ((0 1) (0 0)))
                                            collect (list (funcall corner (first a) (second a) z)
                                                          (funcall corner (first b) (second b) z))))
                         (loop for (x y) in '((0 0) (1 0) (1 1) (0 1))
                               collect (list (funcall corner x y 0) (funcall corner x y 1))))))
      (expect "focused run: the lines join the box's corners in order"
              (mapcar (lambda (l) (list (second l) (third l))) lines) want)
      (expect "focused run: the box holds the focused part's errors, grown along z only a little"
              (list (< (third lo) 10 (third hi)) (< (- (third hi) (third lo)) 2)) '(t t))
      ;; The window is the box in the front view's frame: x, z, -y.
      (let ((window (let ((line (first (lines-from "VP-WINDOW: " focused))))
                      (with-input-from-string (s (subseq line (length "VP-WINDOW: ")))
                        (list (read s) (read s))))))
        (expect "focused run: the window is the region in the viewport's frame"
                (every #'near (append (first window) (second window))
                       (list (first lo) (third lo) (- (second hi)) (first hi) (third hi) (- (second lo))))
                t)))
    (expect "OK: the element deleted, the view redrawn"
            (list (last journal 2) (formvane::feedback-elements))
            '(("FEEDBACK-DELETE: ZVX_BOX_FEEDBACK" "VP-REDRAW: viewport 1") nil))
    (expect "OK: transparency and show settings back"
            (has-line-p (formvane::viewport-text) (format nil "~A: transparency none, edged yes, see-through no" faces))
            t)))

;;; ---- the reference face's label, for each kind --------------------------------------
(loop for kind in +shape-kinds+
      for n from 0
      for label in '("Torus" "Sphere" "Cylinder" "Cone" "Plane")
      do (run-script (format nil "ZVX_FOCUS_STUDY_REGION :study $STUDY :xface (:face $SHAPES ~D) cancel" n))
         (expect (format nil "~(~A~) face: its label" kind) (panel-value :geometry_type) label))

;;; ---- the real search: browser filtered, count, draw list, highlight ------------------
(multiple-value-bind (journal text)
    (run-script "ZVX_FOCUS_STUDY_REGION :study $STUDY :rule_plane_alignment :parallel :xface (:face $SHAPES 4) complete")
  (let ((rows (loop for row below (zorvex::get-measurement-browser-rowcount)
                    collect (getf (ulx::hx-read-logical-table-row zorvex::.measurement-ltab-name. :row row) :selected))))
    ;; The square of /SHAPES lies parallel to the bracket's top, whose
    ;; measurement has the errors: it alone is kept and counted.
    (expect "search: the measurement with errors kept and counted"
            (list (count t rows) (panel-value :geometry_number)) '(1 1))
    (expect "search: the draw list set to it, without a region, and the view fitted"
            (let ((set (first (lines-from "VP-DRAWLIST-SET: " journal))))
              (list (eql 0 (search (format nil "VP-DRAWLIST-SET: 3, no box ~A " $m1) set))
                    (second (lines-from "VP-DRAWLIST-SET: " journal))))
            '(t "VP-FIT: viewport 1"))
    (expect "search: the reference face highlighted while the run lasts"
            (list (has-line-p text "highlighted: 1") (has-line-p text "(:face \"/SHAPES\" 4) colour (1.0 0.5 0.0)"))
            '(t t))
    (expect "search, OK: nothing highlighted" (has-line-p (formvane::viewport-text) "highlighted: 0") t)))

;; Another face, then the geometry filter cleared, then cancel.
(let ((journal (run-script (format nil "ZVX_FOCUS_STUDY_REGION :study $STUDY :rule_plane_alignment :parallel ~
                                        :xface (:face $SHAPES 4) :xface (:face $SHAPES 2) :clear_geo_filter cancel"))))
  (expect "another face, cleared, cancelled: each highlight taken away in turn"
          (remove-if-not (lambda (l) (or (eql 0 (search "HILITE: " l)) (eql 0 (search "UNHILITE: " l)))) journal)
          '("HILITE: 1 (:face \"/SHAPES\" 4) colour (1.0 0.5 0.0)" "UNHILITE: 1 /SHAPES"
            "HILITE: 1 (:face \"/SHAPES\" 2) colour (1.0 0.5 0.0)" "UNHILITE: 1 /SHAPES"))
  (expect "another face, cleared, cancelled: nothing highlighted"
          (has-line-p (formvane::viewport-text) "highlighted: 0") t))

;; A host call failing after the search: the exception state takes the
;; reference face's highlight away too (the roll-back leaves view state).
(let ((show (fdefinition 'zorvex::show-measurements-browser)))
  (setf (fdefinition 'zorvex::show-measurements-browser)
        (lambda (&rest args)
          (if (has-line-p (formvane::viewport-text) "highlighted: 1")
              (error "The browser cannot be shown.")
              (apply show args))))
  (unwind-protect
       (let ((output (with-output-to-string (*standard-output*)
                       (run-script (format nil "ZVX_FOCUS_STUDY_REGION :study $STUDY :rule_plane_alignment ~
                                                :parallel :xface (:face $SHAPES 4) :browse_result")))))
         (expect "exception after the search: taken" (and (search "\"Exception\"" output) t) t)
         (expect "exception after the search: nothing highlighted"
                 (has-line-p (formvane::viewport-text) "highlighted: 0") t))
    (setf (fdefinition 'zorvex::show-measurements-browser) show)))

;;; ---- model faces placed as their model is -----------------------------------
;; The CAD box placed 50 mm along x, its mesh read where that puts it, its top
;; 0.3 higher. The model-face part carries that placement itself: its box was
;; taken without it, 50 mm off the study, and the focus on it was empty.
(let* ((cad (part-item "PLACED_CAD" (read-body "PLACED_CAD.stl" (box-facets 10) t) (g5::make-matrix-3d :t0 50d0)))
       (mesh (part-item "PLACED_MESH"
                        (read-body "PLACED_MESH.stl"
                                   (mapcar (lambda (f) (mapcar (lambda (p) (list* (+ (first p) 50) (rest p))) f))
                                           (box-facets 10.3)))))
       (study (zorvex::make-mesh-quality-study mesh cad :warning-tolerance 0.05 :error-tolerance 0.2))
       (measurement (first (first (study-measurements study)))))
  (multiple-value-bind (journal text feedback)
      (run-script (format nil "ZVX_FOCUS_STUDY_REGION :study ~S ~S complete"
                          (path (zorvex::mesh-quality-study-contents-study-container study))
                          (format nil "~A/Model_Faces" (path measurement))))
    (declare (ignore journal text))
    (let ((xs (loop for l in (and feedback (ulx::feedback-elem-lines (first feedback)))
                    append (list (first (second l)) (first (third l))))))
      (expect "placed model faces: a wire box around them, at x 50 to 60"
              (and xs (list (<= 49.5 (reduce #'min xs) 50.5) (<= 59.5 (reduce #'max xs) 60.5)))
              '(t t)))))

(princ "focus-region-geometry: ok")
