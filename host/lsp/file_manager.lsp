;;; file_manager.lsp: the host's Load and Save file managers, headless. A
;;; registry of file types (FRAME2-UI::HX-REGISTER-FILE-TYPE), the host
;;; commands that play the file managers at the formvane prompt, and the
;;; widget calls that file-manager dialogs make, which only record the
;;; state they set (FRAME2-UI::FILE-MANAGER-STATE; entries :FILE-MANAGER in
;;; the dialog log).
;;;
;;; Host commands (the rest of the line holds their arguments):
;;;   FILE_TYPES                     lists the enabled file types of both
;;;                                  directions, one line each.
;;;   LOAD_FILE type "file"          the user picks TYPE and FILE in the Load
;;;                                  file manager: the type's :IN-FORM runs
;;;                                  with :FILE-SLOT replaced by the file
;;;                                  name (its value is the command's), or,
;;;                                  without one, the line
;;;                                  "<in-cmd> <in-cmd-file-token> \"file\""
;;;                                  is typed for the user.
;;;   LOAD_FILE type                 the user presses the Options button:
;;;                                  "<in-cmd> <in-cmd-options>" is typed;
;;;                                  the dialog then reads the user's tokens.
;;;   SAVE_FILE type "file" path...  the user selects the objects at the
;;;                                  path names (if any) and names the file
;;;                                  in the Save file manager: the line
;;;                                  "<out-cmd> [<out-cmd-select-token>
;;;                                  path...] <out-cmd-file-token> \"file\""
;;;                                  is typed; further tokens go to the dialog.
;;;   SAVE_FILE type                 the Options button: "<out-cmd>
;;;                                  <out-cmd-options>" is typed.
;;; TYPE is the type's keyword (:MF) or its name (MF). A type whose enable
;;; form answers NIL, an unknown type and a type without the direction's
;;; command are refused with an error that says so; nothing runs then.
;;;
;;; Callers: module code registers its types when loaded; the load and save
;;; dialogs make the widget calls from their display updates; a person or a
;;; script types the commands; tests read the state.
;;; Not here: browsing folders, filtering names by the patterns (the
;;; dialogs judge a name; patterns are listed only), drawing.
(in-package "FRAME2-UI")

(defvar *file-types* '()
  "Registered file types, oldest first: (keyword . property list).")

(defparameter +file-type-keys+
  '(:title :patterns :in-cmd :in-cmd-file-token :in-cmd-options :in-form :in-enable-form
    :keep-out-specs :out-cmd :out-cmd-file-token :out-cmd-initial-token :out-cmd-select-token
    :out-cmd-options :out-enable-form :keep-in-specs))

(defun hx-register-file-type (type &rest keys &key title patterns in-cmd in-cmd-file-token
                                                   in-cmd-options in-form in-enable-form
                                                   keep-out-specs out-cmd out-cmd-file-token
                                                   out-cmd-initial-token out-cmd-select-token
                                                   out-cmd-options out-enable-form keep-in-specs)
  "Registers the file type TYPE (a keyword) with the Load file manager (the
:IN- keys) and/or the Save file manager (the :OUT- keys). A second
registration of TYPE replaces the first. The enable forms (a form or its
text; none: always enabled) are evaluated whenever the type is offered."
  (declare (ignore title in-cmd in-cmd-file-token in-cmd-options in-form in-enable-form
                   keep-out-specs out-cmd out-cmd-file-token out-cmd-initial-token
                   out-cmd-select-token out-cmd-options out-enable-form keep-in-specs))
  (check-type type keyword)
  (unless (listp patterns) (error "The patterns of ~S are no list: ~S" type patterns))
  (setf *file-types* (append (remove type *file-types* :key #'car)
                             (list (cons type (copy-list keys)))))
  (formvane::journal-line "FILE-TYPE" (format nil "~S" type))
  type)

(defun file-type-data (type &optional key)
  (let ((plist (cdr (assoc type *file-types*))))
    (if key (getf plist key) plist)))

(defun find-file-type (name)
  "The registered type named by NAME (keyword, symbol or string), or NIL."
  (and (or (symbolp name) (stringp name)) name
       (car (find (string name) *file-types* :key (lambda (e) (symbol-name (car e)))
                                              :test #'string-equal))))

(defun read-form (x)
  (if (stringp x)
      (let ((*package* (find-package "QOI")) (*read-eval* nil))
        (values (read-from-string x)))
      x))

(defun direction-keys (direction)
  (ecase direction
    (:load '(:in-cmd :in-form :in-enable-form))
    (:save '(:out-cmd nil :out-enable-form))))

(defun file-type-offered-p (type direction)
  "True when TYPE has a command for DIRECTION (:LOAD or :SAVE)."
  (destructuring-bind (cmd form enable) (direction-keys direction)
    (declare (ignore enable))
    (or (file-type-data type cmd) (and form (file-type-data type form)))))

(defun file-type-enabled-p (type direction)
  "True when TYPE is offered for DIRECTION and its enable form answers true."
  (and (file-type-offered-p type direction)
       (let ((enable (file-type-data type (third (direction-keys direction)))))
         (or (null enable) (and (eval (read-form enable)) t)))))

(defun enabled-file-types (direction)
  "The keywords of the types enabled for DIRECTION, in registration order."
  (loop for (type) in *file-types* when (file-type-enabled-p type direction) collect type))

(defun usable-file-type (name direction)
  "The type named NAME, checked for use in DIRECTION; an error tells why not."
  (let ((type (find-file-type name))
        (manager (if (eq direction :load) "Load" "Save")))
    (cond ((null type)
           (error "~S is no file type of the ~A file manager; known: ~{~S~^ ~}"
                  name manager (loop for (k) in *file-types* when (file-type-offered-p k direction) collect k)))
          ((not (file-type-offered-p type direction))
           (error "The file type ~S (~A) is not offered by the ~A file manager."
                  type (file-type-data type :title) manager))
          ((not (file-type-enabled-p type direction))
           (error "The file type ~S (~A) is not enabled for ~(~A~) now."
                  type (file-type-data type :title) direction))
          (t type))))

(defun command-line (command &rest items)
  "A typed line: COMMAND then each item printed readably."
  (let ((*print-pretty* nil) (*package* (find-package "KEYWORD")))
    (format nil "~A~{ ~S~}" command (remove nil items))))

(defun type-line (line)
  (formvane::journal-line "FILE-MANAGER" line)
  (formvane::put-buffer-line line)
  line)

(defun check-file-name (file)
  (unless (and (stringp file) (plusp (length file)))
    (error "A file name (a non-empty string) is required, not ~S" file)))

(defun load-file (name &optional (file nil filep))
  "What the Load file manager does when the user picks the type NAME and
FILE (without FILE: presses the Options button)."
  (let* ((type (usable-file-type name :load))
         (form (file-type-data type :in-form))
         (cmd (file-type-data type :in-cmd)))
    (cond ((not filep)
           (unless cmd (error "The file type ~S has no load command for its options." type))
           (type-line (command-line cmd (file-type-data type :in-cmd-options))))
          (t
           (check-file-name file)
           (formvane::journal-line "FILE-MANAGER" (format nil "load ~S ~S" type file))
           (if form
               (eval (subst file :file-slot (read-form form)))
               (type-line (command-line cmd (file-type-data type :in-cmd-file-token) file)))))))

(defun save-file (name &optional (file nil filep) &rest paths)
  "What the Save file manager does when the user selects the objects at
PATHS and names FILE for the type NAME (without FILE: the Options button)."
  (let* ((type (usable-file-type name :save))
         (cmd (file-type-data type :out-cmd)))
    (cond ((not filep)
           (type-line (command-line cmd (file-type-data type :out-cmd-options))))
          (t
           (check-file-name file)
           (dolist (p paths) (unless (stringp p) (error "~S is no path name of an object" p)))
           (type-line (apply #'command-line cmd
                             (append (and paths (cons (file-type-data type :out-cmd-select-token) paths))
                                     (list (file-type-data type :out-cmd-file-token) file))))))))

(defun file-types-text ()
  "One line per enabled type and direction: keyword, title, patterns, command."
  (with-output-to-string (s)
    (dolist (direction '(:load :save))
      (dolist (type (enabled-file-types direction))
        (format s "~(~A~)  ~S  ~S  ~{~A~^ ~}  ~A~%" direction type (file-type-data type :title)
                (file-type-data type :patterns)
                (or (file-type-data type (if (eq direction :load) :in-cmd :out-cmd))
                    (file-type-data type :in-form)))))))

;;; ------------------------------------------------------------------
;;; The widget side: what the dialogs inside a file manager call. One file
;;; manager is open at a time; its state is recorded, never drawn.

(defvar *file-manager-state* '()
  "Property list: :OPEN :DIRECTION :INITIAL-COMMAND :KEPT :OPTIONS-BUTTON
:SELECT-BUTTON :VARIABLE-DATA (keyword to the data last sent).")

(defparameter +file-manager-shell-position+ '(40 40)
  "Where the file manager's shell stands; panels open beside it.")

(defun file-manager-state (&optional key)
  (if key (getf *file-manager-state* key) (copy-list *file-manager-state*)))

(defun note-file-manager (key value)
  (setf (getf *file-manager-state* key) value)
  (frame2::log-dialog-event :file-manager key value)
  value)

(defun realize-file-manager (&key direction initial-command)
  "Opens the file manager for DIRECTION (:LOAD or :SAVE), bound to the
dialog INITIAL-COMMAND, which stays open while the file manager is."
  (note-file-manager :direction direction)
  (note-file-manager :initial-command initial-command)
  (note-file-manager :kept t)
  (note-file-manager :open t)
  t)

(defun get-file-manager-shell-position (&rest args)
  (declare (ignore args))
  (copy-list +file-manager-shell-position+))

(defun set-file-manager-options-button (&rest args)
  (declare (ignore args))
  (note-file-manager :options-button t))

(defun reset-file-manager-options-button (&rest args)
  (declare (ignore args))
  (note-file-manager :options-button nil)
  nil)

(defun set-file-manager-select-button (&rest args)
  (declare (ignore args))
  (note-file-manager :select-button t))

(defun reset-file-manager-select-button (&rest args)
  (declare (ignore args))
  (note-file-manager :select-button nil)
  nil)

(defun uib::end-keep-file-manager (&rest args)
  "The dialog has taken over: the file manager no longer keeps itself open
on its own."
  (declare (ignore args))
  (note-file-manager :kept nil)
  nil)

(defun uib::hide-file-manager (&rest args)
  (declare (ignore args))
  (note-file-manager :open nil)
  nil)

(defun uib::send-variable-data-to-file-manager (&rest args)
  "Shows a dialog variable's data in the file manager: the first keyword of
ARGS names the variable, the argument after it is the data (NIL without)."
  (let* ((tail (member-if #'keywordp args))
         (variable (first tail)))
    (when variable
      (let ((data (copy-list (file-manager-state :variable-data))))
        (setf (getf data variable) (second tail))
        (note-file-manager :variable-data data)))
    nil))

;;; ------------------------------------------------------------------
;;; The host commands.
(in-package "FORMVANE")

(defvar *actions*)                      ; toplevel.lsp

(defun define-file-manager-command (name usage min max function)
  "NAME reads its arguments from the rest of its line; a wrong count is
refused with USAGE."
  (setf (gethash (intern name "KEYWORD") *actions*)
        (lambda ()
          (let ((args (read-command-options)))
            (unless (and (<= min (length args)) (or (null max) (<= (length args) max)))
              (error "Usage: ~A" usage))
            (apply function args)))))

(define-file-manager-command "LOAD_FILE" "LOAD_FILE type [\"file\"]" 1 2 'frame2-ui::load-file)
(define-file-manager-command "SAVE_FILE" "SAVE_FILE type [\"file\" [\"object path\"...]]" 1 nil
                             'frame2-ui::save-file)
(define-file-manager-command
 "FILE_TYPES" "FILE_TYPES" 0 0
 (lambda ()
   (write-string (frame2-ui::file-types-text))
   (finish-output)
   (append (frame2-ui::enabled-file-types :load)
           (remove-if (lambda (k) (member k (frame2-ui::enabled-file-types :load)))
                      (frame2-ui::enabled-file-types :save)))))
