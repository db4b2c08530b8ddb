;;; lightweight.lsp: the host's lightweight store as Lisp calls it: the
;;; database dummy file of a part's contents, a part's graphics file, the
;;; cluster name and version of contents, running the host's own programs
;;; (hxcat) without a shell, and TORV::LOAD-HX, which loads a lightweight
;;; package (".hxpc": dummy record, then graphics) as a new graphics-only part.
;;; Callers: the module's lightweight conversion (assembly builder); tests.
;;; Formats and spawning are native (host/kernel/model/lightweight_store.h,
;;; host_program.h, through host/lisp/bindings/lightweight_lisp.cpp). Not here: any
;;; shell; a program is found only in the host's own program folder.
(in-package "ULX")

(defun %file-name (file)
  "The native name of FILE, a string or a pathname."
  (typecase file
    (string file)
    (pathname (namestring file))
    (t (error 'type-error :datum file :expected-type '(or string pathname)))))

;;; ---- the dummy file --------------------------------------------------------------

(defun hx-db-open-dummy-file (file)
  "Opens FILE (created or truncated) as the dummy file; a dummy file still
open from an earlier failure is released first. T; a Lisp error when FILE
cannot be opened."
  (%db-open-dummy-file (%file-name file)))

(defun hx-db-generate-dummy (sysid type cluster-name cluster-version)
  "Writes the dummy record (contents SYSID, record TYPE such as \"P\" for a
part, CLUSTER-NAME, CLUSTER-VERSION) into the open dummy file. T; a Lisp
error when no file is open, it holds a record already, or writing fails."
  (check-type sysid string)
  (check-type type string)
  (check-type cluster-name string)
  (check-type cluster-version (integer 0 #xFFFFFFFF))
  (%db-generate-dummy sysid type cluster-name cluster-version))

(defun hx-db-close-dummy-file ()
  "Closes and releases the dummy file: T, NIL when none was open. A failing
flush is a Lisp error, raised after the file is released."
  (%db-close-dummy-file))

;;; ---- graphics ----------------------------------------------------------------------

(defun hx-db-store-graphics (sel file)
  "Writes the graphics of the part of SEL (a selection item or the part) to
FILE: the tessellation of its body at its accuracy in its own frame, or for
a lightweight part its graphics. T; NIL when SEL is no part of the model,
the part has neither body nor graphics, its tessellation is incomplete
(faces left out), or FILE cannot be written (no partial file is left)."
  (let ((part (torv::convert-entity sel))
        (file (%file-name file)))
    (and (torv::npart3-p part)
         (torv::exists-p part)
         (%db-store-graphics part file))))

;;; ---- clusters --------------------------------------------------------------------
(in-package "FRAME2")

(defun %contents (contents)
  (let ((x (torv::convert-entity contents)))
    (cond ((torv::part_struct-p x) x)
          ((torv::nparcel-p x) (torv::inq_shared_data x))
          (t (error 'type-error :datum contents :expected-type 'torv::part_struct)))))

(defun hx-inq-cluster-symbolic-name (contents)
  "The name of the database cluster holding CONTENTS (as ULX::GET-CONTENTS
answers them): the contents' own name when they have one, else
\"cluster-\" followed by their system id. A lightweight load names its part
after it."
  (let ((c (%contents contents)))
    (or (torv::%name c) (format nil "cluster-~A" (torv::%sysid c)))))

(defun hx-inq-cluster-symbolic-version (contents)
  "The version of CONTENTS' cluster: always 1, as the stand-in keeps no
database history."
  (%contents contents)
  1)

;;; ---- host programs ---------------------------------------------------------------

(defun host-bin-directory ()
  "The folder of the host's programs (of formvane; $FORMVANE_BIN_DIR overrides)."
  (%host-bin-directory))

(defun hx-run-host-program (program-name argument-list &key output)
  "Runs PROGRAM-NAME (a file name in the host's program folder, no path)
with ARGUMENT-LIST (strings or pathnames, each one argument as it is: no
shell, no splitting) and waits. Standard input is empty; standard output
goes to the file OUTPUT (created or truncated) when given. Answers the exit
status (128 + signal number when a signal ended it). A program that is not
there or cannot be started, or an OUTPUT that cannot be made, is a Lisp
error."
  (check-type program-name string)
  (unless (listp argument-list)
    (error 'type-error :datum argument-list :expected-type 'list))
  (%run-host-program program-name (mapcar #'ulx::%file-name argument-list)
                     (and output (ulx::%file-name output))))

;;; ---- loading lightweight packages ------------------------------------------------
(in-package "TORV")

(defun load-hx (file &key (load-mode :load-all-as-new))
  "Loads the lightweight package FILE (a dummy record of a part, then its
graphics) as a new lightweight part (graphics, no body) named after the
record's cluster name (a free name under the model root) and inserted under
the model root. Answers a list whose first element is the part. A missing,
truncated or malformed file is a Lisp error naming it, and the model is left
as it was."
  (unless (eq load-mode :load-all-as-new)
    (error "TORV::LOAD-HX loads with :LOAD-ALL-AS-NEW only, not ~S" load-mode))
  (list (%load-hx (ulx::%file-name file))))

(defun inq-part-graphics-facet-count (part)
  "How many facets the graphics of PART's contents hold; NIL without graphics."
  (%graphics-facet-count (%parcel part)))

(defun lightweight-part-p (part)
  "True when PART has graphics and no body: a graphics-only part."
  (let ((p (%parcel part)))
    (and (null (%body p)) (%graphics-facet-count p) t)))
