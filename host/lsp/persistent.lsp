;;; persistent.lsp: the host's persistent data: values stored under an
;;; application id, a key and a subkey, kept across host runs in the file
;;; "persistent-data.lsp" of the host's user folder ($FORMVANE_HOME, else
;;; ~/.formvane/), or only until the host exits (scope :SESSION).
;;; Callers: the module's settings (ULX::HX-GET/SET-PERSISTENT-DATA), the
;;; dialog generator (scope :SESSION), tests.
;;; The file holds one list of entries (application key subkey value), printed
;;; readably and read back with read-time evaluation off. Writing replaces the
;;; whole file atomically (a new file, then a rename). A file that cannot be
;;; read is reported, read as empty, and kept beside as ".damaged" when the
;;; store is next written. Hosts that run at the same time take turns through
;;; a lock file beside the store, so no update of another key is lost. Not
;;; here: values without a readable printed form (refused).
(in-package "FORMVANE")

(defvar *session-data* (make-hash-table :test #'equal)
  "Values of scope :SESSION, by (application key subkey).")

(defun user-folder ()
  "The host's user folder, with a trailing slash."
  (let ((home (ext:getenv "FORMVANE_HOME")))
    (if (and home (plusp (length home)))
        (if (char= (char home (1- (length home))) #\/) home (concatenate 'string home "/"))
        (concatenate 'string (or (ext:getenv "HOME") ".") "/.formvane/"))))

(defun persistent-data-file ()
  (concatenate 'string (user-folder) "persistent-data.lsp"))

(defmacro with-store-syntax (&body body)
  "The printer and reader settings of the store file. (ECL's
WITH-STANDARD-IO-SYNTAX around a read leaves the reader of an enclosing
string input stream broken, so the settings are bound one by one.)"
  `(let ((*package* (find-package "KEYWORD"))
         (*read-eval* nil)
         (*read-base* 10)
         (*read-default-float-format* 'single-float)
         (*print-readably* t)
         (*print-escape* t)
         (*print-pretty* nil)
         (*print-base* 10)
         (*print-radix* nil)
         (*print-circle* nil)
         (*print-length* nil)
         (*print-level* nil))
     ,@body))

(defun report-damaged-store (file why)
  (let ((text (format nil "The persistent data file ~A is damaged and was read as empty: ~A" file why)))
    (format *error-output* "~&Warning: ~A~%" text)
    (finish-output *error-output*)
    (journal-line "PERSISTENT-DATA" text)))

(defun entry-p (e)
  (and (consp e) (= (length e) 4)))

(defun read-store ()
  "The entries of the store file: NIL when there is none. Answers a second
value T when the file is damaged (reported, read as empty)."
  (let ((file (persistent-data-file)))
    (if (not (probe-file file))
        (values nil nil)
        (handler-case
            (with-open-file (s file :direction :input :external-format :utf-8)
              (with-store-syntax
               (let* ((eof (list :eof))
                      (entries (read s nil eof)))
                (cond ((eq entries eof) (values nil nil))
                      ((not (and (listp entries) (every #'entry-p entries)))
                       (report-damaged-store file "not a list of entries")
                       (values nil t))
                      ((not (eq (read s nil eof) eof))
                       (report-damaged-store file "text after the entries")
                       (values nil t))
                      (t (values entries nil))))))
          (error (c)
            (report-damaged-store file (error-text c))
            (values nil t))))))

(defun store-text (entries)
  (with-store-syntax
    (progn
      (format nil ";;; Formvane persistent data: (application key subkey value) entries.~%(~{~S~^~% ~})~%"
              entries))))

(defun write-store (entries damaged)
  (let ((file (persistent-data-file)))
    (ensure-directories-exist file)
    (when damaged
      (let ((kept (concatenate 'string file ".damaged")))
        (when (probe-file kept) (delete-file kept))
        (rename-file file kept)))
    (%write-file-atomically file (store-text entries))))

(defmacro with-store-lock (&body body)
  "Runs BODY holding the store's lock (a read-modify-write of the file)."
  (let ((fd (gensym)))
    `(let ((,fd (progn (ensure-directories-exist (persistent-data-file))
                       (%lock-file (concatenate 'string (persistent-data-file) ".lock")))))
       (unwind-protect (progn ,@body)
         (%unlock-file ,fd)))))

(defun check-storable (value)
  "Refuses a value whose printed form does not read back, with read-time
evaluation off, as an EQUAL value."
  (unless (handler-case
              (with-store-syntax
                (equal value (read-from-string (write-to-string value))))
            (error () nil))
    (error "~S has no readable printed form and cannot be stored" value)))

(in-package "ULX")

(defun hx-get-persistent-data (application key &key subkey scope)
  "The value stored under APPLICATION, KEY and SUBKEY, or NIL."
  (let ((id (list application key subkey)))
    (if (eq scope :session)
        (values (gethash id formvane::*session-data*))
        (fourth (find id (formvane::read-store) :key (lambda (e) (subseq e 0 3)) :test #'equal)))))

(defun hx-set-persistent-data (application key value &key subkey scope)
  "Stores VALUE under APPLICATION, KEY and SUBKEY, replacing what was there;
answers VALUE. Scope :SESSION keeps it until the host exits."
  (let ((id (list application key subkey)))
    (if (eq scope :session)
        (setf (gethash id formvane::*session-data*) value)
        (progn
          (formvane::check-storable (list application key subkey value))
          (formvane::with-store-lock
            (multiple-value-bind (entries damaged) (formvane::read-store)
              (formvane::write-store
               (append (remove id entries :key (lambda (e) (subseq e 0 3)) :test #'equal)
                       (list (list application key subkey value)))
               damaged)))
          value))))
