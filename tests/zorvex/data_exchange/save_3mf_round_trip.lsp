;;; Round trip through the load and save dialogs (run from the source root):
;;; an example loaded with LOAD_MANUFACTURING_DATA, saved with
;;; SAVE_3MF_MODEL and loaded again: as many parts, the same colours, the
;;; application metadata in the load report; the save leaves the model and
;;; the temporary folder as they were. Lightweight parts (graphics only)
;;; too.
(defvar *root-item* torv::root-parcel-sel-item)
(defvar *dir* (format nil "~Around-trip/" (frame2::inquire-temporary-directory)))
(ensure-directories-exist *dir*)

(defun top-names ()
  (mapcar #'ulx::hx-inq-obj-pathname (ulx::hx-inq-obj-children *root-item*)))

(defun load-file (lightweight file)
  "Loads FILE with the load dialog; answers the path name of the new root."
  (let ((before (top-names)))
    (expect (format nil "~A: loaded" file)
            (formvane::run-input-text
             (format nil "LOAD_MANUFACTURING_DATA :lightweight ~:[:off~;:on~] :plane_reconstruction :on ~
                          :cylinder_reconstruction :on :mf_file ~S" lightweight file))
            0)
    (let ((new (set-difference (top-names) before :test #'string=)))
      (expect (format nil "~A: one new root" file) (length new) 1)
      (first new))))

(defun parts-below (path)
  (mapcar #'torv::sel_item-item
          (torv::select_by_grouping (ulx::hx-pathname-to-obj path) torv::s_part :recursive t)))

(defun colours (parts)
  (sort (mapcar #'prin1-to-string (mapcar #'torv::inq-part-color parts)) #'string<))

(defvar *full-colours* (make-hash-table :test #'equal)
  "The colours of each file's parts when imported as full parts.")

(dolist (c '(("examples/capped_tube.stl" nil)
             ("examples/capped_tube.stl" t)
             ("examples/assembly_colours.3mf" nil)
             ("examples/assembly_colours.3mf" t)))
  (destructuring-bind (file lightweight) c
    (let* ((what (format nil "~A~:[~; lightweight~]" file lightweight))
           (top (load-file lightweight file))
           (parts (parts-below top))
           (target (format nil "~A~A.3mf" *dir* (subseq top 1)))
           (tree (formvane::model-tree-text)))
      ;; Lightweight parts keep the colours the file gave them.
      (if lightweight
          (expect (format nil "~A: colours as full parts" what) (colours parts) (gethash file *full-colours*))
          (setf (gethash file *full-colours*) (colours parts)))
      (frame2::clear-dialog-log)
      (expect (format nil "~A: saved" what)
              (formvane::run-input-text (format nil "SAVE_3MF_MODEL :objects ~S :3mf_filename ~S" top target))
              0)
      (expect (format nil "~A: no message" what) (frame2::dialog-messages) nil)
      (expect (format nil "~A: model and temporary folder as before" what)
              (list (formvane::model-tree-text) (temp-files)) (list tree nil))
      (formvane::clear-journal)
      (let ((back (parts-below (load-file lightweight target))))
        (expect (format nil "~A: as many parts" what) (length back) (length parts))
        (expect (format nil "~A: colours" what) (colours back) (colours parts))
        (expect (format nil "~A: the application in the load report" what)
                (and (find-if (lambda (l) (search "Application" l)) (formvane::journal))
                     (find-if (lambda (l) (search "Formvane 20.3 - Zorvex Extension 2.0.3" l))
                              (formvane::journal))
                     t)
                t)))))
(princ "save-3mf-round-trip: ok")
