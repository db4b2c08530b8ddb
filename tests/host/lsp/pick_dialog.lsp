;;; pick_dialog: a small dialog whose selection has its own extract
;;; function, for extract_state.lsp.
;;; Loaded from source at run time; it is no part of the module.
(defpackage "DIAPICK" (:use "COMMON-LISP"))
(in-package "DIAPICK")

(defvar *ok-runs* nil)
(defvar *exceptions* 0)

;; Objects to select: written #S(DIAPICK::TOKEN :NAME "a") in the input.
(defstruct token name)

(pers::define-dialog dia_pick
    (:title "Pick Dialog"
     :must-variables (:label))
    ((:label :value-type :string :title "Label")
     ;; Last, so the end state follows its extract state in the layout.
     (:tokens :value-type :selection :satisfies (lambda (item) (if (token-p item) :ok :error))
      :title "Tokens"))
  (:functions
   ;; A pick named "act" makes the answer an action's name.
   (pers::dd-extract-tokens (result)
     (if (find "act" result :key #'token-name :test #'equal)
         (intern "ZVX_SETTINGS" "QOI")
         (progn (setf tokens result) 'pers::ok))))
  (:ok (push (list (mapcar #'token-name tokens) label) *ok-runs*) t)
  (:exception (incf *exceptions*)))
