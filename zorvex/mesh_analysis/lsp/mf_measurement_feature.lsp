;;; mf_measurement_feature: the hidden measurement-result feature, filed
;;; with the instance of each assembly of a study tree and of each
;;; measurement's model-face part: what the node is, how it is classified
;;; and, for facet assemblies, each facet part's largest distance.
;;; Callers: mf_quality_study (attaches and reads it), the measurement
;;; browser and the focus-region command.
;;; Not here: the study tree, the generic feature functions (zvx_features).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(let ((type :study-measurement-result))

  (hxdt:~~~fun attach-measurement-result ()
    "Files a hidden result feature with the instance of CONTAINER; answers it.")
  (defun attach-measurement-result (container &key object-type result distances)
    (attach-mf-feature container :attachment :instance :type type
                                 :data (list :measurement-object-type object-type
                                             :measurement-classification result
                                             :distances distances)))

  (hxdt:~~~fun select-measurement-results ()
    "The result features on the instance of OBJECT holding OBJECT-TYPE and
RESULT where given.")
  (defun select-measurement-results (object &key object-type result)
    (select-mf-features object :attachment :instance :type type
                               :filter (append (and result (list :measurement-classification result))
                                               (and object-type (list :measurement-object-type object-type)))))

  (defun get-measurement-classification (measurement-feature)
    (g5::get-universal-feature-contents (torv::sel_item-item measurement-feature)
                                        :measurement-object-type :measurement-classification :distances))

  (defun get-measurement-objects (measurement-feature)
    (torv::get-thin-universal-feature-ref-sel-items (torv::sel_item-item measurement-feature)
                                                    (torv::sel_item-path measurement-feature)))

  (defun add-measurement-objects (measurement-feature path items)
    (torv::add-thin-universal-feature-entities (torv::sel_item-item measurement-feature) items path))

  (hxdt:~~~fun measurement-result-feature-p ()
    "T when the item of selection item OBJECT is a result feature.")
  (defun measurement-result-feature-p (object)
    ;; Only features have contents to ask: a part or assembly answers NIL.
    (let ((item (torv::sel_item-item object)))
      (if (and (g5::universal-feature-p item)
               (eq (second (g5::get-universal-feature-contents item :feature-type)) type))
          t
          nil))))

;; SATISFIES first: the predicate asks a selection item only.
(deftype measurement-result-feature ()
  '(and (satisfies torv::sel_item-p) (satisfies measurement-result-feature-p)))
