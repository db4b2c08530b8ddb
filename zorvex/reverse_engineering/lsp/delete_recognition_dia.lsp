;;; delete_recognition_dia: the Remove Recognition dialog
;;; KAVRIN_DELETE_RECOGNITION. For every picked face that lies in a facet set
;;; the set's facets lose their own colour and the set is dissolved, so its
;;; facets belong to the body's shell again. Next removes at once and picks
;;; again; OK removes what is picked and ends; Cancel keeps what Next did.
;;; Callers: reverse_engineering_lisp_initialize loads the file; the host's
;;; input starts the dialog by name.
;;; Not here: the facet-set functions (native, this package), the
;;; face-property action and highlights (the host's), prompting, the option
;;; loop and the panel model (the host's dialog generator).
(in-package "ZORVEX")

(pers::define-dialog kavrin_delete_recognition
    (:title "Remove Recognition"
     :panel-name "KAVRIN_DELETE_RECOGNITION"
     :frame-type :user-frame
     :must-variables (:seed_facets)
     :preselection-plist (:seed_facets torv::s_face))
    ((:seed_facets
      :value-type :selection :focus torv::s_face :title "Seed Faces" :long-name "Seed Faces"
      :prompt "Select faces from the STL part to start from."
      :single-selection nil :persistent-hilite t :select-wire-part nil :select-face-part nil
      :satisfies (lambda (item) (pers::dd-check-seed_facets item))
      :widget (:value-type :face :toggle-value-type :defundef)
      :ui-data (:subaction-function 'qualifiers::select :value-type :face))
     (:next
      :value-type :push-action :title "Next" :long-name "Next"
      :action ((if seed_facets
                   (unrecognize-faces)
                   (ulx::hx-display-error "Input is not complete!"))
               (pers::must-check-transition :silent-next-variable)
               (setf pers::prompt-variable-keyword :seed_facets))))
  (:functions
   (pers::dd-check-seed_facets (item)
     (pers::check-modifiable item :contents t))
   (unrecognize-faces ()
     (dolist (item seed_facets)
       (let ((set (get-facetset-of-face (torv::sel_item-item item))))
         (when set
           (color-facetset set (torv::sel_item-path item) :off)
           (unrecognize-facetset set))))
     nil)
   (color-facetset (set path color)
     (let ((items (mapcar (lambda (facet) (torv::make-sel_item :path path :type torv::s_face :item facet))
                          (get-facets-of-facetset set))))
       (frame2::hx-call-action (torv-ui::face_prop items :color color))
       set)))
  (:ok
   (pers::hilite-clear-all)
   (pers::set-path-modified (make-list (length seed_facets) :initial-element :contents)
                            seed_facets nil :no-timestamp nil)
   (unrecognize-faces))
  (:cancel
   (pers::hilite-clear-all))
  (:exception
   (pers::hilite-clear-all))
  (:gui-updates
   (pers::kavrin_delete_recognition-top-prompt->top-opt)
   (pers::kavrin_delete_recognition-top-opt->top-opt-error))
  (:update-dependent-variables
   (case keyword
     ((:seed_facets :next) (pers::update-variable-ui 'kavrin_delete_recognition keyword))
     (t (pers::illegal-ecase-key keyword)))))
