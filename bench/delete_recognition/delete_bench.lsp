;;; The Remove Recognition dialog timed, a formvane input script: the grid
;;; plate of $ZVX_BENCH_FILE (read without recognition, one face per facet
;;; whatever the face-count limit, one part "/PLATE"), one coloured facet
;;; set grown over the plate's base from one seed, then
;;; KAVRIN_DELETE_RECOGNITION with a face of the set and OK. Prints one line:
;;; the facets of the plate and of the set, then the seconds of the colour
;;; switch (the set's selection items, then the face-property action), of
;;; dissolving the set and of the whole dialog run.
;;; Run by bench/delete_recognition/run.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun seconds-since (t0) (/ (- (get-internal-real-time) t0) internal-time-units-per-second))

(defvar *times* nil)
(defvar *items-start* nil)
(defmacro wrap (name (f args) &body body)
  `(let ((,f (fdefinition ',name)))
     (setf (fdefinition ',name) (lambda (&rest ,args) ,@body))))
;; The colour switch lists the set's facets, makes an item of each and hands
;; them to the face-property action: items from the listing to the action.
(wrap zorvex::get-facets-of-facetset (f args)
  (setf *items-start* (get-internal-real-time))
  (apply f args))
(wrap torv-ui::face_prop (f args)
  (incf (getf *times* :items 0) (seconds-since *items-start*))
  (let ((t0 (get-internal-real-time)))
    (multiple-value-prog1 (apply f args)
      (incf (getf *times* :face-prop 0) (seconds-since t0)))))
(wrap zorvex::unrecognize-facetset (f args)
  (let ((t0 (get-internal-real-time)))
    (multiple-value-prog1 (apply f args)
      (incf (getf *times* :unrecognize 0) (seconds-since t0)))))

(let* ((r (zvx.x:read-manufacturing-data (ext:getenv "ZVX_BENCH_FILE") :type :stl
                                         :facecount-limit 100000000))
       (p (torv::create_npart3)))
  (torv::add_body_to_part p (getf (second r) :body))
  (torv::assign_name p "PLATE")
  (torv::insert_child *root* -1 p)
  (let* ((n (parse-integer (ext:getenv "ZVX_BENCH_N")))
         (s (/ 100d0 n))
         (facets (getf (second r) :facet-count))
         (item (torv::part-face-near (ulx::hx-pathname-to-obj "/PLATE") (frame2::make-gpnt3d :x (* 0.6 s) :y (* 0.2 s) :z 0)))
         (set (zorvex::make-recognized-facetset (torv::sel_item-item item) :min-angle 0 :max-angle 0))
         (size (length (zorvex::get-facets-of-facetset set))))
    (torv::set-face-color (zorvex::get-facets-of-facetset set) 16776960)
    (setf *times* nil)
    (let ((t0 (get-internal-real-time)))
      (formvane::run-input-text
       (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets (:face \"/PLATE\" :at ~F ~F 0) complete"
               (* 0.6 s) (* 0.2 s)))
      (setf (getf *times* :dialog) (seconds-since t0)))
    (format t "~&BENCH facets ~D set ~D items ~,3F face_prop ~,3F colour ~,3F unrecognize ~,4F dialog ~,3F left ~D~%"
            facets size (getf *times* :items 0) (getf *times* :face-prop 0)
            (+ (getf *times* :items 0) (getf *times* :face-prop 0))
            (getf *times* :unrecognize 0) (getf *times* :dialog 0)
            (if (zorvex::get-facetset-of-face (torv::sel_item-item item)) 1 0))))
