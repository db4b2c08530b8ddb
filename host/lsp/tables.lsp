;;; tables.lsp: the host's table services, headless. Logical tables hold rows
;;; of values by column; display tables (windows) and display-table controls
;;; (inside a grid area of a display table's custom bottom form) show a
;;; logical table's rows through a filter and a stable sort, with one
;;; selected row. A display table and a control behave the same; a control
;;; is visible while the display table it sits in is shown.
;;; Every call that changes what a person would see is journaled (its name
;;; without HX-, then the table's name and what changed); a shown table is
;;; printed as a panel is (FRAME2::SHOWING-DIALOGS-P) when shown and after
;;; changes, once the host next reads its input. FORMVANE::TABLE-STATE gives
;;; the state to tests.
;;; The gesture GESTURE-SELECT-ROW (and ULX::HX-SELECT-DISPLAY-TABLE-ROW)
;;; clicks a displayed row: it selects it and calls the table's action.
;;; Callers: the module's Lisp files; scripts and tests.
;;; Not here: drawing, the user's own filters and column sorting (recorded as
;;; allowed, never offered), window placement (a position is recorded only).
(in-package "ULX")

;;; ---- logical tables ------------------------------------------------------------

;; Rows live in ROWS from START on, each a simple vector in column order, so
;; removing row 0 only moves START; the vector is compacted once half of it
;; lies before START. VERSION counts changes of rows, so views know when
;; their displayed order is stale.
(defstruct (logical-table (:conc-name ltab-) (:constructor %make-ltab (name columns titles types)))
  name columns titles types
  (rows (make-array 16 :adjustable t :fill-pointer 0))
  (start 0)
  (version 0)
  (views '()))

(defvar *logical-tables* (make-hash-table :test #'equal))

(defun journal-table (kind name &rest items)
  ;; Written piece by piece: FORMAT would cost more than the change itself
  ;; when a caller empties a table row by row.
  (formvane::%journal-add
   (with-output-to-string (s)
     (write-string kind s)
     (write-string ": " s)
     (prin1 name s)
     (dolist (item items)
       (write-char #\Space s)
       (if (atom item) (prin1 item s) (format s "<~D items>" (length item)))))))

(defun find-ltab (name)
  (or (gethash name *logical-tables*)
      (error "No logical table ~S" name)))

(defun ltab-count (ltab)
  (- (fill-pointer (ltab-rows ltab)) (ltab-start ltab)))

(defun ltab-row (ltab row)
  (unless (and (integerp row) (< -1 row (ltab-count ltab)))
    (error "~S is no row of the logical table ~S (~D rows)" row (ltab-name ltab) (ltab-count ltab)))
  (aref (ltab-rows ltab) (+ (ltab-start ltab) row)))

(defun column-index (ltab column)
  (or (position column (ltab-columns ltab))
      (error "~S is no column of the logical table ~S" column (ltab-name ltab))))

(defun row-plist (ltab row)
  (loop for key across (ltab-columns ltab)
        for value across row
        collect key collect value))

(defun rows-changed (ltab)
  (incf (ltab-version ltab))
  (dolist (view (ltab-views ltab))
    (table-changed view)))

(defun hx-create-logical-table (name &key columns columnnames types)
  "A logical table NAME of COLUMNS (keys), titled by COLUMNNAMES, of TYPES
(:STRING, :NUMBER, :LENGTH, :BOOLEAN, or NIL for Lisp data never shown); a
table of that name is replaced. Answers NAME."
  (check-type name string)
  (unless (and (listp columns) (every #'keywordp columns) columns)
    (error "The columns of ~S are no list of keys: ~S" name columns))
  (unless (and (= (length columnnames) (length columns)) (= (length types) (length columns)))
    (error "The logical table ~S has ~D columns, ~D titles and ~D types"
           name (length columns) (length columnnames) (length types)))
  (dolist (type types)
    (unless (member type '(:string :number :length :boolean nil))
      (error "~S is no column type (:STRING :NUMBER :LENGTH :BOOLEAN or NIL)" type)))
  (setf (gethash name *logical-tables*)
        (%make-ltab name (coerce columns 'simple-vector) (copy-list columnnames) (copy-list types)))
  (journal-table "CREATE-LOGICAL-TABLE" name (length columns))
  name)

(defun hx-change-logical-table-contents (table &key contents)
  "Replaces every row of TABLE by CONTENTS, a list of rows, each a list of
values in column order. Answers the number of rows."
  (let* ((ltab (find-ltab table))
         (width (length (ltab-columns ltab)))
         (rows (make-array (max 16 (length contents)) :adjustable t :fill-pointer 0)))
    (dolist (row contents)
      (unless (and (listp row) (= (length row) width))
        (error "A row of ~S must hold ~D values: ~S" table width row))
      (vector-push-extend (coerce row 'simple-vector) rows))
    (setf (ltab-rows ltab) rows (ltab-start ltab) 0)
    (journal-table "CHANGE-LOGICAL-TABLE-CONTENTS" table (length contents))
    (rows-changed ltab)
    (length contents)))

(defun hx-get-logical-table-number-of-rows (table)
  (ltab-count (find-ltab table)))

(defun hx-read-logical-table-row (table &key row)
  "Row ROW (from 0) of TABLE as a property list by column key."
  (let ((ltab (find-ltab table)))
    (row-plist ltab (ltab-row ltab row))))

(defun hx-write-logical-table-cell (table &key row column value)
  (let* ((ltab (find-ltab table))
         (cells (ltab-row ltab row)))
    (setf (svref cells (column-index ltab column)) value)
    (journal-table "WRITE-LOGICAL-TABLE-CELL" table row column value)
    (rows-changed ltab)
    t))

(defun hx-remove-logical-table-row (table &key row)
  "Removes row ROW; the rows after it move up by one. Removing row 0 costs
the same whatever the table's size."
  (let* ((ltab (find-ltab table))
         (rows (ltab-rows ltab))
         (start (ltab-start ltab)))
    (ltab-row ltab row)
    (cond ((= row 0)
           (setf (aref rows start) nil)
           (incf (ltab-start ltab)))
          (t
           (let ((at (+ start row)))
             (replace rows rows :start1 at :start2 (1+ at))
             (setf (aref rows (decf (fill-pointer rows))) nil))))
    (let ((start (ltab-start ltab))
          (end (fill-pointer rows)))
      (when (or (= start end) (and (> start 16) (> (* 2 start) end)))
        (replace rows rows :start2 start :end2 end)
        (fill rows nil :start (- end start) :end end)
        (setf (fill-pointer rows) (- end start)
              (ltab-start ltab) 0)))
    (journal-table "REMOVE-LOGICAL-TABLE-ROW" table row)
    (rows-changed ltab)
    t))

;;; ---- display tables, controls, custom bottom forms and grid areas ----------------

(defstruct (display-table (:conc-name dtab-) (:constructor %make-dtab))
  name ltab columns options selection-action double-click-action
  (title nil) (shown nil) (position nil)
  (filter nil)          ; (column . value): rows whose cell is EQUAL to value
  (sort nil)            ; (column . reverse)
  (selected nil)        ; the selected row's cells (the row itself)
  (user-filters '())    ; columns the user may filter on
  (bottom-form nil)     ; the custom bottom form, when asked for
  (grid-area nil)       ; a control's grid area
  (cell nil)            ; a control's (x y width height) in grid cells
  (displayed nil)       ; logical indices in display order, while current
  (displayed-version -1))

(defstruct (bottom-form (:constructor %make-bottom-form (table))) table (grid-areas '()))

(defstruct (grid-area (:constructor %make-grid-area (name form options)))
  name form options (controls '()))

(defvar *display-tables* (make-hash-table :test #'equal) "Display tables and controls by name.")
(defvar *grid-areas* (make-hash-table :test #'equal))

(defun find-dtab (name)
  (or (and (stringp name) (gethash name *display-tables*))
      (error "No display table ~S" name)))

(defparameter +display-table-options+
  '(:logicaltable :selectionmode :selectionaction :doubleclickaction :bottomline
    :custombottomform :filterstatusline :columnsortui :columns))

(defun make-view (name options)
  (let* ((ltab (find-ltab (getf options :logicaltable)))
         (columns (getf options :columns)))
    (loop for (key) on options by #'cddr
          unless (member key +display-table-options+)
            do (error "~S is no option of a display table (known: ~{~S~^ ~})" key +display-table-options+))
    (unless (member (getf options :selectionmode :single-row) '(:single-row))
      (error "The selection mode ~S is not offered (:SINGLE-ROW)" (getf options :selectionmode)))
    (dolist (c columns) (column-index ltab c))
    (let ((old (gethash name *display-tables*)))
      (when old
        (setf (ltab-views (dtab-ltab old)) (remove old (ltab-views (dtab-ltab old))))))
    (let ((dtab (%make-dtab :name name :ltab ltab :columns (copy-list columns)
                            :options (copy-list options)
                            :selection-action (getf options :selectionaction)
                            :double-click-action (getf options :doubleclickaction))))
      (push dtab (ltab-views ltab))
      (when (getf options :custombottomform)
        (setf (dtab-bottom-form dtab) (%make-bottom-form dtab)))
      (setf (gethash name *display-tables*) dtab))))

(defun hx-create-display-table (name &rest options &key &allow-other-keys)
  "A display table NAME over the logical table :LOGICALTABLE showing
:COLUMNS; :SELECTIONACTION and :DOUBLECLICKACTION are functions called with
NAME when a row is clicked or double-clicked. Hidden until shown; a table
of that name is replaced. Answers NAME."
  (check-type name string)
  (make-view name options)
  (journal-table "CREATE-DISPLAY-TABLE" name (getf options :logicaltable))
  name)

(defun hx-allow-display-table-user-filter (table &key column (allow t))
  (let ((dtab (find-dtab table)))
    (column-index (dtab-ltab dtab) column)
    (setf (dtab-user-filters dtab)
          (if allow
              (append (remove column (dtab-user-filters dtab)) (list column))
              (remove column (dtab-user-filters dtab))))
    (journal-table "ALLOW-DISPLAY-TABLE-USER-FILTER" table column allow)
    t))

(defun hx-get-display-table-custom-bottom-form (table)
  "The form at the foot of TABLE, made with :CUSTOMBOTTOMFORM T."
  (or (dtab-bottom-form (find-dtab table))
      (error "The display table ~S has no custom bottom form" table)))

(defun hx-append-grid-area (name form &key title frame width height margin spacing cellsize)
  "Appends a grid area NAME (a titled area of cells that holds controls) to
FORM, a custom bottom form. Answers NAME."
  (check-type name string)
  (unless (bottom-form-p form)
    (error "~S is no custom bottom form of a display table" form))
  (let ((old (gethash name *grid-areas*)))
    (when old
      (setf (bottom-form-grid-areas (grid-area-form old))
            (remove old (bottom-form-grid-areas (grid-area-form old))))))
  (let ((area (%make-grid-area name form (list :title title :frame frame :width width :height height
                                               :margin margin :spacing spacing
                                               :cellsize (and cellsize (list (frame2::gpnt2d-x cellsize)
                                                                             (frame2::gpnt2d-y cellsize)))))))
    (setf (bottom-form-grid-areas form) (append (bottom-form-grid-areas form) (list area))
          (gethash name *grid-areas*) area)
    (journal-table "APPEND-GRID-AREA" name (dtab-name (bottom-form-table form)))
    (table-changed (bottom-form-table form))
    name))

(defun hx-create-display-table-control (name grid-area &rest options &key x y width height
                                        &allow-other-keys)
  "A display-table control NAME in GRID-AREA (a grid area's name) at X, Y,
WIDTH and HEIGHT grid cells, with the options of a display table. Answers NAME."
  (check-type name string)
  (let ((area (or (gethash grid-area *grid-areas*) (error "No grid area ~S" grid-area)))
        (plain (loop for (k v) on options by #'cddr
                     unless (member k '(:x :y :width :height)) collect k and collect v)))
    (let ((dtab (make-view name plain)))
      (setf (dtab-grid-area dtab) area
            (dtab-cell dtab) (list x y width height)
            (grid-area-controls area) (append (remove name (grid-area-controls area)
                                                      :key #'dtab-name :test #'equal)
                                              (list dtab)))
      (journal-table "CREATE-DISPLAY-TABLE-CONTROL" name grid-area (getf plain :logicaltable))
      name)))

;;; ---- what a table displays ---------------------------------------------------------

(defun owner-table (dtab)
  "The display table whose window shows DTAB: itself, or a control's."
  (let ((area (dtab-grid-area dtab)))
    (if area (bottom-form-table (grid-area-form area)) dtab)))

(defun table-visible-p (dtab)
  (and (dtab-shown (owner-table dtab)) t))

(defun value< (a b)
  "The order of cells: NIL and T first, then numbers, then strings."
  (flet ((rank (x) (cond ((null x) 0) ((eq x t) 1) ((realp x) 2) ((stringp x) 3) (t 4))))
    (let ((ra (rank a)) (rb (rank b)))
      (cond ((/= ra rb) (< ra rb))
            ((= ra 2) (< a b))
            ((= ra 3) (and (string< a b) t))
            (t nil)))))

(defun displayed-indices (dtab)
  "The logical indices of the rows DTAB displays, in display order (as a
vector): the filter applied, then the sort, ties in logical order."
  (let ((ltab (dtab-ltab dtab)))
    (unless (and (dtab-displayed dtab) (= (dtab-displayed-version dtab) (ltab-version ltab)))
      (let* ((rows (ltab-rows ltab))
             (start (ltab-start ltab))
             (filter (dtab-filter dtab))
             (fcol (and filter (column-index ltab (car filter))))
             (order (make-array (ltab-count ltab) :fill-pointer 0)))
        (loop for i from 0 below (ltab-count ltab)
              when (or (null filter) (equal (svref (aref rows (+ start i)) fcol) (cdr filter)))
                do (vector-push i order))
        (let ((sort (dtab-sort dtab)))
          (when sort
            ;; The cells are taken once, beside their indices, so that the
            ;; comparisons read one vector rather than every row again.
            (let* ((scol (column-index ltab (car sort)))
                   (pairs (map 'vector (lambda (i) (cons (svref (aref rows (+ start i)) scol) i)) order)))
              (setf pairs (stable-sort pairs (if (cdr sort) (lambda (a b) (value< b a)) #'value<) :key #'car))
              (setf order (map 'vector #'cdr pairs))))
          (setf (dtab-displayed dtab) order
                (dtab-displayed-version dtab) (ltab-version ltab)))))
    (dtab-displayed dtab)))

(defun invalidate-display (dtab)
  (setf (dtab-displayed dtab) nil))

(defun selected-index (dtab)
  "The logical index of the selected row, NIL when none. A row that left the
table or is no longer displayed is no longer selected (checked here, when
asked, so that changing many rows costs no search per row)."
  (let ((row (dtab-selected dtab)))
    (when row
      (let* ((ltab (dtab-ltab dtab))
             (at (position row (ltab-rows ltab) :start (ltab-start ltab) :test #'eq))
             (i (and at (- at (ltab-start ltab)))))
        (if (and i (find i (displayed-indices dtab)))
            i
            (setf (dtab-selected dtab) nil))))))

(defun cell-text (value type)
  (cond ((null type) "")
        ((and (eq type :length) (realp value)) (hx-num-to-string (hx-sys-to-user-units :length value)))
        ((realp value) (hx-num-to-string value))
        ((stringp value) value)
        ((eq type :boolean) (if value "yes" "no"))
        ((null value) "")
        (t (princ-to-string value))))

(defun view-lines (dtab stream indent)
  (let* ((ltab (dtab-ltab dtab))
         (cols (mapcar (lambda (c) (column-index ltab c)) (dtab-columns dtab)))
         (rows (ltab-rows ltab))
         (start (ltab-start ltab))
         (selected (selected-index dtab)))
    (format stream "~A  ~{~A~^ | ~}~%" indent (mapcar (lambda (i) (nth i (ltab-titles ltab))) cols))
    (loop for i across (displayed-indices dtab)
          for row = (aref rows (+ start i))
          do (format stream "~A~:[  ~;> ~]~{~A~^ | ~}~%" indent (eql i selected)
                     (mapcar (lambda (c) (cell-text (svref row c) (nth c (ltab-types ltab)))) cols)))))

(defun display-table-text (dtab)
  "What the window of DTAB shows: its title, columns and rows, the selected
row marked with >, then each grid area of its bottom form with its controls."
  (with-output-to-string (s)
    (format s "== ~A ==~%" (or (dtab-title dtab) (dtab-name dtab)))
    (view-lines dtab s "")
    (when (dtab-bottom-form dtab)
      (dolist (area (bottom-form-grid-areas (dtab-bottom-form dtab)))
        (format s "-- ~A --~%" (or (getf (grid-area-options area) :title) (grid-area-name area)))
        (dolist (control (grid-area-controls area))
          (view-lines control s "  "))))))

(defvar *changed-windows* '() "Shown windows changed since they were last printed.")

(defun table-changed (dtab)
  "Notes that the window showing DTAB changed; it is printed again, once,
when the host next reads its input (PRINT-CHANGED-TABLES), so emptying a
shown table row by row prints it once, not once per row."
  (invalidate-display dtab)
  (let ((owner (owner-table dtab)))
    (when (dtab-shown owner)
      (pushnew owner *changed-windows*))))

(defun print-changed-tables ()
  "Prints each shown window changed since it was last printed, while
dialogs are shown (FRAME2::SHOWING-DIALOGS-P)."
  (let ((windows (reverse *changed-windows*)))
    (setf *changed-windows* '())
    (when (frame2::showing-dialogs-p)
      (dolist (w windows)
        (when (dtab-shown w)
          (fresh-line)
          (write-string (display-table-text w))))
      (finish-output))))

(pushnew 'print-changed-tables formvane::*before-input*)

;;; ---- what callers do with a display table -------------------------------------------

(defun hx-filter-display-table (table &key column (test1 :equal) value1)
  "Displays only the rows whose COLUMN cell is EQUAL to VALUE1; the filter
replaces an earlier one. A selected row that is no longer displayed is
deselected."
  (let ((dtab (find-dtab table)))
    (unless (eq test1 :equal) (error "The filter test ~S is not offered (:EQUAL)" test1))
    (column-index (dtab-ltab dtab) column)
    (setf (dtab-filter dtab) (cons column value1))
    (invalidate-display dtab)
    (journal-table "FILTER-DISPLAY-TABLE" table column value1)
    (table-changed dtab)
    t))

(defun hx-sort-display-table (table &key column reverse)
  "Displays the rows in the order of COLUMN, largest first with REVERSE;
rows of equal cells keep their logical order."
  (let ((dtab (find-dtab table)))
    (column-index (dtab-ltab dtab) column)
    (setf (dtab-sort dtab) (cons column (and reverse t)))
    (journal-table "SORT-DISPLAY-TABLE" table column (and reverse t))
    (table-changed dtab)
    t))

(defun hx-set-display-table-title (table &key title)
  (let ((dtab (find-dtab table)))
    (setf (dtab-title dtab) title)
    (journal-table "SET-DISPLAY-TABLE-TITLE" table title)
    (table-changed dtab)
    t))

(defun hx-show-display-table (table &key position)
  "Shows TABLE at POSITION (recorded only); answers T."
  (let ((dtab (find-dtab table)))
    (setf (dtab-shown dtab) t
          (dtab-position dtab) position)
    (formvane::journal-line "SHOW-DISPLAY-TABLE" (format nil "~S ~S" table position))
    (table-changed dtab)
    t))

(defun hx-hide-display-table (table)
  (let ((dtab (find-dtab table)))
    (setf (dtab-shown dtab) nil)
    (journal-table "HIDE-DISPLAY-TABLE" table)
    t))

(defun hx-get-display-table-selection (table)
  "(logical row index, the row as a property list by column key) of the
selected row, (NIL NIL) when no row is selected."
  (let* ((dtab (find-dtab table))
         (i (selected-index dtab)))
    (if i
        (list i (row-plist (dtab-ltab dtab) (dtab-selected dtab)))
        (list nil nil))))

(defun hx-reset-display-table-selection (table)
  (let ((dtab (find-dtab table)))
    (journal-table "RESET-DISPLAY-TABLE-SELECTION" table)
    (when (selected-index dtab)
      (setf (dtab-selected dtab) nil)
      (table-changed dtab))
    t))

(defun hx-select-display-table-row (table row &key double-click)
  "What a click on the displayed row ROW (from 0, after filter and sort) of
the shown TABLE does: selects it and calls the table's selection action
(the double-click action with DOUBLE-CLICK) with TABLE's name. Answers what
the action answers. An unknown or hidden table, or a row not displayed, is
an error and changes nothing."
  (let ((dtab (find-dtab table)))
    (unless (table-visible-p dtab)
      (error "The display table ~S is not shown" table))
    (let ((shown (displayed-indices dtab)))
      (unless (and (integerp row) (< -1 row (length shown)))
        (error "~S is no displayed row of ~S (~D rows displayed)" row table (length shown)))
      (let ((ltab (dtab-ltab dtab)))
        (setf (dtab-selected dtab) (ltab-row ltab (aref shown row))))
      (journal-table "SELECT-DISPLAY-TABLE-ROW" table row (and double-click t))
      (table-changed dtab)
      (let ((action (if double-click (dtab-double-click-action dtab) (dtab-selection-action dtab))))
        (and action (funcall action table))))))

(formvane::define-gesture
 "GESTURE-SELECT-ROW"
 (lambda (table row &rest flags)
   (dolist (f flags)
     (unless (eq f :double-click)
       (error "~S is no flag of GESTURE-SELECT-ROW (known: :DOUBLE-CLICK)" f)))
   (hx-select-display-table-row table row :double-click (and flags t))))

;;; ---- the state, for tests ------------------------------------------------------

(in-package "FORMVANE")

(defun table-state (name)
  "The state of the table, control or grid area NAME as a property list:
a logical table's :COLUMNS :TITLES :TYPES :ROWS (lists in column order); a
display table's or control's :LOGICAL-TABLE :COLUMNS :OPTIONS :TITLE :SHOWN
:POSITION :FILTER :SORT :USER-FILTERS :DISPLAYED (logical indices in display
order) :SELECTED (logical index) :GRID-AREA :CELL :GRID-AREAS :TEXT; a grid
area's :OPTIONS :TABLE :CONTROLS. NIL for an unknown name."
  (let ((ltab (gethash name ulx::*logical-tables*))
        (dtab (gethash name ulx::*display-tables*))
        (area (gethash name ulx::*grid-areas*)))
    (cond (ltab
           (list :columns (coerce (ulx::ltab-columns ltab) 'list)
                 :titles (ulx::ltab-titles ltab) :types (ulx::ltab-types ltab)
                 :rows (loop for i from 0 below (ulx::ltab-count ltab)
                             collect (coerce (ulx::ltab-row ltab i) 'list))))
          (dtab
           (list :logical-table (ulx::ltab-name (ulx::dtab-ltab dtab))
                 :columns (ulx::dtab-columns dtab) :options (ulx::dtab-options dtab)
                 :title (ulx::dtab-title dtab) :shown (ulx::table-visible-p dtab)
                 :position (ulx::dtab-position dtab)
                 :filter (ulx::dtab-filter dtab) :sort (ulx::dtab-sort dtab)
                 :user-filters (ulx::dtab-user-filters dtab)
                 :displayed (coerce (ulx::displayed-indices dtab) 'list)
                 :selected (ulx::selected-index dtab)
                 :grid-area (let ((a (ulx::dtab-grid-area dtab))) (and a (ulx::grid-area-name a)))
                 :cell (ulx::dtab-cell dtab)
                 :grid-areas (let ((f (ulx::dtab-bottom-form dtab)))
                               (and f (mapcar #'ulx::grid-area-name (ulx::bottom-form-grid-areas f))))
                 :text (ulx::display-table-text dtab)))
          (area
           (list :options (ulx::grid-area-options area)
                 :table (ulx::dtab-name (ulx::bottom-form-table (ulx::grid-area-form area)))
                 :controls (mapcar #'ulx::dtab-name (ulx::grid-area-controls area)))))))
