;;; The focus-region dialog's panel (run from the source root): the panel it
;;; builds, the slider, the dependants refresh, the display update of each
;;; transition, the input tool of :GEOMETRY_NUMBER and the structure
;;; browser's entry on the focus studies. Updates run as the runtime runs
;;; them: the functions stored under their keys.
(load "tests/fixtures/deviation_fixtures.lsp")
(load "tests/fixtures/focus_study_fixtures.lsp")

(defvar *dialog* 'zorvex::zvx_focus_study_region)
(defun key (format &rest args)
  (intern (apply #'format nil format "ZVX_FOCUS_STUDY_REGION" args) "PERS"))
(defun name-of (keyword) (symbol-name keyword))
(defun typed-lines (thunk)
  "What THUNK puts into the input buffer, the lines then dropped; and its value."
  (let ((formvane::*buffer-lines* nil))
    (let ((value (funcall thunk)))
      (values formvane::*buffer-lines* value))))

;; The runtime's panel operations the dialog calls, recorded outermost only,
;; oldest first.
(defvar *calls* nil)
(defvar *depth* 0)
(dolist (name '(pers::create-dialog-ui pers::update-variable-ui pers::enter-variable-ui
                pers::reset-variable-ui pers::cancel-variable-ui pers::update-input-tool-ui
                pers::update-complete-button-focus pers::deactivate-dialog-ui pers::reactivate-dialog-ui
                pers::enter-dialog-ui pers::exit-dialog-ui pers::get-parameter-list))
  (let ((original (fdefinition name))
        (name name))
    (setf (fdefinition name)
          (lambda (&rest args)
            (when (zerop *depth*) (push (cons name args) *calls*))
            (let ((*depth* (1+ *depth*))) (apply original args))))))
(defun calls-of (thunk)
  (let ((*calls* nil)) (funcall thunk) (reverse *calls*)))
(defun run-update (key)
  (calls-of (lambda () (dolist (f (frame2::gui-updates key)) (funcall f)))))

;;; ---- the panel -----------------------------------------------------------------
(defun built-panel (&rest arguments)
  (let ((call (first (calls-of (lambda () (apply #'pers::zvx_focus_study_region-install-function arguments))))))
    (expect "the install function builds through CREATE-DIALOG-UI" (first call) 'pers::create-dialog-ui)
    (rest call)))
(defun keys-of (plist) (loop for k in plist by #'cddr collect k))
(defun entry (keyword entries) (find keyword entries :key #'second))

(destructuring-bind (description entries) (built-panel)
  (expect "the dialog description, its keys in order"
          description
          (list :dialog *dialog* :panel-prefix nil :panel-name "ZVX_FOCUS_STUDY_REGION"
                :panel-variable-sequence (mapcar #'second entries) :main-dialog *dialog*
                :dialog-title "Focus Study Region" :dialog-shell "ZVX_FOCUS_STUDY_REGION"))
  (expect "32 entries in panel order"
          (mapcar #'second entries)
          '(:study :show_facets :show_errors :show_warnings :show_mesh :show_model :show_faces
            :show_full_model :filter-by-geo :xface :sep_geometry_rules :geometry_type :rule_plane_alignment
            :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius :rule_minor_radius
            :rule_distance :rule_cone_angle :sep_satisfy_rule :satisfy_rule :search_result :geometry_number
            :browse_result :clear_geo_filter :by_box :focus_objects :region_size :show_box :reapply_box
            :clear_box))
  (expect "every entry begins with its keyword, name and title"
          (remove-if (lambda (e) (and (equal (keys-of (subseq e 0 6)) '(:keyword :name :title))
                                      (equal (getf e :name) (name-of (getf e :keyword)))
                                      (stringp (getf e :title))))
                     entries)
          nil)
  (expect "headings carry no size, every other entry is half wide"
          (loop for e in entries
                unless (eq (null (getf e :size)) (eq (getf e :toggle-type) :subtitle)) collect (second e))
          nil)
  ;; keyword -> the keys after :TITLE, in order, with their values.
  (dolist (c `((:study (:value-type :container :toggle-type :toggle-data :toggle-release-action nil
                        :toggle-push-action ":study" :toggle-value-type :assembly :size :half))
               (:show_model (:toggle-type :subtitle))
               (:show_errors (:range ,(getf (pers::get-range-plist *dialog*) :show_errors)
                              :toggle-type :toggle-data :toggle-release-action nil
                              :toggle-push-action ":show_errors" :size :half))
               (:xface (:value-type :face :toggle-type :toggle-data :toggle-release-action nil
                        :toggle-push-action ":xface" :toggle-value-type :defundef :size :half))
               (:sep_geometry_rules (:toggle-type :dynamic-visible-subtitle :size :half))
               (:geometry_type (:value-type :display-only :toggle-type :label-text :toggle-value-type :string
                                :size :half))
               (:rule_axis_alignment (:range ,(getf (pers::get-range-plist *dialog*) :rule_axis_alignment)
                                      :toggle-type :toggle-data :toggle-release-action nil
                                      :toggle-push-action ":rule_axis_alignment" :size :half))
               (:rule_radius (:value-type :boolean :toggle-type :wide-toggle :on-action ":rule_radius :on"
                              :off-action ":rule_radius :off" :indicator-type :square
                              :toggle-value-type :boolean :size :half))
               (:sep_satisfy_rule (:toggle-type :dynamic-visible-separator :size :half))
               (:geometry_number (:value-type :number :toggle-type :toggle-data :toggle-release-action nil
                                  :toggle-push-action ":geometry_number" :toggle-value-type :info :size :half))
               (:browse_result (:toggle-type :grouped-toggle :toggle-release-action nil
                                :toggle-push-action ":browse_result" :indicator-type :none :size :half))
               (:clear_geo_filter (:toggle-type :grouped-toggle :lastrowentry t :toggle-release-action nil
                                   :toggle-push-action ":clear_geo_filter" :indicator-type :none :size :half))
               (:focus_objects (:value-type :part-assembly :toggle-type :toggle-data :toggle-release-action nil
                                :toggle-push-action ":focus_objects" :toggle-value-type :part-list
                                :size :half))
               (:region_size (:value-type :scale :toggle-type :scale :toggle-value-type :number :size :half
                              :label-placement :top :minimum 1 :maximum 100 :increment 1 :decimal-points 0
                              :show-scale-value t
                              :value-change-callback-function-call
                              (pers::zvx_focus_study_region-region_size-value-change-callback-function)
                              :minimum-label "1" :maximum-label "100"))
               (:show_box (:value-type :grouped-boolean :toggle-type :wide-toggle :on-action ":show_box :on"
                           :off-action ":show_box :off" :indicator-type :square :toggle-value-type :boolean
                           :size :half))
               (:clear_box (:toggle-type :grouped-toggle :lastrowentry t :toggle-release-action nil
                            :toggle-push-action ":clear_box" :indicator-type :none :size :half))))
    (expect (format nil "the entry ~S" (first c)) (nthcdr 6 (entry (first c) entries)) (second c)))
  (expect "the display-mode ranges are each option's own list"
          (loop for k in '(:show_errors :show_warnings :show_mesh :show_faces :show_full_model)
                collect (eq (getf (entry k entries) :range) (getf (pers::get-range-plist *dialog*) k)))
          '(t t t t t))
  (expect "titles: resources, messages, literals"
          (mapcar (lambda (k) (getf (entry k entries) :title))
                  '(:study :show_facets :sep_geometry_rules :rule_plane_alignment :rule_distance
                    :sep_satisfy_rule :geometry_number :browse_result))
          (list (zorvex::get-resource :focus-region-study-title) (zorvex::get-resource :focus-region-show-facets-title)
                "Rules" "Plane Align" "Rule_Distance" "-" "Matches"
                (zorvex::get-resource :measurement-browser-open-title))))

(expect "the argument is the panel prefix, unchanged"
        (let ((prefix (list "outer" 2)))
          (eq (getf (first (built-panel prefix)) :panel-prefix) prefix))
        t)
(expect "two arguments are refused and build nothing"
        (calls-of (lambda () (fails-p (lambda () (pers::zvx_focus_study_region-install-function 1 2)))))
        nil)

;; Titles are looked up each time the panel is built; the literals never.
(frame2::set-mesg -1 9 "Regeln")
(frame2::set-mesg -1 11 "Treffer")
(frame2::set-mesg -1 21 "Erfüllt")
(destructuring-bind (description entries) (built-panel)
  (declare (ignore description))
  (expect "titles from the catalogue where it gives them"
          (mapcar (lambda (k) (getf (entry k entries) :title))
                  '(:sep_geometry_rules :geometry_number :satisfy_rule :rule_orientation :rule_distance
                    :sep_satisfy_rule))
          '("Regeln" "Treffer" "Erfüllt" "Orientation" "Rule_Distance" "-")))
(frame2::clear-mesgs)

;;; ---- the dependants refresh ------------------------------------------------------
(defparameter +head+ '(:study :show_full_model))
(defparameter +geometry+ '(:xface :sep_geometry_rules :geometry_type :rule_plane_alignment :rule_axis_alignment
                           :rule_orientation :rule_radius :rule_major_radius :rule_minor_radius :rule_distance
                           :rule_cone_angle :sep_satisfy_rule :satisfy_rule))
(defparameter +box+ '(:focus_objects :region_size :show_box :reapply_box :clear_box))
(defun flags (widget)
  (cond ((member widget '(:study :focus_objects)) '(:sensitivityp t :optionalp t))
        ((member widget '(:xface :geometry_number)) '(:sensitivityp t :optionalp t :visibilityp t))
        ((member widget (rest +geometry+)) '(:sensitivityp t :visibilityp t))
        (t '(:sensitivityp t))))
(defun refreshed (trigger)
  "The calls the refresh of TRIGGER makes."
  (calls-of (lambda () (pers::zvx_focus_study_region-update-dependent-variables trigger))))

;; trigger -> the widgets refreshed, in order.
(dolist (c `((:study ,@+head+ :geometry_number ,@+box+)
             (:focus_objects ,@+head+ :geometry_number ,@+box+)
             (:region_size ,@+head+ :geometry_number ,@+box+)
             (:reapply_box ,@+head+ :geometry_number ,@+box+)
             (:xface ,@+head+ ,@+geometry+ :geometry_number ,@+box+)
             (:clear_box ,@+head+ ,@+geometry+ :geometry_number ,@+box+)
             (:clear_geo_filter ,@+head+ ,@+geometry+ :geometry_number :clear_geo_filter ,@+box+)
             (:rule_plane_alignment ,@+head+ :rule_plane_alignment :rule_orientation :geometry_number ,@+box+)
             (:rule_axis_alignment ,@+head+ :rule_axis_alignment :rule_orientation :geometry_number ,@+box+)
             ,@(loop for k in '(:rule_orientation :rule_radius :rule_major_radius :rule_minor_radius
                                :rule_distance :rule_cone_angle :satisfy_rule)
                     collect `(,k ,@+head+ ,k :geometry_number ,@+box+))
             ,@(loop for k in '(:show_errors :show_warnings :show_mesh :show_faces :show_full_model
                                :geometry_number :browse_result :show_box)
                     collect (list k k))))
  (destructuring-bind (trigger &rest widgets) c
    (let ((calls (refreshed trigger)))
      (expect (format nil "~S refreshes" trigger) (mapcar #'third calls) widgets)
      (expect (format nil "~S: each call names the dialog" trigger)
              (remove-if (lambda (call) (and (eq (first call) 'pers::update-variable-ui) (eq (second call) *dialog*)))
                         calls)
              nil)
      (expect (format nil "~S: the aspects of each widget" trigger)
              (remove-if (lambda (call)
                           (let ((flags (nthcdr 3 call)))
                             (equal (if (eq (first flags) :valuep) (nthcdr 2 flags) flags) (flags (third call)))))
                         calls)
              nil)
      (expect (format nil "~S: the values refreshed" trigger)
              (loop for call in calls unless (eq (fourth call) :valuep) collect (third call))
              (remove-duplicates
               (remove-if-not (lambda (w)
                                (or (eq w trigger) (member w '(:study :geometry_type :geometry_number :focus_objects))
                                    (and (eq w :xface) (member trigger '(:xface :clear_geo_filter)))))
                              widgets)
               :from-end t)))))
(expect "after clearing the filter the face's value is refreshed, after clearing the box it is not"
        (list (nthcdr 3 (find :xface (refreshed :clear_geo_filter) :key #'third))
              (nthcdr 3 (find :xface (refreshed :clear_box) :key #'third)))
        '((:sensitivityp t :optionalp t :visibilityp t)
          (:valuep nil :sensitivityp t :optionalp t :visibilityp t)))
(expect "after the plane alignment only the orientation's state and visibility"
        (nthcdr 3 (find :rule_orientation (refreshed :rule_plane_alignment) :key #'third))
        '(:valuep nil :sensitivityp t :visibilityp t))
(dolist (k '(:geometry_type :sep_geometry_rules :show_facets :by_box :nope))
  (let ((text nil))
    (expect (format nil "~S: no widget touched" k)
            (calls-of (lambda ()
                        (setf text (error-text-of
                                    (lambda () (pers::zvx_focus_study_region-update-dependent-variables k))))))
            nil)
    (expect (format nil "~S: the ECASE error" k) text (format nil "The ECASE key value ~S is illegal." k))))

;;; ---- the display updates -----------------------------------------------------------
(defun dialog-keys ()
  (let ((keys '()))
    (maphash (lambda (k v) (declare (ignore v))
               (when (if (consp k) (eq (first k) *dialog*) (search "ZVX_FOCUS_STUDY_REGION" (symbol-name k)))
                 (push k keys)))
             frame2::*gui-update-table*)
    keys))
(expect "100 keys, one update each"
        (list (length (dialog-keys)) (remove 1 (mapcar (lambda (k) (length (frame2::gui-updates k))) (dialog-keys))))
        '(100 nil))
(expect "no key for the extract transitions"
        (mapcar (lambda (o) (nth-value 1 (gethash (key "~A-~A->EXTRACT" o) frame2::*gui-update-table*)))
                '("STUDY" "XFACE" "FOCUS_OBJECTS"))
        '(nil nil nil))

(defun form-calls (form option)
  "The calls of an update of FORM for OPTION; a refresh stands as the calls
it makes."
  (let ((refresh (refreshed option)))
    (ecase form
      (:noop nil)
      (:enter `((pers::enter-variable-ui ,*dialog* ,option)))
      (:enter-refresh `((pers::enter-variable-ui ,*dialog* ,option) ,@refresh))
      (:refresh-enter `(,@refresh (pers::enter-variable-ui ,*dialog* ,option)))
      (:switch-refresh `((pers::update-variable-ui ,*dialog* ,option) ,@refresh))
      (:reset-refresh `((pers::reset-variable-ui ,*dialog* ,option) ,@refresh))
      (:cancel `((pers::cancel-variable-ui ,*dialog* ,option))))))

;; option, then the forms of: picked, accepted, switched on and off, rejected,
;; cancelled; NIL where no key is stored.
(let ((checked 0))
  (dolist (c '((:study :enter :reset-refresh nil :reset-refresh :cancel)
               (:show_errors :enter :reset-refresh nil :reset-refresh :cancel)
               (:show_warnings :enter :reset-refresh nil :reset-refresh :cancel)
               (:show_mesh :enter :reset-refresh nil :reset-refresh :cancel)
               (:show_faces :enter :reset-refresh nil :reset-refresh :cancel)
               (:show_full_model :enter :reset-refresh nil :reset-refresh :cancel)
               (:xface :refresh-enter :reset-refresh nil :reset-refresh :cancel)
               (:rule_plane_alignment :enter :reset-refresh nil :reset-refresh :cancel)
               (:rule_axis_alignment :enter :reset-refresh nil :reset-refresh :cancel)
               (:rule_orientation :enter :reset-refresh nil :reset-refresh :cancel)
               (:rule_radius :noop nil :switch-refresh :reset-refresh :cancel)
               (:rule_major_radius :noop nil :switch-refresh :reset-refresh :cancel)
               (:rule_minor_radius :noop nil :switch-refresh :reset-refresh :cancel)
               (:rule_distance :noop nil :switch-refresh :reset-refresh :cancel)
               (:rule_cone_angle :noop nil :switch-refresh :reset-refresh :cancel)
               (:satisfy_rule :enter :reset-refresh nil :reset-refresh :cancel)
               (:geometry_number :enter :reset-refresh nil :reset-refresh :cancel)
               (:browse_result :enter-refresh nil nil nil nil)
               (:clear_geo_filter :enter-refresh nil nil nil nil)
               (:focus_objects :enter :reset-refresh nil :reset-refresh :cancel)
               (:region_size :enter :reset-refresh nil :reset-refresh :cancel)
               (:show_box :noop nil :switch-refresh :reset-refresh :cancel)
               (:reapply_box :enter-refresh nil nil nil nil)
               (:clear_box :enter-refresh nil nil nil nil)))
    (destructuring-bind (option picked accepted switched rejected cancelled) c
      (let ((n (name-of option)))
        (loop for (form k) in (list (list picked (key "~A-TOP-OPT->~A" n))
                                    (list accepted (key "~A-~A->TOP-PROMPT" n))
                                    (list switched (key "ON-~A-~A->TOP-PROMPT" n))
                                    (list switched (key "OFF-~A-~A->TOP-PROMPT" n))
                                    (list rejected (key "~A-~A->TOP-PROMPT-NOT-OK" n))
                                    (list cancelled (key "~A-~A-CANCELLED->TOP-OPT" n)))
              do (if form
                     (progn (incf checked)
                            (expect (format nil "the update of ~S" k) (run-update k) (form-calls form option)))
                     (expect (format nil "no key ~S" k) (nth-value 1 (gethash k frame2::*gui-update-table*)) nil))))))
  (expect "90 option updates" checked 90))

;; The updates of the dialog as a whole.
(defparameter +options+
  '(:study :show_errors :show_warnings :show_mesh :show_faces :show_full_model :xface :rule_plane_alignment
    :rule_axis_alignment :rule_orientation :rule_radius :rule_major_radius :rule_minor_radius :rule_distance
    :rule_cone_angle :satisfy_rule :geometry_number :browse_result :clear_geo_filter :focus_objects
    :region_size :show_box :reapply_box :clear_box))
(defparameter +items+
  (append (subseq +options+ 0 7) '(:sep_geometry_rules :geometry_type) (subseq +options+ 7 15)
          '(:sep_satisfy_rule) (subseq +options+ 15)))
(let ((calls (run-update (key "~A_ENTRY"))))
  (expect "entry: the parameter list, then the panel entered and shown"
          (mapcar (lambda (c) (remove-if #'functionp c)) calls)
          `((pers::get-parameter-list ,*dialog*)
            (pers::enter-dialog-ui ,*dialog* :parameter-list nil :without-show nil)))
  (expect "entry: the install function itself is handed over"
          (third (second calls)) (fdefinition 'pers::zvx_focus_study_region-install-function)))
(expect "the panel is open" (pers::dialog-ui-open (pers::dialog-panel *dialog*)) t)
(expect "initial refresh: all 27 items with their aspects"
        (run-update (key "~A-INIT->TOP-PROMPT"))
        (mapcar (lambda (item) (list* 'pers::update-variable-ui *dialog* item (flags item))) +items+))
(expect "deferred end: the 24 options, told the end was deferred"
        (run-update (key "~A-END->TOP-PROMPT"))
        (mapcar (lambda (o) (list* 'pers::update-variable-ui *dialog* o (append (flags o) '(:deferred-termination-p t))))
                +options+))
(expect "the rest of the dialog's updates"
        (mapcar #'run-update (list (key "~A-TOP-PROMPT->TOP-OPT") (key "~A-TOP-OPT->TOP-OPT-ERROR")
                                   (key "~A->COMPLETE-BUTTON-FOCUS")
                                   (list *dialog* 'frame2::action-interrupt-by-iaction)
                                   (list *dialog* 'frame2::action-continue-from-iaction)
                                   (key "DUMMY-~A-GEOMETRY_NUMBER->CHECK")))
        `(nil nil ((pers::update-complete-button-focus ,*dialog*))
          ((pers::deactivate-dialog-ui ,*dialog* :disable t))
          ((pers::reactivate-dialog-ui ,*dialog* :enable t))
          ((pers::update-input-tool-ui ,*dialog* :geometry_number :hide))))
(expect "the state machine's name of the complete-button key finds the update"
        (frame2::gui-updates 'zorvex::zvx_focus_study_region->complete-button-focus)
        (frame2::gui-updates (key "~A->COMPLETE-BUTTON-FOCUS")))

;;; ---- the panel at a terminal -------------------------------------------------------
(defun panel-lines ()
  "The panel's printed lines after its title, without their indent."
  (with-input-from-string (s (pers::panel-text *dialog*))
    (read-line s)
    (loop for line = (read-line s nil) while line collect (string-trim " " line))))
(defun words (line)
  "LINE with its runs of blanks made one."
  (let ((previous #\Space))
    (with-output-to-string (out)
      (loop for c across line
            unless (and (char= c #\Space) (char= previous #\Space)) do (write-char c out)
            do (setf previous c)))))
(defun show (keyword value &rest states)
  (apply #'pers::send-to-variable-ui *dialog* keyword value states))
(show :show_errors :transparent)
(show :rule_radius t)
(show :geometry_type "Plane")
(show :region_size 60)
(dolist (k '(:rule_axis_alignment :rule_major_radius :rule_minor_radius :rule_distance :rule_cone_angle))
  (show k nil :visible-supplied-p t :visible nil))
(show :satisfy_rule :any :enable-supplied-p t :enable nil)
(expect "printed: headings, the separators and the label as held, hidden entries left out"
        (mapcar #'words (subseq (panel-lines) 1 24))
        '("Mesh Facets" "Errors Transparent" "Warnings" "Mesh" "Model" "Faces" "Full Model" "By Geometry"
          "Select Reference Face" "Rules" "Geometry Plane" "Plane Align" "Orientation" "Same Radius on" "-"
          "Satisfy Any Rule (disabled)" "Result" "Matches" "Open Browser" "Clear Filter" "By Box" "Objects"
          "Region Size 60"))

;;; ---- the slider --------------------------------------------------------------------
(defun slider-lines (value)
  (let ((before (length (journal-of "PUT-BUFFER")))
        (status (formvane::run-input-text (format nil "GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE ~A~%" value))))
    (list status (nthcdr before (journal-of "PUT-BUFFER")))))
(expect "the slider types its value, once per move"
        (mapcar #'slider-lines '(100 1 0 101))
        '((0 (":REGION_SIZE  100")) (0 (":REGION_SIZE  1")) (1 nil) (1 nil)))
(expect "the callback takes no argument"
        (fails-p (lambda () (pers::zvx_focus_study_region-region_size-value-change-callback-function 1))) t)

;;; ---- the input tool of :GEOMETRY_NUMBER ----------------------------------------------
(defun browser-shows () (length (journal-of "SHOW-DISPLAY-TABLE")))
(defun browser-shown-p () (getf (formvane::table-state "MF-MEASUREMENT-DTAB") :shown))
(defun count-is (n) (show :geometry_number (princ-to-string n) :state-value n))
(defun entered-shows (thunk)
  (let ((before (browser-shows)))
    (funcall thunk)
    (- (browser-shows) before)))
(defun enter-count () (run-update (key "~A-TOP-OPT->GEOMETRY_NUMBER")))
(defun show-tool () (pers::zvx_focus_study_region-geometry_number-show-input-tool *dialog* :geometry_number))

(count-is 3)
(expect "a count of 3: entering shows the browser once, at the panel's corner"
        (list (entered-shows (lambda () (enter-count) (show-tool))) (browser-shown-p)
              (getf (formvane::table-state "MF-MEASUREMENT-DTAB") :position))
        (list 1 t '("ZVX_FOCUS_STUDY_REGION" :lefttop)))
(run-update (key "~A_EXIT"))
(expect "the exit hid the tool and left the browser open" (list zorvex::*geometry-number-tool-shown* (browser-shown-p))
        '(nil t))
(run-update (key "~A_ENTRY"))
(count-is 3)
(expect "a second run opens it again" (entered-shows #'enter-count) 1)
(run-update (key "~A-GEOMETRY_NUMBER-CANCELLED->TOP-OPT"))
(count-is 0)
(expect "a count of 0 opens nothing but sets the flag"
        (list (entered-shows #'enter-count) zorvex::*geometry-number-tool-shown*) '(0 t))
(count-is 5)
(expect "so a grown count opens nothing before a hide" (entered-shows #'show-tool) 0)
(expect "the hide answers NIL and a show after it opens"
        (list (pers::zvx_focus_study_region-geometry_number-hide-input-tool) (entered-shows #'show-tool))
        '(nil 1))
(zorvex::hide-measurements-browser)
(pers::zvx_focus_study_region-geometry_number-hide-input-tool)

(expect "exit: the 24 options reset, then the panel left"
        (run-update (key "~A_EXIT"))
        (append (mapcar (lambda (o) (list 'pers::reset-variable-ui *dialog* o :sensitivityp t)) +options+)
                `((pers::exit-dialog-ui ,*dialog*))))

;;; ---- the structure browser's entry --------------------------------------------------
(defvar *label* (zorvex::get-resource :focus-region-cmd-title))
;; The second study's error part gets a name with a double quote and a
;; backslash.
(make-focus-studies)
(torv::assign_name (torv::sel_item-item (ulx::hx-pathname-to-obj $e2)) "Err\"or\\1")
(defvar *odd* (concatenate 'string (subseq $e2 0 (1+ (position #\/ $e2 :from-end t))) "Err\"or\\1"))
(defun node (path) (or (g-browser::find-node path) (g-browser::%make-browsernode path "PART")))
(defun feature-node (path)
  (find-if (lambda (n) (let ((p (g-browser::browsernode-objpath n)))
                         (and (char= (char p 0) #\") (eql 1 (search path p)))))
           (g-browser::browser-nodes)))
(defun items-of (line)
  "The items the host's reader reads from LINE, symbols by name."
  (with-input-from-string (s line)
    (loop for item = (read s nil s) until (eq item s)
          collect (if (and (symbolp item) (not (keywordp item))) (symbol-name item) item))))
(defun entry-on (node)
  "Whether the menu of NODE offers the entry, the study the test answers,
and the items of what the entry's action types (NIL: nothing)."
  (let ((study (zorvex::focus-menu-action-visible-p node (g-browser::browsernode-name node))))
    (multiple-value-bind (lines value)
        (typed-lines (lambda () (zorvex::draw-only-study-part node (g-browser::browsernode-name node))))
      (list (and (member *label* (g-browser::popup-labels node) :test #'equal) t)
            (and study (path study))
            (mapcar #'items-of lines)
            value))))

(zorvex:activate-module)
(expect "registered once, at the top of the menu"
        (list (count *label* (g-browser::browser-entries g-browser::*structure-gbrowser*)
                     :key #'g-browser::popup-entry-label :test #'equal)
              (g-browser::popup-entry-place-at-top
               (find *label* (g-browser::browser-entries g-browser::*structure-gbrowser*)
                     :key #'g-browser::popup-entry-label :test #'equal))
              (g-browser::popup-entry-is-entry-visible
               (find *label* (g-browser::browser-entries g-browser::*structure-gbrowser*)
                     :key #'g-browser::popup-entry-label :test #'equal)))
        '(1 t zorvex::focus-menu-action-visible-p))
;; node -> offered, the study found, the items typed, the action's answer.
(dolist (c `(("the container" ,$study (t ,$study (("ZVX_FOCUS_STUDY_REGION" :study ,$study)) t))
             ("a measurement" ,$m1 (t ,$study (("ZVX_FOCUS_STUDY_REGION" :study ,$study :focus_objects ,$m1)) t))
             ("a model face" ,$p1 (t ,$study (("ZVX_FOCUS_STUDY_REGION" :study ,$study :focus_objects ,$p1)) t))
             ("an error part" ,$e1 (t ,$study (("ZVX_FOCUS_STUDY_REGION" :study ,$study :focus_objects ,$e1)) t))
             ("the second study's part" ,$m2
              (t ,$study2 (("ZVX_FOCUS_STUDY_REGION" :study ,$study2 :focus_objects ,$m2)) t))
             ("a quote and a backslash" ,*odd*
              (t ,$study2 (("ZVX_FOCUS_STUDY_REGION" :study ,$study2 :focus_objects ,*odd*)) t))
             ("outside every study" ,$out (nil nil nil nil))
             ("the measured model" "/BRACKET" (nil nil nil nil))
             ("a node whose object is gone" "/GONE" (nil nil nil nil))))
  (destructuring-bind (what path want) c
    (expect (format nil "the entry on ~A" what) (entry-on (node path)) want)))
(expect "the odd node is the browser's" (and (g-browser::find-node *odd*) t) t)
(let ((feature (feature-node $study)))
  (expect "a feature node of the study: found, not offered"
          (list (and feature t) (zorvex::focus-menu-action-visible-p feature "FEATURE")
                (member *label* (g-browser::popup-labels feature) :test #'equal))
          '(t nil nil)))
(let ((registrations (length (journal-of "POPUP-ENTRY")))
      (container (node $study)))
  (zorvex:deactivate-module)
  (expect "inactive: offered nowhere"
          (list (zorvex::focus-menu-action-visible-p container "ASSEMBLY")
                (member *label* (g-browser::popup-labels container) :test #'equal))
          '(nil nil))
  (zorvex:activate-module)
  (expect "active again: offered, no second registration"
          (list (and (member *label* (g-browser::popup-labels container) :test #'equal) t)
                (- (length (journal-of "POPUP-ENTRY")) registrations))
          '(t 0)))
(expect "no node: not offered" (zorvex::focus-menu-action-visible-p nil "PART") nil)
;; The browser calls the names: a redefinition takes effect.
(let ((original (fdefinition 'zorvex::focus-menu-action-visible-p)))
  (setf (fdefinition 'zorvex::focus-menu-action-visible-p) (lambda (node name) (declare (ignore node name)) nil))
  (unwind-protect
       (expect "a redefined test is the one called"
               (member *label* (g-browser::popup-labels (node $study)) :test #'equal) nil)
    (setf (fdefinition 'zorvex::focus-menu-action-visible-p) original)))

;;; ---- in a run ----------------------------------------------------------------------
(defun run-tokens (template)
  (frame2::clear-dialog-log)
  (formvane::run-input-text (fill-paths template)))
(defun in-order-p (wanted got)
  "True when the items of WANTED stand in GOT in that order."
  (loop for w in wanted
        always (let ((at (position w got :test #'equal)))
                 (when at (setf got (nthcdr (1+ at) got)) t))))
(let ((before (length (journal-of "PUT-BUFFER"))))
  (expect "a run: status"
          (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION :study $STUDY :focus_objects $P1~%~
                                   GESTURE-SLIDER ZVX_FOCUS_STUDY_REGION :REGION_SIZE 100~%cancel~%"))
          0)
  (expect "the slider moved while the selection waited: one line, taken as the region size"
          (list (nthcdr before (journal-of "PUT-BUFFER"))
                (in-order-p (list (key "~A-TOP-OPT->FOCUS_OBJECTS") (key "~A-TOP-OPT->REGION_SIZE")
                                  (key "~A-REGION_SIZE->TOP-PROMPT") (key "~A_EXIT"))
                            (frame2::dialog-transitions))
                (find 'frame2::action-interrupt-by-iaction (frame2::dialog-transitions)
                      :key (lambda (k) (and (consp k) (second k)))))
          '((":REGION_SIZE  100") t nil))
  (expect "the panel opened and closed with the run"
          (list (first (frame2::dialog-transitions)) (pers::dialog-ui-open (pers::dialog-panel *dialog*)))
          (list (key "~A_ENTRY") nil)))
(let ((before (length (journal-of "PUT-BUFFER"))))
  (expect "the browser's entry chosen on $M1: status"
          (run-tokens (format nil "GESTURE-POPUP $M1 ~S~%cancel~%" *label*)) 0)
  (expect "it typed the command, which started on the study and the node"
          (list (mapcar #'items-of (nthcdr before (journal-of "PUT-BUFFER")))
                (in-order-p (list (key "~A_ENTRY") (key "~A-TOP-OPT->STUDY") (key "~A-TOP-OPT->FOCUS_OBJECTS")
                                  (key "~A_EXIT"))
                            (frame2::dialog-transitions)))
          `((("ZVX_FOCUS_STUDY_REGION" :study ,$study :focus_objects ,$m1)) t)))
(expect "an action typed while the dialog waits: status"
        (run-tokens (format nil "ZVX_FOCUS_STUDY_REGION~%ZVX_SETTINGS cancel~%cancel~%")) 0)
(expect "the panel deactivated, then reactivated"
        (mapcar #'fifth (remove :active (frame2::dialog-log :panel) :key #'fourth :test-not #'eq))
        '(nil t))

(zorvex:deactivate-module)

(princ "focus-region-panel: ok")
