;;; Quality studies in the host with the module (run from the source root),
;;; on the patch fixture: the study tree and its features, the readers and
;;; finders, result selection, study properties, what makes no study, a
;;; second study's name, the study report and its context-menu entry.
(load "tests/fixtures/deviation_fixtures.lsp")

(defun text (key) (zorvex::get-resource key))
(defun numbered (key n) (format nil "~A~3,'0D" (text key) n))
(defun base (sel) (ulx::hx-inq-obj-basename sel))
(defun child-names (sel) (mapcar #'base (ulx::hx-inq-obj-children sel)))
(defun result-values (sel)
  "The data of the result features filed with the instance of SEL."
  (mapcar (lambda (f) (cddr (g5::get-universal-feature-contents (torv::sel_item-item f))))
          (zorvex::select-measurement-results sel)))

(multiple-value-bind (model mesh) (make-patch-study-parts)
  (defvar *model* model)
  (defvar *mesh* mesh))
(defvar *before-studies* (ulx::hx-set-model-checkpoint))
(defvar *tree-before* (formvane::model-tree-text))
(defvar *reports* (ulx::hx-inq-error-obj :count))
(defvar *study* (zorvex::make-mesh-quality-study *mesh* *model* :warning-tolerance 0.25 :error-tolerance 0.5))
(defvar *container* (zorvex::mesh-quality-study-contents-study-container *study*))
(defvar *measurements* (zorvex::mesh-quality-study-contents-measurements *study*))
(defvar *measurement* (first (ulx::hx-inq-obj-children *measurements*)))
(defvar *contents* (zorvex::get-measurement-contents *measurement*))
(defvar *errors* (zorvex::measurement-contents-measured-errors *contents*))
(defvar *warnings* (zorvex::measurement-contents-measured-warnings *contents*))
(defvar *faces* (zorvex::mesh-quality-study-contents-unassigned-faces *study*))
(defvar *facets* (zorvex::mesh-quality-study-contents-unassigned-facets *study*))
(defvar *model-face* (zorvex::measurement-contents-measured-model *contents*))

;;; ---- the tree ------------------------------------------------------------------
(expect "the container under the mesh part, named from the model part"
        (ulx::hx-inq-obj-pathname *container*)
        (format nil "/mesh/~A" (format nil (text :mesh-quality-study-fmt) "CAD")))
(expect "the container's children in order" (child-names *container*)
        (mapcar #'text '(:mesh-quality-measurements-assy-name :mesh-quality-unassigned-faces-assy-name
                         :mesh-quality-unassigned-facets-assy-name)))
(expect "one measurement, numbered 001" (child-names *measurements*) (list (numbered :mesh-quality-measurement-assy-name 1)))
(expect "a measurement's children in order" (child-names *measurement*)
        (mapcar #'text '(:mesh-quality-model-faceset-name :mesh-quality-error-assy-name :mesh-quality-warning-assy-name)))
(dolist (c (list (list "error parts" *errors* (loop for n from 1 to 3 collect (numbered :mesh-quality-error-part-name n)))
                 (list "warning parts" *warnings* (list (numbered :mesh-quality-warning-part-name 1)))
                 (list "unassigned faces" *faces* (list (numbered :mesh-quality-unassigned-faces-part-name 1)))
                 (list "unassigned facets" *facets* (loop for n from 1 to 2 collect (numbered :mesh-quality-unassigned-facets-part-name n)))))
  (expect (first c) (child-names (second c)) (third c)))

;; Each node's result feature values, and none on the parts inside the facet assemblies.
(defun distances-of (sel) (getf (first (result-values sel)) :distances))
(dolist (c (list (list "measurements" *measurements* '((:measurement-object-type :measurements :measurement-classification nil :distances nil)))
                 (list "measurement" *measurement* '((:measurement-object-type :measurement :measurement-classification nil :distances nil)))
                 (list "model face" *model-face* '((:measurement-object-type :model-face :measurement-classification :assigned :distances nil)))
                 (list "unassigned faces" *faces* '((:measurement-object-type :model-face :measurement-classification :unassigned :distances nil)))
                 (list "unassigned facets" *facets* '((:measurement-object-type :mesh-facet :measurement-classification :unassigned :distances nil)))
                 (list "an error part" (first (ulx::hx-inq-obj-children *errors*)) '())
                 (list "a facet part" (first (ulx::hx-inq-obj-children *facets*)) '())
                 (list "the container" *container* '())))
  (expect (format nil "result features of ~A" (first c)) (result-values (second c)) (third c)))
(expect "error distances: three pairs in part order, contents sysid and group maximum"
        (let ((d (distances-of *errors*)))
          (list (mapcar #'car d) (sort (mapcar #'cdr d) #'<)))
        (list (mapcar #'ulx::hx-inq-obj-contents-sysid (ulx::hx-inq-obj-children *errors*)) '(0.5d0 0.75d0 1d0)))
(expect "the classification of the facet assemblies"
        (mapcar (lambda (s) (getf (first (result-values s)) :measurement-classification)) (list *errors* *warnings*))
        '(:error :warning))
(expect "warning distances" (mapcar #'cdr (distances-of *warnings*)) '(0.25d0))

;; The study feature: ten entries in order, the thresholds the measurement used.
(expect "the study feature's contents"
        (g5::get-universal-feature-contents (torv::sel_item-item (first (zorvex::mesh-study-p *container*))))
        (list :feature-type :zvx-mesh-quality-study :error-tolerance 0.5 :warning-tolerance 0.25
              :cad-part "/CAD" :cad-part-sysid (ulx::hx-inq-obj-sysid *model*)
              :error-mesh-facet-count 6 :warning-mesh-facet-count 2
              :orphaned-model-face-count 1 :orphaned-mesh-facet-count 2 :schema-version "2.0.3"))
(expect "the model tree shows the study with its named feature"
        (search (format nil "    ~A [container]~%      \"~A\" [feature]~%"
                        (base *container*) (text :study-feature-name))
                (formvane::model-tree-text))
        (search "    Quality" (formvane::model-tree-text)))

;;; ---- placements ------------------------------------------------------------------
(defun same-tm (a b)
  (every (lambda (f) (< (abs (- (funcall f a) (funcall f b))) 1d-9))
         (list #'g5::transformation-3d-t0 #'g5::transformation-3d-t1 #'g5::transformation-3d-t2
               #'g5::transformation-3d-a11 #'g5::transformation-3d-a22 #'g5::transformation-3d-a33
               #'g5::transformation-3d-a12 #'g5::transformation-3d-a21)))
(dolist (c (list (list "model faces show where the model part does" *model-face* *model*)
                 (list "unassigned faces show where the model part does" (first (ulx::hx-inq-obj-children *faces*)) *model*)
                 (list "error parts show where the mesh part does" (first (ulx::hx-inq-obj-children *errors*)) *mesh*)
                 (list "unassigned facets show where the mesh part does" (first (ulx::hx-inq-obj-children *facets*)) *mesh*)))
  (expect (first c) (same-tm (ulx::hx-inq-xform (second c)) (ulx::hx-inq-xform (third c))) t))

;;; ---- readers and finders -----------------------------------------------------------
(expect-equalp "the study contents read back" (zorvex::get-mesh-quality-study-contents *container*) *study*)
(expect "finders" (mapcar (lambda (o) (mapcar (lambda (f) (let ((r (funcall f o))) (and r (ulx::hx-inq-obj-pathname r))))
                                              (list #'zorvex::find-mesh-quality-study-container #'zorvex::find-measurement-assembly)))
                          (list (first (ulx::hx-inq-obj-children *errors*)) *container* *model* nil))
        (list (list (ulx::hx-inq-obj-pathname *container*) (ulx::hx-inq-obj-pathname *measurement*))
              (list (ulx::hx-inq-obj-pathname *container*) nil)
              '(nil nil) '(nil nil)))
(expect "the result of an error part is its assembly's"
        (torv::sel_item-item (zorvex::get-measurement-result (first (ulx::hx-inq-obj-children *errors*))))
        (torv::sel_item-item (first (zorvex::select-measurement-results *errors*))))
(expect "the result of the model-face part is its own"
        (torv::sel_item-item (zorvex::get-measurement-result *model-face*))
        (torv::sel_item-item (first (zorvex::select-measurement-results *model-face*))))
(expect "no result for NIL" (zorvex::get-measurement-result nil) nil)
(expect "MEASUREMENT-P" (mapcar (lambda (o) (and (zorvex::measurement-p o) t)) (list *measurement* *model-face* *errors*))
        '(t nil nil))
(expect "type tests never signal" (mapcar (lambda (o) (typep o 'zorvex::measurement-result-feature))
                                          (list *errors* 3 (first (zorvex::select-measurement-results *errors*))
                                                (first (zorvex::mesh-study-p *container*))))
        '(nil nil t nil))

;;; ---- selecting results, study properties ----------------------------------------------
(dolist (c '((() t) ((:object-type :mesh-facet) t) ((:result :error) t)
             ((:object-type :mesh-facet :result :error) t) ((:object-type :mesh-facet :result :warning) nil)
             ((:object-type :model-face) nil)))
  (expect (format nil "select on the error assembly with ~S" (first c))
          (and (apply #'zorvex::select-measurement-results *errors* (first c)) t) (second c)))
(expect "a known key" (zorvex::get-mesh-study-properties *container* :error-tolerance) '(:error-tolerance 0.5))
(expect "an absent key" (getf (zorvex::get-mesh-study-properties *container* :no-such-key) :no-such-key) nil)
(expect "a container that is no study" (zorvex::get-mesh-study-properties *measurements* :error-tolerance) nil)

;; Entities referenced by a result feature come back as selection items.
(let ((feature (first (zorvex::select-measurement-results *errors*))))
  (expect "no measurement objects at first" (zorvex::get-measurement-objects feature) nil)
  (zorvex::add-measurement-objects feature (torv::sel_item-path *errors*) (ulx::hx-inq-obj-children *errors*))
  (expect "the error parts as measurement objects"
          (mapcar #'ulx::hx-inq-obj-pathname (zorvex::get-measurement-objects feature))
          (mapcar #'ulx::hx-inq-obj-pathname (ulx::hx-inq-obj-children *errors*))))

;;; ---- nothing to report, a failure, a second study --------------------------------------------
(defvar *same* (part-item "same" (read-body "same.stl" (lifted-facets (box-facets 10) 100))))
(let ((tree (formvane::model-tree-text)))
  (expect "identical parts: no study" (zorvex::make-mesh-quality-study *same* *model*) nil)
  (expect "identical parts: the tree unchanged" (formvane::model-tree-text) tree)
  (expect "identical parts: no report" (ulx::hx-inq-error-obj :count) *reports*))
;; A tree that an error (or the user's break) stops half-way leaves the
;; model again: the study is whole or not there.
(let ((tree (formvane::model-tree-text))
      (attach (fdefinition 'zorvex::attach-measurement-result))
      (calls 0))
  (unwind-protect
       (progn
         (setf (fdefinition 'zorvex::attach-measurement-result)
               (lambda (&rest args)
                 (when (= (incf calls) 3) (error "Stopped half-way"))
                 (apply attach args)))
         (expect "stopped half-way: the error passes"
                 (fails-p (lambda () (zorvex::make-mesh-quality-study *mesh* *model*))) t))
    (setf (fdefinition 'zorvex::attach-measurement-result) attach))
  (expect "stopped half-way: the tree as before" (formvane::model-tree-text) tree))
(defvar *second* (zorvex::make-mesh-quality-study *mesh* *model*))
(expect "a second study gets the next name"
        (base (zorvex::mesh-quality-study-contents-study-container *second*))
        (format nil "~A_1" (base *container*)))
(expect "default tolerances are stored as measured"
        (zorvex::get-mesh-study-properties (zorvex::mesh-quality-study-contents-study-container *second*)
                                           :warning-tolerance :error-tolerance)
        (list :error-tolerance 0.1d0 :warning-tolerance 0.05d0))

;;; ---- the study report and its context-menu entry ------------------------------------------
(defun shown-lines (thunk)
  (let ((before (length (journal-of "DISPLAY"))))
    (funcall thunk)
    (nthcdr before (journal-of "DISPLAY"))))
(defvar *node-path* (format nil "~S :FEATURE ~S" (ulx::hx-inq-obj-pathname *container*) (text :study-feature-name)))
(defvar *label* (text :study-feature-show-cmd-title))
(ulx::hx-set-length-units :cm)
(zorvex::activate-module)
(let ((lines (shown-lines (lambda () (g-browser::choose-popup-entry (g-browser::find-node *node-path*) *label*)))))
  (expect "the sheet: a boxed title and path, then nine rows" (length lines) 14)
  (expect "the title" (and (search (text :study-report-title) (second lines)) t) t)
  (expect "the path" (and (search (ulx::hx-inq-obj-pathname *container*) (third lines)) t) t)
  (dolist (c (list (list :mesh-quality-model-title "/CAD") (list :mesh-quality-error-tolerance-title "0.05cm")
                   (list :mesh-quality-warning-tolerance-title "0.025cm")
                   (list :study-error-facet-count-title "6") (list :study-schema-version-title "2.0.3")))
    (expect (format nil "the row ~A" (first c))
            (and (find-if (lambda (l) (and (search (text (first c)) l) (search (second c) l))) lines) t) t)))
(let* ((odd (zorvex::make-study-parcel :container :owner *mesh* :name "odd"))
       (feature (zorvex::attach-study-feature odd :error-tolerance "a" :warning-tolerance "b"))
       (lines (shown-lines (lambda () (zorvex::display-study-property-sheet feature)))))
  (expect "tolerances that are no numbers print \"-\""
          (mapcar (lambda (k) (let ((l (find-if (lambda (l) (search (text k) l)) lines)))
                                (string-right-trim " |" (subseq l (1+ (position #\| l :start 1))))))
                  '(:mesh-quality-error-tolerance-title :mesh-quality-warning-tolerance-title))
          '(" -" " -"))
  ;; Two study features: the first answers.
  (zorvex::attach-study-feature odd :error-tolerance 7)
  (expect "two study features answer from the first" (zorvex::get-mesh-study-properties odd :error-tolerance)
          '(:error-tolerance "a")))
(dolist (c (list (list "a part" "/CAD") (list "an assembly" (ulx::hx-inq-obj-pathname *errors*))
                 (list "another feature" (format nil "~S :FEATURE ~S" "/mesh" (text :mesh-feature-name)))))
  (let ((node (g-browser::find-node (second c))))
    (expect (format nil "hidden on ~A" (first c)) (member *label* (g-browser::popup-labels node) :test #'equal) nil)
    (expect (format nil "refused on ~A, nothing printed" (first c))
            (shown-lines (lambda () (fails-p (lambda () (g-browser::choose-popup-entry node *label*))))) nil)))
(zorvex::deactivate-module)
(let ((node (g-browser::find-node *node-path*)))
  (expect "hidden while the module is inactive" (member *label* (g-browser::popup-labels node) :test #'equal) nil)
  (expect "nothing printed while inactive"
          (shown-lines (lambda () (fails-p (lambda () (g-browser::choose-popup-entry node *label*))))) nil))
;;; ---- saving the mesh part: its studies are not saved ---------------------------------------
(defun saved-facet-counts (name)
  "Saves /mesh with the save dialog into NAME and reads the file back: the facet count of each part."
  (let ((file (format nil "~A~A" (frame2::inquire-temporary-directory) name)))
    (expect (format nil "~A saved" name)
            (formvane::run-input-text (format nil "SAVE_3MF_MODEL :objects \"/mesh\" :3mf_filename ~S" file)) 0)
    (mapcar (lambda (e) (getf e :facet-count))
            (rest (zvx.x:read-manufacturing-data file :type :3mf)))))
(defvar *with-studies* (saved-facet-counts "with.3mf"))
(ulx::hx-return-to-model-checkpoint *before-studies*)
(expect "the studies are gone" (ulx::hx-inq-obj-children *mesh*) nil)
(expect "the same parts saved with and without studies" (saved-facet-counts "without.3mf") *with-studies*)
(expect "one mesh part of 18 facets" (remove nil *with-studies*) '(18))
(princ "quality-study: ok")
