;;; Real CAD meshes through the dialogs (run from the source root): each file
;;; of ../shared/testdata/real-cad loaded with LOAD_MANUFACTURING_DATA with
;;; planes and cylinders, saved with SAVE_3MF_MODEL at the part's accuracy
;;; and at a fine one, and the saved package read by PrusaSlicer (--info):
;;; manifold, with the source's volume within a hundredth; the save's own
;;; check doubts no volume and leaves no edge open. Then two of them as the
;;; slicer writes them, turned and scaled, the same way; and an assembly of
;;; them with mirrored and scaled copies. Without the slicer the test fails
;;; on CI and says so elsewhere.
(defvar *root-item* torv::root-parcel-sel-item)
(defvar *dir* (format nil "~Areal-cad/" (frame2::inquire-temporary-directory)))
(ensure-directories-exist *dir*)

(defun top-names ()
  (mapcar #'ulx::hx-inq-obj-pathname (ulx::hx-inq-obj-children *root-item*)))

(defun slicer-info (file)
  "PrusaSlicer's --info of FILE as a property list (:manifold text, \"no\"
when any object is not; :volume number, the objects' sum); NIL when the
slicer cannot be run."
  (let ((stream (ignore-errors
                 (ext:run-program "prusa-slicer" (list "--datadir" (format nil "~Aslicer-data" *dir*) "--info" file)
                                  :input nil :output :stream :error nil :wait nil))))
    (when stream
      (loop with info = '()
            for line = (read-line stream nil)
            while line
            do (let ((eq-at (search " = " line)))
                 (when eq-at
                   (let ((key (string-trim " " (subseq line 0 eq-at)))
                         (value (string-trim " " (subseq line (+ eq-at 3)))))
                     (cond ((string= key "manifold")
                            (unless (equal (getf info :manifold) "no") (setf (getf info :manifold) value)))
                           ((string= key "volume")
                            (setf (getf info :volume)
                                  (+ (getf info :volume 0) (let ((*read-default-float-format* 'double-float))
                                                             (read-from-string value)))))))))
            finally (close stream) (return info)))))

(unless (slicer-info "examples/cube_binary.stl")
  (if (equal (ext:getenv "CI") "true")
      (error "prusa-slicer is not installed (scripts/setup installs it): the saved files were not read")
      (progn (princ "save-real-cad: prusa-slicer is not installed, nothing checked") (terpri))))

(defvar *tops* (make-hash-table :test #'equal) "The root each file was loaded into, by name.")

(defun check-saves (name source)
  (let ((before (top-names)))
    (expect (format nil "~A: the shared test data is there" name) (and (probe-file source) t) t)
    (expect (format nil "~A: loaded" name)
            (formvane::run-input-text
             (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :on ~
                          :cylinder_reconstruction :on :mf_file ~S" source))
            0)
    (let ((top (first (set-difference (top-names) before :test #'string=))))
      (setf (gethash name *tops*) top)
      ;; The dialog's accuracy (the part's own), then a fine one.
      (dolist (distance '(nil 0.005))
        (let ((what (format nil "~A~@[ at ~A~]" name distance))
              (target (format nil "~A~A~@[_~A~].3mf" *dir* name distance)))
          (formvane::clear-journal)
          (expect (format nil "~A: saved" what)
                  (formvane::run-input-text (format nil "SAVE_3MF_MODEL :objects ~S~@[ :distance ~A~] :3mf_filename ~S"
                                                    top distance target))
                  0)
          ;; The save's check of the mesh against the body doubts nothing.
          (expect (format nil "~A: no volume in doubt, no edge left open" what)
                  (remove-if-not (lambda (l) (or (search "disagrees" l) (search "could not be closed" l)))
                                 (formvane::journal))
                  nil)
          (let ((want (slicer-info source))
                (got (slicer-info target)))
            (when want
              (expect (format nil "~A: the source is manifold" what) (getf want :manifold) "yes")
              (expect (format nil "~A: the saved file is manifold" what) (getf got :manifold) "yes")
              (expect (format nil "~A: the saved volume ~A against the source's ~A" what (getf got :volume)
                              (getf want :volume))
                      (< (abs (- (getf got :volume) (getf want :volume))) (* 0.01 (getf want :volume)))
                      t))))))))
(dolist (name '("plate_holes" "angle_block" "so8_package" "chip_2225" "pin_header_3" "chip_2512"))
  (check-saves name (format nil "../shared/testdata/real-cad/~A.stl" name)))

;;; Parts the slicer placed in a 3MF of its own, turned and scaled: the
;;; save's check measures the body wherever it lies (a fitted face's corners
;;; stand off its plane, a small cylinder's facets off it).
(when (slicer-info "examples/cube_binary.stl")
  (dolist (variant '(("plate_holes_turned" "plate_holes" "--rotate" "45")
                     ("angle_block_halved" "angle_block" "--scale" "0.5")))
    (destructuring-bind (name from &rest how) variant
      (let ((made (format nil "~Afrom-slicer-~A.3mf" *dir* name)))
        (ext:run-program "prusa-slicer"
                         (append (list "--datadir" (format nil "~Aslicer-data" *dir*) "--export-3mf") how
                                 (list "-o" made (format nil "../shared/testdata/real-cad/~A.stl" from)))
                         :input nil :output nil :error nil)
        (expect (format nil "~A: the slicer made it" name) (and (probe-file made) t) t)
        (check-saves name made)))))
;;; An assembly of them as users build one: a part placed twice, once
;;; mirrored, and a sub-assembly holding a part scaled unevenly, itself
;;; placed again turned and scaled. 3MF keeps the sign of a solid's volume
;;; under a mirroring placement, so the slicer reads every copy at its
;;; source's volume times |det| of its placement; read back, it has a part
;;; per copy.
(when (slicer-info "examples/cube_binary.stl")
  (flet ((placed (what parent &rest matrix)
           (let ((i (torv::create_instance what)))
             (torv::insert_child parent -1 i)
             (torv::set_tm i (apply #'g5::make-matrix-3d matrix))
             i))
         (new-assembly (name parent)
           (let ((a (torv::create_nasmb3)))
             (torv::assign_name a name)
             (torv::insert_child parent -1 a)
             a))
         (volume (name) (getf (slicer-info (format nil "../shared/testdata/real-cad/~A.stl" name)) :volume)))
    (let* ((assembly (new-assembly "real_assembly" (torv::sel_item-item *root-item*)))
           (pair (new-assembly "pair" assembly))
           (target (format nil "~Areal_assembly.3mf" *dir*))
           (angle (torv::sel_item-item (ulx::hx-pathname-to-obj (gethash "angle_block" *tops*))))
           (chip (torv::sel_item-item (ulx::hx-pathname-to-obj (gethash "chip_2225" *tops*)))))
      (placed angle assembly)
      (placed angle assembly :a11 -1d0 :t0 -5d0)
      (placed chip pair :a22 2d0 :a33 1.5d0)
      (placed pair assembly :a11 0d0 :a12 -1d0 :a21 1d0 :a22 0d0 :scale 2d0 :t1 20d0)
      (expect "assembly: saved"
              (formvane::run-input-text (format nil "SAVE_3MF_MODEL :objects \"/real_assembly\" :3mf_filename ~S" target))
              0)
      (let ((got (slicer-info target))
            (want (+ (* 2 (volume "angle_block")) (* (+ 3 24) (volume "chip_2225")))))
        (expect "assembly: manifold" (getf got :manifold) "yes")
        (expect (format nil "assembly: the saved volume ~A against ~A" (getf got :volume) want)
                (< (abs (- (getf got :volume) want)) (* 0.01 want))
                t))
      (let ((before (top-names)))
        (formvane::run-input-text (format nil "LOAD_MANUFACTURING_DATA :lightweight :off :plane_reconstruction :off ~
                                              :mf_file ~S" target))
        (expect "assembly: a part per copy, read back"
                (length (torv::select_by_grouping
                         (ulx::hx-pathname-to-obj (first (set-difference (top-names) before :test #'string=)))
                         torv::s_part :recursive t))
                (length (torv::select_by_grouping (ulx::hx-pathname-to-obj "/real_assembly") torv::s_part
                                                  :recursive t)))))))
(princ "save-real-cad: ok")
