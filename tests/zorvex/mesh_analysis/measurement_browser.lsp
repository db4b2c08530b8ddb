;;; The measurement browser in the host with the module (run from the source
;;; root), on the patch fixture with a second, warnings-only measurement:
;;; the tables made at load, filling from a study, row clicks at the prompt
;;; and in a waiting dialog, the filter, setting a study again, a fill that
;;; fails, and the remembered study.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/host/lsp/test_dialog.lsp")

(defparameter +ltab+ "MF-MEASUREMENT-LTAB")
(defparameter +dtab+ "MF-MEASUREMENT-DTAB")
(defparameter +details+ "MF-ERROR-LTAB")
(defparameter +details-dtab+ "MF-ERROR-DTAB")
(defun state (name key) (getf (formvane::table-state name) key))
(defun text (key) (zorvex::get-resource key))
(defun path (sel) (ulx::hx-inq-obj-pathname sel))
(defun children (sel) (ulx::hx-inq-obj-children sel))
(defun rows (&optional (table +ltab+)) (state table :rows))
(defun row-summary (row) (subseq row 0 8))
(defun table-journal (kind table)
  (count-if (lambda (line) (search (format nil "~S" table) line :end2 (min (length line) (+ 2 (length table)))))
            (journal-of kind)))
(defun buffered () (car (last (journal-of "PUT-BUFFER"))))
(defun focus-line (path) (format nil ":FOCUS_OBJECTS ~S" path))
(defun details () (mapcar (lambda (r) (list (second r) (third r))) (rows +details+)))
(defun run-tokens (&rest lines)
  (frame2::clear-dialog-log)
  (formvane::run-input-text (format nil "~{~A~%~}" lines)))
(defun click (table row) (format nil "GESTURE-SELECT-ROW ~S ~D" table row))

;;; ---- the tables after load ---------------------------------------------------------
(expect "the measurement table's columns, titles and types"
        (list (state +ltab+ :columns) (state +ltab+ :titles) (state +ltab+ :types))
        (list '(:name :path :errors :warnings :error-area :warning-area :max-distance :selected :error-parts :warning-parts)
              (mapcar #'text '(:measurement-browser-name-col-title :measurement-browser-path-col-title
                               :measurement-browser-errors-col-title :measurement-browser-warnings-col-title
                               :measurement-browser-error-area-col-title :measurement-browser-warning-area-col-title
                               :measurement-browser-max-distance-col-title :measurement-browser-selected-col-title
                               :measurement-browser-error-parts-col-title :measurement-browser-warning-parts-col-title))
              '(:string :string :number :number :number :number :length :boolean nil nil)))
(expect "the details table's columns, titles and types"
        (list (state +details+ :columns) (state +details+ :titles) (state +details+ :types))
        (list '(:name :path :max-distance :area)
              (mapcar #'text '(:details-browser-name-col-title :details-browser-path-col-title
                               :details-browser-max-distance-col-title :details-browser-area-col-title))
              '(:string :string :length :number)))
(expect "the display table's options"
        (state +dtab+ :options)
        '(:logicaltable "MF-MEASUREMENT-LTAB" :selectionmode :single-row
          :selectionaction zorvex::measurements-browser-row-selected
          :doubleclickaction zorvex::measurements-browser-row-selected
          :bottomline nil :custombottomform t :filterstatusline nil :columnsortui t
          :columns (:name :max-distance :error-area :warning-area)))
(expect "user filters on the shown columns"
        (list (state +dtab+ :user-filters) (state +details-dtab+ :user-filters))
        '((:name :max-distance :error-area :warning-area) (:name :max-distance :area)))
(expect "the grid area in the display table's bottom form"
        (formvane::table-state "MF-ERROR-GA")
        (list :options (list :title (text :measurement-browser-errors-dtab-title) :frame nil :width 250 :height 115
                             :margin 3 :spacing 0 :cellsize '(5.0 10.0))
              :table +dtab+ :controls (list +details-dtab+)))
(expect "the control"
        (list (state +details-dtab+ :grid-area) (state +details-dtab+ :cell) (state +details-dtab+ :columns)
              (getf (state +details-dtab+ :options) :selectionaction) (getf (state +details-dtab+ :options) :logicaltable))
        '("MF-ERROR-GA" (0 0 49 10) (:name :max-distance :area) zorvex::details-browser-row-selected "MF-ERROR-LTAB"))
(expect "no title, nothing shown, no rows" (list (state +dtab+ :title) (state +dtab+ :shown) (rows)) '(nil nil nil))
(expect "no study yet" (zorvex::get-measurements-browser-study) nil)

;;; ---- a study: two measurements, unassigned faces and facets ---------------------------
;; A square 0.375 off the front side: a measurement of warnings only.
(multiple-value-bind (model mesh)
    (make-patch-study-parts :extra-facets (split-quad '(2 -0.375 2) '(3 -0.375 2) '(3 -0.375 3) '(2 -0.375 3)))
  (defvar *model* model)
  (defvar *mesh* mesh))
(defun make-study ()
  (zorvex::mesh-quality-study-contents-study-container
   (zorvex::make-mesh-quality-study *mesh* *model* :warning-tolerance 0.25 :error-tolerance 0.5)))
(defvar *study* (make-study))
(defvar *contents* (zorvex::get-mesh-quality-study-contents *study*))
(defvar *faces* (zorvex::mesh-quality-study-contents-unassigned-faces *contents*))
(defvar *facets* (zorvex::mesh-quality-study-contents-unassigned-facets *contents*))
(defvar *m1* (first (children (zorvex::mesh-quality-study-contents-measurements *contents*))))
(defvar *m2* (second (children (zorvex::mesh-quality-study-contents-measurements *contents*))))
(defvar *m1-errors* (zorvex::measurement-contents-measured-errors (zorvex::get-measurement-contents *m1*)))
(defvar *m2-warnings* (zorvex::measurement-contents-measured-warnings (zorvex::get-measurement-contents *m2*)))

;; Progress bars as the browser leaves them.
(defvar *bars* '())
(let ((create #'frame2::create-progress-bar))
  (setf (fdefinition 'frame2::create-progress-bar)
        (lambda (&rest args) (let ((bar (apply create args))) (push bar *bars*) bar))))
(defun bar-ticks (bar) (multiple-value-list (frame2::inquire-progress-ticks bar)))

(let ((changes (table-journal "CHANGE-LOGICAL-TABLE-CONTENTS" +ltab+)))
  (setf *bars* '())
  (expect "four rows" (zorvex::set-measurement-browser-study *study*) 4)
  (expect "one replacement of the rows" (- (table-journal "CHANGE-LOGICAL-TABLE-CONTENTS" +ltab+) changes) 1))
(expect "one bar, closed at its maximum exactly: 1 face, 2 facets, 2 measurements"
        (mapcar (lambda (b) (list (bar-ticks b) (frame2::progress-open b))) *bars*) '(((5 5) nil)))
(expect "rows in order: unassigned faces, unassigned facets, the measurements"
        (mapcar #'row-summary (rows))
        (list (list (ulx::hx-inq-obj-basename *faces*) (path *faces*) 1 0 100d0 0 0 t)
              (list (ulx::hx-inq-obj-basename *facets*) (path *facets*) 2 0 (+ 0.5d0 (/ (sqrt 2d0) 2)) 0 0 t)
              (list (ulx::hx-inq-obj-basename *m1*) (path *m1*) 3 1 3d0 1d0 1d0 t)
              (list (ulx::hx-inq-obj-basename *m2*) (path *m2*) 0 1 0 1d0 0.375d0 t)))
(expect "part measurements: largest distance first, or largest area first without distances"
        (mapcar (lambda (row)
                  (mapcar (lambda (parts)
                            (mapcar (lambda (m) (list (zorvex::part-measurement-area m)
                                                      (zorvex::part-measurement-max-distance m)))
                                    parts))
                          (subseq row 8)))
                (rows))
        (list (list '((100d0 0d0)) nil)
              (list (list (list (/ (sqrt 2d0) 2) 0d0) '(0.5d0 0d0)) nil)
              (list '((1d0 1d0) (1d0 0.75d0) (1d0 0.5d0)) '((1d0 0.25d0)))
              (list nil '((1d0 0.375d0)))))
(expect "displayed by error area, largest first" (state +dtab+ :displayed) '(0 2 1 3))
(expect "the title" (state +dtab+ :title)
        (format nil (text :measurement-browser-dtab-title-fmt) (ulx::hx-inq-obj-basename *study*)))
(expect "the study is remembered" (zorvex::get-measurements-browser-study) *study*)

;; Areas as MASS-PROPS-ASS answers them: open face parts apart from closed bodies.
(let ((rs (g5::mass-props-ass (list (list (torv::get_part_body (first (children *m1-errors*))) 1 0 0
                                          (list (g5::make-matrix-3d)) "x"))
                              0 0.0 '(t nil t nil nil nil nil nil nil) '(0 nil 0 nil) nil nil nil -1)))
  (expect "a facet part's area is an open area"
          (list (g5::mp-scalar-value (g5::mp-rs-area rs)) (g5::mp-scalar-value (g5::mp-rs-open-area rs))) '(0d0 1d0)))
(expect "another request is refused"
        (fails-p (lambda () (g5::mass-props-ass nil 0 0.0 '(t t t nil nil nil nil nil nil) nil nil nil nil -1))) t)

;;; ---- choosing rows ------------------------------------------------------------------
(expect "a hidden browser takes no click" (run-tokens (click +dtab+ 0)) 1)
(zorvex::show-measurements-browser '("ZVX_FOCUS_STUDY_REGION" :lefttop))
(expect "shown at the dialog's corner" (state +dtab+ :position) '("ZVX_FOCUS_STUDY_REGION" :lefttop))

(defun error-and-warning-details (m errors warnings)
  (declare (ignore m))
  (append (mapcar (lambda (d) (list errors d)) '(1d0 0.75d0 0.5d0))
          (mapcar (lambda (d) (list warnings d)) '(0.25d0))))
(defun owner-path (detail-path) (subseq detail-path 0 (position #\/ detail-path :from-end t)))

;; At the prompt and while the test dialog waits for its label: the same
;; details, the same line typed, which the waiting dialog takes as input.
(dolist (where '(:prompt :dialog))
  (flet ((choose (table row)
           (ecase where
             (:prompt (expect "at the prompt" (run-tokens (click table row)) 0))
             (:dialog (expect "in the dialog" (run-tokens "DIA_TEST :size 1 :label" (click table row) "complete") 0)
                      (expect "no interrupt"
                              (find-if (lambda (key) (and (consp key) (eq (second key) 'frame2::action-interrupt-by-iaction)))
                                       (frame2::dialog-transitions))
                              nil)))))
    (let ((w (format nil " (~(~A~))" where)))
      ;; A measurement row: its error parts by distance, then its warning parts.
      (choose +dtab+ 1)
      (expect (format nil "measurement row: details~A" w)
              (mapcar (lambda (d) (list (owner-path (first d)) (second d))) (details))
              (list (list (path *m1-errors*) 1d0) (list (path *m1-errors*) 0.75d0) (list (path *m1-errors*) 0.5d0)
                    (list (path (zorvex::measurement-contents-measured-warnings (zorvex::get-measurement-contents *m1*)))
                          0.25d0)))
      (expect (format nil "measurement row: typed~A" w) (buffered) (focus-line (path *m1*)))
      (when (eq where :dialog)
        (expect "the typed path became the waiting label" (fourth (first diatest::*ok-runs*)) (path *m1*)))
      ;; A details row: the details stay.
      (let ((before (details)))
        (choose +details-dtab+ 2)
        (expect (format nil "details row: typed~A" w) (buffered) (focus-line (first (third before))))
        (expect (format nil "details row: details unchanged~A" w) (details) before))
      ;; The unassigned faces row: its model-face parts, distance 0.
      (choose +dtab+ 0)
      (expect (format nil "unassigned faces: details~A" w) (details)
              (list (list (path (first (children *faces*))) 0d0)))
      (expect (format nil "unassigned faces: typed~A" w) (buffered) (focus-line (path *faces*))))))

(expect "the unassigned facets: largest area first"
        (progn (run-tokens (click +dtab+ 2)) (mapcar #'fourth (rows +details+)))
        (list (/ (sqrt 2d0) 2) 0.5d0))

;; No row in the selection answer: the details are cleared, NIL is typed.
(zorvex::clear-measurements-browser-selection)
(zorvex::measurements-browser-row-selected +dtab+)
(expect "no row: details cleared" (rows +details+) nil)
(expect "no row: NIL typed" (buffered) ":FOCUS_OBJECTS NIL")

;; A part named with a quote and a backslash: the typed line reads back as its path.
(let ((part (first (children *m2-warnings*))))
  (torv::assign_name (torv::sel_item-item part) "Warn\"ing\\1")
  (run-tokens (click +dtab+ 3))
  (expect "in the dialog" (run-tokens "DIA_TEST :size 1 :label" (click +details-dtab+ 0) "complete") 0)
  (expect "the line read back is the same string" (fourth (first diatest::*ok-runs*)) (path part))
  (expect "and holds the quote and the backslash" (and (search "Warn\"ing\\1" (path part)) t) t))

;; Clicks that cannot be done: reported, nothing typed, the dialog unchanged.
(let ((typed (length (journal-of "PUT-BUFFER"))))
  (expect "refused clicks in the dialog"
          (run-tokens "DIA_TEST :size 1 :label" (click +dtab+ 4) (click "MF-NO-TABLE" 0) "\"kept\"" "complete") 0)
  (expect "reported" (frame2::dialog-messages)
          '("4 is no displayed row of \"MF-MEASUREMENT-DTAB\" (4 rows displayed)" "No display table \"MF-NO-TABLE\""))
  (expect "the dialog still waited for its label" (fourth (first diatest::*ok-runs*)) "kept")
  (expect "nothing typed" (length (journal-of "PUT-BUFFER")) typed))

;;; ---- the filter ---------------------------------------------------------------------
(run-tokens (click +dtab+ 1))
(let ((writes (table-journal "WRITE-LOGICAL-TABLE-CELL" +ltab+)))
  (expect "two measurements" (zorvex::filter-measurements-browser (list *m1* *m2*)) 2)
  (expect "only their rows" (state +dtab+ :displayed) '(2 3))
  (expect "details cleared" (rows +details+) nil)
  (expect "cells written only where they change" (- (table-journal "WRITE-LOGICAL-TABLE-CELL" +ltab+) writes) 2))
(expect "NIL shows nothing" (list (zorvex::filter-measurements-browser nil) (state +dtab+ :displayed)) '(0 nil))
(expect "cleared: every row" (list (zorvex::clear-measurements-browser-filter) (state +dtab+ :displayed)) '(4 (0 2 1 3)))
(expect "the row count" (zorvex::get-measurement-browser-rowcount) 4)

;;; ---- the same study again; renamed; a fill that fails ------------------------------------
(zorvex::filter-measurements-browser (list *m1* *faces*))
(run-tokens (click +dtab+ 1))
(let ((changes (table-journal "CHANGE-LOGICAL-TABLE-CONTENTS" +ltab+)))
  (expect "the same study: the row count" (zorvex::set-measurement-browser-study *study*) 4)
  (expect "no rebuild" (table-journal "CHANGE-LOGICAL-TABLE-CONTENTS" +ltab+) changes)
  (expect "filter and selection kept" (list (state +dtab+ :displayed) (state +dtab+ :selected)) '((0 2) 2))
  (torv::assign_name (torv::sel_item-item *study*) "Renamed")
  (expect "renamed: rebuilt" (zorvex::set-measurement-browser-study *study*) 4)
  (expect "one more replacement" (table-journal "CHANGE-LOGICAL-TABLE-CONTENTS" +ltab+) (1+ changes))
  (expect "every row shown again, none selected" (list (state +dtab+ :displayed) (state +dtab+ :selected))
          '((0 2 1 3) nil))
  (expect "the new title" (state +dtab+ :title) (format nil (text :measurement-browser-dtab-title-fmt) "Renamed")))

;; A missing system id gets 0.0 and sorts last.
(let ((classify #'zorvex::get-measurement-classification)
      (dropped (ulx::hx-inq-obj-contents-sysid (first (children *m1-errors*)))))
  (setf (fdefinition 'zorvex::get-measurement-classification)
        (lambda (feature)
          (let ((plist (copy-list (funcall classify feature))))
            (setf (getf plist :distances) (remove dropped (getf plist :distances) :key #'car :test #'equal))
            plist)))
  (unwind-protect
       (let ((parts (zorvex::assembly-part-measurements *m1-errors*)))
         (expect "missing distance: 0.0, last"
                 (mapcar #'zorvex::part-measurement-max-distance parts)
                 (append (remove 0d0 (sort (mapcar (lambda (m) (zorvex::part-measurement-max-distance m))
                                                   (zorvex::assembly-part-measurements *m1-errors*))
                                           #'>))
                         '(0d0)))
         (expect "the part without distance" (ulx::hx-inq-obj-contents-sysid (zorvex::part-measurement-part (car (last parts))))
                 dropped))
    (setf (fdefinition 'zorvex::get-measurement-classification) classify)))

;; The finder fails on the second measurement of a second study: the error
;; passes, the bar is closed, the first study's rows, title and study stay.
(defvar *second* (make-study))
(let ((contents #'zorvex::get-measurement-contents)
      (rows-before (mapcar #'row-summary (rows)))
      (title-before (state +dtab+ :title))
      (calls 0))
  (setf (fdefinition 'zorvex::get-measurement-contents)
        (lambda (m) (if (= (incf calls) 2) (error "finder failed") (funcall contents m))))
  (setf *bars* '())
  (expect "the error passes" (error-text-of (lambda () (zorvex::set-measurement-browser-study *second*))) "finder failed")
  (setf (fdefinition 'zorvex::get-measurement-contents) contents)
  (expect "no open bar" (mapcar #'frame2::progress-open *bars*) '(nil))
  (expect "the first study's rows" (mapcar #'row-summary (rows)) rows-before)
  (expect "its title" (state +dtab+ :title) title-before)
  (expect "its study" (zorvex::get-measurements-browser-study) *study*)
  (expect "details cleared" (rows +details+) nil)
  (expect "without the failure the same call rebuilds" (zorvex::set-measurement-browser-study *second*) 4)
  (expect "the second study's rows" (mapcar #'second (rows))
          (mapcar (lambda (r) (concatenate 'string (path *second*) (subseq (second r) (length (path *study*)))))
                  rows-before))
  (expect "its title" (state +dtab+ :title)
          (format nil (text :measurement-browser-dtab-title-fmt) (ulx::hx-inq-obj-basename *second*)))
  (expect "its study" (zorvex::get-measurements-browser-study) *second*))

;;; ---- the remembered study; an unknown container; hiding --------------------------------
(torv::delete_3d (list *second*))
(expect "a deleted study is forgotten" (zorvex::get-measurements-browser-study) nil)
(let ((container (zorvex::make-study-parcel :container :owner *mesh* :name "Plain")))
  (expect "a container that is no study: no rows" (zorvex::set-measurement-browser-study container) 0)
  (expect "its title" (state +dtab+ :title) (format nil (text :measurement-browser-dtab-title-fmt) "Plain"))
  (expect "remembered" (zorvex::get-measurements-browser-study) container))
(expect "hidden" (list (zorvex::hide-measurements-browser) (state +dtab+ :shown)) '(t nil))
(expect "a wrong argument count is an error" (fails-p (lambda () (funcall 'zorvex::show-measurements-browser))) t)

(format t "~&measurement-browser: ok~%")
