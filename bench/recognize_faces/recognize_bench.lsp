;;; The Recognize Faces dialog timed, a formvane input script: the grid plate
;;; of $ZVX_BENCH_FILE (read without recognition, one face per facet whatever
;;; the face-count limit, one part "/PLATE"), Next by angle (0 to 0 degrees)
;;; from one seed on the plate's base, which grows over the whole base, then
;;; Back; with $ZVX_BENCH_PLATEAU set, also Next and Back of the 100-facet
;;; plateau. One BENCH line per run: the facets of the plate and of the set,
;;; then the seconds of the growth, the listing of the set's facets (handles),
;;; their colouring, the state recording (the current and the noted state)
;;; and the recovery. Then the base's set is made again and removed by the
;;; Remove Recognition dialog; one BENCH-REMOVE line: the listing of its
;;; facets, the face-property call switching their colour off, the dissolving.
;;; Run by bench/recognize_faces/run.
(defvar *root* (torv::sel_item-item torv::root-parcel-sel-item))

(defun seconds-since (t0) (/ (- (get-internal-real-time) t0) internal-time-units-per-second))

(defvar *times* nil)
(defmacro timed (name place)
  `(let ((f (fdefinition ',name)))
     (setf (fdefinition ',name)
           (lambda (&rest args)
             (let ((t0 (get-internal-real-time)))
               (multiple-value-prog1 (apply f args)
                 (incf (getf *times* ,place 0) (seconds-since t0))))))))
(timed zorvex::make-recognized-facetset :growth)
(timed zorvex::get-facets-of-facetset :listing)
(timed torv::set-face-color :colour)
(timed qrm::current-state :record)
(timed qrm::note-state :record)
(timed qrm::recover-state :recover)
(timed torv-ui::face_prop :face-prop)
(timed zorvex::unrecognize-facetset :dissolve)

(defvar *set-size* 0)
(let ((color (fdefinition 'torv::set-face-color)))
  (setf (fdefinition 'torv::set-face-color)
        (lambda (faces color-value)
          (setf *set-size* (length faces))
          (funcall color faces color-value))))

(let* ((r (zvx.x:read-manufacturing-data (ext:getenv "ZVX_BENCH_FILE") :type :stl
                                         :facecount-limit 100000000))
       (p (torv::create_npart3)))
  (torv::add_body_to_part p (getf (second r) :body))
  (torv::assign_name p "PLATE")
  (torv::insert_child *root* -1 p)
  (let* ((n (parse-integer (ext:getenv "ZVX_BENCH_N")))
         (s (/ 100d0 n))
         (facets (getf (second r) :facet-count)))
    (flet ((run (x y z)
             (setf *times* nil *set-size* 0)
             (formvane::run-input-text
              (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 0 :max_angle 0 :seed_facets (:face \"/PLATE\" :at ~F ~F ~F) :next :back cancel"
                      x y z))
             (format t "~&BENCH facets ~D set ~D growth ~,3F listing ~,3F colour ~,3F record ~,3F recover ~,3F~%"
                     facets *set-size* (getf *times* :growth 0) (getf *times* :listing 0) (getf *times* :colour 0)
                     (getf *times* :record 0) (getf *times* :recover 0))))
      (run (* 0.6 s) (* 0.2 s) 0)
      ;; The base's set made again and taken apart by the Remove Recognition
      ;; dialog: the facets listed, their colour switched off, the set dissolved.
      (let ((seed (format nil "(:face \"/PLATE\" :at ~F ~F 0)" (* 0.6 s) (* 0.2 s))))
        (formvane::run-input-text
         (format nil "KAVRIN_RECOGNIZE_FACES :recognize_by :by-angle :min_angle 0 :max_angle 0 :seed_facets ~A :next cancel" seed))
        (setf *times* nil)
        (formvane::run-input-text (format nil "KAVRIN_DELETE_RECOGNITION :seed_facets ~A complete" seed))
        (format t "~&BENCH-REMOVE facets ~D listing ~,3F face-prop ~,3F dissolve ~,3F~%"
                facets (getf *times* :listing 0) (getf *times* :face-prop 0) (getf *times* :dissolve 0)))
      (when (plusp (length (ext:getenv "ZVX_BENCH_PLATEAU")))
        (run (* s (+ (- (floor n 2) 2) 2.3)) (* s (+ (- (floor n 2) 5) 5.2)) s)))))
