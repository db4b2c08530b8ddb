;;; dialog_generator.lsp: PERS::DEFINE-DIALOG, the host's dialog generator.
;;; One declaration (variables with value types, titles, prompts, must
;;; variables, panel, kept values and the dialog's own start, after-input,
;;; OK, cancel and exception actions) becomes: the action function, whose
;;; every call makes fresh variable cells, the local functions that share
;;; them and the state machine run by FRAME2::EVAL-ACTION-TERMINATEAL (or
;;; -INTERRUPT); the panel's install function; the display updates keyed by
;;; transition in FRAME2::*GUI-UPDATE-TABLE*; the registration as a host
;;; action.
;;; Callers: the module's dialog files, compiled after the host's sources
;;; are loaded, so the macro is there at compile time.
;;; Not here: what the runtime does with the machine (dialog_runtime.lsp),
;;; the panel model (dialog_panel.lsp).
(in-package "PERS")

(eval-when (:compile-toplevel :load-toplevel :execute)

(defstruct (dvar (:constructor %make-dvar))
  keyword symbol name plist tag input-tag check-tag number check-number)

(defun dvar-get (v key &optional default)
  (getf (dvar-plist v) key default))

(defun dvar-type (v) (dvar-get v :value-type))

(defun literal-range-plist-p (range-plist)
  "True for a :RANGE-PLIST written out (keyword first); anything else is a
form evaluated at load, e.g. to look its labels up."
  (or (null range-plist) (and (consp range-plist) (keywordp (first range-plist)))))

(defun dvar-range (v range-plist)
  "The values of a range variable: its own :RANGE, else its entry in the
declaration's :RANGE-PLIST (values or (value :label text)); NIL when that
is a form, known only at load."
  (or (dvar-get v :range)
      (and (literal-range-plist-p range-plist) (getf range-plist (dvar-keyword v)))))

(defun dvar-range-form (v dialog)
  "A form for the values of a range variable at run time: its own :RANGE,
else its entry in the range list the action symbol holds."
  (if (dvar-get v :range)
      `',(dvar-get v :range)
      `(getf (get-range-plist ',dialog) ,(dvar-keyword v))))

(defun push-action-p (v) (eq (dvar-type v) :push-action))
(defun heading-p (v) (eq (dvar-type v) :subtitle))
(defun boolean-p (v) (eq (dvar-type v) :boolean))
(defun color-p (v) (member (dvar-type v) '(:color :rgb-color)))
(defun subaction-p (v) (or (eq (dvar-type v) :selection) (color-p v)))

(defun dvar-conversion (v)
  (or (dvar-get v :conversion)
      (case (dvar-type v)
        (:positive-length :checked-positive-length)
        (:length :checked-length)
        (:angle :checked-angle)
        ((:string :filename) :string)
        ((:number :positive-number) :number))))

(defun dvar-check (v)
  (or (dvar-get v :check)
      (and (eq (dvar-type v) :positive-number) 'check-positive-number)))

(defun pers-name (format-control &rest args)
  (intern (apply #'format nil format-control args) "PERS"))

(defun key-of (d suffix &rest args)
  (pers-name "~A~?" (symbol-name d) suffix args))

(defun parse-dvars (declarations)
  (loop for (kw . plist) in declarations
        for n from 31 by 2
        collect (%make-dvar :keyword kw
                            :symbol (or (getf plist :symbol) (intern (symbol-name kw) *package*))
                            :name (symbol-name kw)
                            :plist plist
                            :tag (gensym (symbol-name kw))
                            :input-tag (gensym (format nil "~A-INPUT" kw))
                            :check-tag (gensym (format nil "CHECK-~A" kw))
                            :number n
                            :check-number (1+ n))))

(defun default-widget (v &optional range-plist)
  (let ((action (format nil ":~(~A~)" (dvar-name v))))
    (case (dvar-type v)
      (:boolean
       (list :toggle-type :wide-toggle
             :on-action (format nil "~A :on" action) :off-action (format nil "~A :off" action)
             :value-type :boolean :toggle-value-type :boolean :indicator-type :square :size :half))
      (:push-action
       (if (or (dvar-get v :grouped-toggle) (dvar-get v :lastrowentry))
           ;; A button of a row; :LASTROWENTRY closes the row.
           (append (list :toggle-type :grouped-toggle)
                   (when (dvar-get v :lastrowentry) (list :lastrowentry t))
                   (list :toggle-release-action nil :toggle-push-action action
                         :indicator-type :none :size :half))
           (list :toggle-type :left-toggle :toggle-push-action action :toggle-release-action nil
                 :indicator-type :none :size :half)))
      (t
       (list* :toggle-type :toggle-data :toggle-push-action action :toggle-release-action nil
              :value-type (dvar-type v)
              :toggle-value-type (case (dvar-type v)
                                   ((:positive-length :length) :length)
                                   ((:positive-number :number) :number)
                                   ((:color :rgb-color) :rgb)
                                   ;; Faces show whether some are picked, parts their names.
                                   (:selection (if (member (dvar-get v :focus) '(torv::s_face :face))
                                                   :defundef
                                                   :part))
                                   (t (dvar-type v)))
              :size :half
              (when (eq (dvar-type v) :range) (list :range (dvar-range v range-plist))))))))

;; A declaration's own local functions stand in for generated ones of the
;; same name.
(defun replace-local-functions (own generated)
  (append own (remove-if (lambda (f) (assoc (first f) own)) generated)))

;; Each local function but the machine logs its call when the host asks for
;; it (FRAME2::*LOG-LOCAL-CALLS*); the test is one special read per call.
(defun traced-local-functions (dialog functions)
  (loop for (name lambda-list . body) in functions
        for declarations = (loop for form in body
                                 while (and (consp form) (eq (first form) 'declare))
                                 collect form)
        collect (if (eq name 'machine)
                    `(,name ,lambda-list ,@body)
                    `(,name ,lambda-list ,@declarations
                            (when frame2::*log-local-calls* (frame2::log-local-call ',dialog ',name))
                            ,@(nthcdr (length declarations) body)))))

(defun merge-plists (over under)
  (let ((result (copy-list over)))
    (loop for (k val) on under by #'cddr
          unless (nth-value 2 (get-properties over (list k)))
            do (setf result (append result (list k val))))
    result))

) ; eval-when

(defun option-keyword (variable)
  "The keyword under which the status lists hold VARIABLE, an option's
variable or keyword (or any other symbol, kept the same way)."
  (if (and variable (symbolp variable)) (make-keyword variable) variable))

;;; ------------------------------------------------------------------
;;; The test entry: a dialog's environment made as a run makes it, but not
;;; run, so that tests read and write its cells and call its local
;;; functions by name. A cell whose variable is special (:SYMBOL) is read
;;; in whatever binding is current when it is read.

(defvar *dialog-test-environment* nil
  "The dialog whose next call answers its environment instead of running.")

(defstruct dialog-environment
  dialog arguments cells functions reader writer caller)

(defun make-dialog-test-environment (dialog &rest arguments)
  "A fresh environment of DIALOG, its cells as a run's start finds them;
ARGUMENTS are kept as the run's arguments would be."
  (let ((*dialog-test-environment* dialog))
    (apply dialog arguments)))

(defun dialog-environment-value (environment name)
  (funcall (dialog-environment-reader environment) name))

(defun (setf dialog-environment-value) (value environment name)
  (funcall (dialog-environment-writer environment) name value)
  value)

(defun call-dialog-function (environment name &rest arguments)
  (funcall (dialog-environment-caller environment) name arguments))

(defun no-dialog-environment-entry (dialog what name)
  (error "~S is no ~A of the dialog ~A." name what (symbol-name dialog)))

;; Closes a branch of a generated state: takes the transition KEY into
;; TARGET, or ends the run when the runtime refuses it. CELL, MACHINE and
;; END-STATE are the machine's own.
(defmacro close-to (result prompt key target)
  `(let ((r ,result))
     (cond ((frame2::terminate-immediatly) (return-from machine nil))
           ((frame2::handle-transition r ,prompt cell ',key) (go ,target))
           (t (go end-state)))))

(defmacro close-to-pending (result prompt key)
  "As CLOSE-TO into the top prompt; when the branch left a pending prompt
keyword, into the option dispatch, which takes it without asking."
  `(let ((pending-result ,result))
     (if prompt-variable-keyword
         (close-to pending-result ,prompt ,key top-opt)
         (close-to pending-result ,prompt ,key top-prompt))))

(defmacro chain-to (next prompt key)
  "Closes a branch into the option dispatch, which starts the option NEXT
without asking; the quiet must check runs first. Answers NEXT."
  `(progn (must-check-transition :silent-next-variable)
          (setf prompt-variable-keyword ,next)
          (close-to prompt-variable-keyword ,prompt ,key top-opt)))

(defmacro define-dialog (dialog options variables &body clauses)
  "Declares the dialog DIALOG (a symbol of the dialog's package).
OPTIONS: :TITLE, :PANEL-NAME, :INTERPRETER (:TERMINATEAL or :INTERRUPT),
:FRAME-TYPE, :CHECKPOINT (T: a model checkpoint at start, returned to on
cancel), :INITIAL-VARIABLE (the variable symbol the init state offers to
FRAME2::CHG-LAV, by default the first option's), :MUST-VARIABLES, :RANGE-PLIST (keyword to the values of a :RANGE
variable, each a value or (value :label text); written out, or a form
evaluated at load; the range states read it from the dialog symbol's
property :RANGE-PLIST at each input), :LOCAL-VARIABLES, :PERSISTENT-DATA-STORAGE-MODULE,
:HELP-ACTION (a form), :EXTRA-INPUTS ((keyword form...)...), :EXPORT,
:OWN-INSTALL-FUNCTION (T: the declaring file defines the panel's install
function PERS::<dialog>-INSTALL-FUNCTION itself, e.g. for widgets that are
no variable), :DIALOG-DESCRIPTION (a form evaluated at load: the keyword
arguments of PERS::SET-DIALOG-UI-DATA in place of the generated ones).
VARIABLES: (keyword . plist) with :VALUE-TYPE (:SUBTITLE for a section
heading of the panel, which is no variable; :BOOLEAN :POSITIVE-LENGTH
:LENGTH :ANGLE :NUMBER :POSITIVE-NUMBER :STRING :FILENAME :PUSH-ACTION, and
the sub-actions :SELECTION and :COLOR), :PANEL-ONLY (T: a value, status and
widget, but no option and no state), :TITLE and :PROMPT (forms),
:LONG-NAME, :CONVERSION, :CHECK (a function answering :OK or :ERROR,
message, help action), :LIMITS (min max) of a number, :RANGE (the values
of the value type :RANGE, else its entry in :RANGE-PLIST), :EXPAND-SHRINK
(of a range: per value the keywords of its visibility group), :PDS, :TYPE, :WIDGET, :UI-DATA,
:AFTER-INPUT (forms), :ACTION (forms of a push action), :CHOICE-ACTION (forms
the option dispatch runs before it enters the option's state),
:CHAIN (a keyword: after a push action's forms, after a selection
taken or not, and after an accepted number or range value, the quiet must
check runs and the option dispatch starts that option without asking; a
selection then closes every way into the option dispatch, and its own
extract function may leave the input that ended it in PERS::SUBACTION-FLAG
for the dispatch to take), :GROUPED-TOGGLE (a
push action drawn as a button of a row) and :LASTROWENTRY (the row's last
button), :DEPENDANTS,
:SYMBOL (the variable's own symbol, also a special one, bound afresh for each
run; else the keyword's name in the declaring package),
:OPTIONAL, :DISABLED, :HIDDEN, :WIDGET-CALL (how VALUE-TO-GUI sends it:
:BASE, :VISIBILITY with the visible state too, :COUNT a number as text),
:STORE-ONLY (a value given to VALUE-TO-GUI is only stored, as a push
action's and a panel-only variable's are), :BEFORE-CHECK (forms run first
when VALUE-TO-GUI is given a value, VALUE bound to it),
:INDICATOR (a number that also takes :ON,
giving back the last value, and :OFF, emptying it). :RGB-COLOR is :COLOR
(an integer #xRRGGBB, three fractions, or :NONE, taken as NIL).
A selection takes :FOCUS, :SINGLE-SELECTION,
:SATISFIES (a form giving the check, answering :OK or :ERROR and a message)
and :FILTER (a form giving a predicate); the declaration's :FUNCTIONS may
define PERS::DD-EXTRACT-<V> and PERS::DD-CHECK-SELECT-VARIABLE-<V> in place
of the generated ones.
A checked variable also takes :CHECK-RESULT-VALUE (the value taken is the
check's second value, e.g. the file test's full name, not the input) and
:COMPLETES (an accepted value ends the dialog at once, as OK does).
A selection's :PERSISTENT-HILITE keeps its picks highlighted,
:SELECT-FACE-PART NIL refuses parts whose body is a face part (they are
accepted unless it is given) and :SELECT-WIRE-PART is passed on; the
declaration's :PRESELECTION-PLIST (keyword type-form ...) offers the host's
selected objects of each type to that variable at the start.
CLAUSES: (:FUNCTIONS (name lambda-list . body)...), (:START . forms),
(:OK . forms) whose value is the action's result, (:OK-CHECK . forms)
asked when OK is given once the required variables are there, whose
value, a text, is shown and refuses the OK as a missing value does (NIL
lets it pass: for values that are sound alone but not together),
(:CANCEL . forms),
(:EXCEPTION . forms), (:DEFERRED-END . forms) run when a refused OK keeps
the dialog open, (:GUI-UPDATES (key . forms)...),
(:UPDATE-DEPENDENT-VARIABLES . forms) the body of the dependants update,
KEYWORD bound to the variable (default: each :DEPENDANTS refreshed)."
  (let* ((d dialog)
         (dname (symbol-name d))
         ;; Section headings are panel widgets only, no variables.
         (widgets (parse-dvars variables))
         (vars (remove-if #'heading-p (parse-dvars (remove :subtitle variables
                                                          :key (lambda (decl) (getf (cdr decl) :value-type))))))
         (keywords (mapcar #'dvar-keyword vars))
         ;; A :PANEL-ONLY variable has a value, a status and a widget, but is
         ;; no option: no input names it and it has no state.
         (option-vars (remove-if (lambda (v) (dvar-get v :panel-only)) vars))
         (extra (getf options :extra-inputs))
         (all-inputs (append (mapcar #'first extra) (mapcar #'dvar-keyword option-vars)))
         (must (getf options :must-variables))
         (range-plist (getf options :range-plist))
         (must-vars (remove-if-not (lambda (v) (member (dvar-keyword v) must)) vars))
         (pds-vars (remove-if-not (lambda (v) (dvar-get v :pds)) vars))
         (value-vars (remove-if #'push-action-p option-vars))
         (end-number (+ 31 (* 2 (length vars))))
         (exception-number (1+ end-number))
         (clause (lambda (k) (cdr (assoc k clauses))))
         (interpreter (if (eq (getf options :interpreter) :interrupt)
                          'frame2::eval-action-interrupt
                          'frame2::eval-action-terminateal))
         (cell-names (append (mapcar #'dvar-symbol vars)
                             (getf options :local-variables)
                             '(variable-keywords prompt-variable-keyword disabled-input disabled-variables
                               optional-variables dynamic-variables-visibility enable-must-variable-check
                               subaction-flag last-entered-variable check-plist cancel-recover-state
                               expand-shrink-variables-visibility indicator-on-variables
                               previous-indicator-values block-dialog-callback-p enable-defer-transition-form-p
                               long-names-plist)))
         (function-names '())
         (must-check-symbol (key-of d "-MUST-VARIABLE-CHECK"))
         (install (key-of d "-INSTALL-FUNCTION"))
         (dependants (key-of d "-UPDATE-DEPENDENT-VARIABLES"))
         (complete-focus (intern (format nil "~A->COMPLETE-BUTTON-FOCUS" dname)
                                 (symbol-package d)))
         (layout (append (list 'top-prompt 'top-prompt-real 'top-opt)
                         (loop for v in option-vars
                               unless (push-action-p v)
                                 collect (dvar-tag v)
                               when (or (dvar-check v) (subaction-p v)) collect (dvar-check-tag v))
                         (list 'end-state))))
    (labels ((next-tag (tag) (or (second (member tag layout)) 'end-state))
             (plist-form (vs) `(list ,@(loop for v in vs
                                             collect (dvar-keyword v) collect (dvar-symbol v))))
             (ext (v &optional suffix)
               (pers-name "EXT-~A-~A~@[-~A~]" dname (dvar-name v) suffix))
             (title-form (v) (or (dvar-get v :title) (string-capitalize (dvar-name v))))
             (long-name (v) (or (dvar-get v :long-name) (string-capitalize (dvar-name v))))
             (prompt-form (v)
               (or (dvar-get v :prompt)
                   (if (boolean-p v)
                       (format nil "~A (:ON or :OFF)" (long-name v))
                       (format nil "Enter ~A" (long-name v)))))
             (after (v) (pers-name "DD-AFTER-INPUT-~A" (dvar-name v)))
             (checker (v) (pers-name "DD-CHECK-~A" (dvar-name v)))
             (extractor (v) (pers-name "DD-EXTRACT-~A" (dvar-name v)))
             (check-select (v) (pers-name "DD-CHECK-SELECT-VARIABLE-~A" (dvar-name v)))
             (value-handling (v)
               ;; What VALUE-TO-GUI does with a value given: a selection's
               ;; check answers status, message and an extra value; a
               ;; refused value leaves the old one.
               (let ((sym (dvar-symbol v)))
                 `(progn
                    ,@(when (dvar-get v :before-check)
                        ;; VALUE as the declaring package reads it.
                        `((let ((,(intern "VALUE" *package*) value))
                            (declare (ignorable ,(intern "VALUE" *package*)))
                            ,@(dvar-get v :before-check))))
                    ,(cond ((or (push-action-p v) (dvar-get v :panel-only) (dvar-get v :store-only))
                            `(setf ,sym value))
                           ((subaction-p v)
                            `(multiple-value-bind (status message extra) (,(check-select v) value)
                               (case status
                                 (:ok (setf ,sym value) (,(after v) :without-feedback))
                                 (:error (display-check-error-message message ',sym value extra)))))
                           ((dvar-check v)
                            `(multiple-value-bind (status message help) (,(dvar-check v) value)
                               (if (eq status :ok)
                                   (progn (setf ,sym value) (,(after v) :without-feedback))
                                   (display-check-error-message message help))))
                           (t `(progn (setf ,sym value) (,(after v) :without-feedback)))))))
             (widget-call (v)
               ;; Base form; :VISIBILITY adds the visible pair; :COUNT sends
               ;; a number as its text with the number as the state value.
               (let ((sym (dvar-symbol v))
                     (form (dvar-get v :widget-call :base)))
                 `(send-to-variable-ui ',d ,(dvar-keyword v)
                                       ,@(if (eq form :count)
                                             `((if (realp ,sym) (ulx::hx-num-to-string ,sym) ,sym)
                                               :updatep update :receive-tools-p t :state-value ,sym)
                                             `(,sym :updatep update))
                                       :enable-supplied-p enablep :enable enable
                                       :optional-supplied-p optionalp :optional optional
                                       ,@(when (member form '(:visibility :count))
                                           '(:visible-supplied-p visiblep :visible visible)))))
             (subaction-states (v)
               (let* ((kw (dvar-keyword v))
                      (n (dvar-name v))
                      (tag (dvar-tag v))
                      (extract-tag (dvar-check-tag v))
                      (next (dvar-get v :chain))
                      (prompt (prompt-form v)))
                 `(,tag
                   (frame2::init-state-form ',(dvar-symbol v) ,(dvar-number v))
                   (frame2::set-state-title ,(title-form v))
                   (setf subaction-flag ',(dvar-symbol v))
                   (frame2::handle-state-form ',(dvar-symbol v))
                   (let ((in (frame2::state-input)))
                     (cond ((frame2::match-otherwise in)
                            (let* ((a (frame2::setup-subaction-args argument nil cell))
                                   (r ,(if (color-p v)
                                           `(frame2-ui::get_rgb_color a :rgb-color ,(dvar-symbol v)
                                                                        :vesk-prompt ,prompt
                                                                        :parallel-qual variable-keywords)
                                           `(qualifiers::select a :general-focus ,(dvar-get v :focus)
                                                                  :vesk-prompt ,prompt
                                                                  :single-selection ,(dvar-get v :single-selection)
                                                                  :exit-state-inputs variable-keywords
                                                                  :satisfies ,(dvar-get v :satisfies)
                                                                  :persistent-hilite ,(dvar-get v :persistent-hilite)
                                                                  :select-wire-part ,(dvar-get v :select-wire-part)
                                                                  :select-face-part ,(dvar-get v :select-face-part t)
                                                                  ,@(when (dvar-get v :filter)
                                                                      `(:filter-function ,(dvar-get v :filter)))
                                                                  ,@(when (dvar-get v :pick-action)
                                                                      `(:pick-action ,(dvar-get v :pick-action)))))))
                              (frame2::fixup-subaction-args argument a)
                              (when (frame2::terminate-immediatly) (return-from machine nil))
                              (cond ((frame2::get-subaction-result r in)
                                     (if (frame2::handle-subaction-call-transition
                                          'otherwise nil cell ',(key-of d "-~A->EXTRACT" n))
                                         (go ,extract-tag)
                                         (go end-state)))
                                    (t (setf subaction-flag nil)
                                       ,(if next
                                            `(chain-to ,next nil ,(key-of d "-~A->TOP-PROMPT" n))
                                            `(close-to nil nil ,(key-of d "-~A->TOP-PROMPT" n) top-prompt))))))
                           ((frame2::match_interrupt_transition in) (go ,tag))
                           ((frame2::match_terminate_transition in) (go end-state))))
                   (go ,extract-tag)
                   ,extract-tag
                   (frame2::init-state-form ',(pers-name "EXTRACT-~A" n) ,(dvar-check-number v))
                   (setf subaction-flag nil)
                   (frame2::handle-state-form (if (variable-enabled-p ,kw :display-error-p t)
                                                  (,(extractor v) (frame2::last_transf_result))
                                                  :error))
                   ,@(if next
                         (chained-extract-branches v next)
                         `((let ((in (frame2::state-input))
                                 (last (frame2::last_state_input)))
                             (cond (subaction-flag
                                    ;; The extract function asks for more input:
                                    ;; the option dispatch takes the pending keyword.
                                    (setf subaction-flag nil)
                                    (close-to in nil ,(key-of d "-~A->TOP-PROMPT" n) top-opt))
                                   ((and (keywordp last) (member last variable-keywords))
                                    (close-to (value-to-gui ,kw) nil ,(key-of d "-~A-CANCELLED->TOP-OPT" n) top-opt))
                                   ;; complete or cancel ended the selection: taken, then the end.
                                   ((frame2::terminate-word last)
                                    (frame2::match_terminate_transition last)
                                    (go end-state))
                                   ((equal in 'ok)
                                    (close-to in nil ,(key-of d "-~A->TOP-PROMPT" n) top-prompt))
                                   ((equal in 'dd-check-function-error)
                                    (close-to in nil ,(key-of d "-CHECK-~A->REPEAT" n) ,tag))
                                   ((frame2::terminate-word in)
                                    (frame2::match_terminate_transition in)
                                    (go end-state))
                                   ;; Any other answer, one that names an action too,
                                   ;; refuses the value; the state never falls through.
                                   (t
                                    (close-to (value-to-gui ,kw) nil ,(key-of d "-~A->TOP-PROMPT-NOT-OK" n) top-prompt)))))))))
             (chained-extract-branches (v next)
               ;; Every way out leads into the option dispatch; taken and not
               ;; taken chain to the option NEXT. A pending token the extract
               ;; function left in the sub-action flag is the dispatch's input.
               (let ((n (dvar-name v)) (sym (dvar-symbol v)))
                 `((let ((in (frame2::state-input))
                         (last (frame2::last_state_input)))
                     (cond (subaction-flag
                            (setf subaction-flag nil)
                            (close-to nil nil ,(key-of d "-~A->TOP-PROMPT" n) top-opt))
                           ((and (keywordp last) (member last variable-keywords))
                            (close-to (value-to-gui ',sym) nil ,(key-of d "-~A-CANCELLED->TOP-OPT" n) top-opt))
                           ((equal in 'ok)
                            (chain-to ,next nil ,(key-of d "-~A->TOP-PROMPT" n)))
                           ((frame2::match_terminate_transition in) (go end-state))
                           ;; Any other answer, one that names an action too, is not taken.
                           (t
                            (value-to-gui ',sym)
                            (chain-to ,next nil ,(key-of d "-~A->TOP-PROMPT-NOT-OK" n))))))))
             (accept (v value-form)
               ;; A disabled option keeps its value (reported); its widget,
               ;; handler and transition go on as for a value taken.
               `(progn (when (variable-enabled-p ',(dvar-symbol v) :display-error-p t)
                         (setf ,(dvar-symbol v) ,value-form)
                         ,@(when (dvar-get v :indicator)
                             `((setf (getf previous-indicator-values ,(dvar-keyword v)) ,(dvar-symbol v))
                               (pushnew ,(dvar-keyword v) indicator-on-variables))))
                       (value-to-gui ',(dvar-symbol v))
                       ,@(when (handler-p v) `((,(after v))))
                       ,(dvar-symbol v)))
             (handler-p (v)
               ;; A variable without after-input forms, kept value or own
               ;; handler runs none from its state.
               (or (dvar-get v :after-input) (dvar-get v :pds)
                   (assoc (after v) (funcall clause :functions))))
             (close-accepted (v result prompt key)
               ;; Into the top prompt, or chained to the variable's next option.
               (if (dvar-get v :chain)
                   `(progn ,result (chain-to ,(dvar-get v :chain) ,prompt ,key))
                   `(close-to ,result ,prompt ,key top-prompt)))
             (indicator-branches (v)
               ;; :OFF remembers the value and empties it; :ON gives the
               ;; remembered value back when it still passes the check.
               (let ((kw (dvar-keyword v)) (sym (dvar-symbol v)))
                 `(((eq in :off)
                    (setf (getf previous-indicator-values ,kw) ,sym
                          ,sym nil
                          indicator-on-variables (remove ,kw indicator-on-variables))
                    (send-to-variable-ui ',d ,kw ,sym)
                    (,(after v))
                    (close-to nil t ,(pers-name "OFF-~A-~A->TOP-PROMPT" dname (dvar-name v)) top-prompt))
                   ((eq in :on)
                    (let ((value (getf previous-indicator-values ,kw)))
                      (when (and value ,@(when (dvar-check v)
                                           `((not (eq (,(checker v) value) :ok)))))
                        (setf value nil (getf previous-indicator-values ,kw) nil))
                      (setf ,sym value)
                      (pushnew ,kw indicator-on-variables)
                      (send-to-variable-ui ',d ,kw ,sym)
                      (,(after v))
                      (close-to value t ,(pers-name "ON-~A-~A->TOP-PROMPT" dname (dvar-name v)) top-prompt))))))
             (value-state (v)
               (let* ((kw (dvar-keyword v))
                      (tag (dvar-tag v))
                      (in-tag (dvar-input-tag v))
                      (range (dvar-get v :limits))
                      (conversion (dvar-conversion v))
                      (expected (string-downcase (symbol-name (dvar-type v)))))
                 `(,tag
                   (frame2::init-state-form ',(dvar-symbol v) ,(dvar-number v))
                   (frame2::set-state-title ,(title-form v))
                   (unless (frame2::handle-state-form nil ,(prompt-form v) cell argument nil)
                     (return-from machine nil))
                   ,in-tag
                   (let ((in (frame2::state-input)))
                     (cond
                       ,@(cond
                           ((eq (dvar-type v) :range)
                            `(((value-in-range-p in ,(dvar-range-form v d))
                               ,(accept v 'in)
                               ,(if (dvar-get v :chain)
                                    (close-accepted v 'in t (key-of d "-~A->TOP-PROMPT" (dvar-name v)))
                                    `(close-to-pending in t ,(key-of d "-~A->TOP-PROMPT" (dvar-name v)))))
                              ((and (keywordp in) (member in variable-keywords))
                               (close-to nil t ,(key-of d "-~A-CANCELLED->TOP-OPT" (dvar-name v)) top-opt))
                              ((frame2::match-otherwise in)
                               (value-not-in-range-error in ,(dvar-range-form v d))
                               (close-to nil t ,(key-of d "-~A->TOP-PROMPT-NOT-OK" (dvar-name v)) top-prompt))))
                           ((boolean-p v)
                            `(((eq in :on)
                               (when (variable-enabled-p ,kw :display-error-p t) (setf ,(dvar-symbol v) t))
                               (send-to-variable-ui ',d ,kw ,(dvar-symbol v))
                               (,(after v))
                               (close-to t t ,(pers-name "ON-~A-~A->TOP-PROMPT" dname (dvar-name v)) top-prompt))
                              ((eq in :off)
                               (when (variable-enabled-p ,kw :display-error-p t) (setf ,(dvar-symbol v) nil))
                               (send-to-variable-ui ',d ,kw ,(dvar-symbol v))
                               (,(after v))
                               (close-to nil t ,(pers-name "OFF-~A-~A->TOP-PROMPT" dname (dvar-name v)) top-prompt))))
                           ((dvar-check v)
                            `(,@(when (dvar-get v :indicator) (indicator-branches v))
                              ((and (not (member in variable-keywords))
                                    (nth-value 1 (frame2::try-conversions in ,conversion)))
                               (close-to (frame2::try-conversions in ,conversion) t
                                         ,(pers-name "DUMMY-~A-~A->CHECK" dname (dvar-name v)) ,(dvar-check-tag v)))))
                           (t
                            `(,@(when (dvar-get v :indicator) (indicator-branches v))
                              ((and (not (member in variable-keywords))
                                    (nth-value 1 (frame2::try-conversions in ,conversion)))
                               ,(if range
                                    `(let ((value (frame2::try-conversions in ,conversion)))
                                       (cond ((value-within-limits-p value ',range)
                                              ,(close-accepted v `(progn ,(accept v 'value) value) t
                                                               (key-of d "-~A->TOP-PROMPT" (dvar-name v))))
                                             (t (frame2::dialog-message
                                                 :error (limits-error-text value ',range))
                                                (go ,tag))))
                                    (close-accepted v (accept v `(frame2::try-conversions in ,conversion)) t
                                                    (key-of d "-~A->TOP-PROMPT" (dvar-name v))))))))
                       ((and (keywordp in) (member in variable-keywords))
                        (close-to nil t ,(key-of d "-~A-CANCELLED->TOP-OPT" (dvar-name v)) top-opt))
                       ((frame2::match-otherwise in)
                        (frame2::invalid-action-input in ,expected)
                        (go ,tag))
                       ((frame2::match_interrupt_transition in) (go ,tag))
                       ((frame2::match_terminate_transition in) (go end-state))))
                   (go ,(next-tag tag))
                   ,@(when (dvar-check v)
                       `(,(dvar-check-tag v)
                         (frame2::init-state-form ',(pers-name "CHECK-~A" (dvar-name v)) ,(dvar-check-number v))
                         (frame2::handle-state-form (,(checker v) (frame2::last_transf_result)))
                         (let ((in (frame2::state-input))
                               (value (get-checked-value ',(dvar-symbol v))))
                           (cond ((and (eq in :ok) ,(if range `(value-within-limits-p value ',range) t))
                                  ,(accept v 'value)
                                  ,@(when (dvar-get v :completes) '((frame2::request-terminate t)))
                                  ,(close-accepted v 'value nil (key-of d "-~A->TOP-PROMPT" (dvar-name v))))
                                 (t
                                  ,(if range
                                       `(if (eq in :ok)
                                            (frame2::dialog-message :error (limits-error-text value ',range))
                                            (display-check-error check-plist ',(dvar-symbol v)))
                                       `(display-check-error check-plist ',(dvar-symbol v)))
                                  (close-to nil nil ,(key-of d "-CHECK-~A->REPEAT" (dvar-name v)) ,tag)))))))))
             (update (key &rest forms)
               `(frame2::set-gui-update ',key (lambda () ,@forms nil)))
             (dependants-of (v) (or (dvar-get v :dependants) (list (dvar-keyword v)))))
      (let ((gui-overrides (funcall clause :gui-updates)))
        `(progn
           (eval-when (:load-toplevel :execute)
             (shadowing-import ',d "QOI")
             (export ',d (symbol-package ',d))
             (unless (eq (find-symbol ,dname "ULX") ',d) (import ',d "ULX"))
             (export ',d "ULX"))
           (pushnew ',d *actions*)
           (setf (get ',d 'frame2::action-eval)
                 ',(if (eq interpreter 'frame2::eval-action-interrupt)
                       '(frame2::interrupt 0) '(frame2::terminateal 0)))
           (frame2::set-action-frame-type-from-action-definition ',d ,(getf options :frame-type :user-frame))
           (defvar ,must-check-symbol nil)
           ,@(loop for v in vars
                   append (loop for s in '(nil "OPTIONAL" "ENABLE" "VISIBILITY")
                                collect `(defvar ,(ext v s) nil)))
           (defun ,d (&rest arguments)
             (let (,@cell-names)
               (declare (ignorable ,@(getf options :local-variables) subaction-flag last-entered-variable
                                   prompt-variable-keyword enable-defer-transition-form-p))
               (labels
                   ,(let ((functions (traced-local-functions
                     d
                     (replace-local-functions
                     (funcall clause :functions)
                     `((variable-keyword (variable)
                      (let ((kw (and (symbolp variable) variable (make-keyword variable))))
                        (and (member kw ',keywords) kw)))
                    (status (kw)
                      (values (case kw ,@(loop for v in vars collect `(,(dvar-keyword v) ,(dvar-symbol v))))
                              (not (member kw disabled-variables))
                              (and (member kw optional-variables) t)
                              (and (getf dynamic-variables-visibility kw t)
                                   (getf expand-shrink-variables-visibility kw t)
                                   t)
                              (if (member kw indicator-on-variables) :on :off)))
                    (values-plist () ,(plist-form value-vars))
                    ,@(loop for v in vars
                            collect `(,(after v) (&optional quiet)
                                      (declare (ignorable quiet))
                                      ,@(dvar-get v :after-input)
                                      ,@(when (dvar-get v :pds)
                                          `((unless quiet (update-pds-initialization ,(dvar-keyword v)))))
                                      ,(dvar-symbol v))
                            when (subaction-p v)
                              collect `(,(extractor v) (result)
                                        (let ((value ,(if (color-p v)
                                                          'result
                                                          `(extract-subaction-return-value
                                                            result :single ,(dvar-get v :single-selection)))))
                                          ;; No colour (QUALIFIERS::NONE) is taken as NIL.
                                          (cond (value (setf ,(dvar-symbol v)
                                                             ,(if (color-p v)
                                                                  '(if (eq value 'qualifiers::none) nil value)
                                                                  'value))
                                                       (send-to-variable-ui ',d ,(dvar-keyword v) ,(dvar-symbol v))
                                                       (,(after v))
                                                       'ok))))
                            when (subaction-p v)
                              collect `(,(check-select v) (value)
                                        (select-subaction-check ',d ',(dvar-symbol v)
                                                                :focus_type ,(dvar-get v :focus)
                                                                ,@(when (dvar-get v :single-selection) '(:single_selection))
                                                                ,@(when (dvar-get v :select-face-part t) '(:allow_face_part))
                                                                ,@(unless (dvar-get v :persistent-hilite) '(:no_highlight))
                                                                :select (force-multiple-items value)
                                                                :satisfies ,(dvar-get v :satisfies)))
                            when (dvar-check v)
                              collect `(,(checker v) (value)
                                        (multiple-value-bind (status message help)
                                            (,(dvar-check v) value)
                                          (setf (getf check-plist ',(dvar-symbol v))
                                                (list :value ,(if (dvar-get v :check-result-value)
                                                                  '(if (eq status :ok) message value)
                                                                  'value)
                                                      :message message :help-action help))
                                          status)))
                    (preselect-variables ()
                      ;; The selected objects, variable by variable in the
                      ;; order of the preselection list; an object taken by
                      ;; one variable is not offered to a later one.
                      (let ((objects (and (fboundp 'ulx::hx-inq-selected-objects)
                                          (funcall 'ulx::hx-inq-selected-objects)))
                            (taken '()))
                        (when objects
                          (loop for (kw type) on (dialog-ui-data ',d :preselection-plist) by #'cddr
                                do (case kw
                                     ,@(loop for v in vars
                                             when (eq (dvar-type v) :selection)
                                               collect `(,(dvar-keyword v)
                                                         (let ((items (preselected-items
                                                                       objects taken type #',(check-select v)
                                                                       ,(and (dvar-get v :single-selection) t))))
                                                           (when items
                                                             (setf taken (append taken items))
                                                             (value-to-gui ',(dvar-symbol v)
                                                                           :value ,(if (dvar-get v :single-selection)
                                                                                       '(first items)
                                                                                       'items)))))))))))
                    (update-pds-initialization (&optional variable-keyword)
                      (unless (or (frame2::hx-call-action-active-p)
                                  (frame2::hx-cmd-is-interactive-p ',d))
                        (frame2::chg-lav :initial-values-plist ,(plist-form pds-vars) frame2::cei)
                        (when variable-keyword
                          (suppress-pds-variable-initialization variable-keyword))))
                    (value-to-gui (variable &key (enable nil enablep) (optional nil optionalp)
                                            (value nil valuep) (visible nil visiblep) (update t))
                      ;; The one road of a value or a state into an option:
                      ;; the value's handling, the widget, then the lists.
                      (let ((result
                              (case (variable-keyword variable)
                                ,@(loop for v in vars
                                        collect `(,(dvar-keyword v)
                                                  (when valuep ,(value-handling v))
                                                  ,(widget-call v)))
                                (t (bad-value-to-gui-call ',d variable)))))
                        (when enablep (set-variable-sensitivity variable enable))
                        (when optionalp (track-variable-optional variable optional))
                        (when visiblep (track-dynamic-variable-visibility variable visible))
                        result))
                    (set-variable-sensitivity (variable &optional (enable nil enablep))
                      (let ((kw (option-keyword variable)))
                        (when enablep
                          (setf disabled-variables (if enable
                                                       (remove kw disabled-variables)
                                                       (adjoin kw disabled-variables)))
                          (update-variable-ui ',d kw :valuep nil :sensitivityp t))
                        (not (member kw disabled-variables))))
                    (variable-enabled-p (variable &key (display-error-p t))
                      (cond ((not (member (option-keyword variable) disabled-variables)) t)
                            (t (when display-error-p (frame2::display-error (disabled-input-error-text)))
                               nil)))
                    (long-name-of (kw)
                      (case kw ,@(loop for v in vars collect `(,(dvar-keyword v) ,(long-name v)))))
                    (hx-set-variable-status (variable &key (enable nil enablep) (optional nil optionalp)
                                                      (value nil valuep) (visible nil visiblep) hilite)
                      (declare (ignore hilite))
                      ;; A state alone leaves the widget's value as it is.
                      (apply #'value-to-gui variable
                             (append (when visiblep (list :visible visible))
                                     (list :update valuep)
                                     (when valuep (list :value value))
                                     (when optionalp (list :optional optional))
                                     (when enablep (list :enable enable)))))
                    (track-variable-optional (variable optional)
                      (let ((kw (option-keyword variable)))
                        (setf optional-variables (if optional
                                                     (adjoin kw optional-variables)
                                                     (remove kw optional-variables)))))
                    (track-dynamic-variable-visibility (variable visible)
                      (setf (getf dynamic-variables-visibility (make-keyword variable)) visible)
                      ;; A copy: the list sent is logged, the cell changes on.
                      (ui::send-to-gui :var-value (copy-list dynamic-variables-visibility)
                                       :var-symbol :dynamic-variables-visibility))
                    (disabled-state (token)
                      (find-token-variable token disabled-variables))
                    (track-expand-shrink-variable-visibility (variables flag)
                      (when (listp variables)
                        (dolist (v variables)
                          (setf (getf expand-shrink-variables-visibility (make-keyword v)) flag)
                          (update-variable-ui ',d (make-keyword v) :valuep nil :visibilityp t))))
                    (track-shared-range-visibility (value range-values groups)
                      ;; Hide every other group first, so that a variable in
                      ;; two groups ends shown.
                      (loop for r in range-values for g in groups
                            unless (equal r value) do (track-expand-shrink-variable-visibility g nil))
                      (loop for r in range-values for g in groups
                            when (equal r value) do (track-expand-shrink-variable-visibility g t)))
                    (check-state-input (input)
                      (cond (prompt-variable-keyword
                             (prog1 prompt-variable-keyword (setf prompt-variable-keyword nil)))
                            ((setf disabled-input (disabled-state input)) nil)
                            (t input)))
                    (top-opt-input-error ()
                      (handle-top-loop-error :disabled-input disabled-input))
                    (update-agent ()
                      (when agent::*run-agent* (agent::top-prompt-entered ',d))
                      nil)
                    (must-check-transition (&optional occasion)
                      ;; OCCASION: :INITIAL-VARIABLE, :SILENT-NEXT-VARIABLE,
                      ;; :SILENT-MUST-VARIABLE-CHECK (quiet, skipped once after
                      ;; a refused OK), :BEFORE-OK-ACTION (the only one that
                      ;; shows the missing values).
                      (cond ((eq occasion :initial-variable) nil)
                            ((and (eq occasion :silent-next-variable)
                                  (not (dialog-callbacks-exist-p ',d last-entered-variable)))
                             nil)
                            ((and (eq occasion :silent-must-variable-check) block-dialog-callback-p)
                             (setf block-dialog-callback-p nil)
                             nil)
                            (t
                             (let ((text (or (and enable-must-variable-check
                                                  (check-must-variables
                                                   ',(mapcar #'dvar-symbol must-vars)
                                                   (list ,@(mapcar #'dvar-symbol must-vars))
                                                   long-names-plist
                                                   :visible-variables :dialog ',d
                                                   :optional-variables optional-variables
                                                   :disabled-variables disabled-variables
                                                   :dynamic-variables-visibility dynamic-variables-visibility
                                                   :expand-shrink-variables-visibility
                                                   expand-shrink-variables-visibility))
                                             ,@(when (funcall clause :ok-check)
                                                 `((and (eq occasion :before-ok-action)
                                                        (progn ,@(funcall clause :ok-check))))))))
                               (setf ,must-check-symbol (null text))
                               (and (display-error-if-text text (not (eq occasion :before-ok-action)))
                                    (check-dialog-callbacks occasion))))))
                    (callbacks (hook)
                      (if (dialog-callbacks-exist-p ',d hook)
                          (call-dialog-callbacks ',d hook (values-plist))
                          t))
                    (check-dialog-callbacks (occasion)
                      (callbacks (case occasion
                                   (:before-ok-action 'before-ok-action)
                                   (:after-ok-action 'after-ok-action)
                                   (:after-ok-action-defer-termination 'after-ok-action-defer-termination)
                                   (:exception 'exception)
                                   (t last-entered-variable))))
                    (get-checked-value (variable)
                      (getf (getf check-plist variable) :value))
                    (do-it ()
                      ;; A selection or colour still open is taken first.
                      (case subaction-flag
                        ,@(loop for v in vars
                                when (subaction-p v)
                                  collect `(,(dvar-symbol v)
                                            (,(extractor v) (frame2::last_transf_result))
                                            (value-to-gui ',(dvar-symbol v)))))
                      (setf subaction-flag nil)
                      (let ((ok (must-check-transition :before-ok-action)))
                        (setf enable-defer-transition-form-p ok)
                        (cond ((and (not ok) (frame2::hx-call-action-active-p))
                               (frame2::set_action_result nil)
                               nil)
                              ((not ok) :defer-dialog-termination)
                              (t
                               (let ((result (progn ,@(funcall clause :ok))))
                                 (frame2::set_action_result result)
                                 (clear-dialog-polestars)
                                 (check-dialog-callbacks :after-ok-action)
                                 (or result t))))))
                    (cancel-it ()
                      (frame2::set_action_result nil)
                      (clear-dialog-polestars)
                      ,@(funcall clause :cancel)
                      (when cancel-recover-state (return-to-model-checkpoint cancel-recover-state))
                      nil)
                    (initialize-dialog-state () (initialize-dialog-variables))
                    (initialize-dialog-variables ()
                      (agent::initialize-dialog-tracking)
                      ,@(when (getf options :checkpoint) '((setf cancel-recover-state (take-model-checkpoint))))
                      (setf disabled-variables ',(loop for v in vars when (dvar-get v :disabled) collect (dvar-keyword v))
                            optional-variables ',(loop for v in vars when (dvar-get v :optional) collect (dvar-keyword v))
                            dynamic-variables-visibility ',(loop for v in vars when (dvar-get v :hidden) append (list (dvar-keyword v) nil)))
                      ,@(funcall clause :start)
                      (preselect-variables)
                      (restore-kept-values ',d #'value-to-gui)
                      (update-pds-initialization)
                      t)
                    (machine (argument)
                      (let ((cell (list nil)))
                        (progn
                          (tagbody
                             (cond ((null argument)
                                    (case (frame2::eval-info-field frame2::cei 7)
                                      (9 (go top-prompt-real-input))
                                      ,@(loop for v in value-vars
                                              unless (subaction-p v)
                                                collect `(,(dvar-number v) (go ,(dvar-input-tag v))))
                                      (t (return-from machine nil))))
                                   ((eq argument :exception) (go exception-state))
                                   (t (setf (frame2::eval-info-field frame2::cei 16) nil
                                            (frame2::eval-info-field frame2::cei 17) nil
                                            enable-must-variable-check t
                                            variable-keywords ',all-inputs
                                            long-names-plist (list ,@(loop for v in value-vars
                                                                           collect `',(dvar-symbol v)
                                                                           collect (long-name v))))
                                      (go pre-init)))
                           pre-init
                             (frame2::init-state-form 'pre-init 2)
                             (frame2::handle-state-form :ok)
                             (close-to t nil nil init)
                           init
                             (frame2::init-state-form 'init 4)
                             (frame2::handle-state-form (initialize-dialog-variables))
                             (let ((in (frame2::state-input)))
                               ;; The option the host names starts first, else the
                               ;; option dispatch's :TOP-PROMPT leads to the top prompt.
                               (when (frame2::match-otherwise in)
                                 (update-agent)
                                 (let ((next (or (frame2::chg-lav :initial-variable
                                                                  ',(or (getf options :initial-variable)
                                                                        (and option-vars (dvar-symbol (first option-vars))))
                                                                  frame2::cei)
                                                 'top-prompt)))
                                   (must-check-transition :initial-variable)
                                   (setf prompt-variable-keyword (make-keyword next))
                                   (close-to prompt-variable-keyword nil ,(key-of d "-INIT->TOP-PROMPT") top-opt)))
                               (when (frame2::match_terminate_transition in) (go end-state)))
                           top-prompt
                             (frame2::init-state-form 'top-prompt 7)
                             (frame2::handle-state-form nil)
                             (let ((in (frame2::state-input)))
                               (when (frame2::match-otherwise in)
                                 (close-to (when *auto-complete-focus*
                                             (ui::send-to-gui :var-symbol ',must-check-symbol
                                                              :var-value (must-check-transition
                                                                          :silent-must-variable-check)))
                                           nil ,complete-focus top-prompt-real))
                               (when (frame2::match_terminate_transition in) (go end-state)))
                           top-prompt-real
                             (frame2::init-state-form 'top-prompt-real 9)
                             (show-panel ',d)
                             (unless (frame2::handle-state-form (update-agent) (get-top-prompt-default-text)
                                                                cell argument nil)
                               (return-from machine nil))
                           top-prompt-real-input
                             (let ((in (frame2::state-input)))
                               (cond ((frame2::match-otherwise in)
                                      (close-to nil t ,(key-of d "-TOP-PROMPT->TOP-OPT") top-opt))
                                     ((frame2::match_interrupt_transition in) (go top-prompt-real))
                                     ((frame2::match_terminate_transition in) (go end-state))))
                           top-opt
                             (frame2::init-state-form 'top-opt 10)
                             (agent::store-last-state-input (frame2::last_state_input))
                             (agent::store-current-prompt-variable prompt-variable-keyword)
                             (frame2::handle-state-form (check-state-input (frame2::last_state_input)))
                             (let ((in (frame2::state-input)))
                               (setf last-entered-variable (if (member in ',keywords) in 'not-local-variable))
                               (cond
                                 ,@(loop for (kw . forms) in extra
                                         collect `((equal in ,kw)
                                                   (close-to (progn ,@forms) nil ,(key-of d "-TOP-OPT->~A" (symbol-name kw)) top-prompt)))
                                 ,@(loop for v in option-vars
                                         for key = (key-of d "-TOP-OPT->~A" (dvar-name v))
                                         collect (cond ((and (push-action-p v) (dvar-get v :chain))
                                                        `((equal in ,(dvar-keyword v))
                                                          ,@(dvar-get v :action)
                                                          (chain-to ,(dvar-get v :chain) nil ,key)))
                                                       ((push-action-p v)
                                                        `((equal in ,(dvar-keyword v))
                                                          (close-to-pending (progn ,@(dvar-get v :action)) nil ,key)))
                                                       (t
                                                        ;; :CHOICE-ACTION runs before the option's state.
                                                        `((equal in ,(dvar-keyword v))
                                                          (close-to (progn ,@(dvar-get v :choice-action)) nil ,key
                                                                    ,(dvar-tag v))))))
                                 ((equal in :top-prompt) (go top-prompt))
                                 ((frame2::match-otherwise in)
                                  (close-to (top-opt-input-error) nil ,(key-of d "-TOP-OPT->TOP-OPT-ERROR") top-prompt))
                                 ((frame2::match_terminate_transition in) (go end-state))))
                             (go ,(next-tag 'top-opt))
                             ,@(loop for v in value-vars
                                     append (if (subaction-p v) (subaction-states v) (value-state v)))
                           end-state
                             (frame2::init-state-form 'frame2::end ,end-number)
                             (when (frame2::eval-info-terminate-request frame2::cei)
                               (frame2::match_terminate_transition nil))
                             (store-dialog-values-to-persistent-data-storage ',d ,(plist-form pds-vars))
                             (frame2::handle-state-form (if (frame2::positive_terminate) (do-it) (cancel-it)))
                             (when (equal (frame2::state-input) :defer-dialog-termination)
                               (setf (frame2::eval-info-field frame2::cei 0) nil
                                     (frame2::eval-info-field frame2::cei 1) nil
                                     block-dialog-callback-p t)
                               (close-to (prog1 (check-dialog-callbacks :after-ok-action-defer-termination)
                                           ,@(funcall clause :deferred-end))
                                         nil ,(key-of d "-END->TOP-PROMPT") top-opt))
                             (return-from machine nil)
                           exception-state
                             (frame2::init-state-form 'frame2::exception ,exception-number)
                             (frame2::handle-state-form
                              (progn ,@(funcall clause :exception)
                                     (clear-dialog-polestars)
                                     (check-dialog-callbacks :exception)))
                             (return-from machine nil))))))))))
                      (setf function-names (remove 'machine (mapcar #'first functions)))
                      functions)
                 (declare (ignorable #'status #'value-to-gui #'set-variable-sensitivity #'variable-enabled-p
                                     #'hx-set-variable-status #'check-state-input #'long-name-of
                                     #'update-pds-initialization #'values-plist #'variable-keyword
                                     #'track-expand-shrink-variable-visibility #'track-shared-range-visibility
                                     #'track-variable-optional #'track-dynamic-variable-visibility
                                     #'disabled-state #'check-dialog-callbacks #'get-checked-value
                                     #'initialize-dialog-state))
                 (if (eq *dialog-test-environment* ',d)
                     (make-dialog-environment
                      :dialog ',d :arguments arguments
                      :cells ',cell-names
                      :functions ',function-names
                      :reader (lambda (name)
                                (case name
                                  ,@(loop for c in cell-names collect `((,c) ,c))
                                  (t (no-dialog-environment-entry ',d "cell" name))))
                      :writer (lambda (name value)
                                (case name
                                  ,@(loop for c in cell-names collect `((,c) (setf ,c value)))
                                  (t (no-dialog-environment-entry ',d "cell" name))))
                      :caller (lambda (name args)
                                (case name
                                  ,@(loop for f in function-names collect `((,f) (apply #',f args)))
                                  (t (no-dialog-environment-entry ',d "local function" name)))))
                     (progn
                       (set-dialog-status-reader ',d #'status)
                       (,interpreter ',d #'machine (cons arguments 0)))))))
           (setf (get ',d 'cl:debug)
                 '(&rest arguments ,@(mapcar #'dvar-symbol vars) ,@(getf options :local-variables)
                   variable-keywords prompt-variable-keyword subaction-flag last-entered-variable
                   check-plist enable-must-variable-check block-dialog-callback-p
                   enable-defer-transition-form-p long-names-plist))
           ,@(unless (getf options :own-install-function)
               `((defun ,install ()
                   (create-dialog-ui
                    (list :dialog ',d :panel-name ,(getf options :panel-name dname)
                          :panel-variable-sequence ',(mapcar #'dvar-keyword widgets) :main-dialog ',d
                          :dialog-title (get-dialog-title ',d))
                    (list ,@(loop for v in widgets
                                  unless (eq (dvar-get v :type) :invisible)
                                    collect (if (heading-p v)
                                                `(list :keyword ,(dvar-keyword v) :name ,(dvar-name v)
                                                       :title ,(title-form v) :toggle-type :subtitle)
                                                `(list* :keyword ,(dvar-keyword v) :name ,(dvar-name v)
                                                        :title ,(title-form v)
                                                        ,@(when (and (eq (dvar-type v) :range)
                                                                     (not (dvar-range v range-plist)))
                                                            `(:range ,(dvar-range-form v d)))
                                                        ',(merge-plists (dvar-get v :widget)
                                                                        (default-widget v range-plist))))))))))
           (setf (get ',install 'cl:debug) '(nil))
           (defun ,dependants (variable-keyword)
             (let ((keyword variable-keyword))
               ,@(or (funcall clause :update-dependent-variables)
                     `((case keyword
                         ,@(loop for v in vars
                                 collect `(,(dvar-keyword v)
                                           ,@(loop for dep in (dependants-of v)
                                                   collect `(update-variable-ui ',d ,dep :valuep t :sensitivityp t
                                                                                         :optionalp t :visibilityp t))))
                         (t (illegal-ecase-key keyword)))))))
           (setf (get ',dependants 'cl:debug) '(variable-keyword))
           ;; Display updates of the transitions; a declaration's own replace them.
           ,(update (key-of d "_ENTRY")
                    `(enter-dialog-ui ',d ',install :parameter-list nil :without-show t))
           ,(update (key-of d "-INIT->TOP-PROMPT")
                    `(dolist (kw ',keywords) (update-variable-ui ',d kw :sensitivityp t :optionalp t :visibilityp t))
                    `(when (ui::show-ui-on-request-p) (ui::show-shell-menu-box ,(getf options :panel-name dname))))
           ,(update (key-of d "->COMPLETE-BUTTON-FOCUS") `(update-complete-button-focus ',d))
           ,@(loop for v in option-vars
                   for kw = (dvar-keyword v)
                   for n = (dvar-name v)
                   append
                   (cond ((push-action-p v)
                          (list (update (key-of d "-TOP-OPT->~A" n)
                                        `(enter-variable-ui ',d ,kw) `(,dependants ,kw))))
                         (t
                          (append
                           (unless (boolean-p v)
                             (list (update (key-of d "-TOP-OPT->~A" n) `(enter-variable-ui ',d ,kw))
                                   (update (key-of d "-~A->TOP-PROMPT" n)
                                           `(reset-variable-ui ',d ,kw) `(,dependants ,kw))))
                           (list (update (key-of d "-~A->TOP-PROMPT-NOT-OK" n)
                                         `(reset-variable-ui ',d ,kw) `(,dependants ,kw))
                                 (update (key-of d "-~A-CANCELLED->TOP-OPT" n) `(cancel-variable-ui ',d ,kw)))
                           (when (dvar-get v :indicator)
                             (list (update (pers-name "ON-~A-~A->TOP-PROMPT" dname n)
                                           `(,dependants ,kw) `(update-variable-indicator-ui ',d ,kw))
                                   (update (pers-name "OFF-~A-~A->TOP-PROMPT" dname n)
                                           `(,dependants ,kw) `(update-variable-indicator-ui ',d ,kw))))
                           (when (boolean-p v)
                             (list (update (pers-name "ON-~A-~A->TOP-PROMPT" dname n)
                                           `(update-variable-ui ',d ,kw) `(,dependants ,kw))
                                   (update (pers-name "OFF-~A-~A->TOP-PROMPT" dname n)
                                           `(update-variable-ui ',d ,kw) `(,dependants ,kw))))))))
           ,(update (key-of d "-END->TOP-PROMPT")
                    `(dolist (kw ',keywords) (update-variable-ui ',d kw :deferred-termination-p t)))
           (frame2::set-gui-update '(,d frame2::action-interrupt-by-iaction)
                                   (lambda () (deactivate-dialog-ui ',d :disable t) nil))
           (frame2::set-gui-update '(,d frame2::action-continue-from-iaction)
                                   (lambda () (reactivate-dialog-ui ',d :enable t) nil))
           ,(update (key-of d "_EXIT")
                    `(dolist (kw ',keywords) (reset-variable-ui ',d kw))
                    `(exit-dialog-ui ',d))
           ,@(loop for (key . forms) in gui-overrides
                   collect (update key `(progn ,@forms)))
           ,@(when range-plist
               `((setf (get ',d :range-plist)
                       ,(if (literal-range-plist-p range-plist) `',range-plist range-plist))))
           ,(if (getf options :dialog-description)
                `(apply #'set-dialog-ui-data ',d ,(getf options :dialog-description))
           `(set-dialog-ui-data ',d
                               :dialog-title ,(getf options :title dname)
                               :panel-name ,(getf options :panel-name dname)
                               :must-variable-check-symbol ',must-check-symbol
                               ,@(when range-plist `(:range-plist (get ',d :range-plist)))
                               :persistent-data-storage-module ,(getf options :persistent-data-storage-module)
                               :preselection-plist (list ,@(getf options :preselection-plist))
                               :help-action ',(getf options :help-action)
                               :variables-ui
                               (list ,@(loop for v in widgets
                                             collect (dvar-keyword v)
                                             when (heading-p v) collect '(list :type :subtitle)
                                             else collect `(list ,@(dvar-get v :ui-data)
                                                            ,@(when (eq (dvar-type v) :range)
                                                                `(:range-items (mapcar #'range-value ,(dvar-range-form v d))))
                                                            ,@(when (dvar-get v :expand-shrink)
                                                                `(:expand-shrink ',(dvar-get v :expand-shrink)
                                                                  :expand-shrink-type :range))
                                                            ,@(when (dvar-get v :pds) `(:pds ',(dvar-get v :pds)))
                                                            ,@(unless (push-action-p v) `(:value-type ,(dvar-type v)))
                                                            :value-symbol ',(ext v)
                                                            :optional-symbol ',(ext v "OPTIONAL")
                                                            :enable-symbol ',(ext v "ENABLE")
                                                            :type ,(or (dvar-get v :type)
                                                                       (cond ((push-action-p v) :push-action)
                                                                             ((dvar-get v :expand-shrink) :expand-shrink)
                                                                             ((boolean-p v) :boolean)
                                                                             (t :toggle-data))))))))
           (attach-dialog-to-toolbox ',d :toolbox-dialog-title (get-dialog-title ',d) :toolbox-button nil)
           (frame2::register-host-action ',d)
           ',d)))))
