;;; model.lsp: the host's model as Lisp sees it: handles of parcels, contents,
;;; features and checkpoints, selection items, and the TORV, ULX, G5 and QRM functions that module code calls on
;;; parts and assemblies, names, placements, features and checkpoints.
;;; Callers: the module's Lisp files (assembly builder, features, 3MF model
;;; builder, save and load dialogs, studies), services.lsp, tests.
;;; The model itself is native (host/kernel/model/model.h, through the %-functions
;;; of host/lisp/bindings/model_lisp.cpp); nothing here keeps model state of its own
;;; except feature contents, which are Lisp data. Not here: bodies and the STL
;;; export (stl.lsp), drawing.
;;;
;;; Feature contents: GET-UNIVERSAL-FEATURE-CONTENTS with keys answers one
;;; pair per key, in the reverse order of the keys (the last key first), the
;;; value NIL for a key the feature does not hold. Property sheets pass their
;;; row keys reversed and pair the answer with their rows by position, so the
;;; i-th pair is the i-th row.

;;; ---- handles ----------------------------------------------------------------
(in-package "TORV")

;; Each handle structure holds the object's address in its first slot, which
;; native code reads (object_to_ENTITY_ptr). A model object has one handle.
(defstruct (nparcel (:constructor nil) (:copier nil)) (handle 0 :read-only t))
(defstruct (npart3 (:include nparcel) (:constructor %make-npart3 (handle)) (:copier nil)))
(defstruct (nasmb3 (:include nparcel) (:constructor %make-nasmb3 (handle)) (:copier nil)))
(defstruct (ncont3 (:include nparcel) (:constructor %make-ncont3 (handle)) (:copier nil)))
(defstruct (part_struct (:constructor %make-part_struct (handle)) (:copier nil))
  (handle 0 :read-only t))

(in-package "G5")
(defstruct (universal-feature (:constructor %make-universal-feature (handle)) (:copier nil))
  (handle 0 :read-only t)
  (contents nil))

(in-package "QRM")
(defstruct (checkpoint (:constructor %make-checkpoint (handle)) (:copier nil))
  (handle 0 :read-only t))
(defstruct (state-manager (:constructor %make-state-manager ())))

(in-package "TORV")

(defvar *handles* (make-hash-table :test #'eql)
  "The one handle of each model object, by address.")

(defun %handle (address type)
  (or (gethash address *handles*)
      (setf (gethash address *handles*)
            (ecase type
              (npart3 (%make-npart3 address))
              (nasmb3 (%make-nasmb3 address))
              (ncont3 (%make-ncont3 address))
              (part_struct (%make-part_struct address))
              (g5::universal-feature (g5::%make-universal-feature address))
              (qrm::checkpoint (qrm::%make-checkpoint address))))))

(defun %forget-handle (address)
  (remhash address *handles*))

(defun %address (x)
  (typecase x
    (nparcel (nparcel-handle x))
    (part_struct (part_struct-handle x))
    (g5::universal-feature (g5::universal-feature-handle x))
    (t nil)))

(defun exists-p (x)
  "True when X is a handle of an object that is in the model (not deleted)."
  (let ((a (%address x)))
    (and a (%exists-p a))))

;;; ---- selection items --------------------------------------------------------
(in-package "TORV")

(defstruct (sel_item (:constructor make-sel_item (&key path type item)))
  "A selected object: ITEM (a parcel, feature or face), PATH (the parcels
from the model root down; for a parcel it ends with the item), TYPE."
  item path type)

(defvar s_part :part)
(defvar s_assembly :assembly)
(defvar s_part_assembly :part-assembly)
(defvar s_feature :feature)
(defvar s_container :container)
(defvar s_face :face)
(defvar npart3_type :part "The parcel type of parts for GET_SYSTEM_NAME.")
(defvar nasmb3_type :assembly)
(defvar ncont3_type :container)

(defvar root-parcel-sel-item nil "The selection item of the model root.")

(defun %sel-type-code (sel)
  (or (position (sel_item-type sel) '(:part :assembly :part-assembly :feature :container :face)) 6))

(defun convert-entity (x)
  "The object behind X: the item of a selection item, else X itself."
  (if (sel_item-p x) (sel_item-item x) x))

(defun parcel-sel-type (parcel)
  (etypecase parcel
    (npart3 s_part)
    (nasmb3 s_assembly)
    (ncont3 s_container)))

(defun %path-sel-item (path)
  (and path
       (make-sel_item :path path :item (car (last path)) :type (parcel-sel-type (car (last path))))))

(defun %as-list (x) (if (listp x) x (list x)))

(defun %parcel (x)
  (let ((p (convert-entity x)))
    (unless (nparcel-p p) (error 'type-error :datum x :expected-type 'nparcel))
    p))

;;; ---- parcels, contents, names and children ----------------------------------

(defun create_npart3 () (%create-parcel :part))
(defun create_nasmb3 () (%create-parcel :assembly))
(defun create_cont () (%create-parcel :container))

(defun create_instance (object)
  "A new instance sharing the contents of OBJECT, not yet in the tree."
  (%create-instance (%parcel object)))

(defun inq_shared_data (object)
  "The contents of OBJECT: the same (EQ) for all its instances."
  (%shared-data (%parcel object)))

(defun get_system_name (parent type &optional (format :string) requested)
  "A name for a new child of TYPE under PARENT: REQUESTED when free, else
REQUESTED_n with the smallest free n; without a request the type's prefix
and a number."
  (declare (ignore format))
  (%system-name (and parent (%parcel parent)) type requested))

(defun assign_name (object name)
  (%set-name (convert-entity object) name))

(defun inquire_name (object)
  (%name (convert-entity object)))

(defun insert_child (parent position child &optional (free-name t))
  "Inserts CHILD under PARENT at POSITION (-1: last). With FREE-NAME a taken
name becomes a free one, otherwise a taken name is an error."
  (%insert-child (%parcel parent) position (%parcel child) free-name))

(defun insert_in_graph (object owner-path &key (position -1) is-temp-child)
  "Inserts OBJECT under the last parcel of OWNER-PATH (the owner's path,
root first, or the owner alone)."
  (declare (ignore is-temp-child))
  (let ((path (%as-list owner-path)))
    (when (null path) (error "No owner to insert ~S under" object))
    (%insert-child (%parcel (car (last path))) position (%parcel object) t)))

(defun inq_num_children (parcel) (%child-count (%parcel parcel)))
(defun inq_child (parcel index)
  "The child of PARCEL at INDEX (from 0); NIL past the last."
  (check-type index (integer 0))
  (let ((p (%parcel parcel)))
    (and (< index (%child-count p)) (%child p index))))

(defun delete_3d (items)
  "Deletes the items (selection items or objects) from the model."
  (dolist (i (%as-list items) t)
    (%remove (convert-entity i))))

(defun set-new-parcel-modified (path)
  "Marks the parcels of PATH (root first) as modified since they were made."
  (dolist (p (%as-list path) t)
    (unless (eq p (%root))
      (%set-modified (%parcel p))))
  (formvane::journal-line "MODIFIED" (%path-name (%as-list path))))

(defun parcel-modified-p (object) (%modified-p (%parcel object)))

(defun set_tm (object tm) (%set-tm (%parcel object) tm))
(defun inq_tm (object) (%tm (%parcel object)))

(defun inq_box (object)
  "The box of OBJECT (a parcel or its selection item) in its owner's frame,
placed by its own placement, as a list of two FRAME2::GPNT3D corners, the
lower first: a part's is its body's box (what hangs under a part is no part
of it), an assembly's or a container's the box of everything below it, each
child placed by its placement. NIL when nothing there has a body."
  (%placed-box (%parcel object)))

(defun select_by_grouping (sel type &key recursive)
  "Selection items of the parcels of TYPE below SEL, in child order (depth
first when RECURSIVE)."
  (let ((out '()))
    (labels ((walk (path)
               ;; What hangs under a part (studies) is not part of the
               ;; assembly the walk collects, nor of the part itself.
               (dolist (c (and (not (npart3-p (car (last path)))) (%children (car (last path)))))
                 (let* ((p (append path (list c)))
                        (item (%path-sel-item p)))
                   (when (or (eq type (sel_item-type item))
                             (and (eq type s_part_assembly) (member (sel_item-type item) (list s_part s_assembly))))
                     (push item out))
                   (when recursive (walk p))))))
      (walk (sel_item-path sel)))
    (nreverse out)))

;;; ---- colour, transparency and accuracy --------------------------------------

(defun %rgb (value)
  "Red, green and blue in [0, 1] of a packed colour A*2^24+R*2^16+G*2^8+B
(alpha ignored), of a FRAME2::GPNT3D holding them, or of a list or vector of
three reals in [0, 1]."
  (when (frame2::gpnt3d-p value)
    (setf value (list (frame2::gpnt3d-x value) (frame2::gpnt3d-y value) (frame2::gpnt3d-z value))))
  (cond ((integerp value)
         (let ((v (ldb (byte 24 0) value)))
           (list (/ (ldb (byte 8 16) v) 255d0) (/ (ldb (byte 8 8) v) 255d0) (/ (ldb (byte 8 0) v) 255d0))))
        ((and (typep value 'sequence) (= (length value) 3) (every #'realp value)
              (every (lambda (c) (<= 0 c 1)) value))
         (map 'list (lambda (c) (float c 1d0)) value))
        (t (error "~S is no colour" value))))

(defun %check-contents-target (where)
  (unless (member where '(:contents nil))
    (error "Part colours are kept with the contents (:CONTENTS), not ~S" where)))

(defun %parts-text (parts)
  (format nil "~{~A~^ ~}" (mapcar (lambda (p) (%name (%parcel p))) parts)))

(defun set-part-color (parts value &optional (where :contents))
  (%check-contents-target where)
  (let ((rgb (%rgb value))
        (parts (%as-list parts)))
    (dolist (p parts)
      (apply #'%set-color (%parcel p) rgb))
    (formvane::journal-line "PART-COLOR" (format nil "~S ~A" value (%parts-text parts)))
    t))

(defparameter +show-part-settings+ '(:3dgeo_edged :3dgeo_part_transparency)
  "How a part is drawn: with its edges; see-through.")

(defun prim-add-show-part-setting (parts setting value)
  "Draws PARTS (a part or a list) with SETTING on (VALUE true) or off; kept
with the contents, so checkpoints take it back."
  (unless (member setting +show-part-settings+)
    (error "~S is no part show setting" setting))
  (let ((parts (%as-list parts)))
    (dolist (p parts)
      (let ((c (%parcel p)))
        (destructuring-bind (edged transparent) (%show-settings c)
          (if (eq setting :3dgeo_edged)
              (setf edged value)
              (setf transparent value))
          (%set-show-settings c edged transparent))))
    (formvane::journal-line "SHOW-SETTING" (format nil "~S ~S ~A" setting (and value t) (%parts-text parts)))
    t))

(defun inq-show-part-setting (part setting)
  (ecase setting
    (:3dgeo_edged (first (%show-settings (%parcel part))))
    (:3dgeo_part_transparency (second (%show-settings (%parcel part))))))

(defun set-part-transparency (parts value &optional (where :contents))
  "Sets the transparency of PARTS' contents to VALUE, from 0 to 1; NIL takes
their own transparency away (none, as they were made)."
  (%check-contents-target where)
  (unless (or (null value) (and (realp value) (<= 0 value 1)))
    (error "A transparency is a number from 0 to 1 or NIL, not ~S" value))
  (let ((parts (%as-list parts)))
    (dolist (p (mapcar #'%parcel parts))
      (%set-transparency p value))
    (formvane::journal-line "PART-TRANSPARENCY" (format nil "~S ~A" value (%parts-text parts)))
    t))

(defun set-contents-read-only (object flag)
  "Marks the contents of OBJECT (a parcel, its selection item or the
contents) read-only when FLAG is true, modifiable otherwise."
  (%set-read-only (convert-entity object) flag))

(defun contents-read-only-p (object)
  (%read-only-p (convert-entity object)))

(defun inq-part-color (part) (%color (%parcel part)))
(defun inq-part-transparency (part) (%transparency (%parcel part)))

(defun prim-get-part-accuracy (parts)
  "The distance and angle accuracy of PARTS: for several parts the finest
(smallest) of each. NIL, NIL without parts."
  (let ((d nil) (a nil))
    (dolist (p (%as-list parts))
      (destructuring-bind (pd pa) (%accuracy (%parcel p))
        (setf d (if d (min d pd) pd) a (if a (min a pa) pa))))
    (values d a)))

(defvar *regenerations* 0 "How many part tessellations were regenerated.")

(defun prim-set-part-accuracy (parts &key deviation angular-error regenerate)
  (dolist (p (%as-list parts) t)
    (let ((p (%parcel p)))
      (destructuring-bind (d a) (%accuracy p)
        (%set-accuracy p (or deviation d) (or angular-error a)))
      (when regenerate (incf *regenerations*)))))

(defvar *tristrip-generation-mode* :default)
(defun prim-get-tristrip-generation-mode () *tristrip-generation-mode*)
(defun prim-set-tristrip-generation-mode (mode)
  (unless (keywordp mode) (error "~S is no tessellation mode" mode))
  (setf *tristrip-generation-mode* mode))

;;; ---- features ----------------------------------------------------------------
(in-package "G5")

(defparameter +behaviour-keys+ '(:on-split :on-merge :on-xform :on-copy :on-sysid-change :filing))

(defun make-thin-universal-feature-instance (target &rest plist)
  "Files a new feature with TARGET (a parcel or its contents). The pairs of
PLIST whose keys are behaviour keys (:ON-SPLIT ... :FILING) are its
behaviour; the others, in order, are its contents."
  (when (oddp (length plist)) (error "Odd feature property list ~S" plist))
  (let ((f (torv::%create-feature (torv::convert-entity target)))
        (contents '()))
    (loop for (k v) on plist by #'cddr
          unless (member k +behaviour-keys+) do (push k contents) (push v contents))
    (setf (universal-feature-contents f) (nreverse contents))
    f))

(defun %feature (x)
  (let ((f (torv::convert-entity x)))
    (unless (universal-feature-p f) (error 'type-error :datum x :expected-type 'universal-feature))
    f))

(defun %has-key (plist key)
  (loop for k in plist by #'cddr thereis (eq k key)))

(defun search-universal-feature (target &rest keys)
  "The features filed with TARGET whose contents hold every key of KEYS, in
the order they were filed."
  (remove-if-not (lambda (f) (every (lambda (k) (%has-key (universal-feature-contents f) k)) keys))
                 (torv::%features (torv::convert-entity target))))

(defun split-body-3d (body)
  "Splits BODY into one body per shell: the first shell stays in BODY, each
further one moves to a new body (with BODY's placement and face-part mark).
Answers BODY and the new bodies, in shell order."
  (cons body (%split-body body)))

(defun mult-transformation-3d (a b)
  "The transformation that applies A first, then B."
  (%mult-transformation a b))

(defun inverse-transformation-3d (a)
  (%inverse-transformation a))

(defun pos-transformation-3d (point tm)
  "A new FRAME2::GPNT3D: where the transformation TM takes POINT."
  (%pos-transformation point tm))

(defun get-universal-feature-contents (feature &rest keys)
  "Without KEYS the whole contents. With KEYS one pair (key value) per key,
the last key first; a key the feature lacks gives NIL."
  (let ((contents (universal-feature-contents (%feature feature))))
    (if (null keys)
        (copy-list contents)
        (let ((out '()))
          (dolist (k keys out)
            (setf out (list* k (getf contents k) out)))))))

(in-package "TORV")

(defun add-thin-universal-feature-entities (feature items path)
  "Makes FEATURE refer to ITEMS (selection items of parcels at or below
PATH, root first, or parcels directly under PATH's last parcel). The
references are kept with the feature below PATH and restored by
checkpoints."
  (let* ((f (g5::%feature feature))
         (path (%as-list path))
         (below (mapcar (lambda (i)
                          (let ((full (if (sel_item-p i)
                                          (sel_item-path i)
                                          (append path (list (%parcel i))))))
                            (unless (and (> (length full) (length path))
                                         (every #'eq path full))
                              (error "~S is not below the path ~S" i path))
                            (nthcdr (length path) full)))
                        (%as-list items))))
    (%add-references f below)
    feature))

(defun get-thin-universal-feature-ref-sel-items (feature path)
  "The selection items of the parcels FEATURE refers to, reached through
PATH; those no longer in the model tree are left out."
  (let ((path (%as-list path)))
    (loop for below in (%references (g5::%feature feature))
          for full = (append path below)
          when (%path-connected-p full)
            collect (%path-sel-item full))))

;;; ---- checkpoints and the state manager --------------------------------------
(in-package "QRM")

(defvar g5::*g5-state-manager* (%make-state-manager)
  "The kernel state manager; its states are model checkpoints.")

(defun %check-manager (m)
  (unless (state-manager-p m) (error 'type-error :datum m :expected-type 'state-manager)))

(defun note-state (manager)
  "Marks the present state; answers it."
  (%check-manager manager)
  (%set-checkpoint))

(defun current-state (manager)
  (%check-manager manager)
  (%set-checkpoint))

(defun recover-state (state manager)
  (%check-manager manager)
  (ulx::hx-return-to-model-checkpoint state))

(defun rm-future (manager checkpoint)
  "Drops the states after CHECKPOINT (returning to it has dropped them already)."
  (%check-manager manager)
  (%drop-future checkpoint)
  t)

(defun destroy (objects)
  (dolist (o (torv::%as-list objects) t)
    (torv::%remove (torv::convert-entity o))))

;;; ---- path names, system ids and the current part ----------------------------
(in-package "ULX")

(defun hx-set-model-checkpoint ()
  (prog1 (qrm::%set-checkpoint)
    (formvane::journal-line "CHECKPOINT" "set")))

(defun hx-return-to-model-checkpoint (checkpoint)
  "Returns the model to CHECKPOINT: objects made since are gone, the others
are the same objects as before with their state of then."
  (qrm::%return-to-checkpoint checkpoint)
  (formvane::forget-vanished-objects)
  t)

(defun %sel (x)
  (unless (torv::sel_item-p x) (error 'type-error :datum x :expected-type 'torv::sel_item))
  x)

(defun hx-inq-obj-pathname (sel)
  "The path name of a selection item: \"/\" for the model root, \"/a1/p1\"
below it; a feature's is its parcel's followed by \"/\" and its name."
  (let* ((sel (%sel sel))
         (name (torv::%path-name (torv::sel_item-path sel)))
         (item (torv::sel_item-item sel)))
    (if (g5::universal-feature-p item)
        (format nil "~A~:[/~;~]~A" name (string= name "/") (or (torv::%name item) "<feature>"))
        name)))

(defun hx-pathname-to-obj (pathname)
  "The selection item of the parcel at PATHNAME, or NIL."
  (and (stringp pathname) (torv::%path-sel-item (torv::%find-path pathname))))

(defun hx-inq-obj-basename (sel)
  (let ((item (torv::sel_item-item (%sel sel))))
    (if (eq item (torv::%root)) "/" (torv::%name item))))

(defun hx-inq-parent-obj (sel)
  "The selection item of the owner: the parcel a feature is reached through,
the parent of a parcel; NIL for the model root."
  (let* ((sel (%sel sel))
         (path (torv::sel_item-path sel)))
    (if (torv::nparcel-p (torv::sel_item-item sel))
        (torv::%path-sel-item (butlast path))
        (torv::%path-sel-item path))))

(defun hx-inq-obj-children (sel)
  (let ((path (torv::sel_item-path (%sel sel))))
    (mapcar (lambda (c) (torv::%path-sel-item (append path (list c))))
            (torv::%children (torv::%parcel sel)))))

(defun hx-gen-obj-basename (type &key parent prefix)
  "A free name for a new child of TYPE (:CONTAINER, :PART or :ASSEMBLY) of
PARENT (a selection item): PREFIX when no child bears it, else PREFIX_n with
the smallest free n."
  (torv::get_system_name parent type :string prefix))

(defun hx-inq-xform (sel)
  "The world placement of the object of selection item SEL (its whole path)."
  (torv::%path-tm (torv::sel_item-path (%sel sel)) nil))

(defun hx-inq-sysid (object)
  (torv::%sysid (torv::convert-entity object)))

(defun hx-inq-obj-sysid (sel)
  (torv::%sysid (torv::sel_item-item (%sel sel))))

(defun hx-inq-obj-contents-sysid (sel)
  (torv::%sysid (torv::inq_shared_data sel)))

(defun get-contents (sel) (torv::inq_shared_data sel))

(defvar *current-part* nil)

(defun hx-inq-curr-part ()
  "The selection item of the current part or assembly, NIL when none."
  (and *current-part*
       (torv::%path-connected-p (torv::sel_item-path *current-part*))
       *current-part*))

(defun hx-set-curr-part (sel)
  (setf *current-part* (and sel (%sel sel))))

(defvar *selected-objects* '()
  "The objects the user has selected in the model (selection items), in the
order they were selected.")

(defun hx-inq-selected-objects ()
  "The selection items of the selected objects still in the model tree."
  (remove-if-not (lambda (s) (torv::%path-connected-p (torv::sel_item-path s))) *selected-objects*))

(defun hx-set-selected-objects (items)
  "Makes ITEMS (a selection item or a list of them) the selected objects."
  (setf *selected-objects* (mapcar #'%sel (torv::%as-list items))))

;;; ---- the host's own set-up -----------------------------------------------------
(in-package "FORMVANE")

(defun forget-vanished-objects ()
  "Called after a checkpoint return: drops references to objects that are gone."
  (flet ((vanished-p (sel) (notevery #'torv::exists-p (torv::sel_item-path sel))))
    (let ((c ulx::*current-part*))
      (when (and c (vanished-p c))
        (setf ulx::*current-part* nil)))
    (setf ulx::*selected-objects* (remove-if #'vanished-p ulx::*selected-objects*))))

(defun model-tree-text ()
  "What the structure browser shows, one line per parcel and named feature."
  (torv::%tree-text))

(defun torv::%init-model (root-address)
  "Called once at boot, with the model root's address."
  (let ((root (torv::%handle root-address 'torv::nasmb3)))
    (setf torv::root-parcel-sel-item
          (torv::make-sel_item :path (list root) :type torv::s_assembly :item root))))

;;; ---- bodies and the STL export ------------------------------------------------
(in-package "TORV")

(defun add_body_to_part (part body)
  "Makes BODY the body of PART's contents (shared by its instances)."
  (%set-body (%parcel part) body))

(defun get_part_body (part)
  "The body of PART, NIL when it has none."
  (%body (%parcel part)))

(in-package "STL-PRIM")

(defvar *file-mode* :ascii "The form of the STL files written: :ASCII or :BINARY.")

(defun prim-stl-set-file-mode (mode)
  (unless (member mode '(:ascii :binary)) (error "~S is no STL file mode (:ASCII or :BINARY)" mode))
  (setf *file-mode* mode))

(defun prim-stl-store (paths filename &key background)
  "Writes the bodies of the parts at the ends of PATHS (lists of parcels from
the model root) into FILENAME, each in its part's own frame, tessellated at
its part's accuracy. Runs to completion before it returns: BACKGROUND is
accepted and ignored. Faces on surfaces the export does not know are
reported and left out. A face whose surface tessellation cannot be made
whole is made from its edges' points without the surface, so the file stays
closed. Answers the facets written and, as a second value, the faces mended
so."
  (declare (ignore background))
  (let ((parts (mapcar (lambda (path)
                         (unless (and (consp path) (torv::%path-connected-p path))
                           (error "~S is no path of the model" path))
                         (let ((p (car (last path))))
                           (unless (torv::npart3-p p) (error "~S is not a part" p))
                           p))
                       paths)))
    (destructuring-bind (facets skipped degenerate mended)
        (%stl-store parts (namestring filename) (eq *file-mode* :binary))
      (when (or (plusp skipped) (plusp degenerate) (plusp mended))
        (formvane::journal-line "STL-EXPORT"
                                (format nil "~A: ~D face~:P left out, ~D incomplete, ~D mended from ~
                                             their edges' points"
                                        filename skipped degenerate mended)))
      (values facets mended))))
