;;; The module settings: their order, and restoring what the settings dialog
;;; stored, also from a damaged record. Run with FORMVANE_HOME set to an
;;; empty scratch folder.
(defun store (record)
  (ulx::hx-set-persistent-data "ZORVEX" "ZVX_SETTINGS" record :subkey :values))

(defun defaults ()
  (setf zorvex:*zvx-default-recognition-precision* 0.001d0 zorvex:*zvx-lightweight-model-enabled* t
        zorvex:*zvx-plane-recognition-enabled* t zorvex:*zvx-cylinder-recognition-enabled* t
        zorvex:*zvx-merge-enabled* nil zorvex:*zvx-face-count-limit* 157000))

(defun values-now () (mapcar #'symbol-value (zorvex:module-settings)))

(expect "order" (zorvex:module-settings)
        '(zorvex:*zvx-default-recognition-precision* zorvex:*zvx-lightweight-model-enabled*
          zorvex:*zvx-plane-recognition-enabled* zorvex:*zvx-cylinder-recognition-enabled*
          zorvex:*zvx-merge-enabled* zorvex:*zvx-face-count-limit*))
(let ((list (zorvex:module-settings)))
  (setf (first list) nil)
  (expect "a new list each call" (first (zorvex:module-settings)) 'zorvex:*zvx-default-recognition-precision*))

(defaults)
(expect "nothing stored answers T" (zorvex:load-persisted-module-settings) t)
(expect "nothing stored changes nothing" (values-now) '(0.001d0 t t t nil 157000))

(store '(:merge t))
(expect "without persisted settings, customization leaves the stored ones alone"
        (progn (zorvex:load-module-customization) zorvex:*zvx-merge-enabled*) nil)
(zorvex:load-module-customization t)
(expect "only merge changes" (values-now) '(0.001d0 t t t t 157000))

(defaults)
(store '(:no-such-setting 1 :face_limit 200000.5d0))
(zorvex:load-persisted-module-settings)
(expect "an unknown key is skipped, the others applied" zorvex:*zvx-face-count-limit* 200000.5d0)

(defaults)
(store '(:merge t :lightweight))
(formvane::clear-journal)
(expect "a damaged record still answers T" (zorvex:load-persisted-module-settings) t)
(expect "its well-formed pairs are applied" zorvex:*zvx-merge-enabled* t)
(expect "the rest is reported"
        (not (null (find-if (lambda (l) (search "damaged" l)) (formvane::journal)))) t)
(store '(:plane_recog nil . :oops))
(zorvex:load-persisted-module-settings)
(expect "a dotted record is read up to its tail" zorvex:*zvx-plane-recognition-enabled* nil)
;; A stored value of the wrong kind is reported and not applied; the setting
;; keeps its value and the good pairs of the same record are applied.
(dolist (c '(("a face-count limit that is text" (:face_limit "abc" :merge t) :face_limit
              (0.001d0 t t t t 157000))
             ("a negative face-count limit" (:face_limit -5) :face_limit (0.001d0 t t t nil 157000))
             ("a zero precision" (:recognition_precision 0 :lightweight nil) :recognition_precision
              (0.001d0 nil t t nil 157000))
             ("a switch that is neither T nor NIL" (:plane_recog 7 :face_limit 99) :plane_recog
              (0.001d0 t t t nil 99))))
  (destructuring-bind (what record key want) c
    (defaults)
    (store record)
    (formvane::clear-journal)
    (expect (format nil "~A: answers T" what) (zorvex:load-persisted-module-settings) t)
    (expect (format nil "~A: settings" what) (values-now) want)
    (expect (format nil "~A: reported with its key" what)
            (and (find-if (lambda (l) (and (search "MESSAGE" l) (search (prin1-to-string key) l)))
                          (formvane::journal))
                 t)
            t)))
(princ "settings: ok")
