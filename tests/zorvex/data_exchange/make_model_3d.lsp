;;; MAKE-MODEL-3D and the mesh-import feature in the host with the module:
;;; parts and assemblies from import descriptions (read from the examples or
;;; written here), shared instances, merging, colours, the feature, MESH-PART-P
;;; and the two structure-browser entries. Run from the source root.
(zorvex:activate-module)
(defparameter *root* (torv::sel_item-item torv::root-parcel-sel-item))
(defparameter *params* '(:merge nil :plane-recognition t :cylinder-recognition nil :resolution nil))

(defun children (parcel)
  (loop for i below (torv::inq_num_children parcel) collect (torv::inq_child parcel i)))

(defun place (object)
  "Inserts OBJECT under the model root; answers its selection item."
  (torv::insert_child *root* -1 object t)
  (ulx::hx-pathname-to-obj (concatenate 'string "/" (torv::inquire_name object))))

(defun child-item (parent-item child)
  (torv::make-sel_item :path (append (torv::sel_item-path parent-item) (list child))
                       :type (torv::parcel-sel-type child) :item child))

(defun feature-data (item)
  (g5::get-universal-feature-contents (torv::sel_item-item (first (zvx.x:mesh-part-p item)))))

;; Two solids: an assembly named after the file with two named parts, placed
;; by the identity, each with its body and a feature recording the import.
(let* ((description (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl))
       (root (zvx.x:make-model-3d description :mesh-parameters *params*)))
  (expect "root is an assembly" (typep root 'torv::nasmb3) t)
  (expect "root not inserted" (member root (children *root*)) nil)
  (expect "root name" (torv::inquire_name root) "two_solids.stl")
  (let ((parts (children root)))
    (expect "children" (mapcar #'torv::inquire_name parts) '("Mesh" "Mesh_1"))
    (expect "parts with bodies" (every (lambda (p) (and (typep p 'torv::npart3) (torv::get_part_body p))) parts) t)
    (expect "identity placement" (every (lambda (p) (equalp (torv::inq_tm p) zorvex::+identity-transformation+)) parts) t)
    (let* ((root-item (place root))
           (items (mapcar (lambda (p) (child-item root-item p)) parts)))
      ;; The import lists the last solid first.
      (expect "feature data of the 4-facet solid"
              (let ((d (feature-data (first items))))
                (list (getf d :facet-count) (getf d :face-count) (getf d :plane-recognition) (getf d :merge)))
              '(4 4 t nil))
      (expect "feature data of the 12-facet solid"
              (getf (feature-data (second items)) :facet-count) 12)
      (expect "the assembly is no mesh part" (zvx.x:mesh-part-p root-item) nil))))

;; Without mesh parameters no part carries the feature; such a part is no
;; mesh part, and the align entry stays hidden on it.
(let* ((root (zvx.x:make-model-3d (zvx.x:read-manufacturing-data "examples/cube_binary.stl" :type :stl)))
       (item (child-item (place root) (first (children root)))))
  (expect "no feature, no mesh part" (zvx.x:mesh-part-p item) nil)
  (expect "align hidden" (zvx.x::align-mesh-menu-action-visible-p
                          (g-browser::%make-browsernode (ulx::hx-inq-obj-pathname item) "PART") nil)
          nil))

;; Names from a file may hold "/", which no name in the model holds: a
;; 3MF object "M3x10 / DIN 912" is still loaded, under a name without it.
(let* ((body (getf (second (zvx.x:read-manufacturing-data "examples/cube_binary.stl" :type :stl)) :body))
       (root (zvx.x:make-model-3d (list (list :id -1 :name "left/right" :components (list (list :tm nil :target 3)))
                                        (list :id 3 :name "M3x10 / DIN 912" :body body :face-count 12 :facet-count 12))
                                  :mesh-parameters *params*)))
  (expect "names without a separator" (list (torv::inquire_name root) (mapcar #'torv::inquire_name (children root)))
          '("left-right" ("M3x10 - DIN 912"))))

;; A build that places one object twice: the first use inserts the part made
;; for it, the second a new instance sharing its contents. Colour and a
;; transparency of 0.0 are both set; the placement given is kept.
(let* ((description (zvx.x:read-manufacturing-data "examples/cube_binary.stl" :type :stl))
       (body (getf (second description) :body))
       (shift (g5::make-matrix-3d :t0 10.0 :t1 0.0 :t2 0.0 :a11 1.0 :a12 0.0 :a13 0.0 :a21 0.0 :a22 1.0
                                  :a23 0.0 :a31 0.0 :a32 0.0 :a33 1.0 :scale 1.0))
       (description (list (list :id -1 :name "twice" :components (list (list :tm nil :target 7) (list :tm shift :target 7)))
                   (list :id 7 :name "cube" :body body :color (- (expt 2 24) (expt 2 32)) :transparency 0.0
                         :face-count 12 :facet-count 12)))
       (root (zvx.x:make-model-3d description :mesh-parameters *params*))
       (parts (children root)))
  (expect "two children" (mapcar #'torv::inquire_name parts) '("cube" "cube_1"))
  (expect "shared contents" (eq (torv::inq_shared_data (first parts)) (torv::inq_shared_data (second parts))) t)
  (expect "second placed by its transform" (equalp (torv::inq_tm (second parts)) shift) t)
  (expect "colour set (opaque black)" (not (null (torv::inq-part-color (first parts)))) t)
  (expect "transparency 0.0 set" (torv::inq-part-transparency (first parts)) 0.0d0)
  (let* ((root-item (place root))
         (items (mapcar (lambda (p) (child-item root-item p)) parts)))
    (expect "both instances are mesh parts" (every (lambda (i) (not (null (zvx.x:mesh-part-p i)))) items) t)
    ;; The structure browser: both entries shown on a mesh part, the align
    ;; entry not on a feature node, nothing while the module is inactive.
    (let ((node (g-browser::%make-browsernode (ulx::hx-inq-obj-pathname (second items)) "PART")))
      (expect "align visible" (not (null (zvx.x::align-mesh-menu-action-visible-p node nil))) t)
      (expect "align hidden on a feature node"
              (zvx.x::align-mesh-menu-action-visible-p
               (g-browser::%make-browsernode (format nil "~S :FEATURE \"Mesh Import\"" (ulx::hx-inq-obj-pathname (second items)))
                                             "FEATURE")
               nil)
              nil)
      (formvane::clear-journal)
      (zvx.x::align-mesh-part node nil)
      (expect "align command line in the input buffer"
              (find-if (lambda (l) (search "PUT-BUFFER" l)) (formvane::journal))
              "PUT-BUFFER: POS_DYNAMIC :mate-align-method :on :align :on :element-focus :face :objects-by-selection \"/twice/cube_1\"")
      (let ((feature-node (find-if (lambda (n) (search "/twice/cube\" :FEATURE" (g-browser::browsernode-objpath n)))
                                   (g-browser::browser-nodes))))
        (expect "show entry visible on the feature node"
                (zvx.x::import-feature-menu-action-visible-p feature-node nil) t)
        (formvane::clear-journal)
        (zvx.x::show-import-feature-properties feature-node nil)
        (expect "property sheet rows"
                (remove-if-not (lambda (l) (search "| Facets" l)) (formvane::journal))
                '("DISPLAY: | Facets                | 12  |"))
        (zorvex:deactivate-module)
        (expect "show entry hidden while inactive" (zvx.x::import-feature-menu-action-visible-p feature-node nil) nil)
        (expect "align hidden while inactive" (zvx.x::align-mesh-menu-action-visible-p node nil) nil)
        (zorvex:activate-module)))))

;; Merging: only bodies that were reconstructed, only when asked.
(let ((merged '())
      (original (and (fboundp 'g5::merge-3d) (fdefinition 'g5::merge-3d))))
  (setf (fdefinition 'g5::merge-3d) (lambda (body &rest keys) (push (cons body keys) merged) body))
  (unwind-protect
       (progn
         (zvx.x:make-model-3d (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl) :merge t)
         (expect "no merge without reconstruction" merged nil)
         (let ((description (zvx.x:read-manufacturing-data "examples/capped_tube.stl" :type :stl
                                                    :surface-reconstruction '(:planes))))
           (zvx.x:make-model-3d description)
           (expect "no merge unless asked" merged nil)
           (zvx.x:make-model-3d description :merge t)
           (expect "merged with attributes ignored" merged (list (list (getf (second description) :body) :ignore-attributes)))))
    (if original
        (setf (fdefinition 'g5::merge-3d) original)
        (fmakunbound 'g5::merge-3d))))

;; Lightweight parts: graphics without bodies and without features, the
;; description no longer naming the destroyed bodies, the model with no
;; extra part and no temporary file left. A part whose graphics cannot be
;; stored stays full, and the failed conversion leaves nothing behind.
(defun temporary-files ()
  (directory (merge-pathnames "*.*" (frame2::inquire-temporary-directory))))

(let* ((description (zvx.x:read-manufacturing-data "examples/two_solids.stl" :type :stl))
       (under-root (children *root*))
       (root (zvx.x:make-model-3d description :lightweight t :mesh-parameters *params*))
       (parts (children root)))
  (expect "no bodies" (mapcar #'torv::get_part_body parts) '(nil nil))
  (expect ":BODY NIL in the description" (mapcar (lambda (e) (getf e :body)) (rest description)) '(nil nil))
  (expect "nothing new under the model root" (children *root*) under-root)
  (expect "no temporary file" (temporary-files) nil)
  (let* ((root-item (place root))
         (items (mapcar (lambda (p) (child-item root-item p)) parts)))
    (expect "no feature" (mapcar #'zvx.x:mesh-part-p items) '(nil nil))
    (expect "the graphics are the solids' facets"
            (mapcar (lambda (i) (stl-prim::prim-stl-store (list (torv::sel_item-path i))
                                                          (merge-pathnames "lw.stl" (frame2::inquire-temporary-directory))))
                    items)
            '(4 12))
    (delete-file (merge-pathnames "lw.stl" (frame2::inquire-temporary-directory)))))

(let ((under-root (children *root*))
      (part (torv::create_npart3)))
  (expect "no graphics to store: no lightweight part" (zvx.x:convert-part-to-lightweight part) nil)
  (expect "the temporary insertion undone" (children *root*) under-root)
  (expect "no temporary file after the failure" (temporary-files) nil))

(princ "make-model-3d: ok")
