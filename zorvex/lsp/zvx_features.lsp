;;; zvx_features: manufacturing features, the module's data filed with the
;;; model: host thin universal features whose contents begin with
;;; :FEATURE-TYPE and the feature's type. Attach one, find those of a type
;;; that match a filter, find the one a structure-browser node stands for,
;;; and build or print a property sheet of one.
;;; Callers: the mesh-import feature, the study and measurement features.
;;; Not here: any particular feature's data (its callers own it).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(export '(attach-mf-feature select-mf-features get-browsernode-mf-feature
          get-mf-feature-property-sheet display-mf-feature-property-sheet))

(defun sel-item-p (x) (typep x 'torv::sel_item))

(defun feature-target (item attachment)
  "Where a feature of ITEM is filed: its shared contents, or the item itself."
  (if (eq attachment :contents) (torv::inq_shared_data item) item))

(hxdt:~~~fun attach-mf-feature ()
  "Files a manufacturing feature of TYPE with DATA on PRCL (a selection item
or a parcel): with its contents (ATTACHMENT :CONTENTS, the default) or with
the instance itself. NAME-KEY names it in the structure browser.")
(let ((behaviour (list :on-split :detach :on-merge :detach :on-xform :maintain
                       :on-copy :copy :on-sysid-change :maintain :filing :hx-file)))
  (defun attach-mf-feature (prcl &key name-key type (attachment :contents) data)
    (let* ((item (if (sel-item-p prcl) (torv::sel_item-item prcl) prcl))
           (target (feature-target item attachment))
           (feature (apply #'g5::make-thin-universal-feature-instance
                           target (append behaviour (list :feature-type type) data))))
      (when name-key
        (torv::assign_name feature (get-resource name-key)))
      (if (sel-item-p prcl)
          (torv::make-sel_item :path (torv::sel_item-path prcl) :item feature :type torv::s_feature)
          feature))))

(hxdt:~~~fun select-mf-features ()
  "The selection items of the features of TYPE filed where ATTACHMENT says
whose contents hold every value of FILTER (compared with EQ).")
(defun select-mf-features (prcl &key type filter (attachment :contents))
  (let* ((target (feature-target (torv::sel_item-item prcl) attachment))
         (wanted (list* :feature-type type filter))
         (keys (loop for k in wanted by #'cddr collect k)))
    (loop for candidate in (apply #'g5::search-universal-feature target keys)
          for contents = (apply #'g5::get-universal-feature-contents candidate keys)
          when (every (lambda (k) (eq (getf wanted k) (getf contents k))) keys)
            collect (torv::make-sel_item :path (torv::sel_item-path prcl) :item candidate
                                         :type torv::s_feature))))

(hxdt:~~~fun get-browsernode-mf-feature ()
  "The selection item of the feature of FEATURE-TYPE that a structure-browser
node stands for, or NIL.")
(defun get-browsernode-mf-feature (browser-node feature-type)
  (when browser-node
    (let ((path-text (g-browser::browsernode-objpath browser-node)))
      (when (and (stringp path-text) (plusp (length path-text)) (char= (char path-text 0) #\"))
        ;; Text from the model: read with read-time evaluation off, and a
        ;; malformed text answers NIL rather than failing inside a popup check.
        (let ((parts (handler-case (ulx::hx-read-from-string (concatenate 'string "(" path-text ")"))
                       (error () nil))))
          (unless (and (consp parts) (stringp (first parts)))
            (return-from get-browsernode-mf-feature nil))
          (when (eq (second parts) :feature)
            (let ((object (ulx::hx-pathname-to-obj (first parts))))
              (and object (first (select-mf-features object :type feature-type))))))))))

(let ((formatters (make-hash-table :test #'eq)))
  (setf (gethash :generic formatters) (lambda (v) (format nil "~A" v))
        (gethash :string formatters) (lambda (v) (if (stringp v) v (format nil "~A" v)))
        (gethash :number formatters) (lambda (v) (if (numberp v) (ulx::hx-num-to-string v) "-"))
        (gethash :length formatters)
        (lambda (v)
          (if (realp v)
              (format nil "~F~(~A~)" (ulx::hx-sys-to-user-units :length v)
                      (first (ulx::hx-inq-length-units)))
              "-")))

  (hxdt:~~~fun get-mf-feature-property-sheet ()
    "The lines of an ASCII property sheet of FEATURE: a box with the text of
TITLEKEY and the feature's path, then one row per descriptor (label-key
property-key datatype . more); what follows the data type is not read.")
  (defun get-mf-feature-property-sheet (feature titlekey row-descriptors)
    ;; Each row's value is looked up by its own key: a key the feature lacks
    ;; shows "-", and no row can show another row's value.
    (let* ((contents (g5::get-universal-feature-contents (torv::sel_item-item feature)))
           (rows (mapcar (lambda (d)
                           (destructuring-bind (label-key property-key datatype &rest more) d
                             (declare (ignore more))
                             (let ((cell (loop for (k v) on contents by #'cddr
                                               when (eq k property-key) return (list v))))
                               (list (get-resource label-key)
                                     (if cell
                                         (funcall (gethash datatype formatters (gethash :generic formatters))
                                                  (first cell))
                                         "-")))))
                         row-descriptors))
           (w1 (reduce #'max rows :key (lambda (r) (length (first r))) :initial-value 0))
           (w2 (reduce #'max rows :key (lambda (r) (length (second r))) :initial-value 0))
           (title (get-resource titlekey))
           (path (ulx::hx-inq-obj-pathname feature))
           (w (max (+ w1 w2 3) (length title) (length path))))
      (append (list (format nil ".-~v@{~A~:*~}-." w "-")
                    (format nil "| ~vA |" w title)
                    (format nil "| ~vA |" w path)
                    (format nil "'-~v@{~A~:*~}-'" w "-"))
              (mapcar (lambda (r) (format nil "| ~vA | ~vA |" w1 (first r) w2 (second r))) rows)
              (list (format nil "'-~v@{~A~:*~}-'" (+ w1 w2 3) "-"))))))

(hxdt:~~~fun display-mf-feature-property-sheet ()
  "Prints the property sheet of FEATURE into the host's output box.")
(defun display-mf-feature-property-sheet (feature titlekey row-descriptors)
  (dolist (line (get-mf-feature-property-sheet feature titlekey row-descriptors))
    (frame2-ui::display line))
  (frame2-ui::display :show))
