;;; chain_dialog: the dialog DIA_CHAIN of chain.lsp, whose options lead on
;;; to a next option through the option dispatch.
;;; Loaded from source at run time; it is no part of the module.
(defpackage "DIACHAIN" (:use "COMMON-LISP"))
(in-package "DIACHAIN")

(defstruct thing name)

(defvar *log* nil "What the dialog's own code did, newest first.")
(defvar *disable* nil "Disables an option of the waiting run.")
(defvar *ok-values* nil)

(defun note (&rest what) (push what *log*))

(defun thing-names (x) (mapcar #'thing-name (if (listp x) x (list x))))

;; Typed while the dialog waits, it disables an option of the dialog.
(defun chain_off () (funcall *disable* 'shade) (funcall *disable* 'size))
(frame2::register-host-action 'chain_off)

(pers::define-dialog dia_chain
    (:title "Chain Dialog"
     :must-variables (:count)
     ;; Computed at load, as labels looked up in a catalogue are.
     :range-plist (list :shade (list (list :solid :label (string-capitalize "solid"))
                                     (list :transparent :label (format nil "~A ~A" "See" "through")))))
    ((:pick :value-type :selection :single-selection t :chain :items :title "Pick"
      :after-input ((note :pick (thing-names pick))))
     (:face :value-type :selection :single-selection t :title "Face"
      :choice-action ((note :prepared (car (last (frame2::dialog-transitions)))) :ready)
      :filter (lambda (item) (if (equal (thing-name item) "x") :error :ok))
      :after-input ((note :face (thing-names face))))
     (:items :value-type :selection :chain :items :title "Items"
      :after-input ((note :items (thing-names items))))
     (:shade :value-type :range :title "Shade" :after-input ((note :shade shade)))
     (:size :value-type :number :chain :items :title "Size" :after-input ((note :size size)))
     (:count :value-type :number :title "Count")
     (:clear :value-type :push-action :chain :items :action ((note :clear))))
  (:functions
   ;; Keeps every object given and leaves the input that ended the selection
   ;; pending, as a standing selection does.
   (pers::dd-extract-items (result)
     (multiple-value-bind (objects token)
         (pers::extract-subaction-return-value 'qualifiers::select result)
       (when objects
         (pers::value-to-gui 'items :value objects)
         (setf pers::subaction-flag token))
       (pers::get-after-subaction-transition-token objects))))
  (:start
   (setf shade :solid
         *disable* (lambda (variable) (pers::set-variable-sensitivity variable nil))))
  (:ok (setf *ok-values* (list (thing-names pick) (thing-names items) shade size count))))
