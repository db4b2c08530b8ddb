;;; The quality dialog ZVX_MEASURE_MESH_QUALITY and its OK action (run from
;;; the source root): a CAD box "/CAD" (a plain part read with plane
;;; recognition) and its mesh "/MESH" (the same box with its top raised by
;;; 0.02, with the mesh-import feature as the load dialog files it), checked
;;; against the dialog log, the journal, the model and the kept values.
(load "tests/fixtures/deviation_fixtures.lsp")

(zorvex:activate-module)

(defun text (key) (zorvex::get-resource key))
(defun names (items) (mapcar #'ulx::hx-inq-obj-basename items))
(defun children (sel) (ulx::hx-inq-obj-children sel))

(defvar *model* (part-item "CAD" (read-body "CAD.stl" (box-facets 10) t)))
(defvar *mesh* (part-item "MESH" (read-body "MESH.stl" (box-facets 10.02))))
;; As the load dialog files a mesh read without recognition.
(zvx.x:attach-mesh-import-feature (torv::sel_item-item *mesh*) :merge nil :plane-recognition nil
                                  :cylinder-recognition nil :resolution 0.01
                                  :face-count 0 :facet-count 12)
(expect "the mesh carries the import feature, the CAD part not"
        (list (and (zorvex::mesh-part-p *mesh*) t) (zorvex::mesh-part-p *model*)) '(t nil))

;; Progress bars made, to see that each is closed.
(defvar *bars* '())
(let ((bar (fdefinition 'frame2::create-progress-bar)))
  (setf (fdefinition 'frame2::create-progress-bar)
        (lambda (&rest args) (let ((b (apply bar args))) (push b *bars*) b))))
(defun open-bars () (count-if #'frame2::progress-open *bars*))

(defun display-lines ()
  "The journal's lines of what the OK action shows, in order."
  (remove-if-not (lambda (l)
                   (some (lambda (k) (eql 0 (search k l)))
                         '("SHOW-SETTING: " "VP-DRAWLIST-REMOVE: " "PART-COLOR: " "CHECKPOINT: " "EVENT: ")))
                 (formvane::journal)))

(defun sheet-rows ()
  "The printed sheet's rows (name and value)."
  (remove-if-not (lambda (l) (and (eql 0 (search "DISPLAY: |" l)) (= 3 (count #\| l))))
                 (formvane::journal)))

;;; ---- the OK action from Lisp -------------------------------------------------
(defvar *colors* '(:warning-color 16776960 :error-color 16711680 :unassigned-color 16711935
                   :model-face-color 255 :unassigned-face-color 65535))
(defun generate (&rest keys)
  (formvane::clear-journal)
  (setf *bars* '())
  (apply #'zorvex::generate-quality-study :model *model* :mesh-part *mesh*
         (append keys *colors*)))

(defvar *start* (ulx::hx-set-model-checkpoint))
(defvar *result* (generate :warning-tolerance 0.01d0 :error-tolerance 0.1d0))
(defvar *study* (ulx::hx-pathname-to-obj "/MESH/Quality_Study_CAD"))
(expect "a study under the mesh part" (and *study* t) t)
(let* ((measurements (find (text :mesh-quality-measurements-assy-name) (children *study*)
                           :key #'ulx::hx-inq-obj-basename :test #'string=))
       (measurement (first (children measurements)))
       (contents (zorvex::get-measurement-contents measurement))
       (face (zorvex::measurement-contents-measured-model contents))
       (warnings (zorvex::measurement-contents-measured-warnings contents)))
  (expect "only the top warns" (list (length (children measurements))
                                     (zorvex::measurement-contents-measured-errors contents))
          '(1 nil))
  (expect "display calls in order"
          (display-lines)
          (list "SHOW-SETTING: :3DGEO_EDGED NIL MESH"
                "SHOW-SETTING: :3DGEO_PART_TRANSPARENCY T MESH"
                "VP-DRAWLIST-REMOVE: /CAD"
                (format nil "PART-COLOR: 255 ~A" (ulx::hx-inq-obj-basename face))
                (format nil "PART-COLOR: 16776960 ~{~A~^ ~}" (names (children warnings)))
                "CHECKPOINT: set"
                "EVENT: *CHANGED-PARCEL-TREE-EVENT*"))
  (expect "colours kept" (list (torv::inq-part-color (torv::sel_item-item face))
                               (torv::inq-part-color (torv::sel_item-item (first (children warnings)))))
          '((0d0 0d0 1d0) (1d0 1d0 0d0))))
(expect "the mesh see-through without edges"
        (list (torv::inq-show-part-setting (torv::sel_item-item *mesh*) :3dgeo_edged)
              (torv::inq-show-part-setting (torv::sel_item-item *mesh*) :3dgeo_part_transparency))
        '(nil t))
(expect "the CAD part is drawn no more" (member "/CAD" torv::*vp-drawlist* :test #'string=) nil)
(expect "the nine-row sheet printed, its value the answer"
        (list (length (sheet-rows)) (and *result* t)
              (and (find "DISPLAY: | Warning Tolerance | 0.01mm" (sheet-rows) :test #'search) t))
        '(9 t t))
(expect "the bar closed" (list (length *bars*) (open-bars)) '(1 0))

;; Everything within the tolerances: no study, nothing shown, the bar closed.
(ulx::hx-return-to-model-checkpoint *start*)
(defvar *reports* (ulx::hx-inq-error-obj :count))
(expect "no study: NIL" (generate :warning-tolerance 0.05d0 :error-tolerance 0.1d0) nil)
(expect "no study: nothing shown, coloured or printed"
        (list (display-lines) (sheet-rows) (children *mesh*) (open-bars) (ulx::hx-inq-error-obj :count))
        (list nil nil nil 0 *reports*))

;; An error inside: the bar is closed and the error goes on.
(let ((make (fdefinition 'zorvex::make-mesh-quality-study)))
  (setf (fdefinition 'zorvex::make-mesh-quality-study)
        (lambda (&rest args) (declare (ignore args)) (error "study failed on purpose")))
  (unwind-protect
       (expect "error: passed on" (error-text-of (lambda () (generate :warning-tolerance 0.01d0)))
               "study failed on purpose")
    (setf (fdefinition 'zorvex::make-mesh-quality-study) make))
  (expect "error: bar closed, nothing shown" (list (open-bars) (display-lines)) '(0 nil)))

(princ "quality-dialog: ok")
