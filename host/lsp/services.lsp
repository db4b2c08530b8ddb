;;; services.lsp: the host's user services as module code calls them: the
;;; output box and message boxes, URLs, the input buffer and host commands,
;;; events, the temporary folder and unique files, the version text, length
;;; and angle units, text helpers, the structure browser's popup entries, view
;;; sets and the highlight set (what viewports draw is views.lsp's). Every
;;; call that the user would see is printed and journaled (FORMVANE::JOURNAL),
;;; so tests can read what the host showed.
;;; Callers: the module's Lisp files; tests.
;;; Not here: dialogs and the input loop (toplevel.lsp, dialog*.lsp), drawing,
;;; a real browser or viewport; URLs are shown as text, never opened, and no
;;; shell is ever run.
(in-package "FORMVANE")

(defun journal-line (kind text)
  (%journal-add (format nil "~A: ~A" kind text)))

;;; ---- output box, message boxes, URLs ------------------------------------------
(in-package "FRAME2-UI")

(defun display (item)
  "Prints ITEM as one line of the output box; :SHOW brings the box up."
  (if (eq item :show)
      (formvane::journal-line "DISPLAY-SHOW" "")
      (let ((text (if (stringp item) item (princ-to-string item))))
        (format t "~&~A~%" text)
        (finish-output)
        (formvane::journal-line "DISPLAY" text)))
  t)

(in-package "ULX")

(defun hx-display-error (text &rest args)
  "Shows a message box with TEXT (a format control when ARGS are given)."
  (let ((text (if args (apply #'format nil text args) (princ-to-string text))))
    (format *error-output* "~&Message: ~A~%" text)
    (finish-output *error-output*)
    (formvane::journal-line "MESSAGE" text)
    t))

(defun hx-inq-error-obj (what)
  "The host's error reports: :MESSAGE gives the last one as (identification
. text), the identification a keyword, NIL before the first; :COUNT the
number of reports so far, so a caller can tell whether a call reported."
  (destructuring-bind (count id text) (formvane::%error-report)
    (ecase what
      (:message (and id (cons id text)))
      (:count count))))

(defun hx-inq-module-message (module)
  "The current message of the registered module named MODULE (\"ZORVEX\")
as (identification . text), the identification a keyword
(:MSG-FACE-NOT-FACET), read through the module's own callbacks; NIL while
its message has no name."
  (%module-message module))

(defun hx-display-url (url)
  "Shows URL in the host's browser; the stand-in records it only."
  (check-type url string)
  (formvane::journal-line "URL" url)
  t)

;;; ---- input buffer and host commands ------------------------------------------

(defun hx-put-buffer (text)
  "Puts TEXT into the input buffer: read as a typed line before the next
line of the script or terminal."
  (check-type text string)
  (formvane::journal-line "PUT-BUFFER" text)
  (if (fboundp 'formvane::put-buffer-line)
      (funcall 'formvane::put-buffer-line text)
      (error "The host's input buffer is not available"))
  t)

(defun frame2::put-buffer (text) (hx-put-buffer text))

(in-package "FORMVANE")

(defvar *host-commands* '()
  "Host commands that ran, newest first: (name . options).")

(defun read-command-options ()
  "The rest of the running command's line, as items read with read-time
evaluation off: from the buffered line when the command came from there,
else from the rest of the input line."
  (let ((eof (list :eof))
        (*package* (find-package "QOI"))
        (*read-eval* nil))
    (flet ((items (stream)
             (loop for item = (read stream nil eof)
                   until (eq item eof) collect item)))
      (cond ((and (boundp '*buffer-stream*) (symbol-value '*buffer-stream*))
             (prog1 (items (symbol-value '*buffer-stream*))
               (setf (symbol-value '*buffer-stream*) nil)))
            (*input-stream*
             (with-input-from-string (s (or (read-line *input-stream* nil) ""))
               (items s)))))))

(defun define-recording-command (name)
  "Makes NAME a host command that records its options and does nothing else."
  (setf (gethash (intern (string name) "KEYWORD") *actions*)
        (lambda ()
          (let ((options (read-command-options)))
            (push (cons (string name) options) *host-commands*)
            (journal-line "COMMAND" (format nil "~A~{ ~S~}" name options))
            t))))

(define-recording-command "POS_DYNAMIC")

;;; ---- events --------------------------------------------------------------------
(in-package "EVENT")

(defvar *changed-parcel-tree-event* '*changed-parcel-tree-event*
  "The event of a changed model tree. Its value is its own name, so the
symbol and its value both name it.")
(defvar *module-activation-event* '*module-activation-event*
  "The event the host processes when it activates its modules.")

(defvar *subscribers* (make-hash-table :test #'eq))

(defun ulx::hx-subscribe-event (event function)
  "Calls FUNCTION (a symbol or function) whenever EVENT is processed; a
function subscribes once."
  (check-type event symbol)
  (pushnew function (gethash event *subscribers*) :test #'equal)
  t)

(defun process-event (event &rest args)
  "Calls the subscribers of EVENT with ARGS, earliest subscriber first."
  (formvane::journal-line "EVENT" (symbol-name event))
  (dolist (f (reverse (gethash event *subscribers*)) t)
    (apply f args)))

;;; ---- temporary files -------------------------------------------------------------
(in-package "FRAME2")

(defun inquire-temporary-directory ()
  "The host's private temporary folder (mode 0700, removed when the host
exits), with a trailing slash."
  (%temporary-directory))

(defun inquire-unique-filename (&optional (directory (inquire-temporary-directory)) &key extension)
  "Creates a new empty file in DIRECTORY (with EXTENSION, e.g. \".stl\") that
no other file had, and answers its name."
  (%unique-file (namestring directory) extension))

;;; ---- version, units, text ------------------------------------------------------
(in-package "ULX")

(defun hx-inq-version-string () "Formvane 20.3")

(defparameter +length-units+
  '((:mm . 1d0) (:cm . 10d0) (:m . 1000d0) (:inch . 25.4d0) (:ft . 304.8d0))
  "Length units and their size in millimetres, the system unit.")

(defvar *length-unit* :mm)

(defun hx-inq-length-units ()
  "(unit millimetres-per-unit) of the user's length unit."
  (list *length-unit* (cdr (assoc *length-unit* +length-units+))))

(defun hx-set-length-units (unit)
  (unless (assoc unit +length-units+) (error "~S is no length unit" unit))
  (setf *length-unit* unit))

(defparameter +angle-units+ '(:deg :rad) "Angle units; the system unit is the radian.")

(defvar *angle-unit* :deg)

(defun hx-inq-angle-units ()
  "(unit radians-per-unit) of the user's angle unit."
  (list *angle-unit* (if (eq *angle-unit* :deg) (coerce (/ pi 180) 'double-float) 1d0)))

(defun hx-set-angle-units (unit)
  (unless (member unit +angle-units+) (error "~S is no angle unit" unit))
  (setf *angle-unit* unit))

(defun hx-user-angle-to-radians (value)
  "VALUE, an angle in the user's unit, as a double-float in radians."
  (check-type value real)
  ;; Through PI's long float: degrees of 90, 45, 180 ... become exactly the
  ;; double of pi's fraction that native range tests compare with.
  (coerce (if (eq *angle-unit* :deg) (/ (* value pi) 180) value) 'double-float))

(defun hx-sys-to-user-units (kind value)
  "VALUE of KIND (:LENGTH converts from millimetres, :ANGLE from radians;
other kinds pass unchanged) in the user's units. The arguments may also come
as (VALUE KIND)."
  (when (and (realp kind) (keywordp value)) (rotatef kind value))
  (check-type value real)
  (case kind
    (:length (/ value (second (hx-inq-length-units))))
    (:angle (if (eq *angle-unit* :deg)
                (coerce (/ (* value 180) pi) 'double-float)
                value))
    (t value)))

(defun hx-string-split (string separator)
  "The parts of STRING between occurrences of SEPARATOR (a character or a
non-empty string), empty parts included."
  (check-type string string)
  (let ((sep (string separator)))
    (when (zerop (length sep)) (error "An empty separator"))
    (loop with start = 0
          for at = (search sep string :start2 start)
          collect (subseq string start at)
          while at
          do (setf start (+ at (length sep))))))

(defun hx-string-downcase (string)
  (check-type string string)
  (string-downcase string))

(defun hx-string= (a b)
  (and (stringp a) (stringp b) (string= a b)))

(defun hx-num-to-string (number)
  "NUMBER as the host prints it: integers plainly, other reals with up to
six decimals and no trailing zeros."
  (check-type number real)
  (if (integerp number)
      (format nil "~D" number)
      (let ((s (string-right-trim "0" (format nil "~,6F" number))))
        (if (char= (char s (1- (length s))) #\.) (concatenate 'string s "0") s))))

(defun hx-write-to-string (object)
  (write-to-string object :escape t :pretty nil))

(defun hx-read-from-string (string)
  "The first object written in STRING, read with read-time evaluation off;
NIL for an empty string."
  (check-type string string)
  (let ((*read-eval* nil))
    (values (read-from-string string nil nil))))

;;; ---- structure browser ----------------------------------------------------------
(in-package "G-BROWSER")

(defstruct (browser (:constructor %make-browser (name))) name (entries '()))
(defvar *structure-gbrowser* (%make-browser "structure"))

(defstruct (browsernode (:constructor %make-browsernode (objpath name)))
  "A node of the structure browser: OBJPATH is a parcel's path name, or for a
feature the parcel's path name in double quotes, then :FEATURE and the
feature's name; NAME is the node's type name."
  objpath name)

(defstruct popup-entry label is-entry-visible menu-action place-at-top)

(defun hx-browser-add-popup-entry (browser &rest args &key label is-entry-visible menu-action
                                   place-at-top &allow-other-keys)
  "Adds an entry to BROWSER's popup menu; an entry with the same label is replaced."
  (declare (ignore args))
  (check-type browser browser)
  (let ((entry (make-popup-entry :label label :is-entry-visible is-entry-visible
                                 :menu-action menu-action :place-at-top place-at-top)))
    (setf (browser-entries browser)
          (let ((others (remove label (browser-entries browser) :key #'popup-entry-label :test #'equal)))
            (if place-at-top (cons entry others) (append others (list entry)))))
    (formvane::journal-line "POPUP-ENTRY" label)
    t))

(defun browser-nodes ()
  "The nodes of the structure browser, in tree order."
  (let ((out '()))
    (labels ((walk (sel)
               (let ((path (ulx::hx-inq-obj-pathname sel))
                     (item (torv::sel_item-item sel)))
                 (push (%make-browsernode path (symbol-name (torv::sel_item-type sel))) out)
                 (dolist (f (append (torv::%features item) (torv::%features (torv::%shared-data item))))
                   (let ((name (torv::%name f)))
                     (when name
                       (push (%make-browsernode (format nil "~S :FEATURE ~S" path name) "FEATURE") out))))
                 (mapc #'walk (ulx::hx-inq-obj-children sel)))))
      (mapc #'walk (ulx::hx-inq-obj-children torv::root-parcel-sel-item)))
    (nreverse out)))

(defun find-node (objpath)
  (find objpath (browser-nodes) :key #'browsernode-objpath :test #'string=))

(defun popup-labels (node &optional (browser *structure-gbrowser*))
  "The labels of the entries that NODE's popup menu shows."
  (loop for e in (browser-entries browser)
        when (or (null (popup-entry-is-entry-visible e))
                 (funcall (popup-entry-is-entry-visible e) node (browsernode-name node)))
          collect (popup-entry-label e)))

(defun run-popup-entry (node label &optional (browser *structure-gbrowser*))
  "Chooses the entry LABEL of NODE's popup menu; answers what its action answers."
  (let ((e (find label (browser-entries browser) :key #'popup-entry-label :test #'equal)))
    (unless e (error "No popup entry ~S" label))
    (formvane::journal-line "POPUP" (format nil "~A on ~A" label (browsernode-objpath node)))
    (funcall (popup-entry-menu-action e) node (browsernode-name node))))

(defun choose-popup-entry (node label &optional (browser *structure-gbrowser*))
  "Chooses the entry LABEL of NODE's popup menu as a person does: only when
the menu shows it (its visibility test answers true), else an error and
the action does not run."
  (unless (member label (popup-labels node browser) :test #'equal)
    (error "The popup menu of ~A offers no entry ~S" (browsernode-objpath node) label))
  (run-popup-entry node label browser))

;; Opens the popup menu of the node of PATH (a path name) and chooses LABEL.
(formvane::define-gesture
 "GESTURE-POPUP"
 (lambda (path label)
   (let ((node (and (stringp path) (find-node path))))
     (unless node (error "The structure browser shows no node ~S" path))
     (choose-popup-entry node label))))

;;; ---- view sets (the viewports' draw lists are views.lsp's) --------------------------
(in-package "TORV")

(defvar *add_new_parts_automatically_to_view_sets* t)
(defvar *view-set* '() "Path names of the parts in the view set, oldest first.")

(defun add-parts-automatically-to-all-view-sets (view-sets sel flag)
  "When FLAG is true, adds the parts at and below SEL to the view sets."
  (declare (ignore view-sets))
  (when flag
    (let ((parts (append (and (eq (sel_item-type sel) s_part) (list sel))
                         (select_by_grouping sel s_part :recursive t)))
          ;; Looked up by hash and appended once: an assembly of many parts
          ;; took a search and a copy of the whole set per part.
          (known (make-hash-table :test #'equal))
          (added '()))
      (dolist (name *view-set*)
        (setf (gethash name known) t))
      (dolist (p parts)
        (let ((name (ulx::hx-inq-obj-pathname p)))
          (unless (gethash name known)
            (setf (gethash name known) t)
            (push name added)
            (formvane::journal-line "VIEW-SET" name))))
      (setf *view-set* (append *view-set* (nreverse added)))
      t)))

;;; ---- the object a command works on ---------------------------------------------
(in-package "QUALIFIERS")

(defvar top nil
  "The object at the top of the running command (bound while a new object is
named, so the host's naming hooks see what is being named).")

;;; ---- highlight ---------------------------------------------------------------------
(in-package "TORV")

;; The view's highlight set: objects shown highlighted, in the order they
;; were highlighted. It is view state: checkpoints neither keep nor restore
;; it. Every change is journaled.
(defvar *hilites* (make-hash-table :test #'equal) "Key to (number . object).")
(defvar *hilite-colors* (make-hash-table :test #'equal)
  "Key to the colour an entity was highlighted in, for those given one.")
(defvar *hilite-count* 0)

(defun hilite-key (object)
  "What the highlight set compares: a selection item's item and path, EQ
each; any other object itself."
  (if (sel_item-p object) (cons (sel_item-item object) (sel_item-path object)) object))

(defun %hilite-journal (kind objects)
  "One line: how many OBJECTS, then each path (or other object) once."
  (when objects
    (let ((seen (make-hash-table :test #'equal))
          (names '()))
      (dolist (o objects)
        (let ((key (if (sel_item-p o) (sel_item-path o) o)))
          (unless (gethash key seen)
            (setf (gethash key seen) t)
            (push (if (sel_item-p o) (%path-name key) (princ-to-string o)) names))))
      (formvane::journal-line kind (format nil "~D~{ ~A~}" (length objects) (nreverse names))))))

(defun hilite-items (objects)
  "Highlights OBJECTS (a list); those highlighted already stay as they are."
  (let ((new '()))
    (dolist (o objects)
      (let ((key (hilite-key o)))
        (unless (gethash key *hilites*)
          (setf (gethash key *hilites*) (cons (incf *hilite-count*) o))
          (push o new))))
    (%hilite-journal "HILITE" (nreverse new))
    t))

(defun unhilite-items (objects)
  (let ((gone '()))
    (dolist (o objects)
      (let ((key (hilite-key o)))
        (when (remhash key *hilites*)
          (remhash key *hilite-colors*)
          (push o gone))))
    (%hilite-journal "UNHILITE" (nreverse gone))
    t))

(defun clear-hilites ()
  (when (plusp (hash-table-count *hilites*))
    (formvane::journal-line "HILITE-CLEAR" (format nil "~D" (hash-table-count *hilites*)))
    (clrhash *hilites*)
    (clrhash *hilite-colors*))
  t)

(defun hilite-color (object)
  "The colour OBJECT is highlighted in; NIL for the default or when it is
not highlighted."
  (gethash (hilite-key object) *hilite-colors*))

(defun highlighted-items ()
  "The highlighted objects, in the order they were highlighted."
  (let ((entries '()))
    (maphash (lambda (k v) (declare (ignore k)) (push v entries)) *hilites*)
    (mapcar #'cdr (sort entries #'< :key #'car))))
