;;; recognize_faces_dia: the Recognize Faces dialog KAVRIN_RECOGNIZE_FACES.
;;; The user groups the facets of a mesh part into facet sets, one run after
;;; another: grown from seed facets within an angle range, or gathered
;;; around faces of a CAD model within a precision. Every new set takes the
;;; dialog's face colour. Next runs a recognition and goes on with the next
;;; selection, Back undoes the last run (one state of the kernel's state
;;; manager per run), OK runs the pending input and ends, Cancel ends and
;;; keeps every run.
;;; Callers: reverse_engineering_lisp_initialize loads the file; the host's
;;; input starts the dialog by name.
;;; Not here: the facet-set functions (native, this package), the state
;;; manager, face colours and highlights (the host's), prompting, the option
;;; loop and the panel model (the host's dialog generator).
(in-package "ZORVEX")

(defparameter +recognize-faces-help-page+ "ZORVEX/KAVRIN_RECOGNIZE_FACES.dia.html")

(defun about-kavrin-stl ()
  "The help page of the Recognize Faces dialog."
  (display-module-help +recognize-faces-help-page+))

;;; ------------------------------------------------------------------
;;; One recognition call each, with the failure it leaves. A failed call
;;; names its own failure: what it reported to the host during the call,
;;; else the module's current message it set; the host's last error alone
;;; may be an unrelated earlier one.

(defun reports-since (count)
  "The host's last error report when one was made after COUNT reports."
  (and (> (ulx::hx-inq-error-obj :count) count)
       (ulx::hx-inq-error-obj :message)))

(defun grow-recognized-facetset (seed min-angle max-angle force)
  "The facet set grown from the facet SEED (a face handle); NIL and the
failure as (identification . text) when none was made. Argument errors
are raised."
  (let* ((count (ulx::hx-inq-error-obj :count))
         (set (make-recognized-facetset seed :min-angle min-angle :max-angle max-angle
                                             :force-recognition force)))
    (if set
        (values set nil)
        (values nil (or (reports-since count) (ulx::hx-inq-module-message "ZORVEX"))))))

(defun gather-facetsets-around-faces (faces mesh-part precision bar)
  "The facet sets of MESH-PART gathered around the model FACES (selection
items), and the failure as (identification . text): an error reported
during the call, also when sets came back before it, or the want of
any facets."
  (let* ((count (ulx::hx-inq-error-obj :count))
         (sets (make-facetsets-from-faces faces :mesh-part mesh-part :resolution precision
                                                :progress bar)))
    (values sets
            (or (reports-since count)
                (and (null (remove nil sets))
                     '("no facets" . "No facets lie within the precision of the chosen model faces"))))))

(defun color-facetset (set color)
  (torv::set-face-color (get-facets-of-facetset set) color))

(defun display-recognition-messages (messages)
  "Shows MESSAGES, each (identification . text), under the report's title."
  (when messages
    (frame2-ui::display (format nil "~%~%Face Recognition Messages"))
    (frame2-ui::display "---------------------")
    (dolist (m messages)
      (frame2-ui::display (format nil "Recognition of a face failed: (~S) ~S" (car m) (cdr m))))))

;;; ------------------------------------------------------------------
;;; The dialog.

(defun recognize-faces-install-widgets ()
  "The widgets of the panel, in panel order."
  (list
   (list :keyword :recognize_by :name "RECOGNIZE_BY" :title "Recognize By"
         :toggle-type :toggle-data :toggle-push-action ":recognize_by" :toggle-release-action nil
         :range (getf (pers::get-range-plist 'kavrin_recognize_faces) :recognize_by) :size :half)
   (list :keyword :model_faces :name "MODEL_FACES" :title "Model Faces" :value-type :face
         :toggle-type :toggle-data :toggle-push-action ":model_faces" :toggle-release-action nil
         :toggle-value-type :defundef :size :half)
   (list :keyword :stl_part :name "STL_PART" :title "STL Part" :value-type :part-with-body
         :toggle-type :toggle-data :toggle-push-action ":stl_part" :toggle-release-action nil
         :toggle-value-type :part :size :half)
   (list :keyword :precision :name "PRECISION" :title "Precision" :value-type :positive-number
         :toggle-type :toggle-data :toggle-push-action ":precision" :toggle-release-action nil
         :toggle-value-type :number :size :half)
   (list :keyword :color :name "COLOR" :title "Face Color" :value-type :rgb-color
         :toggle-type :toggle-data :toggle-push-action ":color" :toggle-release-action nil
         :toggle-value-type :rgb :size :half)
   (list :keyword :seed_facets :name "SEED_FACETS" :title "Seed Faces" :value-type :face
         :toggle-type :toggle-data :toggle-push-action ":seed_facets" :toggle-release-action nil
         :toggle-value-type :defundef :size :half)
   (list :keyword :min_angle :name "MIN_ANGLE" :title "Min Angle" :value-type :angle
         :toggle-type :toggle-data :toggle-push-action ":min_angle" :toggle-release-action nil
         :toggle-value-type :angle :size :half)
   (list :keyword :max_angle :name "MAX_ANGLE" :title "Max Angle" :value-type :angle
         :toggle-type :toggle-data :toggle-push-action ":max_angle" :toggle-release-action nil
         :toggle-value-type :angle :size :half)
   (list :keyword :force :name "FORCE" :title "Force Recognition" :value-type :boolean
         :toggle-type :wide-toggle :on-action ":force :on" :off-action ":force :off"
         :toggle-release-action nil :toggle-value-type :boolean :indicator-type :square :size :half)
   (list :keyword :next :name "NEXT" :title "Next" :toggle-type :grouped-toggle
         :toggle-push-action ":next" :toggle-release-action nil :indicator-type :none :size :half)
   (list :keyword :back :name "BACK" :title "Back" :toggle-type :grouped-toggle
         :toggle-push-action ":back" :toggle-release-action nil :lastrowentry t
         :indicator-type :none :size :half)))

(defun pers::kavrin_recognize_faces-install-function ()
  (pers::create-dialog-ui
   (list :dialog 'kavrin_recognize_faces :panel-name "KAVRIN_RECOGNIZE_FACES"
         :panel-variable-sequence '(:recognize_by :model_faces :stl_part :precision :color
                                    :seed_facets :min_angle :max_angle :force :next :back)
         :main-dialog 'kavrin_recognize_faces
         :dialog-title (pers::get-dialog-title 'kavrin_recognize_faces))
   (recognize-faces-install-widgets)))

(defconstant +recognition-angle-limit+ (* 0.5d0 (float pi 1d0))
  "The largest angle the facet-set functions take, in radians; the same
double as theirs, so both tests agree at 90 degrees.")

(pers::define-dialog kavrin_recognize_faces
    (:title "Recognize Faces"
     :panel-name "KAVRIN_RECOGNIZE_FACES"
     :own-install-function t
     :frame-type :user-frame
     :must-variables (:recognize_by :seed_facets :min_angle :max_angle :model_faces :stl_part
                      :precision :color)
     :local-variables (.saved_state.)
     :help-action (about-kavrin-stl)
     :range-plist (:recognize_by ((:by-model :label "Model Faces") (:by-angle :label "Facet Angles")))
     :preselection-plist (:seed_facets torv::s_face :model_faces torv::s_face :stl_part torv::s_part))
    ((:recognize_by
      :value-type :range :title "Recognize By"
      :prompt "Select recognition method."
      :expand-shrink ((:model_faces :stl_part :precision :color)
                      (:seed_facets :min_angle :max_angle :force :color))
      :after-input ((pers::dd-track-visibility-of-recognize_by)
                    (prompt-next-input)))
     (:seed_facets
      :value-type :selection :focus torv::s_face :title "Seed Faces" :long-name "Seed Faces"
      :prompt "Select faces from the STL part to start from."
      :single-selection nil :persistent-hilite t :select-wire-part nil :select-face-part nil
      :satisfies (lambda (item) (pers::dd-check-seed_facets item))
      :ui-data (:subaction-function 'qualifiers::select :value-type :face))
     (:min_angle
      :value-type :angle :title "Min Angle" :long-name "Min Angle"
      :prompt "Enter minimum angle between facets in the range -90..+90 degrees"
      :check check-angle
      :ui-data (:converter :angle))
     (:max_angle
      :value-type :angle :title "Max Angle" :long-name "Max Angle"
      :prompt "Enter maximum angle between facets in the range -90..+90 degrees"
      :check check-angle
      :ui-data (:converter :angle))
     (:force
      :value-type :boolean :title "Force Recognition" :long-name "Force Recognition"
      :prompt "Enter :on to force re-recognition of faces")
     (:model_faces
      :value-type :selection :focus torv::s_face :title "Model Faces" :long-name "Model Faces"
      :prompt "Select one or more faces from the CAD model"
      :single-selection nil :persistent-hilite t :select-wire-part nil :select-face-part nil
      :satisfies (lambda (item) (check-model-faces-owner item))
      :ui-data (:subaction-function 'qualifiers::select :value-type :face))
     (:stl_part
      :value-type :selection :focus torv::s_part :title "STL Part" :long-name "STL Part"
      :prompt "Select imported STL part"
      :single-selection t :persistent-hilite nil :select-wire-part nil :select-face-part t
      :satisfies (lambda (item) (pers::dd-check-stl_part item))
      :ui-data (:subaction-function 'qualifiers::select :value-type :part-with-body)
      :after-input ((after-stl-part)))
     (:precision
      :value-type :positive-number :title "Precision" :long-name "Precision"
      :prompt "Enter regognition precision")
     (:color
      :value-type :color :title "Face Color" :long-name "Face Color"
      :prompt "Enter a color for the facets approximating a model face"
      :ui-data (:subaction-function 'frame2-ui::get_rgb_color :value-type :rgb-color))
     (:next
      :value-type :push-action :title "Next"
      :action ((if (check-input-complete)
                   (recognize-faces)
                   (ulx::hx-display-error "Input is not complete!"))
               (prompt-next-input)))
     (:back
      :value-type :push-action :title "Back" :symbol qualifiers::back
      :action ((rollback)
               (prompt-next-input))))
  (:functions
   (check-angle (value)
     (if (and (realp value) (<= (- +recognition-angle-limit+) value +recognition-angle-limit+))
         :ok
         (values :error "angle must be in the range -90 ... 90")))
   (check-model-faces-owner (face)
     ;; Model faces may be chosen before the STL part; AFTER-STL-PART
     ;; drops those that lie on the part taken then.
     (if (and stl_part (face-on-stl-part-p face))
         (values :error "Cannot select faces from the STL part")
         :ok))
   (face-on-stl-part-p (face)
     (equalp (torv::get_part_body (torv::sel_item-item stl_part))
             (first (g5::get-entities (torv::sel_item-item face) :body))))
   (after-stl-part ()
     (when stl_part
       (setf precision (ulx::hx-inq-part-geo-resolution stl_part))
       (pers::value-to-gui 'precision)
       (let ((on-part (remove-if-not #'face-on-stl-part-p model_faces)))
         (when on-part
           (pers::set-hilite-variable on-part :hilite nil :assigned-values (list seed_facets))
           (setf model_faces (set-difference model_faces on-part :test #'eq))
           (pers::value-to-gui 'model_faces)
           (ulx::hx-display-error "Cannot select faces from the STL part"))))
     precision)
   (check-input-complete ()
     (case recognize_by
       (:by-model (and model_faces stl_part t))
       (:by-angle (and seed_facets min_angle max_angle t))))
   (activate-next-input ()
     (case recognize_by
       (:by-model 'model_faces)
       (:by-angle 'seed_facets)))
   (prompt-next-input ()
     ;; The flow goes on at once with the first selection of the mode.
     (let ((next (or (activate-next-input) 'pers::top-prompt)))
       (pers::must-check-transition :silent-next-variable)
       (setf pers::prompt-variable-keyword (pers::make-keyword next))))
   (pers::dd-extract-seed_facets (result)
     (take-selected-faces 'seed_facets result))
   (pers::dd-extract-model_faces (result)
     (take-selected-faces 'model_faces result))
   (take-selected-faces (variable result)
     (let ((faces (pers::extract-subaction-return-value 'qualifiers::select result)))
       (when faces
         (if (eq variable 'seed_facets)
             (setf seed_facets faces)
             (setf model_faces faces))
         (pers::persistent-hilite-variable faces))
       (pers::value-to-gui variable)
       (pers::get-after-subaction-transition-token faces)))
   (pers::dd-check-seed_facets (item)
     (pers::check-modifiable item :contents t))
   (pers::dd-check-stl_part (item)
     (multiple-value-bind (status message) (pers::check-modifiable item :contents t)
       (case status
         (:ok (multiple-value-bind (status message) (pers::check-part-with-body item)
                (cond ((eq status :ok) :ok)
                      ((eq status :error) (values :error message))
                      ((keywordp status) status)
                      (t (values :error (pers::get-bad-check-function-text status))))))
         (:error (values :error message))
         (t status))))
   (pers::dd-check-select-variable-stl_part (part)
     (pers::select-subaction-check 'kavrin_recognize_faces 'stl_part
                                   :focus_type torv::s_part :single_selection t :allow_face_part t
                                   :no_highlight t :check_function #'pers::dd-check-stl_part
                                   :select part))
   (pers::dd-track-visibility-of-recognize_by ()
     (pers::track-shared-range-visibility
      recognize_by '(:by-model :by-angle)
      '((model_faces stl_part precision color) (seed_facets min_angle max_angle force color))))
   (clear-face-variables ()
     (unless (and force (eq recognize_by :by-angle))
       (pers::set-hilite-variable seed_facets :hilite nil :assigned-values (list model_faces))
       (setf seed_facets nil)
       (pers::set-hilite-variable nil :hilite t)
       (pers::value-to-gui 'seed_facets))
     (pers::set-hilite-variable model_faces :hilite nil :assigned-values (list seed_facets))
     (setf model_faces nil)
     (pers::set-hilite-variable nil :hilite t)
     (pers::value-to-gui 'model_faces))
   (recognize-faces ()
     (setf .saved_state. (qrm::current-state g5::*g5-state-manager*))
     (qrm::note-state g5::*g5-state-manager*)
     (let ((bar (frame2::create-progress-bar))
           (messages '())
           (finished nil))
       (unwind-protect
            (progn
             (case recognize_by
              (:by-model
               (frame2::set-max-progress-ticks bar (length model_faces))
               (let ((failure (nth-value 1 (recognize-by-model-faces bar))))
                 (when failure (push failure messages))))
              (:by-angle
               (let ((colored (make-hash-table :test #'equal)))
                 (frame2::set-max-progress-ticks bar (length seed_facets))
                 (dolist (seed seed_facets)
                   (multiple-value-bind (set failure)
                       (grow-recognized-facetset (torv::sel_item-item seed) min_angle max_angle force)
                     (cond ((null set) (push failure messages))
                           ((= 1 (incf (gethash set colored 0)))
                            (color-facetset set color))))
                   (frame2::add-progress-ticks bar 1)))))
             (setf finished t))
         ;; A run the user broke off, or one an error ended, is undone whole:
         ;; no set is left half made, uncoloured or without its undo step.
         (when (or (not finished) (assoc :msg-cancelled messages))
           (rollback))
         (frame2::finalize-progress-bar bar)
         (display-recognition-messages messages)
         (clear-face-variables))))
   (recognize-by-model-faces (bar)
     ;; The sets, and the failure of the call when there was one. Faces of
     ;; several parts are refused before anything is made: the facets are
     ;; matched in the frame of one part only.
     (when (and model_faces stl_part)
       (let ((parts (length (remove-duplicates
                             (mapcar (lambda (face) (first (g5::get-entities (torv::sel_item-item face) :body)))
                                     model_faces)
                             :test #'equalp))))
         (if (> parts 1)
             (values nil (cons "faces of several parts"
                               (format nil "The model faces lie on ~D parts; choose faces of one part" parts)))
             (multiple-value-bind (sets failure)
                 (gather-facetsets-around-faces model_faces stl_part precision bar)
               (dolist (set sets)
                 (when set (color-facetset set color)))
               (values sets failure))))))
   (rollback ()
     (when .saved_state.
       (qrm::recover-state .saved_state. g5::*g5-state-manager*))
     (setf .saved_state. nil)))
  (:start
   (setf recognize_by :by-model)
   (pers::persistent-hilite-variable nil)
   (setf seed_facets nil min_angle nil max_angle nil force nil)
   (pers::persistent-hilite-variable nil)
   (setf model_faces nil)
   (let ((part (ulx::hx-inq-curr-part)))
     (setf stl_part (and part (eq (pers::dd-check-select-variable-stl_part part) :ok) part)))
   (setf precision nil color 16776960 next nil qualifiers::back nil .saved_state. nil)
   (dolist (v '(recognize_by seed_facets min_angle max_angle force model_faces stl_part
                precision color next qualifiers::back))
     (pers::value-to-gui v))
   (pers::dd-track-visibility-of-recognize_by)
   (when stl_part
     (setf precision (ulx::hx-inq-part-geo-resolution stl_part))
     (pers::value-to-gui 'precision)))
  (:ok
   (pers::hilite-clear-all)
   (pers::set-path-modified (and seed_facets (make-list (length seed_facets) :initial-element :contents))
                            seed_facets nil :no-timestamp nil)
   (pers::set-path-modified :contents stl_part torv::s_part :no-timestamp nil)
   (recognize-faces)
   (qrm::note-state g5::*g5-state-manager*))
  (:cancel
   (pers::hilite-clear-all))
  (:exception
   (pers::hilite-clear-all))
  (:deferred-end
   (when pers::enable-defer-transition-form-p
     (pers::persistent-hilite-variable seed_facets)
     (pers::persistent-hilite-variable model_faces)))
  (:gui-updates
   (pers::kavrin_recognize_faces-top-prompt->top-opt)
   (pers::kavrin_recognize_faces-top-opt->top-opt-error)
   (pers::kavrin_recognize_faces-top-opt->force))
  (:update-dependent-variables
   (case keyword
     (:recognize_by (pers::update-variable-ui 'kavrin_recognize_faces :recognize_by :managep t))
     (:stl_part (pers::update-variable-ui 'kavrin_recognize_faces :stl_part)
                (pers::update-variable-ui 'kavrin_recognize_faces :precision))
     (:next (pers::update-variable-ui 'kavrin_recognize_faces :seed_facets)
            (pers::update-variable-ui 'kavrin_recognize_faces :model_faces)
            (pers::update-variable-ui 'kavrin_recognize_faces :next))
     ((:seed_facets :min_angle :max_angle :force :model_faces :precision :color :back)
      (pers::update-variable-ui 'kavrin_recognize_faces keyword))
     (t (pers::illegal-ecase-key keyword)))))
