;;; Customization files in their order, help pages, the about text.
;;; Run with FORMVANE_HOME set to an empty scratch folder.
(defun write-customization (which text)
  (let ((path (concatenate 'string (formvane::customization-folder which) "zorvex/customize.lsp")))
    (ensure-directories-exist path)
    (with-open-file (out path :direction :output :if-exists :supersede)
      (write-string text out))
    path))

;; Each folder's file appends its name; the last one to set the limit wins.
(defvar cl-user::*order* '())
(dolist (which '(:user :site :corporate))
  (write-customization which
   (format nil "(push ~S cl-user::*order*) (setf zorvex:*zvx-face-count-limit* ~D)"
           which (ecase which (:corporate 1000) (:site 2000) (:user 3000)))))

(formvane::clear-journal)
(expect "no argument answers NIL" (zorvex:load-module-customization) nil)
(expect "factory, then corporate, site, user" (reverse cl-user::*order*) '(:corporate :site :user))
(expect "the user's value wins" zorvex:*zvx-face-count-limit* 3000)
(expect "three customization files journaled" (length (journal-of "CUSTOMIZATION")) 3)

(let ((text (let ((zorvex::+home+ '(:absolute "nonexistent-zorvex-home")))
              (error-text-of (lambda () (zorvex:load-module-customization))))))
  (expect "a missing factory file is an error naming it"
          (and text (not (null (search "zvx_customize.lsp" text)))) t))

;; A file that fails is reported with its path and error; the files after it
;; still load. Read errors and errors while running count alike.
(dolist (c '(("an error while running" "(push :site cl-user::*order*) (error \"site file broken\")"
              "site file broken")
             ("an unreadable file" "(push :site cl-user::*order*) (setf zorvex:*zvx-merge-enabled* (" "")))
  (destructuring-bind (what text error) c
    (let ((site (write-customization :site text)))
      (setf cl-user::*order* '())
      (formvane::clear-journal)
      (expect (format nil "~A: no error escapes" what)
              (error-text-of (lambda () (zorvex:load-module-customization))) nil)
      (expect (format nil "~A: the files around it load" what)
              (reverse cl-user::*order*) '(:corporate :site :user))
      (expect (format nil "~A: the user's value still wins" what) zorvex:*zvx-face-count-limit* 3000)
      (let ((message (first (journal-of "MESSAGE"))))
        (expect (format nil "~A: reported with path and error" what)
                (and message (search site message) (search error message) t) t))
      (expect (format nil "~A: only the good files journaled" what)
              (length (journal-of "CUSTOMIZATION")) 2))))
(write-customization :site "(push :site cl-user::*order*)")

;; Help: the start page, a page with an anchor, a missing page.
(formvane::clear-journal)
(zorvex:display-module-help)
(zorvex:display-module-help "ZORVEX/ZVX_SETTINGS.dia.html#a b")
(expect "missing page answers NIL" (zorvex:display-module-help "Missing Page.html") nil)
(let ((urls (journal-of "URL")))
  (expect "two URLs" (length urls) 2)
  (expect "file URL with one slash after file://"
          (and (string= "file:///" (first urls) :end2 8) (char/= #\/ (char (first urls) 8))) t)
  (expect "start page" (not (null (search "/documentation/pub/html/Home.html" (first urls)))) t)
  (expect "anchor percent-encoded after the page"
          (not (null (search "/ZORVEX/ZVX_SETTINGS.dia.html#a%20b" (second urls)))) t))
(expect "missing page reported"
        (not (null (search "Help page '" (first (journal-of "MESSAGE"))))) t)

;; About: header lines, then a table with a separator of n + m equal signs.
(formvane::clear-journal)
(zorvex:about-module)
(let ((lines (journal-of "DISPLAY")))
  (expect "first line" (first lines) "### About the 'zorvex' Zorvex Manufacturing Data Extension")
  (expect "version line" (second lines) "### - Version:    2.0.3")
  (let* ((header (find-if (lambda (l) (search "| Value" l)) lines))
         (separator (find-if (lambda (l) (search "===" l)) lines))
         (n (- (position #\| header) 4)))
    (expect "header pads Setting to the widest name" (subseq header 0 (+ 4 (length "Setting"))) "### Setting")
    (expect "separator is as wide as name and value columns"
            (- (length separator) 4)
            (+ n (reduce #'max (mapcar (lambda (l) (- (length l) (+ 6 n)))
                                       (remove-if-not (lambda (l) (and (> (length l) (+ 5 n))
                                                                       (char= (char l (+ 4 n)) #\|)))
                                                      lines)))))))
(princ "customization: ok")
