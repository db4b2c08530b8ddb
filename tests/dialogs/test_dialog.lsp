;;; test_dialog: a small dialog that shows the generator's standard
;;; behaviour to generator.lsp: value types, a check with a range, a must
;;; variable, a kept value, a push action that fails, callbacks.
;;; Loaded from source at run time; it is no part of the module.
(defpackage "DIATEST" (:use "COMMON-LISP"))
(in-package "DIATEST")

(defvar *ok-runs* nil "Values of each completed OK, newest first.")
(defvar *cancel-runs* 0)
(defvar *exception-seen* nil)
(defvar *modes* nil "(interactive called) as each run saw them at start.")

(pers::define-dialog dia_test
    (:title "Test Dialog"
     :must-variables (:size :label))
    ((:size :value-type :positive-length :pds :session :title "Size")
     (:count :value-type :positive-number :range (1 100) :title "Count")
     (:flag :value-type :boolean :title "Flag"
      :dependants (:flag :count)
      :after-input ((pers::hx-set-variable-status 'count :visible (not flag))))
     (:label :value-type :string :title "Label")
     (:boom :value-type :push-action :action ((error "boom"))))
  (:start
   (push (list (frame2::hx-cmd-is-interactive-p 'dia_test) (frame2::hx-call-action-active-p))
         *modes*))
  (:ok
   (push (list size count flag label) *ok-runs*)
   (list size count flag label))
  (:cancel (incf *cancel-runs*))
  (:exception (setf *exception-seen* t)))
