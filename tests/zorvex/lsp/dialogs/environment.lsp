;;; The generator's test entry on the test dialog DIA_TEST: environments
;;; made without running, their cells and local functions reached by name,
;;; and the log of local-function calls.
;; Run from the source root.
(defparameter *here* (concatenate 'string (namestring (ext:getcwd)) "tests/zorvex/lsp/dialogs/"))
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
          '("Plane" (:kind))))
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

(princ "environment: ok")
