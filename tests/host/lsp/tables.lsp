;;; The host's table services and the row-click gesture, headless: logical
;;; tables, display tables and controls (filter, stable sort, selection,
;;; show and hide, the custom bottom form), what a shown table prints, the
;;; journal, and GESTURE-SELECT-ROW at the prompt and inside a waiting dialog.
(load "tests/host/lsp/test_dialog.lsp")

(defun state (name key) (getf (formvane::table-state name) key))
(defun rows (name) (state name :rows))
(defvar *clicks* '() "(table selection) of each click, newest first.")
(defun note-click (table)
  (push (list table (ulx::hx-get-display-table-selection table)) *clicks*)
  (ulx::hx-put-buffer (format nil ":PICKED ~S" (getf (second (ulx::hx-get-display-table-selection table)) :name))))
(defun note-double-click (table) (push (list :double table) *clicks*) nil)

(defun make-tables ()
  (ulx::hx-create-logical-table "T-L" :columns '(:name :n :len :flag :data)
                                      :columnnames '("Name" "N" "Len" "Flag" "Data")
                                      :types '(:string :number :length :boolean nil))
  (ulx::hx-create-display-table "T-D" :logicaltable "T-L" :selectionmode :single-row
                                      :selectionaction 'note-click :doubleclickaction 'note-double-click
                                      :custombottomform t :columnsortui t :columns '(:name :n :len))
  (ulx::hx-append-grid-area "T-GA" (ulx::hx-get-display-table-custom-bottom-form "T-D")
                            :title "Below" :width 10 :height 5 :cellsize (frame2::make-gpnt2d :x 1 :y 2))
  (ulx::hx-create-logical-table "T-L2" :columns '(:name) :columnnames '("Part") :types '(:string))
  (ulx::hx-create-display-table-control "T-C" "T-GA" :x 0 :y 1 :width 9 :height 4 :logicaltable "T-L2"
                                                     :selectionaction 'note-click :columns '(:name))
  (ulx::hx-change-logical-table-contents
   "T-L" :contents '(("a" 1 2d0 t (1 2)) ("b" 3 1d0 t nil) ("c" 2 5d0 nil nil) ("d" 3 0.5d0 t nil) ("e" 2 1d0 nil nil)))
  (ulx::hx-change-logical-table-contents "T-L2" :contents '(("p") ("q"))))
(make-tables)

;;; ---- logical tables ----------------------------------------------------------------
(expect "rows are read as property lists by column key"
        (ulx::hx-read-logical-table-row "T-L" :row 0) '(:name "a" :n 1 :len 2d0 :flag t :data (1 2)))
(expect "row count" (ulx::hx-get-logical-table-number-of-rows "T-L") 5)
(ulx::hx-write-logical-table-cell "T-L" :row 2 :column :flag :value t)
(expect "a written cell" (getf (ulx::hx-read-logical-table-row "T-L" :row 2) :flag) t)
;; Removal: row 0 again and again (cheap), a middle row, the last; the rest in order.
(ulx::hx-create-logical-table "T-R" :columns '(:k) :columnnames '("K") :types '(:number))
(ulx::hx-change-logical-table-contents "T-R" :contents (loop for i below 100 collect (list i)))
(loop repeat 60 do (ulx::hx-remove-logical-table-row "T-R" :row 0))
(ulx::hx-remove-logical-table-row "T-R" :row 5)
(ulx::hx-remove-logical-table-row "T-R" :row 38)
(expect "rows after removals" (mapcar #'first (rows "T-R"))
        (append (loop for i from 60 below 65 collect i) (loop for i from 66 below 99 collect i)))
(ulx::hx-change-logical-table-contents "T-R" :contents (loop for i below 3 collect (list i)))
(loop repeat 3 do (ulx::hx-remove-logical-table-row "T-R" :row 0))
(ulx::hx-change-logical-table-contents "T-R" :contents '((7)))
(expect "emptied by row 0, then filled again" (rows "T-R") '((7)))

(dolist (c `(("an unknown table" ,(lambda () (ulx::hx-get-logical-table-number-of-rows "nope")))
             ("a row past the end" ,(lambda () (ulx::hx-read-logical-table-row "T-L" :row 5)))
             ("a negative row" ,(lambda () (ulx::hx-remove-logical-table-row "T-L" :row -1)))
             ("an unknown column" ,(lambda () (ulx::hx-write-logical-table-cell "T-L" :row 0 :column :x :value 1)))
             ("a row of the wrong length" ,(lambda () (ulx::hx-change-logical-table-contents "T-L" :contents '(("a")))))
             ("an unknown column type" ,(lambda () (ulx::hx-create-logical-table "T-X" :columns '(:a) :columnnames '("A")
                                                                                       :types '(:colour))))
             ("a display table over no logical table" ,(lambda () (ulx::hx-create-display-table "T-X" :logicaltable "nope")))
             ("an unknown display-table option" ,(lambda () (ulx::hx-create-display-table "T-X" :logicaltable "T-L" :zoom t)))
             ("a shown column the table lacks" ,(lambda () (ulx::hx-create-display-table "T-X" :logicaltable "T-L" :columns '(:x))))
             ("a bottom form not asked for" ,(lambda () (ulx::hx-get-display-table-custom-bottom-form "T-C")))
             ("a control in no grid area" ,(lambda () (ulx::hx-create-display-table-control "T-X" "nope" :logicaltable "T-L")))
             ("a filter test other than :EQUAL" ,(lambda () (ulx::hx-filter-display-table "T-D" :column :n :test1 :less :value1 2)))))
  (expect (format nil "~A is an error" (first c)) (fails-p (second c)) t))
(expect "a refused change left the rows" (length (rows "T-L")) 5)

;;; ---- display: filter, stable sort, selection ------------------------------------------
(expect "unsorted: logical order" (state "T-D" :displayed) '(0 1 2 3 4))
(ulx::hx-sort-display-table "T-D" :column :n :reverse t)
(expect "largest first, ties in logical order" (state "T-D" :displayed) '(1 3 2 4 0))
(ulx::hx-sort-display-table "T-D" :column :n)
(expect "smallest first, ties in logical order" (state "T-D" :displayed) '(0 2 4 1 3))
(ulx::hx-sort-display-table "T-D" :column :name :reverse t)
(expect "strings sort too" (state "T-D" :displayed) '(4 3 2 1 0))
(ulx::hx-filter-display-table "T-D" :column :flag :test1 :equal :value1 t)
(expect "filtered and sorted" (state "T-D" :displayed) '(3 2 1 0))
(ulx::hx-write-logical-table-cell "T-L" :row 2 :column :flag :value nil)
(expect "a written cell leaves the filter" (state "T-D" :displayed) '(3 1 0))
(ulx::hx-sort-display-table "T-D" :column :n :reverse t)

;; A click on a hidden table is refused; shown, it selects the displayed row.
(expect "a click on a hidden table" (fails-p (lambda () (ulx::hx-select-display-table-row "T-D" 0))) t)
(setf *clicks* '())
(ulx::hx-show-display-table "T-D" :position '("DIA" :lefttop))
(expect "the position is recorded" (state "T-D" :position) '("DIA" :lefttop))
(ulx::hx-select-display-table-row "T-D" 1)
(expect "the action got the table's name; the selection is (logical index, row)"
        (first *clicks*) (list "T-D" (list 3 '(:name "d" :n 3 :len 0.5d0 :flag t :data nil))))
(ulx::hx-select-display-table-row "T-D" 2 :double-click t)
(expect "a double click calls the double-click action" (first *clicks*) '(:double "T-D"))
(expect "and selects" (state "T-D" :selected) 0)
(ulx::hx-sort-display-table "T-D" :column :n)
(expect "sorting keeps the selected row" (first (ulx::hx-get-display-table-selection "T-D")) 0)
(ulx::hx-write-logical-table-cell "T-L" :row 0 :column :flag :value nil)
(expect "a selected row filtered out is no longer selected" (ulx::hx-get-display-table-selection "T-D") '(nil nil))
(ulx::hx-write-logical-table-cell "T-L" :row 0 :column :flag :value t)
(ulx::hx-select-display-table-row "T-D" 0)
(ulx::hx-remove-logical-table-row "T-L" :row 0)
(expect "a removed row is no longer selected" (ulx::hx-get-display-table-selection "T-D") '(nil nil))
(ulx::hx-select-display-table-row "T-D" 0)
(ulx::hx-change-logical-table-contents "T-L" :contents '(("x" 1 1d0 t nil)))
(expect "new contents select nothing" (ulx::hx-get-display-table-selection "T-D") '(nil nil))
(ulx::hx-select-display-table-row "T-D" 0)
(ulx::hx-reset-display-table-selection "T-D")
(expect "reset" (ulx::hx-get-display-table-selection "T-D") '(nil nil))

;; A control is shown with the display table whose bottom form holds it.
(ulx::hx-select-display-table-row "T-C" 1)
(expect "a control's click" (first *clicks*) (list "T-C" (list 1 '(:name "q"))))
(ulx::hx-hide-display-table "T-D")
(expect "hidden with its table" (list (state "T-D" :shown) (state "T-C" :shown)) '(nil nil))
(expect "a click on a hidden control" (fails-p (lambda () (ulx::hx-select-display-table-row "T-C" 0))) t)
(expect "showing and hiding keep rows" (rows "T-L2") '(("p") ("q")))

;;; ---- what a shown table prints ----------------------------------------------------------
(make-tables)
(ulx::hx-set-display-table-title "T-D" :title "Things")
(ulx::hx-sort-display-table "T-D" :column :n :reverse t)
(ulx::hx-show-display-table "T-D")
(ulx::hx-select-display-table-row "T-D" 0)
(ulx::hx-set-length-units :cm)
(expect "title, shown columns, rows with lengths in user units, the selection, the grid area"
        (state "T-D" :text)
        (format nil "== Things ==~%  Name | N | Len~%> b | 3 | 0.1~%  d | 3 | 0.05~%  c | 2 | 0.5~%  e | 2 | 0.1~%  a | 1 | 0.2~%-- Below --~%    Part~%    p~%    q~%"))
(ulx::hx-set-length-units :mm)
(defun printed (thunk)
  "What the host prints for the changes THUNK makes, as it next reads input."
  (with-output-to-string (*standard-output*)
    (let ((frame2::*show-dialogs* t))
      (funcall thunk)
      (formvane::run-input-text ""))))
(let ((text (printed (lambda ()
                       (ulx::hx-write-logical-table-cell "T-L2" :row 0 :column :name :value "r")
                       (ulx::hx-remove-logical-table-row "T-L2" :row 1)
                       (ulx::hx-set-display-table-title "T-D" :title "Things")))))
  (expect "changes of a shown window and its control print it once, as it is then"
          text (state "T-D" :text)))
(expect "nothing printed while dialogs are not shown"
        (with-output-to-string (*standard-output*)
          (ulx::hx-write-logical-table-cell "T-L2" :row 0 :column :name :value "s")
          (formvane::run-input-text ""))
        "")
(ulx::hx-hide-display-table "T-D")
(expect "a hidden window prints nothing"
        (printed (lambda () (ulx::hx-write-logical-table-cell "T-L2" :row 0 :column :name :value "t"))) "")
(expect "grid area state"
        (formvane::table-state "T-GA")
        '(:options (:title "Below" :frame nil :width 10 :height 5 :margin nil :spacing nil :cellsize (1 2))
          :table "T-D" :controls ("T-C")))

;;; ---- the journal -------------------------------------------------------------------
(let ((n (length (formvane::journal))))
  (ulx::hx-write-logical-table-cell "T-L" :row 1 :column :data :value '(1 2 3))
  (ulx::hx-filter-display-table "T-D" :column :flag :value1 t)
  (expect "calls journaled by name; Lisp data in short"
          (nthcdr n (formvane::journal))
          '("WRITE-LOGICAL-TABLE-CELL: \"T-L\" 1 :DATA <3 items>"
            "FILTER-DISPLAY-TABLE: \"T-D\" :FLAG T")))

;;; ---- the gesture at the prompt and inside a waiting dialog --------------------------
(make-tables)
(ulx::hx-show-display-table "T-D")
(ulx::hx-sort-display-table "T-D" :column :n :reverse t)
(defun buffered () (car (last (journal-of "PUT-BUFFER"))))
(defun run-tokens (text)
  (frame2::clear-dialog-log)
  (formvane::run-input-text text))

(let ((gestures (length (journal-of "GESTURE"))))
  (expect "at the prompt: status" (run-tokens (format nil "GESTURE-SELECT-ROW \"T-D\" 1~%(defvar *after* :read)")) 0)
  (expect "the rest of the line were the arguments; the next line was read" (symbol-value '*after*) :read)
  (expect "the action ran on displayed row 1" (buffered) ":PICKED \"d\"")
  (expect "journaled" (nthcdr gestures (journal-of "GESTURE")) '("GESTURE-SELECT-ROW \"T-D\" 1")))
(let ((typed (length (journal-of "PUT-BUFFER"))))
  (expect "at the prompt, a row past the end ends the script as a refused command does"
          (run-tokens (format nil "GESTURE-SELECT-ROW \"T-D\" 5~%(defvar *never* t)")) 1)
  (expect "nothing after it ran" (boundp '*never*) nil)
  (expect "unknown flag refused" (run-tokens "GESTURE-SELECT-ROW \"T-D\" 0 :triple-click") 1)
  (expect "nothing typed" (length (journal-of "PUT-BUFFER")) typed))

;; In a dialog waiting for a value, the gesture is no input: the line its
;; action types is. Refused gestures are the dialog's error messages only.
(expect "inside a dialog: status"
        (run-tokens (format nil "DIA_TEST :size 1 :label~%GESTURE-SELECT-ROW \"T-D\" 5~%GESTURE-SELECT-ROW \"nope\" 0~%GESTURE-SELECT-ROW \"T-D\" 4 :double-click~%GESTURE-SELECT-ROW \"T-D\" 0~%complete"))
        0)
(progn
  (expect "no interrupt, no exception"
          (list (find-if (lambda (key) (and (consp key) (eq (second key) 'frame2::action-interrupt-by-iaction)))
                         (frame2::dialog-transitions))
                (find :exception (frame2::dialog-log :run) :key #'third))
          '(nil nil))
  (expect "the refusals were messages, then the typed line was the input"
          (frame2::dialog-messages)
          '("5 is no displayed row of \"T-D\" (5 rows displayed)" "No display table \"nope\""
            "Invalid input :PICKED: string expected."))
  (expect "the typed name became the waiting value" (first diatest::*ok-runs*) '(1.0d0 nil nil "b")))

;; A running selection reads the same way: the typed line is its input.
(ulx::hx-show-display-table "T-D")
(expect "inside a selection: status"
        (run-tokens (format nil "DIA_TEST :size 1 :label \"s\" :parts~%GESTURE-SELECT-ROW \"T-D\" 0~%complete")) 0)
(expect "the typed line ended the selection; its name went on to the dialog"
        (list (frame2::dialog-messages)
              (find-if (lambda (key) (and (consp key) (eq (second key) 'frame2::action-interrupt-by-iaction)))
                       (frame2::dialog-transitions)))
        '(("Invalid option \"b\".") nil))

(format t "~&tables: ok~%")
