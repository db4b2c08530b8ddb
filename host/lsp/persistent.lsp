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
;;; Reading is guarded before READ: the store holds plain lists and atoms,
;;; so a file with #n= / #n# labels (a circular list hangs a reader that
;;; follows it) or nested deeper than +STORE-DEPTH-LIMIT+ (ECL's recursive
;;; reader overflows its stack on tens of thousands of parentheses) is
;;; refused as damaged; values of such shapes are refused when stored.
(in-package "FORMVANE")

(defconstant +store-depth-limit+ 200
  "The deepest nesting of lists and vectors the store writes or reads.")

(defvar *session-data* (make-hash-table :test #'equal)
  "Values of scope :SESSION, by (application key subkey).")

;;; ECL takes a file name, and gives an environment variable, one byte to a
;;; character; the host's own file functions and the user's text take UTF-8.
;;; A folder named "jürgen" is held as text and given to ECL as its bytes.

(defun os-text (bytes)
  "The text of BYTES, a string as ECL reads it from the system (NIL stays
NIL; bytes that are no UTF-8 stay as they are)."
  (if (or (null bytes) (every (lambda (c) (< (char-code c) 128)) bytes))
      bytes
      (handler-case
          (let ((in (ext:make-sequence-input-stream (map '(vector (unsigned-byte 8)) #'char-code bytes)
                                                    :external-format :utf-8)))
            (with-output-to-string (out)
              (loop for c = (read-char in nil) while c do (write-char c out))))
        (error () bytes))))

(defun os-name (path)
  "PATH as ECL's file functions take it: its UTF-8 bytes, a character each."
  (if (every (lambda (c) (< (char-code c) 128)) path)
      path
      (with-output-to-string (out)
        (loop for c across path
              for code = (char-code c)
              do (flet ((put (b) (write-char (code-char b) out)))
                   (cond ((< code #x80) (put code))
                         ((< code #x800) (put (logior #xC0 (ash code -6))) (put (logior #x80 (logand code #x3F))))
                         ((< code #x10000) (put (logior #xE0 (ash code -12)))
                          (put (logior #x80 (logand (ash code -6) #x3F))) (put (logior #x80 (logand code #x3F))))
                         (t (put (logior #xF0 (ash code -18))) (put (logior #x80 (logand (ash code -12) #x3F)))
                            (put (logior #x80 (logand (ash code -6) #x3F))) (put (logior #x80 (logand code #x3F))))))))))

(defun environment-text (variable)
  (os-text (ext:getenv variable)))

(defun user-folder ()
  "The host's user folder, with a trailing slash."
  (let ((home (environment-text "FORMVANE_HOME")))
    (if (and home (plusp (length home)))
        (if (char= (char home (1- (length home))) #\/) home (concatenate 'string home "/"))
        (concatenate 'string (or (environment-text "HOME") ".") "/.formvane/"))))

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

(defun store-text-problem (text)
  "NIL when TEXT may be given to READ, else why not: labels (#n= or #n#) or
lists and vectors nested deeper than +STORE-DEPTH-LIMIT+. Strings, escaped
symbols, characters and comments are skipped as the reader skips them."
  (let ((i 0) (n (length text)) (depth 0))
    (flet ((skip-to (close)
             ;; past the unescaped CLOSE that ends a string or |symbol|
             (loop (when (>= i n) (return))
                   (let ((c (char text i)))
                     (incf i)
                     (cond ((char= c #\\) (incf i))
                           ((char= c close) (return)))))))
      (loop
        (when (>= i n) (return nil))
        (let ((c (char text i)))
          (incf i)
          (case c
            (#\" (skip-to #\"))
            (#\| (skip-to #\|))
            (#\\ (incf i))
            (#\; (loop until (or (>= i n) (char= (char text i) #\Newline)) do (incf i)))
            (#\( (when (> (incf depth) +store-depth-limit+)
                   (return (format nil "nested deeper than ~D levels" +store-depth-limit+))))
            (#\) (decf depth))
            (#\#
             (let ((start i))
               (loop while (and (< i n) (digit-char-p (char text i))) do (incf i))
               (let ((next (and (< i n) (char text i))))
                 (cond ((and next (> i start) (member next '(#\= #\#)))
                        (return "it holds #n= or #n# labels"))
                       ((eql next #\\) (incf i 2))
                       ((eql next #\|)
                        ;; a block comment, nested as the reader nests them
                        (incf i)
                        (let ((level 1))
                          (loop while (and (< i n) (plusp level))
                                do (cond ((and (char= (char text i) #\|) (< (1+ i) n)
                                               (char= (char text (1+ i)) #\#))
                                          (decf level) (incf i 2))
                                         ((and (char= (char text i) #\#) (< (1+ i) n)
                                               (char= (char text (1+ i)) #\|))
                                          (incf level) (incf i 2))
                                         (t (incf i))))))))))))))))

(defun circular-list-p (x)
  "True when following the rests of X comes back to a cons of it."
  (let ((slow x) (fast x))
    (loop
      (unless (and (consp fast) (consp (cdr fast))) (return nil))
      (setf fast (cddr fast) slow (cdr slow))
      (when (eq fast slow) (return t)))))

(defun store-value-problem (value &optional (depth 1))
  "NIL when VALUE has a shape the store can hold, else why not: a circular
list, or lists and vectors nested deeper than +STORE-DEPTH-LIMIT+ (a cycle
through the first elements shows as such a depth). DEPTH is the nesting of
VALUE's own parenthesis in the file."
  (cond ((> depth +store-depth-limit+)
         (format nil "nested deeper than ~D levels" +store-depth-limit+))
        ((consp value)
         (if (circular-list-p value)
             "a circular list"
             (loop for tail = value then (cdr tail)
                   while (consp tail)
                   do (let ((p (store-value-problem (car tail) (1+ depth))))
                        (when p (return p))))))
        ((and (vectorp value) (not (stringp value)) (not (bit-vector-p value)))
         (loop for x across value
               do (let ((p (store-value-problem x (1+ depth))))
                    (when p (return p)))))
        (t nil)))

(defun entry-p (e)
  (and (consp e) (= (length e) 4)))

(defun file-text (file)
  (with-open-file (s (os-name file) :direction :input :external-format :utf-8)
    (let* ((text (make-string (file-length s)))
           (end (read-sequence text s)))
      (subseq text 0 end))))

(defun read-store ()
  "The entries of the store file: NIL when there is none. Answers a second
value T when the file is damaged (reported, read as empty)."
  (let ((file (persistent-data-file)))
    (if (not (probe-file (os-name file)))
        (values nil nil)
        (handler-case
            (let* ((text (file-text file))
                   (problem (store-text-problem text)))
              (when problem
                (report-damaged-store file problem)
                (return-from read-store (values nil t)))
              (with-input-from-string (s text)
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
                      (t (values entries nil)))))))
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
    (ensure-directories-exist (os-name file))
    (when damaged
      (let ((kept (os-name (concatenate 'string file ".damaged"))))
        (when (probe-file kept) (delete-file kept))
        (rename-file (os-name file) kept)))
    (%write-file-atomically file (store-text entries))))

(defmacro with-store-lock (&body body)
  "Runs BODY holding the store's lock (a read-modify-write of the file)."
  (let ((fd (gensym)))
    `(let ((,fd (progn (ensure-directories-exist (os-name (persistent-data-file)))
                       (%lock-file (concatenate 'string (persistent-data-file) ".lock")))))
       (unwind-protect (progn ,@body)
         (%unlock-file ,fd)))))

(defun check-storable (value)
  "Refuses a value whose printed form does not read back, with read-time
evaluation off, as an EQUAL value, and one the store would refuse to read."
  ;; VALUE is an entry: in the file it stands inside the list of entries.
  (let ((problem (store-value-problem value 2)))
    (when problem
      (error "~S cannot be stored: ~A" (type-of value) problem)))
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
