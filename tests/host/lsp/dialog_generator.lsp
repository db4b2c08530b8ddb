;;; The generator's standard behaviour, shown by the test dialog DIA_TEST:
;;; each case runs a token script through the host's input loop and checks
;;; the exit status, the action's result, messages and transitions.
;; Run from the source root.
(defparameter *here* (concatenate 'string (namestring (ext:getcwd)) "tests/host/lsp/"))
(load (concatenate 'string *here* "test_dialog.lsp"))

(defun run-tokens (text)
  "Runs TEXT as host input; answers (status result transitions messages)."
  (frame2::clear-dialog-log)
  (let ((status (formvane::run-input-text text))
        (end (find :end (frame2::dialog-log :run) :key #'third :from-end t)))
    (list status (fourth end) (frame2::dialog-transitions) (frame2::dialog-messages))))

(defun key (suffix) (intern (format nil "DIA_TEST~A" suffix) "PERS"))

(defun has (what list item) (expect what (and (member item list :test #'equal) t) t))
(defun lacks (what list item) (expect what (and (member item list :test #'equal) t) nil))

;; Result, status and one transition each run must show.
(dolist (c `(("option keywords switch options; the last value wins"
              "DIA_TEST :count :flag :on :size 2 :label \"a\" :count 3 complete"
              0 (2.0d0 3 t "a") ,(key "-COUNT-CANCELLED->TOP-OPT"))
             ("invalid input repeats the prompt and keeps the value"
              "DIA_TEST :count \"x\" 500 0 4 :size 1 :label \"b\" complete"
              0 (1.0d0 4 nil "b") ,(key "-CHECK-COUNT->REPEAT"))
             ("a length is converted to a double without single-float noise"
              "DIA_TEST :size 0.01 :label \"c\" Complete"
              0 (0.01d0 nil nil "c") ,(key "-SIZE->TOP-PROMPT"))
             ("an empty must variable blocks OK until it is given"
              "DIA_TEST :size 1 complete :label \"d\" |complete|"
              0 (1.0d0 nil nil "d") ,(key "-END->TOP-PROMPT"))
             ("an invalid option is reported at the top prompt"
              "DIA_TEST :nope :size 1 :label \"e\" complete"
              0 (1.0d0 nil nil "e") ,(key "-TOP-OPT->TOP-OPT-ERROR"))
             ("another action typed inside the dialog runs and the dialog goes on"
              "DIA_TEST :count ZVX_SETTINGS cancel 5 :size 1 :label \"f\" complete"
              0 (1.0d0 5 nil "f") (diatest::dia_test frame2::action-continue-from-iaction))
             ("a range value shows its group; a hidden must variable is not required"
              "DIA_TEST :mode :by-c :mode :by-b :size 1 complete"
              0 (1.0d0 nil nil nil) ,(key "-MODE->TOP-PROMPT-NOT-OK"))
             ("a terminate request from the dialog's own code ends it as OK"
              "DIA_TEST :size 1 :label \"r\" :finish"
              0 (1.0d0 nil nil "r") ,(key "-TOP-OPT->FINISH"))
             ("cancel ends without OK"
              "DIA_TEST :size 1 :label \"g\" :cancel"
              0 nil ,(key "_EXIT"))
             ("the end of the input cancels and ends the host with status 2"
              "DIA_TEST :size 1 :label \"h\""
              2 nil ,(key "_EXIT"))))
  (destructuring-bind (what text status result transition) c
    (let ((cancels diatest::*cancel-runs*))
      (destructuring-bind (got-status got-result transitions messages) (run-tokens text)
        (declare (ignore messages))
        (expect (format nil "~A: status" what) got-status status)
        (expect (format nil "~A: result" what) got-result result)
        (has (format nil "~A: transition" what) transitions transition)
        (expect (format nil "~A: cancel ran" what) (- diatest::*cancel-runs* cancels)
                (if result 0 1))))))

;; A push action that leaves a pending option keyword leads into the option
;; dispatch, which takes it: no top prompt between.
(destructuring-bind (status result transitions messages) (run-tokens "DIA_TEST :size 1 :jump \"j\" complete")
  (declare (ignore messages))
  (expect "pending keyword: status and result" (list status result) '(0 (1.0d0 nil nil "j")))
  (expect "pending keyword: the label's state follows the push action at once"
          (second (member (key "-TOP-OPT->JUMP") transitions)) (key "-TOP-OPT->LABEL")))

;; A labelled range: its values come from the declaration's range plist, an
;; accepted value may name the next prompt, and the must check follows the
;; group shown (Label only with :by-a).
(destructuring-bind (status result transitions messages) (run-tokens "DIA_TEST :mode :by-a \"x\" :size 1 complete")
  (declare (ignore messages))
  (expect "range into the pending prompt: result" (list status result) '(0 (1.0d0 nil nil "x")))
  (expect "range into the pending prompt: no top prompt between"
          (second (member (key "-MODE->TOP-PROMPT") transitions)) (key "-TOP-OPT->LABEL")))
(destructuring-bind (status result transitions messages)
    (run-tokens "DIA_TEST :mode :by-c :mode :by-a :size 1 complete :mode :by-b complete")
  (declare (ignore transitions))
  (expect "labelled range: result" (list status result) '(0 (1.0d0 nil nil nil)))
  (expect "labelled range: the range message names the labels; Label is required with :by-a only"
          messages '(":BY-C is not one of :BY-A (Group A), :BY-B (Group B)." "Missing required value: Label.")))
(expect "labelled range: the panel shows the label" (pers::var-ui-text (pers::panel-entry 'diatest::dia_test :mode))
        "Group B")
(let ((ui (getf (pers::dialog-ui-data 'diatest::dia_test :variables-ui) :mode)))
  (expect "labelled range: ui data"
          (list (getf ui :range-items) (getf ui :expand-shrink) (getf ui :expand-shrink-type) (getf ui :type)
                (mapcar #'first (getf (pers::get-range-plist 'diatest::dia_test) :mode)))
          '((:by-a :by-b) ((:label) (:count)) :range :expand-shrink (:by-a :by-b))))
(dolist (c '((:b (:a :b) t) (:c (:a :b) nil) (:b ((:a :label "A") (:b :label "B")) t)
             (:label ((:a :label "A")) nil) ((1 2) ((1 2) 3) t)))
  (destructuring-bind (value range want) c
    (expect (format nil "value-in-range-p ~S ~S" value range) (pers::value-in-range-p value range) want)))

;; The extract state's branches on the extract function's answer; none
;; falls through into the next state.
(dolist (c `(("DD-CHECK-FUNCTION-ERROR asks for the colour again"
              "DIA_TEST :shade :none #x010101 :size 1 :label \"s\" complete"
              "s" 65793 (,(key "-CHECK-SHADE->REPEAT") ,(key "-SHADE->EXTRACT")))
             ("an answer naming an action refuses the value and goes back to the top prompt"
              "DIA_TEST :shade 0 :size 1 :label \"s\" complete"
              "s" nil (,(key "-SHADE->TOP-PROMPT-NOT-OK") diatest::dia_test->complete-button-focus))
             ("the sub-action flag set again leads into the option dispatch"
              "DIA_TEST :shade 1 \"f\" :size 1 complete"
              "f" nil (,(key "-SHADE->TOP-PROMPT") ,(key "-TOP-OPT->LABEL")))))
  (destructuring-bind (what text label shade (first-key next-key)) c
    (destructuring-bind (status result transitions messages) (run-tokens text)
      (declare (ignore messages))
      (expect (format nil "~A: status, result" what) (list status result) `(0 (1.0d0 nil nil ,label)))
      (expect (format nil "~A: the shade" what)
              (pers::var-ui-value (pers::panel-entry 'diatest::dia_test :shade)) shade)
      (expect (format nil "~A: transitions" what) (second (member first-key transitions)) next-key))))

;; The must check's long names: by position, by keyword, by variable symbol,
;; and without them the panel's titles.
(dolist (c '((("Big" "Hue") "Missing required values: Big, Hue.")
             ((:shade "Hue" :size "Big") "Missing required values: Big, Hue.")
             ((diatest::shade "Hue" diatest::size "Big") "Missing required values: Big, Hue.")
             (nil "Missing required values: Size, Shade Colour.")))
  (destructuring-bind (names want) c
    (expect (format nil "must check names ~S" names)
            (pers::check-must-variables '(diatest::size diatest::shade) '(nil nil) names :visible-variables
                                        :dialog 'diatest::dia_test)
            want)))

;; Shown or quiet, an error text answers NIL, no text T.
(dolist (c '((nil nil t ()) ("" nil t ()) ("Bad." nil nil ("Bad.")) ("Bad." t nil ())))
  (destructuring-bind (text quiet answer shown) c
    (frame2::clear-dialog-log)
    (expect (format nil "display-error-if-text ~S ~S" text quiet)
            (list (pers::display-error-if-text text quiet) (frame2::dialog-messages))
            (list answer shown))))

;; Without an argument the two input reports name the state's last input.
(frame2::clear-dialog-log)
(let ((frame2::cei (frame2::%make-eval-info :last-input :zz)))
  (frame2::invalid-action-input)
  (pers::display-invalid-top-opt-input-error))
(expect "reports of the last input" (frame2::dialog-messages) '("Invalid input :ZZ." "Invalid option :ZZ."))

;; A called action can pass a float no reader makes.
(dolist (c (list (list ext:double-float-positive-infinity :error)
                 (list ext:single-float-negative-infinity :error)
                 (list (ext:nan) :error)
                 (list 1d300 :ok)))
  (expect (format nil "positive number ~A" (first c))
          (pers::check-positive-number (first c)) (second c)))

;; After a refused OK the next quiet must check at the top prompt is skipped
;; (NIL to the panel), and the deferred-end clause runs once.
(pers::register-dialog-callback 'diatest::dia_test 'pers::before-ok-action
                                (lambda (dialog hook plist)
                                  (declare (ignore dialog hook))
                                  (getf plist :flag)))
(setf diatest::*deferred-ends* 0)
(let ((pers::*auto-complete-focus* t))
  (run-tokens "DIA_TEST :size 1 :label \"z\" complete :flag :on complete"))
(pers::remove-dialog-callbacks 'diatest::dia_test)
(expect "complete focus after a refused OK"
        (loop for (nil args) in (frame2::dialog-log :gui)
              when (eq (getf args :var-symbol) 'pers::dia_test-must-variable-check)
                collect (getf args :var-value))
        '(nil nil t nil t))
(expect "deferred-end clause" diatest::*deferred-ends* 1)

;; A variable in its own special symbol: bound for each run only.
(run-tokens "DIA_TEST :back :size 1 :label \"b\" complete")
(expect "own special symbol: set in the run" (list diatest::*back-seen* qualifiers::back) '(t nil))
(run-tokens "DIA_TEST :size 1 :label \"b\" complete")
(expect "own special symbol: fresh in the next run" diatest::*back-seen* nil)

;; Parameter lists for the debugger, and the dependants update's refusal.
(expect "parameter lists"
        (list (subseq (get 'diatest::dia_test 'cl:debug) 0 3)
              (get 'pers::dia_test-install-function 'cl:debug)
              (get 'pers::dia_test-update-dependent-variables 'cl:debug))
        '((&rest pers::arguments diatest::size) (nil) (pers::variable-keyword)))
(expect "dependants update refuses an unknown keyword"
        (handler-case (pers::dia_test-update-dependent-variables :nope)
          (error (c) (princ-to-string c)))
        "The ECASE key value :NOPE is illegal.")

;; A section heading is a panel widget, no option.
(run-tokens "DIA_TEST :modes :size 1 :label \"h\" complete")
(expect "heading: in the panel and its ui data, not an option"
        (list (getf (pers::var-ui-widget (pers::panel-entry 'diatest::dia_test :modes)) :toggle-type)
              (getf (pers::dialog-ui-data 'diatest::dia_test :variables-ui) :modes)
              (first (frame2::dialog-messages)))
        '(:subtitle (:type :subtitle) "Invalid option :MODES."))
(expect "a row of buttons: its widgets, a plain push action beside"
        (loop for kw in '(:finish :halt :boom)
              collect (let ((w (pers::var-ui-widget (pers::panel-entry 'diatest::dia_test kw))))
                        (subseq w (position :toggle-type w))))
        '((:toggle-type :grouped-toggle :toggle-release-action nil :toggle-push-action ":finish"
           :indicator-type :none :size :half)
          (:toggle-type :grouped-toggle :lastrowentry t :toggle-release-action nil :toggle-push-action ":halt"
           :indicator-type :none :size :half)
          (:toggle-type :left-toggle :toggle-push-action ":boom" :toggle-release-action nil
           :indicator-type :none :size :half)))

;; At a terminal an option's panel title stands above its prompt, also when
;; the prompt is asked again; the top prompt has none.
(let ((text (with-output-to-string (*standard-output*)
              (let ((frame2::*show-dialogs* t))
                (formvane::run-input-text "DIA_TEST :count 0 4 :shade #x00FF00 :size 1 :label \"t\" complete")))))
  (expect "titles above option prompts"
          (loop for part in (list (format nil "~%Count~%Enter Count> ~%Error: 0 is not a positive number.~%Count~%Enter Count> ")
                                  (format nil "~%Shade Colour~%Enter Shade> ")
                                  (format nil "~%Label~%Enter Label> ")
                                  (format nil "Count~%Enter an option")
                                  (format nil "Label~%Enter an option"))
                collect (and (search part text) t))
          '(t t t nil nil)))

;; Messages of refused input name what was wrong.
(destructuring-bind (status result transitions messages)
    (run-tokens "DIA_TEST :count 0 -2 200 :size 1 complete :label \"m\" complete")
  (declare (ignore status result transitions))
  (expect "check messages, range, then the missing must variable"
          messages
          '("0 is not a positive number." "-2 is not a positive number."
            "200 is outside (1 100)." "Missing required value: Label.")))

;; Kept values come back at the next start (:SIZE for the session, :NOTE
;; in the persistent data); the others start empty.
(run-tokens "DIA_TEST :size 7 :count 9 :note \"n\" :label \"k\" complete")
(expect "kept :SIZE given back, :COUNT not kept"
        (second (run-tokens "DIA_TEST :label \"k2\" complete"))
        '(7.0d0 nil nil "k2"))
(expect "kept :NOTE given back"
        (pers::var-ui-value (pers::panel-entry 'diatest::dia_test :note)) "n")
(expect ":NOTE is in the persistent data"
        (getf (pers::get-persistent-data "FORMVANE" "DIA_TEST" :subkey :dialog-values) :note) "n")

;; The boolean's after-input hides COUNT; a hidden must-free variable is
;; only shown as hidden in the panel.
(run-tokens "DIA_TEST :flag :on :size 1 :label \"v\" complete")
(expect "hidden by the after-input action"
        (pers::var-ui-visible (pers::panel-entry 'diatest::dia_test :count)) nil)

;; Interactive and called runs.
(setf diatest::*modes* nil)
(run-tokens "DIA_TEST cancel")
(expect "typed: interactive" (first diatest::*modes*) '(t nil))
(let ((oks (length diatest::*ok-runs*)))
  (expect "called with all its input"
          (diatest::dia_test :size 2 :label "x" :complete) '(2.0d0 nil nil "x"))
  (expect "called: not interactive" (first diatest::*modes*) '(nil t))
  (frame2::clear-dialog-log)
  (expect "called, OK fails: ends with NIL" (diatest::dia_test :size 2 :complete) nil)
  (lacks "called, OK fails: no deferral" (frame2::dialog-transitions) (key "-END->TOP-PROMPT"))
  (expect "called, OK fails: OK did not run" (length diatest::*ok-runs*) (1+ oks)))

;; A before-OK callback that answers NIL keeps the dialog open.
(pers::register-dialog-callback 'diatest::dia_test 'pers::before-ok-action
                                (lambda (dialog hook plist)
                                  (declare (ignore dialog hook))
                                  (getf plist :flag)))
(expect "callback refuses OK until :FLAG is on"
        (second (run-tokens "DIA_TEST :size 1 :label \"cb\" complete :flag :on complete"))
        '(1.0d0 nil t "cb"))
(pers::remove-dialog-callbacks 'diatest::dia_test)

;; An error inside the dialog enters the exception state, then reaches the host.
(setf diatest::*exception-seen* nil)
(destructuring-bind (status result transitions messages) (run-tokens "DIA_TEST :boom")
  (declare (ignore transitions messages))
  (expect "exception: the script stops with an error" status 1)
  (expect "exception: no result" result nil)
  (expect "exception state ran" diatest::*exception-seen* t)
  (has "exception logged" (mapcar #'third (frame2::dialog-log :run)) :exception))

;; An error that native code catches and survives stays inside it: no
;; exception state, the dialog goes on with NIL from the call.
(setf diatest::*exception-seen* nil diatest::*readmf-results* nil)
(destructuring-bind (status result transitions messages)
    (run-tokens "DIA_TEST :readmf :size 1 :label \"rm\" complete")
  (declare (ignore transitions messages))
  (expect "caught native error: the dialog goes on to OK" (list status result diatest::*readmf-results*)
          '(0 (1.0d0 nil nil "rm") (nil)))
  (expect "caught native error: no exception state" diatest::*exception-seen* nil)
  (lacks "caught native error: no exception logged" (mapcar #'third (frame2::dialog-log :run)) :exception))

;; Whatever stops an item being read is invalid input at any prompt: the
;; same prompt comes again and the dialog goes on.
(dolist (c '(("a number too large for a float" "DIA_TEST :size 1d400 2 :label \"big\" complete"
              (2.0d0 nil nil "big") "Invalid input: a number out of range.")
             ("at the top prompt" "DIA_TEST 1d400 :size 3 :label \"top\" complete"
              (3.0d0 nil nil "top") "Invalid input: a number out of range.")
             ("a syntax error" "DIA_TEST :size #< 4 :label \"syn\" complete"
              (4.0d0 nil nil "syn") nil)))
  (destructuring-bind (what text result message) c
    (destructuring-bind (status got transitions messages) (run-tokens text)
      (declare (ignore transitions))
      (expect (format nil "unreadable input, ~A: status, result" what) (list status got) (list 0 result))
      (expect (format nil "unreadable input, ~A: one message" what) (length messages) 1)
      (when message (expect (format nil "unreadable input, ~A: message" what) (first messages) message))
      (lacks (format nil "unreadable input, ~A: no exception" what)
             (mapcar #'third (frame2::dialog-log :run)) :exception))))

;; Selections: objects are checked one by one, an option keyword or OK ends
;; the selection and is then handled by the dialog; a colour is three
;; fractions.
(dolist (c '(("a refused object is reported, an option keyword ends the selection"
              "DIA_TEST :parts #S(diatest::thing :name \"a\") #S(diatest::thing :name \"bad\") #S(diatest::thing :name \"b\") :size 1 :label \"s\" complete"
              (("a" "b") nil nil) ("Not a good thing.")
              "-PARTS-CANCELLED->TOP-OPT")
             ("complete ends the selection and the dialog with the objects taken"
              "DIA_TEST :size 1 :label \"s\" :parts #S(diatest::thing :name \"c\") complete"
              (("c") nil nil) () "-PARTS->EXTRACT")
             ("a colour outside 0..1 is refused"
              "DIA_TEST :tint (2 0 0) (0.5 0 1) :size 1 :label \"t\" complete"
              (nil (0.5d0 0d0 1d0) nil) ("Invalid input (2 0 0): (red green blue), each from 0 to 1 expected.")
              "-TINT->TOP-PROMPT")
             ("a colour is kept as typed: an integer stays one; (255 0 0) is out of range"
              "DIA_TEST :tint (255 0 0) #xFF0000 :size 1 :label \"t\" complete"
              (nil 16711680 nil) ("Invalid input (255 0 0): (red green blue), each from 0 to 1 expected.")
              "-TINT->TOP-PROMPT")
             ("a colour given as :none is no colour"
              "DIA_TEST :tint #x00FF00 :tint :none :size 1 :label \"t\" complete"
              (nil nil nil) () "-TINT->TOP-PROMPT")
             ("an indicator's :OFF empties the number, :ON gives it back"
              "DIA_TEST :precision 0.5 :precision :off :precision :on :size 1 :label \"i\" complete"
              (nil nil 0.5d0) () "ON-DIA_TEST-PRECISION->TOP-PROMPT")
             ("an indicator's :OFF stays empty until a new number"
              "DIA_TEST :precision 0.5 :precision :off :precision -1 :size 1 :label \"i\" complete"
              (nil nil nil) ("-1 is not a positive number.") "OFF-DIA_TEST-PRECISION->TOP-PROMPT")))
  (destructuring-bind (what text objects messages transition) c
    (setf diatest::*ok-objects* nil)
    (destructuring-bind (status result transitions got-messages) (run-tokens text)
      (declare (ignore result))
      (expect (format nil "~A: status" what) status 0)
      (expect (format nil "~A: objects" what) diatest::*ok-objects* objects)
      (expect (format nil "~A: messages" what) got-messages messages)
      (has (format nil "~A: transition" what) transitions
           (if (char= (char transition 0) #\-) (key transition) (intern transition "PERS"))))))

;; An abort ends the run at once: neither OK nor cancel runs.
(let ((cancels diatest::*cancel-runs*) (oks (length diatest::*ok-runs*)))
  (destructuring-bind (status result transitions messages) (run-tokens "DIA_TEST :size 1 :label \"x\" :halt")
    (declare (ignore messages))
    (expect "abort: status" status 0)
    (expect "abort: no result" result nil)
    (has "abort: the exit still runs" transitions (key "_EXIT"))
    (expect "abort: neither OK nor cancel" (list (- diatest::*cancel-runs* cancels)
                                                 (- (length diatest::*ok-runs*) oks))
            '(0 0))))

;; A machine written by hand on the runtime's state operations: it prompts,
;; is resumed at its dispatch number with the input in field 10, and ends
;; on complete.
(defun tiny-machine-run (inputs)
  (let ((seen nil))
    (frame2::eval-action-interrupt
     'tiny
     (lambda (argument)
       (block machine
         (tagbody
            (cond ((null argument)
                   (if (eql (frame2::eval-info-field frame2::cei 7) 9) (go input) (return-from machine nil)))
                  ((eq argument :exception) (return-from machine nil)))
          ask
            (frame2::init-state-form 'ask 9)
            (unless (frame2::handle-state-form nil "Give" (list nil) argument nil)
              (return-from machine nil))
          input
            (let ((in (frame2::eval-info-field frame2::cei 10)))
              (cond ((frame2::match_terminate_transition in)
                     (frame2::set_action_result (list (frame2::positive_terminate) (reverse seen)))
                     (return-from machine nil))
                    (t (push in seen) (go ask)))))))
     (cons inputs 0))))
(expect "hand-written machine, OK" (tiny-machine-run '(1 "two" :Complete)) '(t (1 "two")))
(expect "hand-written machine, arguments run out" (tiny-machine-run '(1)) '(nil (1)))

;; Cancel returns to the checkpoint taken at the start; OK keeps the model.
;; The model's checkpoint functions are replaced by recorders for the test.
(let ((set (and (fboundp 'ulx::hx-set-model-checkpoint) (fdefinition 'ulx::hx-set-model-checkpoint)))
      (back (and (fboundp 'ulx::hx-return-to-model-checkpoint)
                 (fdefinition 'ulx::hx-return-to-model-checkpoint)))
      (calls nil))
  (setf (fdefinition 'ulx::hx-set-model-checkpoint) (lambda () (push :set calls) :checkpoint-1)
        (fdefinition 'ulx::hx-return-to-model-checkpoint) (lambda (c) (push (list :back c) calls) t))
  (unwind-protect
       (progn
         (run-tokens "DIA_TEST :size 1 cancel")
         (expect "cancel: back to the start's checkpoint" (reverse calls) '(:set (:back :checkpoint-1)))
         (setf calls nil)
         (run-tokens "DIA_TEST :size 1 :label \"ck\" complete")
         (expect "OK: no return" (reverse calls) '(:set)))
    (if set (setf (fdefinition 'ulx::hx-set-model-checkpoint) set) (fmakunbound 'ulx::hx-set-model-checkpoint))
    (if back (setf (fdefinition 'ulx::hx-return-to-model-checkpoint) back)
        (fmakunbound 'ulx::hx-return-to-model-checkpoint))))

;; Messages of the host's message box reach the dialog log as well.
(expect "host message logged"
        (fourth (run-tokens "DIA_TEST :shout :size 1 :label \"sh\" complete")) '("Shout 1"))

;; The dialog's own test of objects it selects itself: nothing selected
;; passes without asking the check.
(flet ((never (item) (error "check called with ~S" item))
       (good (item) (diatest::check-thing item)))
  (expect "no objects: :OK, no check"
          (pers::select-subaction-check 'diatest::dia_test 'parts :focus_type 1 :allow_face_part
                                        :no_highlight :select nil :satisfies #'never)
          :ok)
  (expect "a refused object: :ERROR and its message"
          (multiple-value-list
           (pers::select-subaction-check 'diatest::dia_test 'parts :select
                                         (list (diatest::make-thing :name "a")
                                               (diatest::make-thing :name "bad"))
                                         :satisfies #'good))
          '(:error "Not a good thing.")))

;; Face selections, part selections and the selected objects, on a closed
;; box (faces in scan order: bottom, top, front, right, back, left), a box
;; without lid (a face part) and a part without body.
(load "tests/fixtures/deviation_fixtures.lsp")
(defvar *box* (part-item "box" (read-body "box.stl" (box-facets 10) t)))
(defvar *open* (part-item "open" (read-body "open.stl" (box-facets 10 :lid nil))))
(defvar *empty* (progn (let ((p (torv::create_npart3)))
                         (torv::assign_name p "empty")
                         (torv::insert_child *root* -1 p))
                       (ulx::hx-pathname-to-obj "/empty")))
(defun face (n) (torv::part-face-item *box* n))
(defun picks () (mapcar (lambda (v) (if (listp v) (mapcar #'frame2::item-text v) (and v (frame2::item-text v))))
                        diatest::*ok-picks*))

(expect "face items by number and by point agree"
        (list (frame2::item-text (face 1))
              (frame2::item-text (frame2::resolve-object '(:face "/box" :at 5 5 10)))
              (frame2::item-text (frame2::resolve-object '(:face "/box" :at 10 4 2))))
        '("(:face \"/box\" 1)" "(:face \"/box\" 1)" "(:face \"/box\" 3)"))
(dolist (bad '((:face "/box" 6) (:face "/box" -1) (:face "/box" :at 20 20 20) (:face "/box") (:face "/box" . 1)
               (:face "/nowhere" 0) (:face "/empty" 0) (:face "/" 0) (:face "/box" :at 5 5)))
  (expect (format nil "~S names no face" bad) (frame2::resolve-object bad) nil))

(dolist (c `(("faces by number and by point, one twice, end on an option keyword"
              "DIA_TEST :faces (:face \"/box\" 2) (:face \"/box\" :at 5 5 10) (:face \"/box\" 2) :size 1 :label \"f\" complete"
              (("(:face \"/box\" 2)" "(:face \"/box\" 1)") nil) () "-FACES-CANCELLED->TOP-OPT")
             ("a face that is not there is reported and the selection goes on"
              "DIA_TEST :faces (:face \"/box\" 7) (:face \"/box\" :at 0 5 5) :size 1 :label \"f\" complete"
              (("(:face \"/box\" 5)") nil) ("No object (:face \"/box\" 7).") "-FACES-CANCELLED->TOP-OPT")
             ("complete takes the faces picked so far"
              "DIA_TEST :size 1 :label \"f\" :faces (:face \"/box\" 0) complete"
              (("(:face \"/box\" 0)") nil) () "-FACES->EXTRACT")
             ("a face focus refuses a part"
              "DIA_TEST :faces \"/box\" (:face \"/box\" 4) :size 1 :label \"f\" complete"
              (("(:face \"/box\" 4)") nil) ("/box cannot be selected here.") "-FACES-CANCELLED->TOP-OPT")
             ("a part focus refuses a face; without face parts the open box is refused"
              "DIA_TEST :solid (:face \"/box\" 0) \"/open\" \"/box\" :size 1 :label \"f\" complete"
              (nil "/box") ("(:face \"/box\" 0) cannot be selected here." "/open cannot be selected here.")
              "-SOLID->EXTRACT")))
  (destructuring-bind (what text want messages transition) c
    (setf diatest::*ok-picks* nil)
    (destructuring-bind (status result transitions got-messages) (run-tokens text)
      (declare (ignore result))
      (expect (format nil "~A: status" what) status 0)
      (expect (format nil "~A: picks" what) (picks) want)
      (expect (format nil "~A: messages" what) got-messages messages)
      (has (format nil "~A: transition" what) transitions (key transition)))))

;; The panel shows a part by its path, faces as defined, a colour as #xRRGGBB.
(run-tokens "DIA_TEST :solid \"/box\" :faces (:face \"/box\" 2) :tint #x00FF00 :size 1 :label \"v\" complete")
(expect "panel texts of a part, faces, a colour and an unset colour"
        (loop for kw in '(:solid :faces :tint :shade)
              collect (list (getf (pers::var-ui-widget (pers::panel-entry 'diatest::dia_test kw)) :toggle-value-type)
                            (getf (pers::hx-get-variable-ui-properties 'diatest::dia_test kw) :text)))
        '((:part "/box") (:defundef "defined") (:rgb "#x00FF00") (:rgb "")))

;; The face selection keeps its picks highlighted; the highlight set is the
;; view's, so a checkpoint return leaves it alone.
(pers::hilite-clear-all)
(let ((checkpoint (ulx::hx-set-model-checkpoint)))
  (run-tokens "DIA_TEST :faces (:face \"/box\" 3) (:face \"/box\" 1) :size 1 :label \"h\" complete")
  (ulx::hx-return-to-model-checkpoint checkpoint))
(expect "picked faces stay highlighted" (mapcar #'frame2::item-text (torv::highlighted-items))
        '("(:face \"/box\" 3)" "(:face \"/box\" 1)"))
(expect "the highlight is journaled" (car (last (journal-of "HILITE"))) "1 /box")

;; An action typed while a selection reads its objects runs there, and the
;; selection goes on.
(setf formvane::*host-commands* nil)
(destructuring-bind (status result transitions messages)
    (run-tokens (format nil "DIA_TEST :faces (:face \"/box\" 0)~%POS_DYNAMIC :x 1~%(:face \"/box\" 3) :size 1 :label \"p\" complete"))
  (declare (ignore result))
  (expect "action in a selection: status" status 0)
  (expect "action in a selection: it ran" formvane::*host-commands* '(("POS_DYNAMIC" :x 1)))
  (expect "action in a selection: no invalid option" messages nil)
  (has "action in a selection: the dialog stepped aside" transitions
       '(diatest::dia_test frame2::action-continue-from-iaction))
  (expect "action in a selection: both faces" (picks) '(("(:face \"/box\" 0)" "(:face \"/box\" 3)") nil)))

;; A called action's selection may be handed its objects together.
(setf diatest::*ok-picks* nil)
(diatest::dia_test :faces (list (face 5) (face 4) (face 5)) :solid (list *open* *box*) :size 1 :label "l" :complete)
(expect "objects handed over together" (picks) '(("(:face \"/box\" 5)" "(:face \"/box\" 4)") "/box"))

;; The same holds while a colour is asked.
(setf formvane::*host-commands* nil)
(destructuring-bind (status result transitions messages)
    (run-tokens (format nil "DIA_TEST :tint~%POS_DYNAMIC :y 2~%(0 1 0) :size 1 :label \"q\" complete"))
  (declare (ignore result transitions))
  (expect "action in a colour input: status, messages" (list status messages) '(0 nil))
  (expect "action in a colour input: it ran" formvane::*host-commands* '(("POS_DYNAMIC" :y 2)))
  (expect "action in a colour input: the colour" (second diatest::*ok-objects*) '(0d0 1d0 0d0)))

;; Preselection: the selected objects of each variable's type that its test
;; passes, in the order of the preselection list, none taken twice; a single
;; selection takes the first. No selected objects change nothing.
(dolist (c `(((,*open* ,(face 2) ,*empty* ,*box* ,(face 0)) (("(:face \"/box\" 2)" "(:face \"/box\" 0)") "/box"))
             ((,*open*) (nil nil))
             (() (nil nil))))
  (destructuring-bind (selected want) c
    (ulx::hx-set-selected-objects selected)
    (setf diatest::*ok-picks* nil)
    (run-tokens "DIA_TEST :size 1 :label \"s\" complete")
    (expect (format nil "preselected from ~D objects" (length selected)) (picks) want)))
(ulx::hx-set-selected-objects (list *box* (face 1)))
(expect "a checkpoint return drops selected objects that vanished"
        (let ((checkpoint (ulx::hx-set-model-checkpoint)))
          (part-item "later" (read-body "later.stl" (box-facets 10) t))
          (ulx::hx-set-selected-objects (list (ulx::hx-pathname-to-obj "/later") *box*))
          (ulx::hx-return-to-model-checkpoint checkpoint)
          (mapcar #'frame2::item-text ulx::*selected-objects*))
        '("/box"))
(ulx::hx-set-selected-objects nil)

;; The checks dialogs run on objects they are given: read-only contents
;; (for a face, its part's), parts without body, and what a check may answer.
(torv::set-contents-read-only *open* t)
(flet ((answer (thunk) (multiple-value-list (funcall thunk))))
  (dolist (c `((,*box* (:ok) (:ok))
               (,*open* (:error "/open cannot be changed: its contents are read-only.") (:ok))
               (,(torv::part-face-item *open* 0)
                (:error "(:face \"/open\" 0) cannot be changed: its contents are read-only.")
                (:error "(:face \"/open\" 0) is not a part."))
               (,*empty* (:ok) (:error "/empty has no body."))
               (,torv::root-parcel-sel-item (:ok) (:error "/ is not a part."))))
    (destructuring-bind (item modifiable with-body) c
      (expect (format nil "modifiable ~A" (frame2::item-text item))
              (answer (lambda () (pers::check-modifiable item :contents t))) modifiable)
      (expect (format nil "part with body ~A" (frame2::item-text item))
              (answer (lambda () (pers::check-part-with-body item))) with-body))))
(torv::set-contents-read-only *open* nil)
(torv::set-contents-read-only *box* t)
(expect "a read-only part is refused by the selection's check"
        (fourth (run-tokens "DIA_TEST :solid \"/box\" :size 1 :label \"r\" complete"))
        '("/box cannot be changed: its contents are read-only."))
(torv::set-contents-read-only *box* nil)

;; The selection test of a variable as its own code runs it: flags, both
;; check functions, and a check's answer other than :OK or :ERROR.
(flet ((check (&rest args)
         (multiple-value-list (apply #'pers::select-subaction-check 'diatest::dia_test 'solid args)))
       (refuse-all (item) (values :error (format nil "No ~A." (frame2::item-text item))))
       (odd (item) (declare (ignore item)) 42)
       (later (item) (declare (ignore item)) :later))
  (dolist (c `(((:focus_type :part :single_selection :no_highlight :select ,*box*) (:ok))
               ((:focus_type :part :single_selection :no_highlight :select (,*box* ,*box*))
                (:error "Only one object can be selected here, not 2."))
               ((:focus_type :part :no_highlight :select ,*open*) (:error "/open cannot be selected here."))
               ((:focus_type :part :allow_face_part :no_highlight :select ,*open*) (:ok))
               ((:focus_type :face :no_highlight :select ,*box*) (:error "/box cannot be selected here."))
               ((:no_highlight :check_function ,#'refuse-all :select ,*box*) (:error "No /box."))
               ((:no_highlight :satisfies ,#'refuse-all :select ,*box*) (:error "No /box."))
               ((:no_highlight :check_function ,#'later :select ,*box*) (:later))
               ((:no_highlight :check_function ,#'odd :select ,*box*)
                (:error "The check answered 42 instead of :OK or :ERROR."))))
    (destructuring-bind (args want) c
      (expect (format nil "selection test ~S" (remove-if-not #'keywordp args)) (apply #'check args) want)))
  (pers::hilite-clear-all)
  (check :focus_type :face :select (list (face 0) (face 1)))
  (expect "the selection test highlights what passes unless told not to"
          (mapcar #'frame2::item-text (torv::highlighted-items))
          '("(:face \"/box\" 0)" "(:face \"/box\" 1)")))

;; A sub-action's result as the extract functions take it: the selection
;; or colour and the input that ended it; the older call by result alone.
(defmacro texts (form)
  `(multiple-value-bind (items token) ,form (list (mapcar #'frame2::item-text items) token)))
(frame2::eval-action-interrupt
 'extract-probe
 (lambda (argument)
   (declare (ignore argument))
   (qualifiers::select nil :general-focus :face :exit-state-inputs '(:next))
   (frame2::handle-subaction-call-transition 'otherwise nil (list nil) nil)
   (expect "a selection ended by an exit input"
           (texts (pers::extract-subaction-return-value 'qualifiers::select (frame2::last_transf_result)))
           '(("(:face \"/box\" 2)") :next))
   (qualifiers::select nil :general-focus :face :single-selection t)
   (frame2::handle-subaction-call-transition 'otherwise nil (list nil) nil)
   (expect "a single selection ends by itself"
           (texts (pers::extract-subaction-return-value 'qualifiers::select (frame2::last_transf_result)))
           '(("(:face \"/box\" 3)") nil))
   nil)
 (cons '((:face "/box" 2) :next (:face "/box" 3)) 0))
(expect "by result alone" (list (pers::extract-subaction-return-value (list 1 2))
                                (pers::extract-subaction-return-value (list 1 2) :single t))
        '((1 2) 1))
(expect "the token after a sub-action"
        (mapcar #'pers::get-after-subaction-transition-token '(nil 7 (1)))
        '(pers::no-value pers::ok pers::ok))

;; Highlight: variables' values highlighted and unhighlighted, sparing what
;; other values hold; modified marks by path; pole stars logged.
(pers::hilite-clear-all)
(pers::persistent-hilite-variable (list (face 0) (face 1) (face 2)))
(pers::persistent-unhilite-variable (list (face 0) (face 1) (face 2)) (list (face 1) (list (face 2))))
(pers::set-hilite-variable (face 4) :hilite t)
(pers::set-hilite-variable nil :hilite t)
(expect "spared items stay highlighted" (mapcar #'frame2::item-text (torv::highlighted-items))
        '("(:face \"/box\" 1)" "(:face \"/box\" 2)" "(:face \"/box\" 4)"))
(pers::set-hilite-variable (list (face 4) (face 1)) :hilite nil :assigned-values (list (face 1)))
(expect "unhighlighted, sparing" (mapcar #'frame2::item-text (torv::highlighted-items))
        '("(:face \"/box\" 1)" "(:face \"/box\" 2)"))
(pers::hilite-clear-all)
(expect "cleared" (torv::highlighted-items) nil)
(let ((before (length (journal-of "MODIFIED"))))
  (pers::set-path-modified :contents nil torv::s_part :no-timestamp nil)
  (expect "no items, no mark" (length (journal-of "MODIFIED")) before)
  (pers::set-path-modified '(:contents :contents) (list (face 0) (face 1)) nil :no-timestamp nil)
  (expect "the part marked once" (list (torv::parcel-modified-p *box*) (- (length (journal-of "MODIFIED")) before))
          '(t 1)))
(frame2::clear-dialog-log)
(run-tokens "DIA_TEST :size 1 :label \"c\" cancel")
(expect "pole stars cleared at the end" (frame2::dialog-log :polestars) '((:polestars diatest::dia_test :clear)))

;; File names typed for reading or writing.
(let* ((dir *here*)
       (here (concatenate 'string dir "dialog_generator.lsp"))
       (new (concatenate 'string dir "no-such-file.txt")))
  (dolist (c `((,here :input nil :ok)
               (,new :input nil :error)
               (,dir :input nil :error)
               ("" :input nil :error)
               (,here :output :confirm-overwrite :exists)
               (,new :output :confirm-overwrite :ok)
               ("/no/such/folder/x.3mf" :output nil :error)))
    (destructuring-bind (name direction if-exists want) c
      (expect (format nil "file status of ~S for ~A" name direction)
              (pers::check-file-status name :direction direction :if-exists if-exists) want))))

;; A line queued in the input buffer is read before the script.
(formvane::put-buffer-line "DIA_TEST :size 3 :label")
"buf" complete
(expect "buffer line first, then the script" (first diatest::*ok-runs*) '(3.0d0 nil nil "buf"))

(princ "generator: ok")
