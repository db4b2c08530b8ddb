;;; test_dialog: a small dialog that shows the generator's standard
;;; behaviour to dialog_generator.lsp: value types, a check with a range, a must
;;; variable, a kept value, a push action that fails, a selection of
;;; objects with a check, a colour, a range whose value shows one of two
;;; visibility groups, a number with an on/off indicator, a push action that
;;; names the option asked next, a colour whose own extract function
;;; answers each way the extract state knows, a face selection kept
;;; highlighted, a single part selection that refuses face parts, both
;;; preselected from the host's selected objects.
;;; Loaded from source at run time; it is no part of the module.
(defpackage "DIATEST" (:use "COMMON-LISP"))
(in-package "DIATEST")

(defvar *ok-runs* nil "Values of each completed OK, newest first.")
(defvar *cancel-runs* 0)
(defvar *exception-seen* nil)
(defvar *back-seen* nil "QUALIFIERS::BACK as the last OK saw it.")
(defvar *deferred-ends* 0)
(defvar *modes* nil "(interactive called) as each run saw them at start.")
(defvar *ok-objects* nil "The selection and the colour of the last OK.")
(defvar *ok-picks* nil "The faces and the solid part of the last OK.")
(defvar *readmf-results* nil)

;; Objects to select: written #S(DIATEST::THING :NAME "a") in the input.
(defstruct thing name)

(defun check-thing (item)
  (if (and (thing-p item) (not (equal (thing-name item) "bad")))
      :ok
      (values :error "Not a good thing.")))

(defun check-solid (item)
  "A part to change: modifiable, with a body."
  (multiple-value-bind (status message) (pers::check-modifiable item :contents t)
    (if (eq status :ok) (pers::check-part-with-body item) (values status message))))

(pers::define-dialog dia_test
    (:title "Test Dialog"
     :checkpoint t
     :preselection-plist (:faces torv::s_face :solid torv::s_part)
     :must-variables (:size :label)
     :range-plist (:mode ((:by-a :label "Group A") (:by-b :label "Group B"))))
    ((:size :value-type :positive-length :pds :session :title "Size")
     (:count :value-type :positive-number :limits (1 100) :title "Count")
     (:flag :value-type :boolean :title "Flag"
      :dependants (:flag :count)
      :after-input ((pers::hx-set-variable-status 'count :visible (not flag))))
     (:label :value-type :string :title "Label")
     (:note :value-type :string :title "Note" :pds t)
     (:boom :value-type :push-action :action ((error "boom")))
     (:shout :value-type :push-action :action ((ulx::hx-display-error "Shout ~A" 1)))
     ;; One row of two buttons.
     (:finish :value-type :push-action :grouped-toggle t :action ((frame2::request-terminate t)))
     (:halt :value-type :push-action :lastrowentry t :action ((frame2::abort-action)))
     ;; Leads straight on to the label's prompt.
     (:jump :value-type :push-action :action ((setf pers::prompt-variable-keyword :label)))
     ;; Lives in a special variable of the host, bound afresh for each run.
     (:back :value-type :push-action :symbol qualifiers::back :action ((setf qualifiers::back t)))
     ;; Native code that catches an error inside and answers NIL.
     (:readmf :value-type :push-action
      :action ((push (zorvex.data-exchange::read-manufacturing-data "examples/cube_binary.stl" :type :nope)
                     *readmf-results*)))
     (:parts :value-type :selection :satisfies #'check-thing :title "Parts")
     (:tint :value-type :color :title "Tint")
     (:shade :value-type :rgb-color :title "Shade Colour")
     (:precision :value-type :positive-number :indicator t :title "Precision")
     (:modes :value-type :subtitle :title "Modes")
     ;; Labelled values; :by-a goes on to the label's prompt at once.
     (:mode :value-type :range :title "Mode" :expand-shrink ((:label) (:count))
      :after-input ((pers::track-shared-range-visibility mode '(:by-a :by-b) '((label) (count)))
                    (when (eq mode :by-a) (setf pers::prompt-variable-keyword :label))))
     (:faces :value-type :selection :focus torv::s_face :persistent-hilite t :title "Faces")
     (:solid :value-type :selection :focus torv::s_part :single-selection t :select-face-part nil
      :satisfies #'check-solid :title "Solid"))
  (:functions
   ;; The extract function's answers, by the colour given: :none asks again,
   ;; 0 names an action, 1 asks for the label next.
   (pers::dd-extract-shade (result)
     (case result
       (qualifiers::none 'pers::dd-check-function-error)
       (0 (intern "ZVX_SETTINGS" "QOI"))
       (1 (setf pers::subaction-flag 'shade pers::prompt-variable-keyword :label) 'pers::ok)
       (t (when result (setf shade result)) (if result 'pers::ok 'pers::not-taken)))))
  (:start
   (push (list (frame2::hx-cmd-is-interactive-p 'dia_test) (frame2::hx-call-action-active-p))
         *modes*))
  (:ok
   (setf *ok-objects* (list (mapcar #'thing-name parts) tint precision)
         *ok-picks* (list faces solid)
         *back-seen* qualifiers::back)
   (push (list size count flag label) *ok-runs*)
   (list size count flag label))
  (:cancel (incf *cancel-runs*))
  (:deferred-end (incf *deferred-ends*))
  (:exception (setf *exception-seen* t)))
