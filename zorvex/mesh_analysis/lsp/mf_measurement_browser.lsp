;;; mf_measurement_browser: the measurement browser, a host display table
;;; that lists one quality study: a row per measurement and per unassigned
;;; faces or facets assembly (counts, areas, largest distance), with a
;;; details table at its foot listing the parts of the chosen row. Choosing a
;;; row in either table types ":FOCUS_OBJECTS" and the row's path for the
;;; running focus-region dialog.
;;; The tables are made once, when this file is loaded; nothing is shown
;;; until a caller shows the browser.
;;; Callers: the focus-region command; the host calls the selection actions.
;;; Not here: the study tree (read only through mf_quality_study's finders and
;;; the result features), the table services (the host's). Never changes the
;;; model.
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(define-load-time-constant '.measurement-ltab-name. "MF-MEASUREMENT-LTAB")
(define-load-time-constant '.measurement-dtab-name. "MF-MEASUREMENT-DTAB")
(define-load-time-constant '.measurement-details-ga-name. "MF-ERROR-GA")
(define-load-time-constant '.measurement-details-ltab-name. "MF-ERROR-LTAB")
(define-load-time-constant '.measurement-details-dtab-name. "MF-ERROR-DTAB")

(defstruct part-measurement
  (part nil)
  (area 0d0)
  (max-distance 0d0))

;; The study last set and its path name then; a study renamed or moved since
;; is another study to the browser.
(defparameter *browser-study* nil)
(defparameter *browser-study-path* nil)

;;; ---- the tables, made at load ---------------------------------------------------

(defparameter +measurement-columns+
  '((:name :string :measurement-browser-name-col-title)
    (:path :string :measurement-browser-path-col-title)
    (:errors :number :measurement-browser-errors-col-title)
    (:warnings :number :measurement-browser-warnings-col-title)
    (:error-area :number :measurement-browser-error-area-col-title)
    (:warning-area :number :measurement-browser-warning-area-col-title)
    (:max-distance :length :measurement-browser-max-distance-col-title)
    (:selected :boolean :measurement-browser-selected-col-title)
    (:error-parts nil :measurement-browser-error-parts-col-title)
    (:warning-parts nil :measurement-browser-warning-parts-col-title)))

(defparameter +details-columns+
  '((:name :string :details-browser-name-col-title)
    (:path :string :details-browser-path-col-title)
    (:max-distance :length :details-browser-max-distance-col-title)
    (:area :number :details-browser-area-col-title)))

(defun create-browser-logical-table (name columns)
  (ulx::hx-create-logical-table name :columns (mapcar #'first columns)
                                     :columnnames (mapcar (lambda (c) (get-resource (third c))) columns)
                                     :types (mapcar #'second columns)))

(defun create-measurement-browser-tables ()
  (let ((shown '(:name :max-distance :error-area :warning-area))
        (details-shown '(:name :max-distance :area)))
    (create-browser-logical-table .measurement-ltab-name. +measurement-columns+)
    (ulx::hx-create-display-table .measurement-dtab-name.
                                  :logicaltable .measurement-ltab-name.
                                  :selectionmode :single-row
                                  :selectionaction 'measurements-browser-row-selected
                                  :doubleclickaction 'measurements-browser-row-selected
                                  :bottomline nil :custombottomform t :filterstatusline nil
                                  :columnsortui t :columns shown)
    (dolist (column shown)
      (ulx::hx-allow-display-table-user-filter .measurement-dtab-name. :column column :allow t))
    (ulx::hx-append-grid-area .measurement-details-ga-name.
                              (ulx::hx-get-display-table-custom-bottom-form .measurement-dtab-name.)
                              :title (get-resource :measurement-browser-errors-dtab-title)
                              :frame nil :width 250 :height 115 :margin 3 :spacing 0
                              :cellsize (frame2::make-gpnt2d :x 5.0 :y 10.0))
    (create-browser-logical-table .measurement-details-ltab-name. +details-columns+)
    (ulx::hx-create-display-table-control .measurement-details-dtab-name. .measurement-details-ga-name.
                                          :x 0 :y 0 :width 49 :height 10
                                          :selectionaction 'details-browser-row-selected
                                          :doubleclickaction 'details-browser-row-selected
                                          :logicaltable .measurement-details-ltab-name.
                                          :selectionmode :single-row
                                          :columns details-shown)
    (dolist (column details-shown)
      (ulx::hx-allow-display-table-user-filter .measurement-details-dtab-name. :column column :allow t))))

;;; ---- part measurements ------------------------------------------------------------

(defun part-area (part)
  "The surface area of PART's faces (closed and open shells)."
  (let ((rs (g5::mass-props-ass (list (list (torv::get_part_body part) 1 0 0
                                            (list (load-time-value +identity-transformation+))
                                            (ulx::hx-inq-obj-pathname part)))
                                0 0.0 '(t nil t nil nil nil nil nil nil) '(0 nil 0 nil) nil nil nil -1)))
    (+ (g5::mp-scalar-value (g5::mp-rs-area rs)) (g5::mp-scalar-value (g5::mp-rs-open-area rs)))))

(defun assembly-part-measurements (assembly)
  "A PART-MEASUREMENT per part of ASSEMBLY (NIL for none): largest distance
first when the assembly's result feature has distances, else largest area
first."
  (when assembly
    (let* ((parts (ulx::hx-inq-obj-children assembly))
           (feature (first (select-measurement-results assembly)))
           (distances (and feature (getf (get-measurement-classification feature) :distances))))
      (if distances
          (let ((by-sysid (make-hash-table :test #'equal)))
            (loop for (sysid . distance) in distances
                  unless (nth-value 1 (gethash sysid by-sysid))
                    do (setf (gethash sysid by-sysid) distance))
            (stable-sort (mapcar (lambda (part)
                                   (make-part-measurement
                                    :part part :area (part-area part)
                                    :max-distance (gethash (ulx::hx-inq-obj-contents-sysid part) by-sysid 0d0)))
                                 parts)
                         #'> :key #'part-measurement-max-distance))
          (stable-sort (mapcar (lambda (part) (make-part-measurement :part part :area (part-area part)))
                               parts)
                       #'> :key #'part-measurement-area)))))

(defun total-area (part-data)
  (let ((sum 0))
    (dolist (m part-data sum) (incf sum (part-measurement-area m)))))

(defun largest-distance (part-data)
  (let ((largest 0))
    (dolist (m part-data largest)
      (when (> (part-measurement-max-distance m) largest)
        (setf largest (part-measurement-max-distance m))))))

;;; ---- filling from a study ------------------------------------------------------------

(defun unassigned-row (assembly bar)
  (let ((parts (assembly-part-measurements assembly)))
    (frame2::add-progress-ticks bar (length parts))
    (list (ulx::hx-inq-obj-basename assembly) (ulx::hx-inq-obj-pathname assembly)
          (length parts) 0 (total-area parts) 0 0 t parts nil)))

(defun measurement-row (measurement bar)
  (let* ((contents (get-measurement-contents measurement))
         (errors (and contents (assembly-part-measurements (measurement-contents-measured-errors contents))))
         (warnings (and contents (assembly-part-measurements (measurement-contents-measured-warnings contents)))))
    (frame2::add-progress-ticks bar 1)
    (list (ulx::hx-inq-obj-basename measurement) (ulx::hx-inq-obj-pathname measurement)
          (length errors) (length warnings) (total-area errors) (total-area warnings)
          (largest-distance (or errors warnings)) t errors warnings)))

(defun fill-measurement-browser (study)
  "Replaces the rows by STUDY's; the progress bar closes on every way out."
  (let ((bar (frame2::create-progress-bar)))
    (unwind-protect
         (let* ((contents (get-mesh-quality-study-contents study))
                (faces (and contents (mesh-quality-study-contents-unassigned-faces contents)))
                (facets (and contents (mesh-quality-study-contents-unassigned-facets contents)))
                (measurements-assy (and contents (mesh-quality-study-contents-measurements contents)))
                (measurements (and measurements-assy (ulx::hx-inq-obj-children measurements-assy))))
           (frame2::set-max-progress-ticks bar (+ (if faces (length (ulx::hx-inq-obj-children faces)) 0)
                                                  (if facets (length (ulx::hx-inq-obj-children facets)) 0)
                                                  (length measurements)))
           (let ((rows (append (and faces (list (unassigned-row faces bar)))
                               (and facets (list (unassigned-row facets bar)))
                               (mapcar (lambda (m) (measurement-row m bar)) measurements))))
             (ulx::hx-change-logical-table-contents .measurement-ltab-name. :contents rows)))
      (frame2::finalize-progress-bar bar))))

(hxdt:~~~fun set-measurement-browser-study ()
  "Fills the browser from STUDY, a quality study container, and remembers
it; answers the number of rows. The same study under the same path name
keeps rows, filter and selection. When the fill fails, the browser keeps
the previous study's rows, title and remembered study.")
(defun set-measurement-browser-study (study)
  (let ((path (ulx::hx-inq-obj-pathname study)))
    (unless (and *browser-study*
                 (equal path *browser-study-path*)
                 (equal (torv::sel_item-item study) (torv::sel_item-item *browser-study*)))
      (clear-details-browser-data)
      (fill-measurement-browser study)
      ;; Only once the new rows are in: a failed fill leaves the previous
      ;; rows with their own title and study, and a retry rebuilds.
      (ulx::hx-set-display-table-title .measurement-dtab-name.
                                       :title (format nil (get-resource :measurement-browser-dtab-title-fmt)
                                                      (ulx::hx-inq-obj-basename study)))
      (setf *browser-study* study
            *browser-study-path* path)
      (ulx::hx-sort-display-table .measurement-dtab-name. :column :error-area :reverse t))
    (ulx::hx-get-logical-table-number-of-rows .measurement-ltab-name.)))

(defun forget-measurement-browser-study ()
  "Empties the browser of a study that is gone: no rows, details, filter or
title of it, no study remembered, so nothing offers its parts again."
  (ulx::hx-change-logical-table-contents .measurement-ltab-name. :contents '())
  (clear-details-browser-data)
  (clear-measurements-browser-selection)
  (ulx::hx-set-display-table-title .measurement-dtab-name. :title nil)
  (setf *browser-study* nil
        *browser-study-path* nil))

(defun forget-deleted-browser-study ()
  "Empties the browser when the study it holds was deleted since; a study
that was only renamed or moved keeps its rows."
  (when (study-deleted-p *browser-study*)
    (forget-measurement-browser-study)))

(defun get-measurements-browser-study ()
  "The study last set, while its path name still names it; else NIL."
  (and *browser-study*
       (let ((found (ulx::hx-pathname-to-obj *browser-study-path*)))
         (and found
              (equal (torv::sel_item-item found) (torv::sel_item-item *browser-study*))
              *browser-study*))))

(defun show-measurements-browser (position)
  (ulx::hx-show-display-table .measurement-dtab-name. :position position))

(defun hide-measurements-browser ()
  (ulx::hx-hide-display-table .measurement-dtab-name.))

(defun get-measurement-browser-rowcount ()
  (ulx::hx-get-logical-table-number-of-rows .measurement-ltab-name.))

;;; ---- filter and selection ---------------------------------------------------------------

(hxdt:~~~fun filter-measurements-browser ()
  "Shows only the rows of the measurement or unassigned assemblies PARCELS;
clears the details; answers the number of rows shown.")
(defun filter-measurements-browser (parcels)
  (let ((paths (make-hash-table :test #'equal))
        (count 0))
    (dolist (parcel parcels)
      (setf (gethash (ulx::hx-inq-obj-pathname parcel) paths) t))
    (dotimes (row (ulx::hx-get-logical-table-number-of-rows .measurement-ltab-name.))
      (let* ((cells (ulx::hx-read-logical-table-row .measurement-ltab-name. :row row))
             (in (and (gethash (getf cells :path) paths) t)))
        (unless (eq (getf cells :selected) in)
          (ulx::hx-write-logical-table-cell .measurement-ltab-name. :row row :column :selected :value in))
        (when in (incf count))))
    (ulx::hx-filter-display-table .measurement-dtab-name. :column :selected :test1 :equal :value1 t)
    (clear-details-browser-data)
    count))

(defun clear-measurements-browser-filter ()
  (let ((n (ulx::hx-get-logical-table-number-of-rows .measurement-ltab-name.)))
    (dotimes (row n)
      (ulx::hx-write-logical-table-cell .measurement-ltab-name. :row row :column :selected :value t))
    (ulx::hx-filter-display-table .measurement-dtab-name. :column :selected :test1 :equal :value1 t)
    n))

(defun clear-measurements-browser-selection ()
  (ulx::hx-reset-display-table-selection .measurement-dtab-name.)
  (ulx::hx-reset-display-table-selection .measurement-details-dtab-name.))

(defun set-details-browser-data (part-data)
  (ulx::hx-change-logical-table-contents
   .measurement-details-ltab-name.
   :contents (mapcar (lambda (m)
                       (let ((part (part-measurement-part m)))
                         (list (ulx::hx-inq-obj-basename part) (ulx::hx-inq-obj-pathname part)
                               (part-measurement-max-distance m) (part-measurement-area m))))
                     part-data)))

(defun clear-details-browser-data ()
  (dotimes (i (ulx::hx-get-logical-table-number-of-rows .measurement-details-ltab-name.))
    (ulx::hx-remove-logical-table-row .measurement-details-ltab-name. :row 0))
  nil)

(defun selected-row (table)
  (second (ulx::hx-get-display-table-selection table)))

(defun type-focus-objects (path)
  ;; ~S writes the path in double quotes with its quotes and backslashes
  ;; escaped, so the line reads back as the same string.
  (ulx::hx-put-buffer (format nil ":FOCUS_OBJECTS ~S" path)))

(defun measurements-browser-row-selected (table)
  "The selection action of the measurements table: the row's parts into the
details, its path typed as the focus objects."
  (let ((row (selected-row table)))
    (set-details-browser-data (append (getf row :error-parts) (getf row :warning-parts)))
    (type-focus-objects (getf row :path))))

(defun details-browser-row-selected (table)
  (type-focus-objects (getf (selected-row table) :path)))

(create-measurement-browser-tables)
