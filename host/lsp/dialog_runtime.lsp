;;; dialog_runtime.lsp: the host's dialog runtime in FRAME2. Runs the state
;;; machines that PERS::DEFINE-DIALOG generates (and hand-written ones of
;;; the same shape): the action interpreter FRAME2::EVAL-ACTION-TERMINATEAL
;;; and -INTERRUPT with the run's record FRAME2::CEI, the state operations,
;;; the display-update table, the input of a run, conversions, sub-actions
;;; (selections, colours) and the dialog log that tests read.
;;; Callers: the code PERS::DEFINE-DIALOG expands into, dialog code of the
;;; module, and FORMVANE's input loop (which starts actions typed as items).
;;; Not here: the panel model, checks, kept values and callbacks
;;; (dialog_panel.lsp); the model and persistent data (host services, used
;;; through ULX when they are there).
(in-package "FRAME2")

;; The input loop's variables (toplevel.lsp), declared for this file's compiler.
(defvar formvane::*interactive-input*)
(defvar formvane::*actions*)
(defvar formvane::*input-ended-in-dialog*)

;;; ------------------------------------------------------------------
;;; The dialog log: every transition, message and panel change of every
;;; run, newest first. Tests read it with DIALOG-LOG.

(defvar *dialog-log* nil)
(defvar *dialog-log-length* 0)
(defparameter *dialog-log-limit* 20000
  "A long session keeps only about this many of the latest entries.")

(defun clear-dialog-log () (setf *dialog-log* nil *dialog-log-length* 0) t)

(defun log-dialog-event (&rest event)
  (push event *dialog-log*)
  (when (> (incf *dialog-log-length*) (* 2 *dialog-log-limit*))
    (setf (cdr (nthcdr (1- *dialog-log-limit*) *dialog-log*)) nil
          *dialog-log-length* *dialog-log-limit*))
  event)

(defvar *log-local-calls* nil
  "When true, every call of a generated dialog's local function is logged
as (:CALL dialog name), so that tests see the order of the calls.")

(defun log-local-call (dialog name)
  (log-dialog-event :call dialog name))

(defun dialog-log (&optional kind)
  "The entries of the log in order, those of KIND (:TRANSITION, :MESSAGE,
:PANEL, :PROMPT, :RUN, :CALL) only when given."
  (remove-if-not (lambda (e) (or (null kind) (eq (first e) kind)))
                 (reverse *dialog-log*)))

(defun dialog-transitions ()
  "The transition keys in the order they were taken."
  (mapcar #'second (dialog-log :transition)))

(defun dialog-messages ()
  "The texts of the messages in the order they were shown."
  (mapcar #'third (dialog-log :message)))

(defvar *show-dialogs* nil
  "When true, titles, panels and prompts are printed even when the input is
not a terminal (FORMVANE::*INTERACTIVE-INPUT* turns them on there).")

(defun showing-dialogs-p ()
  (or *show-dialogs* formvane::*interactive-input*))

(defun dialog-message (kind text)
  "Shows TEXT (an error, a warning or information) and logs it."
  (let ((text (if (stringp text) text (princ-to-string text))))
    (log-dialog-event :message kind text)
    (format t "~&~A: ~A~%" (string-capitalize (symbol-name kind)) text)
    (finish-output)
    text))

;; ULX::HX-DISPLAY-ERROR belongs to the host services, loaded after this
;; file. Whichever definition is current when a dialog starts is wrapped
;; once so that its messages reach the dialog log too.
(unless (fboundp 'ulx::hx-display-error)
  (setf (fdefinition 'ulx::hx-display-error)
        (lambda (text &rest args)
          (format t "~&Error: ~A~%" (if args (apply #'format nil text args) text))
          (finish-output)
          t)))

(defvar *logging-display-error* nil)

(defun log-display-errors ()
  (let ((current (fdefinition 'ulx::hx-display-error)))
    (unless (eq current *logging-display-error*)
      (setf *logging-display-error*
            (lambda (text &rest args)
              (log-dialog-event :message :error
                                (if args (apply #'format nil text args) (princ-to-string text)))
              (apply current text args)))
      (setf (fdefinition 'ulx::hx-display-error) *logging-display-error*))))

;;; ------------------------------------------------------------------
;;; The evaluation record of a running action. Dialog code addresses some
;;; fields by position (EVAL-INFO-FIELD): 0 the terminating input seen, 1
;;; positive end, 7 the dispatch number to resume at, 10 the input of the
;;; current state, 16 the initial values given with CHG-LAV, 17 the initial
;;; variable.

(defstruct (eval-info (:constructor %make-eval-info))
  (terminating nil)                     ; 0
  (positive nil)                        ; 1
  (action nil)                          ; 2
  (machine nil)                         ; 3
  (inputs nil)                          ; 4 arguments not yet handed over
  (state nil)                           ; 5
  (mode :terminateal)                   ; 6
  (resume 0)                            ; 7
  (waiting nil)                         ; 8
  (prompt nil)                          ; 9
  (input nil)                           ; 10
  (result nil)                          ; 11
  (interactive nil)                     ; 12
  (called nil)                          ; 13
  (abort nil)                           ; 14
  (transf-result nil)                   ; 15
  (initial-values nil)                  ; 16
  (initial-variable nil)                ; 17
  (pds-suppressed nil)                  ; 18
  (pds-disabled nil)                    ; 19 (:initialize t :store t)
  (terminate-request nil)               ; 20 :complete or :cancel
  (eof-count 0)                         ; 21
  (last-input nil)                      ; 22 the last input that arrived
  (subaction nil)                       ; 23 the sub-action set up to run
  (subaction-end nil)                   ; 24 the input that ended the last sub-action
  (title nil))                          ; 25 the entered option's panel title

(defparameter *eval-info-accessors*
  (vector #'eval-info-terminating #'eval-info-positive #'eval-info-action
          #'eval-info-machine #'eval-info-inputs #'eval-info-state
          #'eval-info-mode #'eval-info-resume #'eval-info-waiting
          #'eval-info-prompt #'eval-info-input #'eval-info-result
          #'eval-info-interactive #'eval-info-called #'eval-info-abort
          #'eval-info-transf-result #'eval-info-initial-values
          #'eval-info-initial-variable))

(defun eval-info-field (record index)
  (funcall (svref *eval-info-accessors* index) record))

(defun (setf eval-info-field) (value record index)
  (ecase index
    ;; Clearing the terminating input withdraws the termination: the option
    ;; prompt that follows a refused OK finds :TOP-PROMPT, not the word again.
    (0 (unless value
         (setf (eval-info-terminate-request record) nil
               (eval-info-last-input record) :top-prompt))
       (setf (eval-info-terminating record) value))
    (1 (setf (eval-info-positive record) value))
    (7 (setf (eval-info-resume record) value))
    (10 (setf (eval-info-input record) value))
    (16 (setf (eval-info-initial-values record) value))
    (17 (setf (eval-info-initial-variable record) value))))

(defvar cei nil "The record of the running action (NIL outside one).")

(defvar *start-interactive* nil
  "True while the input loop starts an action it read: that run is
interactive; any action it calls in turn is a called one.")

;;; ------------------------------------------------------------------
;;; Actions.

(defun set-action-frame-type-from-action-definition (action frame-type)
  (setf (get action 'frame-type) frame-type))

(defun register-host-action (action)
  "Lets the host's input start ACTION by its name."
  (setf (gethash (intern (symbol-name action) "KEYWORD") formvane::*actions*)
        (lambda ()
          (let ((*start-interactive* t))
            (funcall action)))))

(defun hx-call-action-active-p ()
  (and cei (eval-info-called cei) t))

(defun hx-cmd-is-interactive-p (&optional action)
  (and cei (eval-info-interactive cei)
       (or (null action) (eq action (eval-info-action cei)))
       t))

(defun set_action_result (value)
  (when cei (setf (eval-info-result cei) value))
  value)

(defun chg-lav (key value &optional (record cei))
  "Changes a value of the running action: :INITIAL-VALUES-PLIST records the
values the dialog starts from; :INITIAL-VARIABLE answers the option the
first option prompt starts with (none here)."
  (when record
    (ecase key
      (:initial-values-plist (setf (eval-info-initial-values record) value))
      (:initial-variable (setf (eval-info-initial-variable record) value) nil))))

(defun abort-action (&optional (record cei))
  "Ends the run at its next transition without OK or cancel."
  (when record (setf (eval-info-abort record) t)))

(defun request-terminate (&optional positive (record cei))
  "Makes the next transition end the run, as OK when POSITIVE."
  (when record
    (setf (eval-info-terminate-request record) (if positive :complete :cancel))))

(defun push-dialog-input (input &optional (record cei))
  "Makes INPUT the next input of the running dialog, read before any other."
  (when record (push input (eval-info-inputs record)))
  input)

;;; ------------------------------------------------------------------
;;; Terminating words and input.

(defun terminate-word (input)
  "Answers :COMPLETE or :CANCEL for the words complete and cancel, in any
package and case."
  (and (symbolp input) input
       (cond ((string-equal (symbol-name input) "COMPLETE") :complete)
             ((string-equal (symbol-name input) "CANCEL") :cancel))))

(defun interrupting-action (input)
  (and cei (symbolp input) input (not (keywordp input))
       (not (terminate-word input))
       (let ((a (formvane::find-action input)))
         (and a (not (string= (symbol-name input)
                               (symbol-name (eval-info-action cei))))
              a))))

(defun match-otherwise (input)
  "True for every input that neither interrupts nor terminates, NIL too."
  (not (or (terminate-word input) (interrupting-action input))))

(defun match_terminate_transition (input)
  (let ((word (or (terminate-word input)
                  (and cei (eval-info-terminate-request cei)))))
    (when (and word cei)
      (setf (eval-info-terminating cei) word
            (eval-info-positive cei) (eq word :complete)
            (eval-info-terminate-request cei) nil))
    (and word t)))

(defun match_interrupt_transition (input)
  "Runs the action that INPUT names inside the running one, then answers T so
that the state starts again."
  (let ((action (interrupting-action input))
        (name (and cei (eval-info-action cei))))
    (when action
      (handle-transition nil nil nil (list name 'action-interrupt-by-iaction))
      (handler-case (let ((record cei))
                      (unwind-protect (funcall action)
                        (setf cei record)))
        (error (c) (dialog-message :error (formvane::error-text c))))
      (handle-transition nil nil nil (list name 'action-continue-from-iaction))
      t)))

(defun positive_terminate () (and cei (eval-info-positive cei) t))

(defun terminate-immediatly () (and cei (eval-info-abort cei) t))

(defun last_state_input ()
  "The last input that arrived (a state's own input is STATE-INPUT)."
  (and cei (eval-info-last-input cei)))

(defun state-input () (and cei (eval-info-input cei)))

(defun last_transf_result () (and cei (eval-info-transf-result cei)))

(defun invalid-action-input (&optional (input (last_state_input)) expected)
  "Reports INPUT (by default the last input of the state) as refused, with
what was EXPECTED when given."
  (dialog-message :error
                  (if expected
                      (format nil "Invalid input ~S: ~A expected." input expected)
                      (format nil "Invalid input ~S." input))))

(defun invalid-input-read (condition)
  (dialog-message :error (if (typep condition 'arithmetic-error)
                             "Invalid input: a number out of range."
                             (format nil "Invalid input: ~A" (formvane::error-text condition)))))

(defvar *cancel-input* 'cancel "The input that the end of the host's input gives a dialog.")

(defun next-dialog-input (record)
  "The next input of the run: its arguments first; then, for an interactive
run, the host's input; the end of that input cancels."
  (cond ((eval-info-inputs record) (pop (eval-info-inputs record)))
        ((not (eval-info-interactive record)) *cancel-input*)
        (t (let* ((eof (list :eof))
                  (item (handler-case (formvane::read-next-item eof)
                          (end-of-file () eof)
                          ;; Whatever stops one item being read (a syntax
                          ;; error, a number too large for a float) is
                          ;; invalid input: the dialog reads on.
                          (error (c)
                            (invalid-input-read c)
                            (next-dialog-input record)))))
             (cond ((eq item eof)
                    (setf formvane::*input-ended-in-dialog* t)
                    (when (= 0 (eval-info-eof-count record))
                      (log-dialog-event :run (eval-info-action record) :end-of-input)
                      (dialog-message :warning (format nil "The input ended: ~A is cancelled."
                                                       (eval-info-action record))))
                    (incf (eval-info-eof-count record))
                    *cancel-input*)
                   (t item))))))

;;; ------------------------------------------------------------------
;;; States and transitions.

(defvar *gui-update-table* (make-hash-table :test #'equal)
  "Transition key (compared by content) to the list of functions of no
arguments run when a machine takes that transition.")

(defun set-gui-update (key &rest functions)
  (setf (gethash key *gui-update-table*) functions))

(defun gui-updates (key)
  (multiple-value-bind (fns found) (gethash key *gui-update-table*)
    (cond (found fns)
          ((and (symbolp key) key (not (eq (symbol-package key) (find-package "PERS"))))
           (let ((alias (find-symbol (symbol-name key) "PERS")))
             (and alias (values (gethash alias *gui-update-table*))))))))

(defun init-state-form (state number)
  (when cei
    (setf (eval-info-state cei) state
          (eval-info-resume cei) number
          (eval-info-title cei) nil))
  state)

(defun set-state-title (title)
  "TITLE stands above the prompts of the state just entered, at a terminal:
options may share a prompt text."
  (when cei (setf (eval-info-title cei) title)))

(defun handle-state-form (value &optional (prompt nil promptp) cell argument extra)
  "With VALUE alone: VALUE becomes the state's input, answers T. With a
prompt: shows it and answers NIL; the interpreter calls the machine again
once an input has arrived."
  (declare (ignore cell argument extra))
  (cond ((not promptp)
         (when cei (setf (eval-info-input cei) value))
         t)
        (t
         (when cei
           (setf (eval-info-waiting cei) t
                 (eval-info-prompt cei) prompt))
         (show-prompt prompt)
         nil)))

(defun handle-transition (result prompt-flag cell key)
  "Runs the display updates stored under KEY and logs it. Answers T, NIL only
when the run must end (an abort or a terminate request)."
  (declare (ignore prompt-flag))
  (when cell (setf (car cell) key))
  (when cei (setf (eval-info-transf-result cei) result))
  (when key
    (log-dialog-event :transition key)
    (dolist (f (gui-updates key)) (funcall f)))
  (not (and cei (or (eval-info-abort cei) (eval-info-terminate-request cei)))))

(defun exec-pers-entry (key)
  "Runs the display updates stored under KEY without taking a transition."
  (dolist (f (gui-updates key)) (funcall f))
  nil)

(defun dialog-transition-name (action suffix)
  (intern (format nil "~A~A" (symbol-name action) suffix) "PERS"))

(defun run-action (mode action machine argument-pair)
  (let* ((record (%make-eval-info :action action :machine machine :mode mode
                                  :inputs (copy-list (car argument-pair))
                                  :interactive *start-interactive*
                                  :called (not *start-interactive*)))
         (cei record)
         (*start-interactive* nil))
    (log-display-errors)
    (log-dialog-event :run action (if (eval-info-interactive record) :interactive :called))
    (unwind-protect
         ;; The exception state runs for an error that leaves the run, once
         ;; it has left it, and the error then leaves the action. One that
         ;; native code below catches and survives never gets here.
         (handler-case
             (progn
               (handle-transition nil nil nil (dialog-transition-name action "_ENTRY"))
               (funcall machine t)
               (loop while (eq (eval-info-waiting record) t)
                     do (setf (eval-info-waiting record) nil)
                        (when (> (eval-info-eof-count record) 3)
                          ;; The dialog keeps waiting after its input ended.
                          (return))
                        (let ((input (next-dialog-input record)))
                          (setf (eval-info-input record) input
                                (eval-info-last-input record) input))
                        (funcall machine nil)))
           (error (c)
             (setf (eval-info-waiting record) :exception)
             (log-dialog-event :run action :exception (formvane::error-text c))
             ;; An error in the exception state is only reported.
             (handler-case (funcall machine :exception)
               (error (c2) (dialog-message :error (formvane::error-text c2))))
             (error c)))
      (let ((cei record))
        (handle-transition nil nil nil (dialog-transition-name action "_EXIT"))
        (log-dialog-event :run action :end (eval-info-result record))))
    (eval-info-result record)))

(defun eval-action-terminateal (action machine argument-pair)
  (run-action :terminateal action machine argument-pair))

(defun eval-action-interrupt (action machine argument-pair)
  (run-action :interrupt action machine argument-pair))

;;; ------------------------------------------------------------------
;;; Input conversions.

(defun to-double (x)
  ;; A single float typed as 0.01 becomes the double 0.01, not
  ;; 0.0099999997: the digits it prints with are read again as a double.
  (if (typep x 'single-float)
      (let ((text (let ((*read-default-float-format* 'single-float)) (prin1-to-string x))))
        (let ((*read-default-float-format* 'double-float) (*read-eval* nil))
          (coerce (read-from-string text) 'double-float)))
      (float x 1d0)))

(defun convert-input (input conversion)
  "Answers (values value ok)."
  (flet ((real-input () (and (realp input) input)))
    (ecase conversion
      (:checked-positive-length
       (let ((x (real-input))) (if (and x (plusp x)) (values (to-double x) t) (values nil nil))))
      (:checked-length
       (let ((x (real-input))) (if x (values (to-double x) t) (values nil nil))))
      ;; Typed in the user's angle unit, kept in radians.
      (:checked-angle
       (let ((x (real-input)))
         (if x
             (values (funcall 'ulx::hx-user-angle-to-radians (if (floatp x) (to-double x) x)) t)
             (values nil nil))))
      ;; A typed float is read as a single float; the host computes in
      ;; doubles, so it becomes the double of the digits typed (0.05, not
      ;; 0.05000000074505806). Integers and ratios stay as they are. A
      ;; complex is no number any option can take.
      (:number (cond ((typep input 'single-float) (values (to-double input) t))
                     ((realp input) (values input t))
                     (t (values nil nil))))
      (:string (if (stringp input) (values input t) (values nil nil))))))

(defun try-conversions (input &rest conversions)
  "The value of the first conversion that accepts INPUT: (values value T),
or (values NIL NIL)."
  (dolist (c conversions (values nil nil))
    (multiple-value-bind (v ok) (convert-input input c)
      (when ok (return (values v t))))))

;;; ------------------------------------------------------------------
;;; Sub-actions: a selection of objects (QUALIFIERS::SELECT) or a colour
;;; (FRAME2-UI::GET_RGB_COLOR) run inside a dialog option. The state sets it
;;; up (SETUP-SUBACTION-ARGS, the sub-action's function, FIXUP-SUBACTION-ARGS),
;;; asks GET-SUBACTION-RESULT whether there is one to run, and runs it with
;;; HANDLE-SUBACTION-CALL-TRANSITION, which reads the run's inputs until an
;;; exit input; its result is then LAST_TRANSF_RESULT and the exit input
;;; LAST_STATE_INPUT.

(defstruct subaction
  kind prompt single exit-inputs satisfies filter focus (items nil) current
  hilite face-parts end-input pick-action)

(defun selection-item-p (item)
  ;; Selection items belong to the model (model.lsp, loaded later).
  (funcall 'torv::sel_item-p item))

(defun focus-accepts-p (focus item)
  "True when ITEM (a selection item) is of the focus type FOCUS: :PART,
:ASSEMBLY, :PART-ASSEMBLY (either), :CONTAINER or :FACE; any other focus, or
NIL, accepts all."
  (let ((types (case focus
                 (:part '(:part))
                 (:assembly '(:assembly))
                 (:part-assembly '(:part :assembly))
                 (:container '(:container))
                 (:face '(:face)))))
    (or (null types)
        (and (selection-item-p item)
             (member (funcall 'torv::sel_item-type item) types)
             t))))

(defun face-designator-p (input)
  "True for an input naming a face: (:face \"<part path name>\" n) or
(:face \"<part path name>\" :at x y z)."
  (and (consp input) (eq (first input) :face)))

(defun designator-text (designator)
  (let ((*print-case* :downcase)) (prin1-to-string designator)))

(defun item-text (item)
  "How a message names ITEM: a face item by its designator, another
selection item by its path name."
  (cond ((not (selection-item-p item)) (princ-to-string item))
        ((eq (funcall 'torv::sel_item-type item) :face)
         (let ((name (funcall 'torv::%path-name (funcall 'torv::sel_item-path item)))
               (n (funcall 'torv::face-item-number item)))
           (designator-text (if n (list :face name n) (list :face name)))))
        (t (funcall 'ulx::hx-inq-obj-pathname item))))

(defun setup-subaction-args (argument extra cell)
  (declare (ignore argument extra))
  (list cell))

(defun fixup-subaction-args (argument args)
  (declare (ignore argument))
  args)

(defun get-subaction-result (subaction &optional input)
  (declare (ignore input))
  (and (subaction-p subaction) subaction))

(defun set-up-subaction (subaction)
  (when cei (setf (eval-info-subaction cei) subaction))
  subaction)

(defun resolve-face (designator)
  "The face item a face designator names, NIL when it names none."
  (let* ((args (rest designator))
         (name (and (consp args) (first args)))
         (place (and (consp args) (rest args)))
         (part (and (stringp name) (resolve-object name))))
    (when (and part (eq (funcall 'torv::sel_item-type part) :part)
               (funcall 'torv::get_part_body (funcall 'torv::sel_item-item part)))
      (cond ((and (consp place) (null (rest place)))
             (funcall 'torv::part-face-item part (first place)))
            ((and (eq (first place) :at) (= (length place) 4) (every #'realp (rest place)))
             (destructuring-bind (x y z) (mapcar #'to-double (rest place))
               (funcall 'torv::part-face-near part (funcall 'make-gpnt3d :x x :y y :z z))))))))

(defun resolve-object (input)
  "An object named by its path name or a face designator, or given as
itself; NIL for none."
  (cond ((stringp input)
         (and (plusp (length input))
              (if (fboundp 'ulx::hx-pathname-to-obj)
                  (ignore-errors (funcall 'ulx::hx-pathname-to-obj input))
                  input)))
        ;; A designator written wrongly (a dotted list, a bad number) names nothing.
        ((face-designator-p input) (ignore-errors (resolve-face input)))
        ((or (symbolp input) (numberp input) (consp input)) nil)
        (t input)))

(defun selection-input-p (input)
  (or (stringp input) (face-designator-p input) (resolve-object input)))

(defun same-item-p (a b)
  "True when A and B select the same object: EQ, or selection items of the
same item reached through the same path."
  (or (eq a b)
      (and (selection-item-p a) (selection-item-p b)
           (eq (funcall 'torv::sel_item-item a) (funcall 'torv::sel_item-item b))
           (let ((pa (funcall 'torv::sel_item-path a)) (pb (funcall 'torv::sel_item-path b)))
             (and (= (length pa) (length pb)) (every #'eq pa pb))))))

(defun face-part-item-p (item)
  "True when ITEM selects a part whose body is a face part. A face of such a
part is no face part itself."
  (and (selection-item-p item)
       (eq (funcall 'torv::sel_item-type item) :part)
       (funcall 'torv::face-part-p item)
       t))

(defun face-part-refused-p (sub item)
  (and (not (subaction-face-parts sub)) (face-part-item-p item)))

(defun filter-refuses-p (filter item)
  "True when FILTER (a function or NIL) refuses ITEM: it answers NIL or
:ERROR, as a dialog's filter function refuses."
  (and filter (member (funcall filter item) '(nil :error)) t))

(defun offer-item (sub item)
  "Takes ITEM into the selection when the focus, the face-part rule, the
filter and the check accept it; an item taken already stays where it is."
  (cond ((or (not (focus-accepts-p (subaction-focus sub) item))
             (face-part-refused-p sub item)
             (filter-refuses-p (subaction-filter sub) item))
         (dialog-message :error (format nil "~A cannot be selected here." (item-text item)))
         nil)
        (t (multiple-value-bind (status message)
               (if (subaction-satisfies sub) (funcall (subaction-satisfies sub) item) :ok)
             (cond ((eq status :ok)
                    (cond ((subaction-single sub)
                           (setf (subaction-items sub) (list item)))
                          ((not (member item (subaction-items sub) :test #'same-item-p))
                           (setf (subaction-items sub) (append (subaction-items sub) (list item)))))
                    (when (subaction-hilite sub)
                      (funcall 'pers::persistent-hilite-variable item))
                    t)
                   (t (dialog-message :error (or message (format nil "~A is not accepted." (item-text item))))
                      nil))))))

(defun note-picks (sub before)
  "Hands a multiple selection's objects to its pick action when the last input
took any (BEFORE: the list before it), so the dialog shows them while the
selection waits for more."
  (when (and (subaction-pick-action sub) (not (eq before (subaction-items sub))))
    (funcall (subaction-pick-action sub) (copy-list (subaction-items sub)))))

(defun run-selection (sub)
  (loop
    (show-prompt (subaction-prompt sub))
    (let ((input (next-dialog-input cei)))
      (setf (eval-info-last-input cei) input
            (eval-info-input cei) input)
      (cond ((or (terminate-word input) (member input (subaction-exit-inputs sub)))
             (setf (subaction-end-input sub) input)
             (return))
            ;; An action typed meanwhile runs; then the selection goes on.
            ((match_interrupt_transition input))
            ;; Objects handed over together (a called action's argument).
            ((and (consp input) (null (cdr (last input))) (every #'selection-item-p input))
             (let ((before (subaction-items sub)))
               (when (loop for item in input
                           thereis (and (offer-item sub item) (subaction-single sub)))
                 (return))
               (note-picks sub before)))
            ((selection-input-p input)
             (let ((item (resolve-object input))
                   (before (subaction-items sub)))
               (cond ((null item)
                      (dialog-message :error (format nil "No object ~A." (designator-text input))))
                     ((and (offer-item sub item) (subaction-single sub))
                      (return))
                     (t (note-picks sub before)))))
            ;; Any other input ends the selection and stays for the dialog.
            (t (setf (subaction-end-input sub) input)
               (return)))))
  (subaction-items sub))

(defun color-input (input)
  "The colour INPUT gives, kept in the form typed: an integer #xRRGGBB stays
an integer, three fractions (red green blue) become doubles, :NONE is
QUALIFIERS::NONE (no colour); NIL for anything else."
  (cond ((and (integerp input) (<= 0 input #xFFFFFF)) input)
        ((eq input :none) 'qualifiers::none)
        ((and (listp input) (= (length input) 3)
              (every (lambda (x) (and (realp x) (<= 0 x 1))) input))
         (mapcar #'to-double input))))

(defun color-text (color)
  (cond ((integerp color) (format nil "#x~6,'0X" color))
        ((eq color 'qualifiers::none) ":none")
        (t (princ-to-string color))))

(defun run-color (sub)
  (loop
    (show-prompt (subaction-prompt sub)
                 (and (subaction-current sub)
                      (format nil "now ~A" (color-text (subaction-current sub)))))
    (let ((input (next-dialog-input cei)))
      (setf (eval-info-last-input cei) input
            (eval-info-input cei) input)
      (cond ((or (terminate-word input) (member input (subaction-exit-inputs sub)))
             (return nil))
            ;; An action typed meanwhile runs; then the colour is asked again.
            ((match_interrupt_transition input))
            ((color-input input) (return (color-input input)))
            (t (invalid-action-input input "(red green blue), each from 0 to 1"))))))

(defun handle-subaction-call-transition (otherwise prompt-flag cell key)
  "Takes the transition KEY into the sub-action and runs it. Answers like
HANDLE-TRANSITION; the sub-action's result becomes LAST_TRANSF_RESULT.
complete or cancel ending the sub-action ends the run: the answer is NIL,
and OK takes the pending result over."
  (declare (ignore otherwise))
  (let ((go-on (handle-transition nil prompt-flag cell key))
        (sub (and cei (eval-info-subaction cei))))
    (when (and go-on sub)
      (setf (eval-info-subaction cei) nil)
      (let* ((result (ecase (subaction-kind sub)
                       (:select (run-selection sub))
                       (:color (run-color sub))))
             ;; A colour that ends without a value ended on its last input.
             (end (or (subaction-end-input sub)
                      (and (eq (subaction-kind sub) :color) (null result)
                           (eval-info-last-input cei))))
             (word (terminate-word end)))
        (setf (eval-info-transf-result cei) result
              (eval-info-subaction-end cei) end)
        (when word
          (request-terminate (eq word :complete))
          (setf go-on nil))))
    (and go-on (not (terminate-immediatly)))))

(defvar qualifiers::back nil
  "The value of a dialog's Back button; such a dialog binds it for each run.")

(defun qualifiers::select (args &key general-focus vesk-prompt single-selection exit-state-inputs
                                     satisfies filter-function select persistent-hilite
                                     select-wire-part select-face-part pick-action &allow-other-keys)
  "Sets up a selection of objects for the running dialog option, named by
their path names or face designators (or given as objects);
HANDLE-SUBACTION-CALL-TRANSITION runs it. PERSISTENT-HILITE keeps the picks
highlighted; without SELECT-FACE-PART a part whose body is a face part is
refused. There are no wire parts here, so SELECT-WIRE-PART changes nothing.
PICK-ACTION, a function of the objects taken so far, runs after each input
that adds to a multiple selection."
  (declare (ignore args select-wire-part))
  (set-up-subaction (make-subaction :kind :select :prompt vesk-prompt :single single-selection
                                    :exit-inputs exit-state-inputs :satisfies satisfies
                                    :filter filter-function :focus general-focus
                                    :items (copy-list select) :hilite persistent-hilite
                                    :face-parts select-face-part :pick-action pick-action)))

(defun frame2-ui::get_rgb_color (args &key vesk-prompt prompt rgb-color parallel-qual
                                        exit-state-inputs &allow-other-keys)
  "Sets up the input of a colour for the running dialog option: an integer
#xRRGGBB, three fractions (red green blue) or :NONE. VESK-PROMPT (or PROMPT)
is asked, with RGB-COLOR, the current colour, beside it; the inputs of
PARALLEL-QUAL (and EXIT-STATE-INPUTS) end it like complete and cancel."
  (declare (ignore args))
  (set-up-subaction (make-subaction :kind :color
                                    :prompt (or vesk-prompt prompt "Colour (red green blue)")
                                    :current rgb-color
                                    :exit-inputs (union parallel-qual exit-state-inputs))))

(defun show-prompt (prompt &optional note)
  "Asks PROMPT; NOTE (the current value of a colour, say) is shown beside it."
  (when cei (log-dialog-event :prompt (eval-info-action cei) prompt))
  (when (showing-dialogs-p)
    (format t "~&~@[~A~%~]~A~@[ (~A)~]> " (and cei (eval-info-title cei)) (or prompt "") note)
    (finish-output)))
