;;; dialog_panel.lsp: what the dialogs of PERS::DEFINE-DIALOG call in PERS,
;;; UI and AGENT: dialog registration data, the panel model (one entry per
;;; variable: value, enabled, optional, visible, mode, shown text), checks
;;; and their messages, kept values, persistent data, callbacks.
;;; Callers: generated dialog code and the dialogs' own actions.
;;; Not here: drawing (a panel is printed as text), an agent that records
;;; and replays dialogs (its hooks only note what they are told), the model
;;; (objects are found through ULX::HX-PATHNAME-TO-OBJ of the host services).
(in-package "PERS")

(defvar frame2::cei)

(defvar *actions* nil "The dialogs registered as host actions.")
(defvar *auto-complete-focus* nil
  "When true, every top prompt tells the panel whether OK may be pressed.")

(defun make-keyword (symbol)
  (and symbol (intern (symbol-name symbol) "KEYWORD")))

;;; ------------------------------------------------------------------
;;; Registration data.

(defvar *dialog-ui-data* (make-hash-table :test #'eq))

(defun set-dialog-ui-data (dialog &rest plist)
  ;; Range states read their lists from the action symbol at every test.
  (multiple-value-bind (key value) (get-properties plist '(:range-plist))
    (when key (setf (get dialog :range-plist) value)))
  (setf (gethash dialog *dialog-ui-data*) plist)
  dialog)

(defun dialog-ui-data (dialog &optional key)
  (let ((plist (gethash dialog *dialog-ui-data*)))
    (if key (getf plist key) plist)))

(defun get-dialog-title (dialog)
  (let ((title (dialog-ui-data dialog :dialog-title)))
    (if (stringp title) title (symbol-name dialog))))

(defvar *toolbox* nil)

(defun attach-dialog-to-toolbox (dialog &key toolbox-dialog-title toolbox-button)
  (setf *toolbox* (cons (list dialog toolbox-dialog-title toolbox-button)
                        (remove dialog *toolbox* :key #'first)))
  dialog)

;;; ------------------------------------------------------------------
;;; The panel model.

(defstruct var-ui keyword name title widget value (enabled t) optional
  (visible t) (mode :normal) (text "") value-symbol (indicator :off)
  unconverted tool-shown slider)

;; A scale entry's slider; its value lives in the panel model.
(defstruct slider dialog keyword value minimum maximum)

(defstruct dialog-ui dialog title panel-name sequence (entries nil) (open nil)
  (active t))

(defvar *dialog-uis* (make-hash-table :test #'eq))

;; The running dialogs' status readers: dialog -> (lambda (keyword)) giving
;; (values value enabled optional visible); set by each run.
(defvar *status-readers* (make-hash-table :test #'eq))

(defun set-dialog-status-reader (dialog function)
  (setf (gethash dialog *status-readers*) function))

(defun dialog-variable-value (dialog keyword)
  "The value of KEYWORD in the running (else the last) run of DIALOG, for
display updates, which see no variable of the run."
  (let ((reader (gethash dialog *status-readers*)))
    (and reader (values (funcall reader keyword)))))

(defun dialog-panel (dialog) (gethash dialog *dialog-uis*))

(defun panel-entry (dialog keyword)
  (let ((ui (dialog-panel dialog)))
    (and ui (cdr (assoc keyword (dialog-ui-entries ui))))))

(defun create-dialog-ui (attributes widgets)
  "Builds the panel of (getf ATTRIBUTES :DIALOG) from the widget property
lists (:KEYWORD :NAME :TITLE and the widget's attributes)."
  (let* ((dialog (getf attributes :dialog))
         (ui (make-dialog-ui :dialog dialog
                             :title (getf attributes :dialog-title)
                             :panel-name (getf attributes :panel-name)
                             :sequence (getf attributes :panel-variable-sequence))))
    (setf (dialog-ui-entries ui)
          (loop for w in widgets
                for kw = (getf w :keyword)
                collect (cons kw (make-var-ui :keyword kw :name (getf w :name)
                                              :title (or (getf w :title) (getf w :name))
                                              :widget w
                                              :slider (and (or (eq (getf w :type) :scale)
                                                               (eq (getf w :toggle-type) :scale))
                                                           (make-slider :dialog dialog :keyword kw
                                                                        :value (or (getf w :value) (getf w :minimum))
                                                                        :minimum (getf w :minimum)
                                                                        :maximum (getf w :maximum)))
                                              :value-symbol (value-symbol dialog kw)))))
    (setf (gethash dialog *dialog-uis*) ui)))

(defun value-symbol (dialog keyword)
  (find-symbol (format nil "EXT-~A-~A" (symbol-name dialog) (symbol-name keyword)) "PERS"))

(defun part-text (item)
  (if (funcall 'torv::sel_item-p item) (funcall 'ulx::hx-inq-obj-pathname item) (princ-to-string item)))

(defun show-value (entry)
  (let* ((v (var-ui-value entry))
         (widget (var-ui-widget entry))
         (type (getf widget :value-type))
         (toggle-type (getf widget :toggle-value-type)))
    ;; A dialog's own install function may name a switch by its toggle value
    ;; type and a choice by its :RANGE alone.
    (cond ((or (eq type :boolean) (eq toggle-type :boolean)) (if v "on" "off"))
          ((null v) "")
          ((eq toggle-type :rgb) (frame2::color-text v))
          ((eq toggle-type :defundef) "defined")
          ((member toggle-type '(:part :part-list :assembly))
           (format nil "~{~A~^ ~}" (mapcar #'part-text (if (listp v) v (list v)))))
          ;; Angles are kept in radians and shown in the user's unit.
          ((and (eq type :angle) (realp v))
           (funcall 'ulx::hx-num-to-string (funcall 'ulx::hx-sys-to-user-units :angle v)))
          ((and (or (eq type :range) (getf widget :range))
                (range-label (find v (getf (var-ui-widget entry) :range) :key #'range-value :test #'equal))))
          ((stringp v) v)
          (t (let ((*print-readably* nil)
                   (*read-default-float-format* (if (typep v 'double-float) 'double-float 'single-float)))
               (prin1-to-string v))))))

(defun note-panel-change (dialog entry aspect value)
  (frame2::log-dialog-event :panel dialog (var-ui-keyword entry) aspect value))

(defun refresh-entry (dialog entry &key (valuep t) sensitivityp optionalp visibilityp)
  (let ((reader (gethash dialog *status-readers*)))
    (when reader
      (multiple-value-bind (value enabled optional visible)
          (funcall reader (var-ui-keyword entry))
        (macrolet ((aspect (flag accessor new name)
                     `(when (and ,flag (not (equal (,accessor entry) ,new)))
                        (setf (,accessor entry) ,new)
                        (note-panel-change dialog entry ,name ,new))))
          (aspect valuep var-ui-value value :value)
          (aspect sensitivityp var-ui-enabled enabled :enabled)
          (aspect optionalp var-ui-optional optional :optional)
          (aspect visibilityp var-ui-visible visible :visible))
        (setf (var-ui-text entry) (show-value entry))
        (mirror-entry dialog entry)))))

(defun mirror-entry (dialog entry)
  ;; The EXT- symbols hold what the panel shows, for code that reads them.
  (declare (ignore dialog))
  (let ((s (var-ui-value-symbol entry)))
    (when s
      (setf (symbol-value s) (var-ui-value entry))
      (flet ((aux (suffix value)
               (let ((a (find-symbol (format nil "~A-~A" (symbol-name s) suffix) "PERS")))
                 (when a (setf (symbol-value a) value)))))
        (aux "ENABLE" (var-ui-enabled entry))
        (aux "OPTIONAL" (var-ui-optional entry))
        (aux "VISIBILITY" (var-ui-visible entry))))))

;; A variable's :VARIABLES-UI data of the dialog description.
(defun variable-ui-data (dialog keyword)
  (getf (dialog-ui-data dialog :variables-ui) keyword))

(defun destroy-widgets (dialog)
  "Drops the panel of DIALOG, if one was built; true when there was one."
  (when (remhash dialog *dialog-uis*)
    (frame2::log-dialog-event :panel dialog nil :destroy t)
    t))

(defun get-parameter-list (dialog)
  (dialog-ui-data dialog :parameter-list))

(defun receive-unconverted-variable-value (dialog keyword)
  "The value KEYWORD's widget last received, before it was made into text."
  (let ((entry (panel-entry dialog keyword)))
    (and entry (var-ui-unconverted entry))))

;; Input tools: an entry whose variable data name a show function shows
;; its tool when it is entered; every way the entry or the panel is left
;; hides a shown one, so a show is always paired with a hide.
(defun show-input-tool (dialog entry)
  (let* ((data (variable-ui-data dialog (var-ui-keyword entry)))
         (show (getf data :show-input-tool-function-name)))
    (when (and show (not (var-ui-tool-shown entry)))
      (setf (var-ui-tool-shown entry) t)
      (note-panel-change dialog entry :input-tool t)
      (funcall show dialog (var-ui-keyword entry)
               :delay-input-tool (getf data :delay-input-tool)))))

(defun hide-input-tool (dialog entry)
  (when (var-ui-tool-shown entry)
    (setf (var-ui-tool-shown entry) nil)
    (note-panel-change dialog entry :input-tool nil)
    (let ((hide (getf (variable-ui-data dialog (var-ui-keyword entry))
                      :hide-input-tool-function-name)))
      (when hide (funcall hide dialog (var-ui-keyword entry))))))

(defun update-input-tool-ui (dialog keyword action)
  (let ((entry (panel-entry dialog keyword)))
    (when (and entry (eq action :hide))
      (hide-input-tool dialog entry))
    nil))

(defun enter-dialog-ui (dialog install-function &key parameter-list without-show shell-position)
  (declare (ignore parameter-list shell-position))
  (funcall install-function)
  (let ((ui (dialog-panel dialog)))
    (when ui
      (setf (dialog-ui-open ui) t (dialog-ui-active ui) t)
      (frame2::log-dialog-event :panel dialog nil :enter (not without-show)))
    dialog))

(defun exit-dialog-ui (dialog)
  (let ((ui (dialog-panel dialog)))
    (when ui
      (loop for (nil . entry) in (dialog-ui-entries ui) do (hide-input-tool dialog entry))
      (setf (dialog-ui-open ui) nil))
    (frame2::log-dialog-event :panel dialog nil :exit t)
    dialog))

(defun deactivate-dialog-ui (dialog &key file-manager disable)
  (declare (ignore file-manager disable))
  (let ((ui (dialog-panel dialog))) (when ui (setf (dialog-ui-active ui) nil)))
  (frame2::log-dialog-event :panel dialog nil :active nil))

(defun reactivate-dialog-ui (dialog &key file-manager enable)
  (declare (ignore file-manager enable))
  (let ((ui (dialog-panel dialog))) (when ui (setf (dialog-ui-active ui) t)))
  (frame2::log-dialog-event :panel dialog nil :active t))

(defun send-to-variable-ui (dialog keyword value
                            &key (updatep t) enable-supplied-p enable optional-supplied-p optional
                              visible-supplied-p visible receive-tools-p (state-value value))
  "Shows VALUE in KEYWORD's entry and the states whose supplied-p flag is
true. STATE-VALUE is the value before conversion when VALUE is its text."
  (declare (ignore receive-tools-p))
  (let ((entry (panel-entry dialog keyword)))
    (when entry
      (setf (var-ui-unconverted entry) state-value)
      (macrolet ((aspect (flag accessor new name)
                   `(when (and ,flag (not (eq (,accessor entry) (and ,new t))))
                      (setf (,accessor entry) (and ,new t))
                      (note-panel-change dialog entry ,name (and ,new t)))))
        (aspect enable-supplied-p var-ui-enabled enable :enabled)
        (aspect optional-supplied-p var-ui-optional optional :optional)
        (aspect visible-supplied-p var-ui-visible visible :visible))
      (unless (equal (var-ui-value entry) value)
        (setf (var-ui-value entry) value)
        (note-panel-change dialog entry :value value))
      (setf (var-ui-text entry) (show-value entry))
      (when updatep (mirror-entry dialog entry)))
    value))

(defun update-variable-ui (dialog keyword &key (valuep t) sensitivityp optionalp visibilityp
                                               managep init deferred-termination-p)
  "Refreshes what the panel shows of KEYWORD: the value unless VALUEP is NIL,
and the flags asked for; MANAGEP (the widget shown or hidden) is
VISIBILITYP, INIT refreshes everything."
  (declare (ignore deferred-termination-p))
  (let ((entry (panel-entry dialog keyword)))
    (when entry
      (refresh-entry dialog entry :valuep (or valuep init) :sensitivityp (or sensitivityp init)
                                  :optionalp (or optionalp init)
                                  :visibilityp (or visibilityp managep init)))
    nil))

(defun set-entry-mode (dialog keyword mode)
  (let ((entry (panel-entry dialog keyword)))
    (when (and entry (not (eq (var-ui-mode entry) mode)))
      (setf (var-ui-mode entry) mode)
      (note-panel-change dialog entry :mode mode))
    nil))

(defun enter-variable-ui (dialog keyword &rest keys)
  (declare (ignore keys))
  (set-entry-mode dialog keyword :entered)
  (let ((entry (panel-entry dialog keyword)))
    (when entry (show-input-tool dialog entry)))
  nil)

(defun reset-variable-ui (dialog keyword &rest keys)
  (let ((entry (panel-entry dialog keyword)))
    (when entry
      (hide-input-tool dialog entry)
      (refresh-entry dialog entry :valuep t :sensitivityp (getf keys :sensitivityp)
                                  :optionalp (getf keys :optionalp))))
  (set-entry-mode dialog keyword :normal))

(defun cancel-variable-ui (dialog keyword &rest keys)
  (declare (ignore keys))
  (let ((entry (panel-entry dialog keyword)))
    (when entry (hide-input-tool dialog entry)))
  (set-entry-mode dialog keyword :cancelled))

(defun update-variable-indicator-ui (dialog keyword &key status)
  "Shows the indicator of KEYWORD: STATUS when given, else the dialog's."
  (let ((entry (panel-entry dialog keyword))
        (reader (gethash dialog *status-readers*)))
    (when entry
      (let ((new (or status (and reader (nth-value 4 (funcall reader keyword))) :off)))
        (unless (eq new (var-ui-indicator entry))
          (setf (var-ui-indicator entry) new)
          (note-panel-change dialog entry :indicator new)))
      (refresh-entry dialog entry :valuep t))
    nil))

(defun update-complete-button-focus (dialog &rest keys)
  (declare (ignore dialog keys))
  nil)

(defun clear-dialog-polestars (&rest args)
  "Removes the running dialog's temporary graphics (it draws none here); the
call is logged."
  (declare (ignore args))
  (frame2::log-dialog-event :polestars (and frame2::cei (frame2::eval-info-action frame2::cei)) :clear)
  nil)

;;; ------------------------------------------------------------------
;;; Highlight: the view's one highlight set (TORV::HILITE-ITEMS), which
;;; dialogs fill from the values of their selection variables. A value is
;;; NIL, one item or a list of items.

(defun value-items (value)
  (remove nil (force-multiple-items value)))

(defun persistent-hilite-variable (value &rest args)
  "Highlights the items of VALUE until they are unhighlighted."
  (declare (ignore args))
  (funcall 'torv::hilite-items (value-items value))
  nil)

(defun persistent-unhilite-variable (value &optional assigned-values)
  "Unhighlights the items of VALUE except those that one of ASSIGNED-VALUES
(a list of values) holds."
  (let ((spared (make-hash-table :test #'equal)))
    (dolist (v assigned-values)
      (dolist (item (value-items v))
        (setf (gethash (funcall 'torv::hilite-key item) spared) t)))
    (funcall 'torv::unhilite-items
             (remove-if (lambda (item) (gethash (funcall 'torv::hilite-key item) spared))
                        (value-items value)))
    nil))

(defun set-hilite-variable (value &key hilite assigned-values)
  (if hilite
      (persistent-hilite-variable value)
      (persistent-unhilite-variable value assigned-values)))

(defun hilite-clear-all (&rest args)
  (declare (ignore args))
  (funcall 'torv::clear-hilites)
  nil)

(defun set-path-modified (kinds items item-type &key no-timestamp)
  "Marks the parcels on the paths of ITEMS (selection items; NIL does
nothing) as modified, each path once. KINDS (one kind or a list, :CONTENTS)
and ITEM-TYPE say what changed; the mark is the same for all."
  (declare (ignore kinds item-type no-timestamp))
  (let ((done (make-hash-table :test #'equal)))
    (dolist (item (value-items items) t)
      (when (torv::sel_item-p item)
        (let ((path (torv::sel_item-path item)))
          (unless (gethash path done)
            (setf (gethash path done) t)
            (torv::set-new-parcel-modified path)))))))

(defun panel-text (dialog)
  "The panel as lines of text: title, then each variable with its value,
marked when disabled or hidden."
  (let ((ui (dialog-panel dialog)))
    (when ui
      (with-output-to-string (s)
        (format s "== ~A ==~%" (or (dialog-ui-title ui) (get-dialog-title dialog)))
        (dolist (kw (or (dialog-ui-sequence ui) (mapcar #'car (dialog-ui-entries ui))))
          (let ((e (panel-entry dialog kw)))
            (when (and e (var-ui-visible e))
              (format s "  ~28A ~A~:[ (disabled)~;~]~%"
                      (var-ui-title e) (var-ui-text e) (var-ui-enabled e)))))))))

(defun show-panel (dialog)
  (let ((text (panel-text dialog)))
    (when (and text (frame2::showing-dialogs-p))
      (write-string text)
      (finish-output))))

;;; ------------------------------------------------------------------
;;; UI and AGENT: the panel's shell and the recording agent.

(defun ui::send-to-gui (&rest args)
  (frame2::log-dialog-event :gui args)
  (when (eq (getf args :var-symbol) :dynamic-variables-visibility)
    (show-dynamic-visibility (getf args :var-value)))
  (getf args :var-value))

(defun running-dialog ()
  (and frame2::cei (frame2::eval-info-action frame2::cei)))

(defun show-dynamic-visibility (plist)
  ;; The running dialog's visibility list (keyword to shown flag): its
  ;; entries show what the dialog's status now says.
  (let ((dialog (running-dialog)))
    (when dialog
      (loop for kw in plist by #'cddr
            do (update-variable-ui dialog kw :valuep nil :visibilityp t)))))

(defun ui::show-ui-on-request-p (&rest args) (declare (ignore args)) nil)
(defun ui::show-shell-menu-box (&rest args) (frame2::log-dialog-event :gui (cons :show args)) nil)
(defun ui::hide-shell-menu-box (&rest args) (frame2::log-dialog-event :gui (cons :hide args)) nil)

(defvar agent::*run-agent* nil)
(defvar agent::*last-state-input* nil)
(defvar agent::*current-prompt-variable* nil)
(defun agent::initialize-dialog-tracking (&rest args) (declare (ignore args)) nil)
(defun agent::top-prompt-entered (&rest args) (declare (ignore args)) nil)
(defun agent::store-last-state-input (input) (setf agent::*last-state-input* input))
(defun agent::store-current-prompt-variable (v) (setf agent::*current-prompt-variable* v))

;;; ------------------------------------------------------------------
;;; Messages and checks.

(defun display-error-if-text (text &optional quiet)
  "Shows TEXT as an error unless QUIET. Answers T when there is no text (NIL
or empty), NIL when there is one, shown or not."
  (cond ((or (null text) (equal text "")) t)
        (t (unless quiet (frame2::dialog-message :error text))
           nil)))

(defun display-check-error-message (message &optional help-action-or-variable
                                               (value nil valuep) extra)
  "Reports a refused value: MESSAGE, or without one a text naming the
variable and the VALUE it refused. Called with the check's message and help
action, or with the message, the variable, the value and the check's extra
value."
  (declare (ignore extra))
  (display-error-if-text
   (or message
       (and valuep (symbolp help-action-or-variable) help-action-or-variable
            (format nil "~S is no valid value for ~A." value (long-name help-action-or-variable)))
       "Invalid value.")))

(defun display-check-error (checks variable)
  "CHECKS: a property list from variable to (:VALUE :MESSAGE :HELP-ACTION)."
  (let ((record (getf checks variable)))
    (display-check-error-message (getf record :message) (getf record :help-action))))

(defun get-range-plist (dialog)
  (get dialog :range-plist))

(defun hx-get-variable-ui-properties (dialog keyword)
  "What the panel shows of KEYWORD, as a property list."
  (let ((e (panel-entry dialog keyword)))
    (and e (list* :value (var-ui-value e) :enabled (var-ui-enabled e)
                  :optional (var-ui-optional e) :visible (var-ui-visible e)
                  :mode (var-ui-mode e) :text (var-ui-text e) :indicator (var-ui-indicator e)
                  (and (var-ui-slider e) (list :sc (var-ui-slider e)))))))

(defun uib::get_scale_wid_value_f (slider)
  (slider-value slider))

(defun named-dialog (name)
  "The dialog with a built panel whose name is NAME's (typed names are read
in another package), else NAME."
  (or (and (symbolp name)
           (loop for d being the hash-keys of *dialog-uis*
                 when (string= (symbol-name d) (symbol-name name)) return d))
      name))

(defun move-slider (dialog keyword value)
  "What a person moving the slider of KEYWORD's entry to VALUE does: sets it
and evaluates the entry's value-change callback form. Refused, changing
nothing, when the panel is not open, the entry is no slider or VALUE lies
outside the slider's limits."
  (let* ((dialog (named-dialog dialog))
         (ui (dialog-panel dialog))
         (entry (panel-entry dialog keyword))
         (slider (and entry (var-ui-slider entry))))
    (unless (and ui (dialog-ui-open ui))
      (error "The panel of ~A is not open" dialog))
    (unless slider
      (error "~S is no slider of ~A" keyword dialog))
    (unless (and (realp value)
                 (<= (or (slider-minimum slider) value) value (or (slider-maximum slider) value)))
      (error "~S is outside the slider ~S (~S to ~S)" value keyword
             (slider-minimum slider) (slider-maximum slider)))
    (setf (slider-value slider) value)
    (note-panel-change dialog entry :slider value)
    (let ((form (getf (var-ui-widget entry) :value-change-callback-function-call)))
      (when form (eval form)))
    value))

(formvane::define-gesture "GESTURE-SLIDER" 'move-slider)

(defvar frame2::*cursor-shape* nil "The name of the cursor shown.")

(defun frame2::set-cursor-shape (name &key vp-only)
  (setf frame2::*cursor-shape* name)
  (formvane::journal-line "CURSOR" (format nil "~A~:[~; :VP-ONLY~]" name vp-only))
  name)

(defun handle-top-loop-error (kind value)
  "Reports input refused at the option prompt: :DISABLED-INPUT with the
disabled option, or with NIL for the last input, which named no option;
anything else an input that is no option."
  (cond ((and (eq kind :disabled-input) value)
         (display-invalid-top-opt-input-error
          value (let ((dialog (running-dialog)))
                  (if dialog (option-title dialog (make-keyword value)) (long-name value)))))
        ((eq kind :disabled-input)
         (display-invalid-top-opt-input-error (frame2::last_state_input)))
        (t (display-invalid-top-opt-input-error value))))

(defun disabled-input-error-text ()
  "This option is disabled.")

(defun find-token-variable (token variables)
  "The variable of VARIABLES (symbols or keywords) that the input TOKEN
names, or NIL."
  (and token (symbolp token)
       (find (symbol-name token) variables
             :test (lambda (name v) (and v (symbolp v) (string= name (symbol-name v)))))))

(defun display-invalid-top-opt-input-error (&optional (input (frame2::last_state_input)) disabled)
  "Reports INPUT (by default the last input of the state) as no option, or
DISABLED as a disabled one."
  (frame2::dialog-message
   :error
   (if disabled
       (format nil "~A is disabled." disabled)
       (format nil "Invalid option ~S." input))))

(defun illegal-ecase-key (key)
  "Signals the error of a dependants update (or a dialog's own dispatch) given
a KEY it does not know."
  (error "The ECASE key value ~s is illegal." key))

(defun bad-value-to-gui-call (dialog variable)
  (frame2::dialog-message :error (format nil "~A has no variable ~S." dialog variable)))

(defun check-positive-number (value &rest args)
  "Answers :OK, or :ERROR with a message (and no help action). An infinite
float or a NaN, which a called action can pass, is no positive number."
  (declare (ignore args))
  (if (and (realp value)
           (not (and (floatp value) (or (ext:float-infinity-p value) (ext:float-nan-p value))))
           (plusp value))
      (values :ok nil nil)
      (values :error (format nil "~S is not a positive number." value) nil)))

(defun labelled-range-element-p (element)
  (and (consp element) (consp (cdr element)) (keywordp (second element))))

(defun range-value (element)
  "The value of an element of a range: a plain value, or (value :label text)."
  (if (labelled-range-element-p element) (first element) element))

(defun range-label (element)
  (and (labelled-range-element-p element) (getf (rest element) :label)))

(defun value-in-range-p (value range)
  "True when VALUE is one of the values of RANGE, a list of values or of
labelled values (value :label text)."
  (and (member value range :test #'equal :key #'range-value) t))

(defun value-not-in-range-error (value range)
  (frame2::dialog-message
   :error (format nil "~S is not one of ~{~A~^, ~}." value
                  (mapcar (lambda (e)
                            (format nil "~S~@[ (~A)~]" (range-value e) (range-label e)))
                          range))))

(defun value-within-limits-p (value limits)
  "LIMITS: (min max), either NIL for no bound."
  (and (realp value)
       (or (null (first limits)) (>= value (first limits)))
       (or (null (second limits)) (<= value (second limits)))))

(defun limits-error-text (value limits)
  "The message for VALUE refused by LIMITS (min max): a number as typed, 0.5
and not 0.5d0."
  (let ((*read-default-float-format* 'double-float))
    (format nil "~A is outside ~S." value limits)))

(defun long-name (variable)
  (string-capitalize (symbol-name variable)))

(defun check-must-variables (variables values long-names mode
                             &key dialog optional-variables disabled-variables
                               expand-shrink-variables-visibility dynamic-variables-visibility)
  "Answers an error text naming the VARIABLES whose value is NIL, or NIL.
Optional and disabled ones are skipped; MODE :VISIBLE-VARIABLES also skips
those the panel of DIALOG hides and those marked hidden in
EXPAND-SHRINK-VARIABLES-VISIBILITY (keyword to shown flag). A variable
whose shown flag in DYNAMIC-VARIABLES-VISIBILITY is NIL is never required.
LONG-NAMES: a list in the order of VARIABLES, a property list by keyword or
one by variable symbol; NIL names each by its title in the panel of DIALOG."
  (let ((missing
          (loop for v in variables
                for value in values
                for i from 0
                for kw = (make-keyword v)
                for entry = (and dialog (panel-entry dialog kw))
                unless (or value
                           (member kw optional-variables :test #'string= :key #'string)
                           (member kw disabled-variables :test #'string= :key #'string)
                           (not (getf dynamic-variables-visibility kw t))
                           (and (eq mode :visible-variables)
                                (or (and entry (not (var-ui-visible entry)))
                                    (not (getf expand-shrink-variables-visibility kw t)))))
                  collect (or (cond ((null long-names) (and entry (var-ui-title entry)))
                                    ((keywordp (first long-names)) (getf long-names kw))
                                    ((and (symbolp (first long-names)) (first long-names))
                                     (getf long-names v))
                                    (t (nth i long-names)))
                              (long-name v)))))
    (and missing
         (format nil "Missing required value~P: ~{~A~^, ~}." (length missing) missing))))

;;; ------------------------------------------------------------------
;;; Persistent data: through the host services when they exist, else kept
;;; for this session only.

(defvar *session-data* (make-hash-table :test #'equal))

(defun get-persistent-data (application key &key subkey)
  (if (fboundp 'ulx::hx-get-persistent-data)
      (funcall 'ulx::hx-get-persistent-data application key :subkey subkey)
      (values (gethash (list application key subkey) *session-data*))))

(defun set-persistent-data (application key value &key subkey)
  (if (fboundp 'ulx::hx-set-persistent-data)
      (funcall 'ulx::hx-set-persistent-data application key value :subkey subkey)
      (progn (setf (gethash (list application key subkey) *session-data*) value)
             value)))

;;; Kept values of :PDS variables: stored at the end of a run, given back at
;;; the next start. Scope :SESSION keeps them until the host exits; any
;;; other scope keeps them in the persistent data, under the dialog's
;;; storage module (else "FORMVANE"), its name and :DIALOG-VALUES.

(defvar *kept-values* (make-hash-table :test #'eq) "Session scope, by dialog.")

(defun pds-variables (dialog)
  "The kept variables of DIALOG as (keyword . scope)."
  (loop for (kw data) on (dialog-ui-data dialog :variables-ui) by #'cddr
        when (getf data :pds) collect (cons kw (getf data :pds))))

(defun hx-disable-dialog-pds (&key initialize store)
  (when frame2::cei
    (setf (frame2::eval-info-pds-disabled frame2::cei)
          (list :initialize initialize :store store))))

(defun pds-disabled-p (what)
  (and frame2::cei (getf (frame2::eval-info-pds-disabled frame2::cei) what)))

(defun suppress-pds-variable-initialization (keyword)
  (when frame2::cei
    (pushnew keyword (frame2::eval-info-pds-suppressed frame2::cei))))

(defun pds-address (dialog)
  (values (or (dialog-ui-data dialog :persistent-data-storage-module) "FORMVANE")
          (symbol-name dialog)))

(defun stored-dialog-values (dialog)
  (multiple-value-bind (application key) (pds-address dialog)
    (get-persistent-data application key :subkey :dialog-values)))

(defun store-dialog-values-to-persistent-data-storage (dialog plist)
  (unless (pds-disabled-p :store)
    (let ((kept (pds-variables dialog))
          (session (copy-list (gethash dialog *kept-values*)))
          (stored (copy-list (stored-dialog-values dialog)))
          (stored-changed nil))
      (loop for (kw value) on plist by #'cddr
            for scope = (cdr (assoc kw kept))
            do (cond ((null scope))
                     ((eq scope :session) (setf (getf session kw) value))
                     (t (setf (getf stored kw) value stored-changed t))))
      (setf (gethash dialog *kept-values*) session)
      (when stored-changed
        (multiple-value-bind (application key) (pds-address dialog)
          ;; A value the store refuses (no readable form) is reported; the
          ;; dialog still ends as asked.
          (handler-case (set-persistent-data application key stored :subkey :dialog-values)
            (error (c)
              (frame2::dialog-message
               :warning (format nil "The values of ~A were not kept: ~A" dialog
                                (formvane::error-text c))))))))))

(defun kept-dialog-values (dialog)
  (append (gethash dialog *kept-values*)
          (and (find :session (pds-variables dialog) :key #'cdr :test-not #'eq)
               (stored-dialog-values dialog))))

(defun restore-kept-values (dialog value-to-gui)
  "Gives each kept value back through the dialog's VALUE-TO-GUI, except
those this run suppressed."
  (unless (pds-disabled-p :initialize)
    (let ((kept (pds-variables dialog)))
      (loop for (kw value) on (kept-dialog-values dialog) by #'cddr
            when (and (assoc kw kept)
                      (not (member kw (and frame2::cei (frame2::eval-info-pds-suppressed frame2::cei)))))
              do (funcall value-to-gui kw :value value)))))

;;; ------------------------------------------------------------------
;;; Dialog callbacks: none are registered unless a customization adds them.

(defvar *dialog-callbacks* (make-hash-table :test #'equal))

(defun register-dialog-callback (dialog hook function)
  (push function (gethash (list dialog hook) *dialog-callbacks*)))

(defun remove-dialog-callbacks (dialog &optional hook)
  (if hook
      (remhash (list dialog hook) *dialog-callbacks*)
      (maphash (lambda (k v) (declare (ignore v))
                 (when (eq (first k) dialog) (remhash k *dialog-callbacks*)))
               *dialog-callbacks*)))

(defun dialog-callbacks-exist-p (dialog hook)
  (and (gethash (list dialog hook) *dialog-callbacks*) t))

(defun call-dialog-callbacks (dialog hook plist)
  "Calls every callback with the dialog, the hook and PLIST; answers NIL when
one answers NIL."
  (let ((ok t))
    (dolist (f (reverse (gethash (list dialog hook) *dialog-callbacks*)) ok)
      (unless (funcall f dialog hook plist) (setf ok nil)))))

;;; ------------------------------------------------------------------
;;; Model checkpoints: through the host services when they exist.

(defun take-model-checkpoint ()
  (and (fboundp 'ulx::hx-set-model-checkpoint)
       (funcall 'ulx::hx-set-model-checkpoint)))

(defun return-to-model-checkpoint (checkpoint)
  (when (and checkpoint (fboundp 'ulx::hx-return-to-model-checkpoint))
    (funcall 'ulx::hx-return-to-model-checkpoint checkpoint)
    (when (and (fboundp 'qrm::rm-future) (boundp 'g5::*g5-state-manager*))
      (funcall 'qrm::rm-future (symbol-value 'g5::*g5-state-manager*) checkpoint))))

(defun get-top-prompt-default-text ()
  "Enter an option, complete or cancel")

(defun get-state-prompt (text &optional default on-off)
  (declare (ignore default on-off))
  text)

(defun get-state-prompt-variable-title (title-or-dialog &optional keyword)
  "The prompt title of an option: of the title given, or of KEYWORD's title
in the panel description of the dialog given."
  (format nil "Enter ~A"
          (if keyword (option-title title-or-dialog keyword) title-or-dialog)))

(defun option-title (dialog keyword)
  (let ((entry (panel-entry dialog keyword)))
    (or (and entry (var-ui-title entry))
        (getf (variable-ui-data dialog keyword) :title)
        (long-name keyword))))
;;; ------------------------------------------------------------------
;;; Selections made by a dialog itself.

(defun extract-subaction-return-value (subaction &rest args)
  "Called with a sub-action (QUALIFIERS::SELECT or FRAME2-UI::GET_RGB_COLOR)
and its result: answers the selection (a list of objects) or the colour,
and the pending token, the input that ended the sub-action (an exit input,
complete or cancel), NIL when it ended by itself. Called with a result
alone (and :SINGLE): the objects, the first alone when :SINGLE is true."
  (case subaction
    ((qualifiers::select frame2-ui::get_rgb_color)
     (let ((result (first args))
           (token (and frame2::cei (frame2::eval-info-subaction-end frame2::cei))))
       (values (if (eq subaction 'qualifiers::select) (value-items result) result)
               token)))
    (t (let ((items (if (listp subaction) subaction (list subaction))))
         (if (getf args :single) (first items) items)))))

(defun get-after-subaction-transition-token (value)
  "PERS::OK when a sub-action gave VALUE, PERS::NO-VALUE for NIL: the
extract state then leaves the option as it was and runs no after-input."
  (if value 'ok 'no-value))

(defun force-multiple-items (x)
  (if (listp x) x (list x)))

(defun parse-check-arguments (args)
  "The arguments of SELECT-SUBACTION-CHECK as a property list: the flags
(:SINGLE_SELECTION :ALLOW_FACE_PART :NO_HIGHLIGHT) with T, the keys
:FOCUS_TYPE, :CHECK_FUNCTION, :FILTER_FUNCTION, :SATISFIES and :SELECT with
what follows."
  (loop with plist = '()
        while args
        do (let ((key (pop args)))
             (if (member key '(:focus_type :check_function :filter_function :satisfies :select))
                 (setf (getf plist key) (pop args))
                 (setf (getf plist key) t)))
        finally (return plist)))

(defun check-answer (status message)
  "A check's answer as the selection tests pass it on: :OK, :ERROR with its
message, another keyword as it came, anything else an :ERROR naming it."
  (cond ((eq status :ok) :ok)
        ((eq status :error) (values :error message))
        ((keywordp status) status)
        (t (values :error (get-bad-check-function-text status)))))

(defun select-subaction-check (dialog option &rest args)
  "Tests the objects after :SELECT as the selection would take them: each
must be of the focus type after :FOCUS_TYPE (FRAME2::FOCUS-ACCEPTS-P), be
no face part unless the flag :ALLOW_FACE_PART is given, not be refused by
the filter after :FILTER_FUNCTION, and pass the functions after
:CHECK_FUNCTION and :SATISFIES; the flag :SINGLE_SELECTION
refuses more than one object. :OK when there are none or all pass, else
:ERROR and the first message (another answer of a check as it came). The
objects that pass are highlighted unless the flag :NO_HIGHLIGHT is given."
  (declare (ignore dialog option))
  (let* ((plist (parse-check-arguments args))
         (items (value-items (getf plist :select)))
         (focus (getf plist :focus_type)))
    (when (and (getf plist :single_selection) (rest items))
      (return-from select-subaction-check
        (values :error (format nil "Only one object can be selected here, not ~D." (length items)))))
    (dolist (item items)
      (when (or (not (frame2::focus-accepts-p focus item))
                (and (not (getf plist :allow_face_part)) (frame2::face-part-item-p item))
                (frame2::filter-refuses-p (getf plist :filter_function) item))
        (return-from select-subaction-check
          (values :error (format nil "~A cannot be selected here." (frame2::item-text item)))))
      (dolist (check (list (getf plist :check_function) (getf plist :satisfies)))
        (when check
          (multiple-value-bind (status message) (funcall check item)
            (unless (eq status :ok)
              (return-from select-subaction-check (check-answer status message)))))))
    (unless (getf plist :no_highlight)
      (persistent-hilite-variable items))
    :ok))

(defun get-bad-check-function-text (answer)
  "The message for a check that answered ANSWER, neither :OK nor :ERROR."
  (format nil "The check answered ~S instead of :OK or :ERROR." answer))

(defun contents-of-item (item)
  "The contents an item belongs to: a parcel's own, a face's or feature's
part's (the last parcel of its path)."
  (torv::inq_shared_data (car (last (torv::sel_item-path item)))))

(defun check-modifiable (item &optional (kind :contents) display)
  "Answers :OK when ITEM may be changed in KIND (:CONTENTS: the contents it
belongs to, for a face its part's), else :ERROR and a message. Objects
that are no selection items are not the model's and pass."
  (declare (ignore kind display))
  (if (and (torv::sel_item-p item) (torv::contents-read-only-p (contents-of-item item)))
      (values :error (format nil "~A cannot be changed: its contents are read-only."
                             (frame2::item-text item)))
      :ok))

(defun check-part-with-body (item)
  "Answers :OK when ITEM selects a part that has a body, else :ERROR and a
message (a lightweight part shows graphics only and has none)."
  (let ((part (and (torv::sel_item-p item) (torv::sel_item-item item))))
    (cond ((not (torv::npart3-p part))
           (values :error (format nil "~A is not a part." (frame2::item-text item))))
          ((torv::get_part_body part) :ok)
          (t (values :error (format nil "~A has no body." (frame2::item-text item)))))))

(defun folder-of (name)
  "The folder part of the file name NAME as typed: up to its last slash, \".\"
without one."
  (let ((slash (position #\/ name :from-end t)))
    (cond ((null slash) ".")
          ((zerop slash) "/")
          (t (subseq name 0 slash)))))

(defun check-file-status (name &key (direction :input) if-exists)
  "Tests a file name typed for input or output: :OK and the full name; for
output an existing file answers :EXISTS when IF-EXISTS asks to confirm;
otherwise :ERROR and a message. The name is tested as typed by the system's
own calls (FRAME2::%FILE-KIND): no pattern characters, no links resolved."
  (if (not (and (stringp name) (plusp (length name))))
      (values :error "A file name is required.")
      (destructuring-bind (kind full) (frame2::%file-kind name)
        (cond ((eq direction :input)
               (case kind
                 ((nil) (values :error (format nil "The file ~A does not exist." name)))
                 (:directory (values :error (format nil "~A is a folder, not a file." name)))
                 (t (values :ok full))))
              ((eq kind :directory)
               (values :error (format nil "~A is a folder, not a file." name)))
              ((not (eq (first (frame2::%file-kind (folder-of name))) :directory))
               (values :error (format nil "The folder of ~A does not exist." name)))
              ((and kind (eq if-exists :confirm-overwrite))
               (values :exists full))
              (t (values :ok full))))))

(defun frame2-ui::save-mode-decoder (&key append-allowed file)
  "The host's question whether an existing file (FILE, when given, is named
in the prompt) is overwritten, asked at the prompt of the running dialog:
reads its next input, overwrite or abort (append too when APPEND-ALLOWED), a
word in any package and case, and answers :OVERWRITE, :ABORT or :APPEND.
Other input is refused and asked again. A terminate word (complete, cancel,
the end of the input) ends the question unanswered: NIL and :COMPLETE or
:CANCEL, the word staying the dialog's next input. Outside a dialog: NIL."
  (let ((record frame2::cei)
        (answers (if append-allowed '("OVERWRITE" "APPEND" "ABORT") '("OVERWRITE" "ABORT"))))
    (when record
      (loop
        (frame2::show-prompt (format nil "~@[~A exists. ~]~{~(~A~)~^, ~}?" file answers))
        (let ((input (frame2::next-dialog-input record)))
          (setf (frame2::eval-info-last-input record) input)
          (let ((word (frame2::terminate-word input)))
            (cond (word
                   (frame2::push-dialog-input input record)
                   (return (values nil word)))
                  ((and (symbolp input) input
                        (member (symbol-name input) answers :test #'string-equal))
                   (return (intern (string-upcase (symbol-name input)) "KEYWORD")))
                  (t (frame2::invalid-action-input input (format nil "~{~(~A~)~^ or ~}" answers))))))))))

(defun preselected-items (objects taken type check single)
  "The OBJECTS of the selection type TYPE, not in TAKEN, that CHECK (a
variable's selection test) accepts; the first of them alone when SINGLE."
  (let ((out '()))
    (dolist (o objects (nreverse out))
      (when (and (frame2::focus-accepts-p type o)
                 (not (member o taken :test #'frame2::same-item-p))
                 (eq (funcall check o) :ok))
        (push o out)
        (when single (return out))))))
