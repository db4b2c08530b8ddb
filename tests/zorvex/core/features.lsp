;;; Manufacturing features: attached to contents and to an instance, found
;;; with and without filters, printed as property sheets.
(defparameter *root* (torv::sel_item-item torv::root-parcel-sel-item))
(defparameter *part* (torv::create_npart3))
(torv::assign_name *part* "part")
(torv::insert_child *root* -1 *part* t)
(defparameter *twin* (torv::create_instance *part*))
(torv::assign_name *twin* "twin")
(torv::insert_child *root* -1 *twin* t)
(defparameter *part-sel* (ulx::hx-pathname-to-obj "/part"))
(defparameter *twin-sel* (ulx::hx-pathname-to-obj "/twin"))

(zorvex::register-module-resource :test-feature-name "Test feature" :sheet-title "Sheet"
                                  :row-a "Alpha" :row-b "Beta" :row-c "Gamma")
(defparameter *on-contents*
  (zorvex:attach-mf-feature *part-sel* :name-key :test-feature-name :type :test
                                       :data (list :size 2.5d0 :label "x" :tag :red)))
(zorvex:attach-mf-feature *part-sel* :type :test :data (list :size 1 :tag :blue))
(zorvex:attach-mf-feature *twin-sel* :type :test :attachment :instance :data (list :tag :red))

(expect "a selection item of the feature" (torv::sel_item-type *on-contents*) torv::s_feature)
(expect "contents features are seen from every instance"
        (length (zorvex:select-mf-features *twin-sel* :type :test)) 2)
(expect "filter by an EQ value" (length (zorvex:select-mf-features *part-sel* :type :test :filter '(:tag :red))) 1)
(expect "a string filter never matches"
        (zorvex:select-mf-features *part-sel* :type :test :filter (list :label "x")) nil)
(expect "instance features are the instance's own"
        (length (zorvex:select-mf-features *twin-sel* :type :test :attachment :instance)) 1)
(expect "no features of another type" (zorvex:select-mf-features *part-sel* :type :other) nil)

;; Rows are looked up by key: a missing key shows "-", a number that is no
;; number "-", lengths in the user's unit with its name.
(let ((sheet (zorvex:get-mf-feature-property-sheet
              *on-contents* :sheet-title
              '((:row-a :size :length) (:row-b :missing :number) (:row-c :label :number)))))
  (expect "rows" (subseq sheet 4 7)
          '("| Alpha | 2.5mm |" "| Beta  | -     |" "| Gamma | -     |"))
  (expect "the box is as wide as its widest line (here the feature's path)"
          (length (first sheet)) (length (third sheet)))
  (expect "the path line" (third sheet) "| /part/Test feature |")
  (expect "bottom border spans the rows" (car (last sheet)) "'---------------'"))

;; A browser node stands for a named feature; other nodes give NIL.
(let ((node (find-if (lambda (n) (search ":FEATURE" (g-browser::browsernode-objpath n)))
                     (g-browser::browser-nodes))))
  (expect "feature node found" (not (null node)) t)
  (expect "its feature" (torv::sel_item-item (zorvex:get-browsernode-mf-feature node :test))
          (torv::sel_item-item *on-contents*)))
(expect "NIL node" (zorvex:get-browsernode-mf-feature nil :test) nil)
(expect "path without quote"
        (zorvex:get-browsernode-mf-feature (g-browser::%make-browsernode "/part" "PART") :test) nil)
(expect "malformed text"
        (zorvex:get-browsernode-mf-feature (g-browser::%make-browsernode "\"/part\" #.(error \"x\")" "F") :test) nil)
(princ "features: ok")
