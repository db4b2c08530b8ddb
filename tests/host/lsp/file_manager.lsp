;;; The host's headless file managers: the registry, the commands LOAD_FILE,
;;; SAVE_FILE and FILE_TYPES as typed at the prompt, and the state the
;;; dialogs' widget calls leave. Two made-up file types stand for the
;;; module's: one loads through its form, one through its command line.
(defvar *loaded* '())
(defvar *tx-enabled* t)
(defun fm-test-load (&rest args) (push args *loaded*) :loaded)
(formvane::define-recording-command "FM_TEST_IN")
(formvane::define-recording-command "FM_TEST_OUT")

(frame2-ui::hx-register-file-type :tx :title "Text" :patterns '("*.txt")
                                  :in-cmd "FM_TEST_IN" :in-cmd-file-token :tx_file
                                  :in-cmd-options :display-options
                                  :in-form "(FM-TEST-LOAD :tx_file :file-slot)"
                                  :in-enable-form '(symbol-value 'qoi::*tx-enabled*)
                                  :keep-out-specs t)
(frame2-ui::hx-register-file-type :ty :title "Other" :patterns '("*.y")
                                  :in-cmd "FM_TEST_IN" :in-cmd-file-token :y_file
                                  :out-cmd "FM_TEST_OUT" :out-cmd-file-token :y_name
                                  :out-cmd-initial-token :objects :out-cmd-select-token :objects
                                  :out-cmd-options :display-options
                                  :out-enable-form "(symbol-value 'qoi::*tx-enabled*)"
                                  :keep-in-specs t)

(defun run (text)
  "Runs TEXT as typed input; answers (status printed-output last-error)."
  (setf formvane::*last-error-text* nil formvane::*host-commands* nil)
  (let* ((status nil)
         (out (with-output-to-string (*standard-output*)
                (setf status (formvane::run-input-text text)))))
    (list status out formvane::*last-error-text*)))

(defun recorded () (reverse formvane::*host-commands*))

;; Load: the form runs with the file name in its slot; its value is printed.
(expect "load through the form" (first (run "LOAD_FILE :tx \"a b.txt\"")) 0)
(expect "form got the name" (first *loaded*) '(:tx_file "a b.txt"))
(expect "type named without colon" (first (run "LOAD_FILE TX \"c.txt\"")) 0)
(expect "second load" (first *loaded*) '(:tx_file "c.txt"))
;; Load without a form: the command line with the file token is typed.
(run "LOAD_FILE :ty \"d.y\"")
(expect "load through the command" (recorded) '(("FM_TEST_IN" :y_file "d.y")))
;; The Options button: the command with its options token.
(run "LOAD_FILE :tx")
(expect "options button" (recorded) '(("FM_TEST_IN" :display-options)))
;; Save: selection first, then the file name.
(run "SAVE_FILE :ty \"o.y\" \"/a1\" \"/p2\"")
(expect "save with objects" (recorded) '(("FM_TEST_OUT" :objects "/a1" "/p2" :y_name "o.y")))
(run "SAVE_FILE :ty \"o.y\"")
(expect "save without objects" (recorded) '(("FM_TEST_OUT" :y_name "o.y")))

;; Listing: enabled types per direction.
(let ((out (second (run "FILE_TYPES"))))
  (expect "load listing" (and (search "load  :TX  \"Text\"  *.txt" out) t) t)
  (expect "save listing" (and (search "save  :TY  \"Other\"  *.y  FM_TEST_OUT" out) t) t))

;; Refusals: nothing runs, the error says why, a script stops with status 1.
(setf *tx-enabled* nil *loaded* nil)
(dolist (c '(("LOAD_FILE :tx \"a.txt\"" "not enabled for load")
             ("SAVE_FILE :ty \"o.y\"" "not enabled for save")
             ("SAVE_FILE :tx \"o.txt\"" "not offered by the Save file manager")
             ("LOAD_FILE :nope \"a\"" "no file type of the Load file manager")
             ("LOAD_FILE :ty \"\"" "file name")
             ("LOAD_FILE" "Usage: LOAD_FILE")))
  (destructuring-bind (status out error) (run (first c))
    (declare (ignore out))
    (expect (format nil "~A: status" (first c)) status 1)
    (expect (format nil "~A: message ~S" (first c) error) (and (search (second c) error) t) t)))
(expect "refused loads ran nothing" (list *loaded* (recorded)) '(nil nil))
(let ((out (second (run "FILE_TYPES"))))
  (expect "disabled types are not listed" (list (search ":TX" out) (search "save" out)) '(nil nil))
  (expect "a type without enable form stays listed" (and (search "load  :TY" out) t) t))
(setf *tx-enabled* t)

;; The widget side records what the dialogs set.
(frame2-ui::realize-file-manager :direction :load :initial-command 'fm-test-load)
(uib::end-keep-file-manager)
(frame2-ui::set-file-manager-options-button)
(frame2-ui::set-file-manager-select-button)
(uib::send-variable-data-to-file-manager :objects '("/a1"))
(expect "open state" (mapcar #'frame2-ui::file-manager-state
                             '(:open :direction :initial-command :kept :options-button
                               :select-button :variable-data))
        '(t :load fm-test-load nil t t (:objects ("/a1"))))
(frame2-ui::reset-file-manager-options-button)
(frame2-ui::reset-file-manager-select-button)
(uib::hide-file-manager)
(expect "closed state" (mapcar #'frame2-ui::file-manager-state '(:open :options-button :select-button))
        '(nil nil nil))
(expect "shell position" (length (frame2-ui::get-file-manager-shell-position)) 2)
(princ "file-manager: ok")
