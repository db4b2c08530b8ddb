;;; The host's lightweight store through Lisp, in the host with the module
;;; (run from the source root): the whole road a lightweight conversion takes
;;; (temporary insertion, dummy record and graphics, hxcat, return to the
;;; checkpoint, TORV::LOAD-HX), damaged packages, host programs run without a
;;; shell, and the action-call protocol deleting the loaded part.
(defmacro lisp-error-text (form)
  `(handler-case (progn ,form nil)
     (error (c) (princ-to-string c))))

(defun contains (text part) (and text (search part text) t))

(defun file-bytes (file)
  (with-open-file (s file :element-type '(unsigned-byte 8))
    (let ((v (make-array (file-length s) :element-type '(unsigned-byte 8))))
      (read-sequence v s)
      v)))

(defun write-bytes (file bytes)
  (with-open-file (s file :element-type '(unsigned-byte 8) :direction :output :if-exists :supersede)
    (write-sequence bytes s))
  file)

(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))
(defvar *dir* (frame2::inquire-temporary-directory))
(defvar *body* (getf (second (zvx.x:read-manufacturing-data "examples/cube_binary.stl" :type :stl)) :body))

(defun part-item (part)
  (torv::make-sel_item :path (append (torv::sel_item-path torv::root-parcel-sel-item) (list part))
                       :type torv::s_part :item part))

;;; ---- the whole road by hand ---------------------------------------------------

(defvar *part* (let ((p (torv::create_npart3))) (torv::add_body_to_part p *body*) p))
(defvar *tree-before* (formvane::model-tree-text))
(defvar *cp* (ulx::hx-set-model-checkpoint))
(torv::insert_in_graph *part* (list *root*) :position -1 :is-temp-child t)
(defvar *item* (part-item *part*))
(defvar *contents* (ulx::get-contents *item*))
(defvar *dummy* (frame2::inquire-unique-filename *dir*))
(defvar *graphics* (frame2::inquire-unique-filename *dir*))
;; A name that a shell would split at the blank and the ";".
(defvar *hxpc* (format nil "~Alw pkg;touch hacked.hxpc" *dir*))

(expect "open" (ulx::hx-db-open-dummy-file *dummy*) t)
(expect "generate" (ulx::hx-db-generate-dummy (ulx::hx-inq-obj-contents-sysid *item*) "P"
                                              (frame2::hx-inq-cluster-symbolic-name *contents*)
                                              (frame2::hx-inq-cluster-symbolic-version *contents*))
        t)
(expect "close" (ulx::hx-db-close-dummy-file) t)
(expect "cluster name from the contents' system id"
        (frame2::hx-inq-cluster-symbolic-name *contents*)
        (format nil "cluster-~A" (ulx::hx-inq-obj-contents-sysid *item*)))
(expect "graphics stored" (ulx::hx-db-store-graphics *item* *graphics*) t)
(expect "hxcat joins" (frame2::hx-run-host-program "hxcat" (list *dummy* *graphics*) :output *hxpc*) 0)
(expect "the package is the record, then the graphics"
        (length (file-bytes *hxpc*))
        (+ (length (file-bytes *dummy*)) (length (file-bytes *graphics*))))
(expect "no shell ran the name's second half" (probe-file (format nil "~Ahacked.hxpc" *dir*)) nil)
(ulx::hx-return-to-model-checkpoint *cp*)
(expect "the temporary insertion is undone" (formvane::model-tree-text) *tree-before*)

(defvar *cp-load* (ulx::hx-set-model-checkpoint))
(defvar *loaded* (first (torv::load-hx *hxpc* :load-mode :load-all-as-new)))
(expect "a new part" (and (torv::npart3-p *loaded*) (not (eq *loaded* *part*))) t)
(expect "under the root" (torv::%owner *loaded*) (torv::inq_shared_data *root*))
(expect "named after the record" (torv::inquire_name *loaded*)
        (format nil "cluster-~A" (ulx::hx-inq-obj-contents-sysid *item*)))
(expect "bodiless, with graphics" (list (torv::get_part_body *loaded*) (torv::lightweight-part-p *loaded*)) '(nil t))
(expect "the cube's twelve facets" (torv::inq-part-graphics-facet-count *loaded*) 12)
(expect "the browser marks it" (contains (formvane::model-tree-text) "[lightweight part]") t)
(expect "a second load takes a free name"
        (let ((again (first (torv::load-hx *hxpc*))))
          (prog1 (torv::inquire_name again) (qrm::destroy (list again))))
        (format nil "cluster-~A_1" (ulx::hx-inq-obj-contents-sysid *item*)))
(expect "an instance shares the graphics"
        (torv::inq-part-graphics-facet-count (torv::create_instance *loaded*)) 12)

;; The host's STL export of the lightweight part writes its graphics.
(defvar *stl* (frame2::inquire-unique-filename *dir* :extension ".stl"))
(stl-prim::prim-stl-set-file-mode :binary)
(expect "exported facets" (stl-prim::prim-stl-store (list (list *root* *loaded*)) *stl*) 12)
(expect "binary STL size" (length (file-bytes *stl*)) (+ 84 (* 50 12)))
(expect "its graphics are stored again as they were"
        (let ((again (frame2::inquire-unique-filename *dir*)))
          (list (ulx::hx-db-store-graphics (part-item *loaded*) again)
                (equalp (file-bytes again) (file-bytes *graphics*))))
        '(t t))

;; Deleting the loaded part where the load put it, as an action called from code.
(expect "deleted through the action call"
        (frame2::hx-call-action (torv::delete_3d (part-item *loaded*))) t)
(expect "gone from the root" (contains (formvane::model-tree-text) "lightweight") nil)
(ulx::hx-return-to-model-checkpoint *cp-load*)
(expect "returning removes the loaded part" (formvane::model-tree-text) *tree-before*)
(expect "and its handle" (torv::exists-p *loaded*) nil)

;;; ---- failures ------------------------------------------------------------------------

;; Damaged packages: a clear error naming the file, and the model unchanged.
(defvar *good* (file-bytes *hxpc*))
(defvar *damaged* (format nil "~Adamaged.hxpc" *dir*))
(dolist (c (list (list "missing file" nil "Cannot open")
                 (list "empty" (subseq *good* 0 0) "truncated")
                 (list "the record only" (file-bytes *dummy*) "truncated")
                 (list "cut in the last facet" (subseq *good* 0 (- (length *good*) 3)) "truncated")
                 (list "a byte too many" (concatenate 'vector *good* #(0)) "bytes after")
                 (list "an STL file" (file-bytes *stl*) "no dummy record")
                 (list "not a part's record"
                       (let ((v (copy-seq *good*))) (setf (aref v (+ 20 (length (ulx::hx-inq-obj-contents-sysid *item*)))) (char-code #\A)) v)
                       "not a part's")))
  (destructuring-bind (fault bytes says) c
    (if bytes (write-bytes *damaged* (coerce bytes '(vector (unsigned-byte 8)))) (ignore-errors (delete-file *damaged*)))
    (let ((text (lisp-error-text (torv::load-hx *damaged* :load-mode :load-all-as-new))))
      (expect (format nil "~A: error names the file" fault) (contains text *damaged*) t)
      (expect (format nil "~A: error says why (~A)" fault text) (contains text says) t)
      (expect (format nil "~A: model unchanged" fault) (formvane::model-tree-text) *tree-before*))))
(expect "another load mode" (contains (lisp-error-text (torv::load-hx *hxpc* :load-mode :load-as-reference))
                                      "LOAD-ALL-AS-NEW")
        t)

;; Graphics of a part without body: NIL and no file.
(let ((bare (torv::create_npart3))
      (file (format nil "~Abare.gr" *dir*)))
  (expect "no body, no graphics" (ulx::hx-db-store-graphics (part-item bare) file) nil)
  (expect "no file" (probe-file file) nil)
  (expect "not a part" (ulx::hx-db-store-graphics torv::root-parcel-sel-item file) nil)
  (expect "a destroyed part" (progn (qrm::destroy (list bare)) (ulx::hx-db-store-graphics bare file)) nil))
(expect "graphics into a missing folder: NIL"
        (ulx::hx-db-store-graphics *item* (format nil "~Ano/such/g" *dir*)) nil)

;; The dummy file refuses misuse.
(expect "generate without an open file" (contains (lisp-error-text (ulx::hx-db-generate-dummy "s" "P" "c" 1))
                                                  "No dummy file is open")
        t)
(expect "close without an open file" (ulx::hx-db-close-dummy-file) nil)
(expect "a version out of range" (not (lisp-error-text (ulx::hx-db-generate-dummy "s" "P" "c" -1))) nil)

;; Host programs.
(expect "hxcat with a missing input: nonzero"
        (plusp (frame2::hx-run-host-program "hxcat" (list *dummy* (format nil "~Anone" *dir*))
                                            :output (format nil "~Aout" *dir*)))
        t)
(expect "a program not in the host's folder" (contains (lisp-error-text (frame2::hx-run-host-program "no-such-tool" '()))
                                                       "cannot be run")
        t)
(expect "a path is no program name" (contains (lisp-error-text (frame2::hx-run-host-program "/bin/sh" '("-c" "true")))
                                              "not the file name")
        t)

;;; ---- the action-call protocol --------------------------------------------------

(formvane::clear-journal)
(expect "a normal result" (list (frame2::hx-call-action (list frame2::*action-call-active* frame2::*force-user-units*))
                                frame2::*hx-action-result*)
        '((t nil) (t nil)))
(expect "no message after a result" (journal-of "MESSAGE") nil)

(expect "a Lisp error is caught" (frame2::hx-call-action (error "Boom ~A" 7)) nil)
(expect "and its message recorded" (frame2::read-error-object :error-mesg) "Boom 7")
(expect "and shown" (journal-of "MESSAGE") '("Boom 7"))
(expect "the error state reset" frame2::*lisp-error-active* nil)

(formvane::clear-journal)
(expect "a displayed error ends the call"
        (frame2::hx-call-action (progn (frame2::display-error "Cannot ~A" "delete") :not-reached)) nil)
(expect "and is shown once afterwards" (journal-of "MESSAGE") '("Cannot delete"))

(formvane::clear-journal)
(expect "refused while action calls are not allowed"
        (let ((frame2::*action-call-allowed* nil)
              (ran nil))
          (list (frame2::hx-call-action (setf ran t)) ran (frame2::read-error-object :error-key)))
        '(nil nil :hx-call-action-illegal-call))
(expect "the refusal is shown" (length (journal-of "MESSAGE")) 1)
(expect "allowed when the test is off"
        (let ((frame2::*action-call-allowed* nil)
              (frame2::*enable-terminate-action-test* nil))
          (frame2::hx-call-action :ran))
        :ran)

(princ "lightweight: ok")
