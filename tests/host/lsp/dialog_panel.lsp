;;; The panel operations dialogs call and the gestures on a waiting dialog's
;;; panel, shown by a small dialog DIA_PANEL: a required size, a number with
;;; an input tool, a slider, a push action that reports the input it got,
;;; its own cancel in place of the generated one. Then the message catalogue.

(defvar *tool-calls* nil "Input tool calls, oldest first.")
(defvar *slider-calls* 0)
(defvar *ok-sizes* nil "The size of each OK, newest first.")
(defvar *own-cancels* nil "The start checkpoint each own cancel saw, newest first.")

(defun show-tool (&rest args) (setf *tool-calls* (append *tool-calls* (list (cons :show args)))) nil)
(defun hide-tool (&rest args) (setf *tool-calls* (append *tool-calls* (list (cons :hide args)))) nil)

(pers::define-dialog dia_panel
    (:title "Panel Dialog" :must-variables (:size) :checkpoint t)
  ((:size :value-type :positive-length :title "Size")
   (:rows :value-type :positive-number :title "Rows"
    :ui-data (:show-input-tool-function-name 'show-tool :delay-input-tool t
              :hide-input-tool-function-name 'hide-tool))
   (:level :value-type :positive-number :title "Level"
    :widget (:type :scale :minimum 1 :maximum 10 :value 2
             :value-change-callback-function-call (incf *slider-calls*)))
   (:complain :value-type :push-action :action ((pers::handle-top-loop-error :disabled-input nil)))
   (:boom :value-type :push-action :action ((error "boom"))))
  (:ok (push size *ok-sizes*) size)
  (:functions
   (pers::cancel-it ()
     (push pers::cancel-recover-state *own-cancels*)
     (pers::return-to-model-checkpoint pers::cancel-recover-state)
     nil)))


(defun run-tokens (text)
  (frame2::clear-dialog-log)
  (formvane::run-input-text text))

(defun interrupts ()
  (remove-if-not (lambda (key) (and (consp key) (eq (second key) 'frame2::action-interrupt-by-iaction)))
                 (frame2::dialog-transitions)))

;;; ---- checks and messages, called as dialogs call them --------------------------------
;; (values dynamic-variables-visibility mode) -> the text.
(dolist (c '((nil :visible-variables "Missing required values: A, B.")
             ((:a nil) :visible-variables "Missing required value: B.")
             ((:a t :b nil) :visible-variables "Missing required value: A.")
             ((:a nil :b nil) :visible-variables nil)
             ((:a nil) nil "Missing required value: B.")))
  (destructuring-bind (visibility mode want) c
    (expect (format nil "must variables with ~S ~S" visibility mode)
            (pers::check-must-variables '(a b c) '(nil nil 3) nil mode
                                        :optional-variables nil :disabled-variables nil
                                        :dynamic-variables-visibility visibility)
            want)))
(expect "disabled and optional ones are still skipped beside it"
        (pers::check-must-variables '(a b) '(nil nil) nil :visible-variables
                                    :optional-variables '(:a) :disabled-variables '(b)
                                    :dynamic-variables-visibility '(:a t :b t))
        nil)

(frame2::clear-dialog-log)
(pers::display-check-error-message "Not a face." 'xface 3 :extra)
(pers::display-check-error-message nil 'xface 3 nil)
(pers::display-check-error-message nil)
(expect "check reports with four arguments and the old ones"
        (frame2::dialog-messages)
        '("Not a face." "3 is no valid value for Xface." "Invalid value."))

(dolist (c '((:b (a b) b)
             (a (:a :b) :a)
             (:c (:a :b) nil)
             (nil (nil :a) nil)
             (3 (:a) nil)))
  (destructuring-bind (token variables want) c
    (expect (format nil "token ~S among ~S" token variables)
            (pers::find-token-variable token variables) want)))

;;; ---- a run: prompts, the panel's states, interrupt updates, the input tool ----------
(expect "a run with a refused top input, an interrupt and the tool entered twice"
        (run-tokens "DIA_PANEL :complain :rows ZVX_SETTINGS cancel 3 :rows :size 1 complete")
        0)
(expect "the push action reported the input that named no option"
        (frame2::dialog-messages) '("Invalid option :COMPLAIN."))
(expect "the tool shown on each entry, hidden when the entry closed"
        (mapcar #'first *tool-calls*) '(:show :hide :show :hide))
(expect "show with its delay flag" (first *tool-calls*)
        '(:show dia_panel :rows :delay-input-tool t))
(expect "interrupt updates ran" (length (interrupts)) 1)
(expect "the value before conversion"
        (pers::receive-unconverted-variable-value 'dia_panel :rows) 3)

;; Every way out hides a shown tool: OK, cancel, an error of the dialog.
(dolist (c '(("DIA_PANEL :size 1 :rows complete" 0)
             ("DIA_PANEL :rows cancel" 0)
             ("DIA_PANEL :rows" 2)
             ("DIA_PANEL :rows :boom" 1)))
  (destructuring-bind (text status) c
    (setf *tool-calls* nil)
    (expect (format nil "~A: status" text) (run-tokens text) status)
    (expect (format nil "~A: shown then hidden" text)
            (mapcar #'first *tool-calls*) '(:show :hide))))

(expect "title of an option from the panel"
        (pers::get-state-prompt (pers::get-state-prompt-variable-title 'dia_panel :rows) nil t)
        "Enter Rows")
(expect "title given" (pers::get-state-prompt (pers::get-state-prompt-variable-title "Angle")) "Enter Angle")

;;; ---- the widget call's states ----------------------------------------------------------
(defun props (kw &optional (dialog 'dia_panel)) (pers::hx-get-variable-ui-properties dialog kw))
(pers::send-to-variable-ui 'dia_panel :rows "7" :updatep nil :receive-tools-p t :state-value 7
                           :enable-supplied-p t :enable nil :optional-supplied-p t :optional t
                           :visible-supplied-p nil :visible nil)
(expect "states applied where supplied"
        (list (getf (props :rows) :enabled) (getf (props :rows) :optional) (getf (props :rows) :visible))
        '(nil t t))
(expect "the unconverted value" (pers::receive-unconverted-variable-value 'dia_panel :rows) 7)
(pers::send-to-variable-ui 'dia_panel :rows 4 :visible-supplied-p t :visible nil)
(expect "visibility applied, other states kept"
        (list (getf (props :rows) :enabled) (getf (props :rows) :visible) (getf (props :rows) :value))
        '(nil nil 4))

;;; ---- gestures inside a waiting dialog and in a running selection ---------------------
(expect "a slider entry has its slider"
        (uib::get_scale_wid_value_f (getf (props :level) :sc)) 2)
(expect "no slider elsewhere" (getf (props :size) :sc :none) :none)
;; A panel written by a dialog's own install function names its slider by
;; its toggle type.
(pers::create-dialog-ui '(:dialog dia_scale)
                        '((:keyword :near :name "NEAR" :title "Near" :value-type :scale :toggle-type :scale
                           :toggle-value-type :number :size :half :minimum 1 :maximum 100)))
(expect "a slider by its toggle type"
        (uib::get_scale_wid_value_f (getf (pers::hx-get-variable-ui-properties 'dia_scale :near) :sc)) 1)
(let ((gestures (length (journal-of "GESTURE"))))
  (expect "inside a dialog: status"
          (run-tokens (format nil "DIA_PANEL :size~%GESTURE-SLIDER DIA_PANEL :level 7~%GESTURE-SLIDER DIA_PANEL :level 11~%GESTURE-SLIDER DIA_PANEL :size 3~%2 complete"))
          0)
  (expect "the slider moved, its callback ran once"
          (list (uib::get_scale_wid_value_f (getf (props :level) :sc)) *slider-calls*)
          '(7 1))
  (expect "refusals are the dialog's messages; the next line was the value"
          (list (length (frame2::dialog-messages)) (interrupts) (first *ok-sizes*))
          '(2 nil 2.0d0))
  (expect "journaled" (length (nthcdr gestures (journal-of "GESTURE"))) 3))
(expect "panel not open: refused as a command is"
        (run-tokens (format nil "GESTURE-SLIDER DIA_PANEL :level 5~%(defvar *never* t)")) 1)
(expect "nothing after it ran" (boundp '*never*) nil)

;; The structure browser's popup menu on a node.
(defvar *popped* nil)
(let ((p (torv::create_npart3)))
  (torv::assign_name p "POP")
  (torv::insert_child (torv::sel_item-item torv::root-parcel-sel-item) -1 p))
(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser* :label "Poke"
                                       :is-entry-visible (lambda (node name) (declare (ignore name))
                                                           (equal (g-browser::browsernode-objpath node) "/POP"))
                                       :menu-action (lambda (node name) (declare (ignore name))
                                                      (push (g-browser::browsernode-objpath node) *popped*)))
(g-browser::hx-browser-add-popup-entry g-browser::*structure-gbrowser* :label "Hidden"
                                       :is-entry-visible (lambda (node name) (declare (ignore node name)) nil)
                                       :menu-action (lambda (node name) (declare (ignore node name))
                                                      (push :hidden *popped*)))
(expect "popup inside a dialog: status"
        (run-tokens (format nil "DIA_PANEL :size~%GESTURE-POPUP \"/POP\" \"Poke\"~%GESTURE-POPUP \"/POP\" \"Hidden\"~%GESTURE-POPUP \"/NONE\" \"Poke\"~%1 complete"))
        0)
(expect "the visible entry ran; the others were refused"
        (list *popped* (length (frame2::dialog-messages)) (interrupts)) '(("/POP") 2 nil))
(expect "popup at the prompt" (run-tokens "GESTURE-POPUP \"/POP\" \"Poke\"") 0)
(expect "ran again" *popped* '("/POP" "/POP"))

;; A running selection reads through the same loop: the gestures are done
;; there and never reach it; the next line is its input.
(defvar *slides* 0)
(defvar *slide-parts* :none)
(pers::define-dialog dia_slide
    (:title "Slide Dialog")
  ((:level :value-type :positive-number :title "Level"
    :widget (:type :scale :minimum 1 :maximum 10 :value 2
             :value-change-callback-function-call (incf *slides*)))
   (:parts :value-type :selection :focus torv::s_part :title "Parts"))
  (:ok (setf *slide-parts* (mapcar #'ulx::hx-inq-obj-pathname parts)) t))
(let ((gestures (length (journal-of "GESTURE"))))
  (expect "inside a selection: status"
          (run-tokens (format nil "DIA_SLIDE :parts~%GESTURE-SLIDER DIA_SLIDE :level 4~%GESTURE-POPUP \"/POP\" \"Poke\"~%GESTURE-SLIDER DIA_SLIDE :level 0~%GESTURE-POPUP \"/POP\" \"Hidden\"~%\"/POP\"~%complete"))
          0)
  (expect "slider moved, callback and popup entry ran once each"
          (list (uib::get_scale_wid_value_f (getf (props :level 'dia_slide) :sc)) *slides* *popped*)
          '(4 1 ("/POP" "/POP" "/POP")))
  (expect "the refusals were messages, no interrupt, no exception"
          (list (length (frame2::dialog-messages)) (interrupts)
                (find :exception (frame2::dialog-log :run) :key #'third))
          '(2 nil nil))
  (expect "the selection took the next line" *slide-parts* '("/POP"))
  (expect "journaled" (length (nthcdr gestures (journal-of "GESTURE"))) 4))

;;; ---- the panel dropped, the cursor ----------------------------------------------------
(expect "parameter list" (pers::get-parameter-list 'dia_panel) nil)
(expect "destroyed once" (list (pers::destroy-widgets 'dia_panel)
                               (pers::destroy-widgets 'dia_panel)
                               (pers::dialog-panel 'dia_panel))
        '(t nil nil))
(frame2::set-cursor-shape "Select-Geometry-Rules-Cursor" :vp-only t)
(expect "cursor journaled" (car (last (journal-of "CURSOR"))) "Select-Geometry-Rules-Cursor :VP-ONLY")

;;; ---- a declaration's own local function -----------------------------------------------
(setf *own-cancels* nil)
(expect "own cancel: status" (run-tokens "DIA_PANEL :size 1 cancel") 0)
(expect "the own cancel ran in place of the generated one, with the start checkpoint"
        (list (length *own-cancels*) (and (first *own-cancels*) t)) '(1 t))

;;; ---- the message catalogue --------------------------------------------------------------
(expect "empty: the default text" (frame2::get-mesg -1 37 "Errors") "Errors")
(frame2::set-mesg -1 37 "Fehler")
(frame2::set-mesg -1 38 "Größe")
(let ((a (frame2::get-mesg -1 37 "Errors")) (b (frame2::get-mesg -1 37 "Errors")))
  (expect "a text given" (list a b (eq a b)) '("Fehler" "Fehler" nil)))
(expect "by number and module"
        (list (frame2::get-mesg -1 38 "Size") (frame2::get-mesg -1 29 "Mesh") (frame2::get-mesg 5 37 "Errors"))
        '("Größe" "Mesh" "Errors"))
(frame2::clear-mesgs)
(expect "cleared" (frame2::get-mesg -1 37 "Errors") "Errors")

(princ "dialog-panel: ok")
