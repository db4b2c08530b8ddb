;;; The generator's test entry on the test dialog DIA_TEST: environments
;;; made without running, their cells and local functions reached by name,
;;; and the log of local-function calls.
;; Run from the source root.
(defparameter *here* (concatenate 'string (namestring (ext:getcwd)) "tests/host/lsp/"))
(load (concatenate 'string *here* "test_dialog.lsp"))

(defun env (&rest arguments) (apply #'pers::make-dialog-test-environment 'diatest::dia_test arguments))
(defun cell (e name) (pers::dialog-environment-value e name))
(defun calls () (mapcar #'third (frame2::dialog-log :call)))
(defun error-text (thunk)
  (handler-case (progn (funcall thunk) nil)
    (error (c) (princ-to-string c))))

;;; ---- making and reaching an environment ----------------------------------------------
(let ((a (env :size 2))
      (b (env)))
  (expect "the call's arguments are kept" (pers::dialog-environment-arguments a) '(:size 2))
  (expect "every cell is NIL when made"
          (remove nil (mapcar (lambda (name) (cell a name)) (pers::dialog-environment-cells a)))
          nil)
  (dolist (name '(diatest::size diatest::mode pers::cancel-recover-state pers::disabled-variables
                  pers::prompt-variable-keyword pers::variable-keywords))
    (expect (format nil "~S is a cell" name)
            (and (member name (pers::dialog-environment-cells a)) t) t))
  (dolist (name '(pers::value-to-gui pers::do-it pers::cancel-it pers::must-check-transition
                  pers::dd-extract-shade pers::dd-after-input-size))
    (expect (format nil "~S is a local function" name)
            (and (member name (pers::dialog-environment-functions a)) t) t))
  (expect "the machine is no local function to call"
          (member 'pers::machine (pers::dialog-environment-functions a)) nil)
  (setf (pers::dialog-environment-value a 'diatest::size) 5.0d0)
  (expect "a written cell reads back" (cell a 'diatest::size) 5.0d0)
  (expect "two environments share no cell" (cell b 'diatest::size) nil)
  ;; Local functions share the cells with the test entry and with each other.
  (pers::call-dialog-function a 'pers::value-to-gui 'diatest::count :value 7)
  (expect "a value given through a local function" (cell a 'diatest::count) 7)
  (expect "the other environment is untouched" (cell b 'diatest::count) nil)
  (pers::call-dialog-function a 'pers::set-variable-sensitivity 'diatest::count nil)
  (expect "disabling lists the option" (cell a 'pers::disabled-variables) '(:count))
  (expect "and the enabled test sees it"
          (pers::call-dialog-function a 'pers::variable-enabled-p 'diatest::count) nil)
  (setf (pers::dialog-environment-value a 'pers::disabled-variables) nil)
  (expect "a cell written from outside is what the functions read"
          (pers::call-dialog-function a 'pers::variable-enabled-p 'diatest::count) t)
  (expect "the declaration's own function is the one called"
          (list (pers::call-dialog-function a 'pers::dd-extract-shade 1)
                (cell a 'pers::prompt-variable-keyword))
          '(pers::ok :label))
  ;; Unknown names are reported by name.
  (dolist (c `(("an unknown cell" ,(lambda () (cell a 'diatest::nothing))
                "DIATEST::NOTHING is no cell of the dialog DIA_TEST.")
               ("an unknown cell written" ,(lambda () (setf (pers::dialog-environment-value a :size) 1))
                ":SIZE is no cell of the dialog DIA_TEST.")
               ("an unknown function" ,(lambda () (pers::call-dialog-function a 'pers::no-such))
                "PERS::NO-SUCH is no local function of the dialog DIA_TEST.")))
    (expect (first c) (error-text (second c)) (third c))))

;;; ---- the log of local-function calls ------------------------------------------------
(frame2::clear-dialog-log)
(let ((e (env)))
  (pers::call-dialog-function e 'pers::value-to-gui 'diatest::size :value 2.0d0)
  (expect "no call is logged unless asked" (calls) nil)
  (let ((frame2::*log-local-calls* t))
    (pers::call-dialog-function e 'pers::value-to-gui 'diatest::count :value 3))
  (expect "the calls in the order made, nested ones after their caller"
          (calls) '(pers::value-to-gui pers::variable-keyword pers::dd-after-input-count))
  (expect "each entry names the dialog"
          (remove-duplicates (mapcar #'second (frame2::dialog-log :call))) '(diatest::dia_test)))

;; In a real run: start, OK with its must check; the test entry leaves the
;; next call of the action running as before.
(frame2::clear-dialog-log)
(let ((frame2::*log-local-calls* t))
  (formvane::run-input-text "DIA_TEST :size 2 :label \"a\" complete"))
(expect "the run ended by OK" (first diatest::*ok-runs*) '(2.0d0 nil nil "a"))
(let ((c (calls)))
  (dolist (f '(pers::initialize-dialog-variables pers::must-check-transition pers::do-it))
    (expect (format nil "~S is logged in a run" f) (and (member f c) t) t))
  (expect "start before OK, the must check inside OK"
          (let ((init (position 'pers::initialize-dialog-variables c))
                (ok (position 'pers::do-it c)))
            (list (< init ok)
                  (and (position 'pers::must-check-transition c :start ok) t)))
          '(t t)))
(frame2::clear-dialog-log)
(formvane::run-input-text "DIA_TEST :size 3 :label \"b\" complete")
(expect "a run logs no call by default" (calls) nil)
(expect "and still ends" (first diatest::*ok-runs*) '(3.0d0 nil nil "b"))

;;; ---- a panel-only variable: value, status and widget, no option -----------------------
(pers::define-dialog dia_only
    (:title "Only Dialog")
  ((:size :value-type :positive-length :title "Size")
   (:kind :panel-only t :value-type :string :title "Kind")))
(let ((e (pers::make-dialog-test-environment 'dia_only)))
  (expect "a cell" (and (member 'kind (pers::dialog-environment-cells e)) t) t)
  (pers::call-dialog-function e 'pers::value-to-gui 'kind :value "Plane")
  (pers::call-dialog-function e 'pers::hx-set-variable-status 'kind :visible nil)
  (expect "its value and status through the local functions"
          (list (cell e 'kind) (cell e 'pers::dynamic-variables-visibility))
          '("Plane" (:kind nil))))
(frame2::clear-dialog-log)
(expect "no input names it: status" (formvane::run-input-text "DIA_ONLY :kind :size 2 complete") 0)
(expect "refused as no option, its keyword not a state"
        (list (frame2::dialog-messages)
              (find-if (lambda (k) (search "KIND" (princ-to-string k))) (frame2::dialog-transitions)))
        '(("Invalid option :KIND.") nil))
(expect "the option list leaves it out"
        (pers::call-dialog-function (pers::make-dialog-test-environment 'dia_only) 'pers::variable-keyword 'kind)
        :kind)
(expect "its widget is in the panel"
        (getf (pers::hx-get-variable-ui-properties 'dia_only :kind) :enabled :missing) t)

;;; ---- option status: values and states through VALUE-TO-GUI ---------------------------
;; A selection with its own three-value check and a step before it, an on/off
;; option sent with its visibility, a count sent as text, a plain string.
(defvar *status-steps* nil "What the option functions did, newest first.")
(defvar *hide-matches* t "Whether DIA_STATUS hides :MATCHES at its start.")
(pers::define-dialog dia_status
    (:title "Status Dialog" :must-variables (:name :matches))
  ((:part :value-type :selection :focus torv::s_part :single-selection t :title "Part"
    :before-check ((push (list :before value) *status-steps*))
    :after-input ((push (list :after part pers::quiet) *status-steps*)))
   (:rule :value-type :boolean :title "Rule" :widget-call :visibility
    :after-input ((push (list :after rule pers::quiet) *status-steps*)))
   (:name :value-type :string :title "Name Text")
   (:matches :value-type :number :title "Matches" :widget-call :count :store-only t)
   (:sep :panel-only t :value-type :string :title "Sep" :widget-call :visibility))
  (:functions
   (pers::dd-check-select-variable-part (value)
     (push (list :check value) *status-steps*)
     (cond ((equal value "bad") (values :error nil :extra))
           ((equal value "worse") (values :error "Worse is refused." nil))
           ((equal value "odd") (values :unknown nil nil))
           (t (values :ok nil nil)))))
  (:start
   (pers::hx-set-variable-status 'name :enable nil)
   (when *hide-matches* (pers::hx-set-variable-status 'matches :visible nil))))

(defun status-env () (pers::make-dialog-test-environment 'dia_status))

(defun with-widget-calls (thunk)
  "THUNK's calls of the widget function, in order, and its messages."
  (let* ((original (fdefinition 'pers::send-to-variable-ui))
         (calls '()))
    (frame2::clear-dialog-log)
    (setf (fdefinition 'pers::send-to-variable-ui)
          (lambda (&rest args) (push args calls) (apply original args)))
    (unwind-protect (funcall thunk)
      (setf (fdefinition 'pers::send-to-variable-ui) original))
    (list (reverse calls) (frame2::dialog-messages))))

(defun base-call (keyword value &rest keys)
  "A widget call of the base form: no state passed unless KEYS say so."
  (let ((base (list :updatep t :enable-supplied-p nil :enable nil :optional-supplied-p nil :optional nil)))
    (list* 'dia_status keyword value
           (append (loop for (k v) on base by #'cddr collect k collect (getf keys k v))
                   (loop for (k v) on keys by #'cddr unless (member k base) collect k and collect v)))))

;; (what, setup of the fresh environment, the call, the cells read after it,
;;  want: the cells, the steps, the widget calls, the messages)
(dolist (c `(("a value NIL is a value: checked, taken, after-input quiet"
              ((part "a")) (pers::value-to-gui part :value nil) (part)
              ((nil) ((:before nil) (:check nil) (:after nil :without-feedback))
               (,(base-call :part nil)) nil))
             ("a refused selection keeps the old value and still sends it"
              ((part "a")) (pers::value-to-gui part :value "bad") (part)
              (("a") ((:before "bad") (:check "bad"))
               (,(base-call :part "a")) ("\"bad\" is no valid value for Part.")))
             ("the check's own message"
              ((part "a")) (pers::value-to-gui part :value "worse") (part)
              (("a") ((:before "worse") (:check "worse")) (,(base-call :part "a")) ("Worse is refused.")))
             ("another status: no value taken, nothing reported"
              ((part "a")) (pers::value-to-gui part :value "odd") (part)
              (("a") ((:before "odd") (:check "odd")) (,(base-call :part "a")) nil))
             ("no value: no check, no after-input, the value resent"
              ((part "a")) (pers::value-to-gui part) (part)
              (("a") nil (,(base-call :part "a")) nil))
             ("the one-key call without update"
              ((name "n")) (pers::value-to-gui name :update nil) (name)
              (("n") nil (,(base-call :name "n" :updatep nil)) nil))
             ("a disabled option takes a value all the same"
              ((pers::disabled-variables (:name))) (pers::value-to-gui name :value "m") (name)
              (("m") nil (,(base-call :name "m")) nil))
             ("the visibility form carries the visible state"
              () (pers::value-to-gui rule :value t :visible nil) (rule pers::dynamic-variables-visibility)
              ((t (:rule nil)) ((:after t :without-feedback))
               (,(base-call :rule t :visible-supplied-p t :visible nil)) nil))
             ("the base form leaves :VISIBLE out, the list keeps it"
              () (pers::value-to-gui name :visible nil :optional t)
              (pers::dynamic-variables-visibility pers::optional-variables)
              (((:name nil) (:name)) nil (,(base-call :name nil :optional-supplied-p t :optional t)) nil))
             ("the count form: text, the number as state value, no after-input"
              () (pers::value-to-gui matches :value 7) (matches)
              ((7) nil ((dia_status :matches "7" :updatep t :receive-tools-p t :state-value 7
                                    :enable-supplied-p nil :enable nil :optional-supplied-p nil :optional nil
                                    :visible-supplied-p nil :visible nil))
               nil))
             ("a panel-only variable: stored, sent with its visibility"
              () (pers::value-to-gui sep :value "Plane") (sep)
              (("Plane") nil (,(base-call :sep "Plane" :visible-supplied-p nil :visible nil)) nil))
             ("no option: reported, no widget call, the states still kept"
              () (pers::value-to-gui nothing :enable nil :value 3) (pers::disabled-variables)
              (((:nothing)) nil nil ("DIA_STATUS has no variable NOTHING.")))
             ("disabled twice: listed once"
              () (progn (pers::value-to-gui name :enable nil) (pers::value-to-gui name :enable nil))
              (pers::disabled-variables)
              (((:name)) nil (,(base-call :name nil :enable-supplied-p t :enable nil)
                              ,(base-call :name nil :enable-supplied-p t :enable nil))
               nil))
             ("enabling an option not listed leaves the list"
              ((pers::disabled-variables (:rule))) (pers::value-to-gui name :enable t)
              (pers::disabled-variables)
              (((:rule)) nil (,(base-call :name nil :enable-supplied-p t :enable t)) nil))
             ("a state through HX-SET-VARIABLE-STATUS leaves the widget's value"
              () (pers::hx-set-variable-status rule :enable nil :visible t) (pers::disabled-variables)
              (((:rule)) nil (,(base-call :rule nil :updatep nil :enable-supplied-p t :enable nil
                                          :visible-supplied-p t :visible t))
               nil))
             ("a value through HX-SET-VARIABLE-STATUS runs the value's handling"
              () (pers::hx-set-variable-status part :value "b" :optional t) (part pers::optional-variables)
              (("b" (:part)) ((:before "b") (:check "b") (:after "b" :without-feedback))
               (,(base-call :part "b" :optional-supplied-p t :optional t)) nil))
             ("the optional list alone: no widget call"
              () (pers::track-variable-optional name t) (pers::optional-variables)
              (((:name)) nil nil nil))
             ("no enable flag: nothing changes"
              ((pers::disabled-variables (:name))) (pers::set-variable-sensitivity rule)
              (pers::disabled-variables)
              (((:name)) nil nil nil))))
  (destructuring-bind (what setup call reads want) c
    (let ((e (status-env)))
      (loop for (name value) in setup do (setf (pers::dialog-environment-value e name) value))
      (setf *status-steps* nil)
      (destructuring-bind (widget-calls messages)
          (with-widget-calls
              (lambda ()
                (labels ((run (form)
                           (if (and (consp form) (eq (first form) 'progn))
                               (mapc #'run (rest form))
                               (apply #'pers::call-dialog-function e (first form) (rest form)))))
                  (run call))))
        (expect what
                (list (mapcar (lambda (name) (cell e name)) reads)
                      (reverse *status-steps*) widget-calls messages)
                want)))))

(let ((e (status-env)))
  (let ((frame2::*log-local-calls* t))
    (frame2::clear-dialog-log)
    (pers::call-dialog-function e 'pers::hx-set-variable-status 'rule :enable nil :optional t :visible nil))
  (expect "the states are kept in this order after the widget call"
          (calls) '(pers::hx-set-variable-status pers::value-to-gui pers::variable-keyword
                    pers::set-variable-sensitivity pers::track-variable-optional
                    pers::track-dynamic-variable-visibility))
  (expect "the visibility list goes to the panel whole"
          (mapcar #'second (frame2::dialog-log :gui))
          '((:var-value (:rule nil) :var-symbol :dynamic-variables-visibility)))
  (pers::call-dialog-function e 'pers::hx-set-variable-status 'rule :visible t)
  (expect "a visibility set again replaces its entry" (cell e 'pers::dynamic-variables-visibility) '(:rule t)))

;; The enabled test reports a disabled option unless told not to.
(let ((e (status-env))
      (shown '()))
  (setf (pers::dialog-environment-value e 'pers::disabled-variables) '(:name))
  (let ((frame2::*display-error-hook* (lambda (text &rest args)
                                        (declare (ignore args))
                                        (push text shown))))
    (expect "enabled tests: disabled, quiet, enabled"
            (list (pers::call-dialog-function e 'pers::variable-enabled-p 'name)
                  (pers::call-dialog-function e 'pers::variable-enabled-p 'name :display-error-p nil)
                  (pers::call-dialog-function e 'pers::variable-enabled-p 'rule))
            '(nil nil t)))
  (expect "reported once, by the host's text" shown '("This option is disabled.")))

;; The option prompt's filter: a pending keyword stands for one input; a
;; disabled option is refused and kept for the report.
(let ((e (status-env)))
  (flet ((check (input) (pers::call-dialog-function e 'pers::check-state-input input)))
    (setf (pers::dialog-environment-value e 'pers::prompt-variable-keyword) :name
          (pers::dialog-environment-value e 'pers::disabled-variables) '(:rule))
    (expect "filtered inputs"
            (list (check :part) (cell e 'pers::prompt-variable-keyword) (cell e 'pers::disabled-input)
                  (check :part)
                  (check :rule) (cell e 'pers::disabled-input)
                  (check :name) (cell e 'pers::disabled-input))
            '(:name nil nil :part nil :rule :name nil))))

;; In a run: the disabled option refused at the option prompt by its title,
;; input naming nothing reported as such; a hidden option is not required.
(frame2::clear-dialog-log)
(expect "a run: ended by OK" (formvane::run-input-text "DIA_STATUS :name \"n\" complete") 0)
(expect "a run: the refusals" (frame2::dialog-messages)
        '("Name Text is disabled." "Invalid option \"n\"."))
(expect "a run: the hidden option's entry" (pers::var-ui-visible (pers::panel-entry 'dia_status :matches)) nil)
(princ "environment: ok")
