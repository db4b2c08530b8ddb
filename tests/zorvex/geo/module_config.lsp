;;; The manifest and the module constants as the module's Lisp files see
;;; them, the search for the home folder, and a second load of
;;; zvx_core_config (a repeated initialization).
;; The manifest: four entries in order, made anew on every call.
(let ((a (zorvex:get-module-manifest))
      (b (zorvex:get-module-manifest)))
  (expect "keys in order" (loop for (k) on a by #'cddr collect k)
          '(:module-name :version :build-date :copyright))
  (expect "name and version" (list (getf a :module-name) (getf a :version)) '("zorvex" "2.0.3"))
  (let ((date (getf a :build-date)))
    (expect "build date as Mmm dd yyyy"
            (and (= (length date) 11)
                 (find (subseq date 0 3) '("Jan" "Feb" "Mar" "Apr" "May" "Jun" "Jul" "Aug" "Sep"
                                           "Oct" "Nov" "Dec") :test #'string=)
                 (every (lambda (c) (or (digit-char-p c) (char= c #\Space))) (subseq date 3))
                 t)
            t))
  (expect "a copyright line" (stringp (getf a :copyright)) t)
  (expect "equal lists" (equal a b) t)
  (expect "distinct lists" (eq a b) nil)
  (expect "distinct strings" (eq (getf a :module-name) (getf b :module-name)) nil)
  (expect "an argument is an error" (fails-p (lambda () (zorvex:get-module-manifest 1))) t))

;; The constants. Those whose value is a plain literal are checked where
;; they act: the customization file by customization.lsp, the command group
;; by activation.lsp and zvx_reload_test; the identity by what it moves.
(defparameter *root* (pathname-directory (ext:getcwd))
  "The source tree, where add_formvane_test runs the script.")

(let ((root *root*))
  (expect "module id" zorvex:+module-id+ "ZORVEX")
  (expect "a constant" (constantp 'zorvex:+module-id+) t)
  (expect "resource file" zorvex::+resource-file+ "zvx_resources")
  (expect "home: zorvex/ of the source tree" zorvex::+home+ (append root '("zorvex")))
  (expect "images" zorvex::+module-images-dir+ (append root '("zorvex" "images")))
  (expect "help" zorvex::+module-help-location+ (append root '("zorvex" "documentation" "pub" "html")))
  (expect "integration" zorvex:*user-interface-integration* :fluentui)
  (expect "settings dialog bound" (boundp 'zorvex::+module-settings-dialog+) t)
  (expect-equalp "the identity moves nothing"
          (zorvex::box-union (zorvex::transform-box (list (frame2::make-gpnt3d :x 1 :y 2 :z 3)
                                                          (frame2::make-gpnt3d :x 4 :y 5 :z 6))
                                                    zorvex::+identity-transformation+))
          (list (frame2::make-gpnt3d :x 1d0 :y 2d0 :z 3d0) (frame2::make-gpnt3d :x 4d0 :y 5d0 :z 6d0))))

;; The home search: candidates in order, the first that holds the resource
;; file wins, nothing relative.
(expect "candidates" (zorvex::home-candidates #p"/a/b/c/f.lsp")
        '((:absolute "a" "b" "c") (:absolute "a" "b" "zorvex") (:absolute "a")))
(expect "near the root" (zorvex::home-candidates #p"/c/f.lsp") '((:absolute "c") (:absolute "zorvex")))
(expect "no truename" (zorvex::home-candidates nil) nil)
(expect "a relative truename" (zorvex::home-candidates #p"c/f.lsp") nil)
(let* ((top (format nil "/tmp/zvx-home-test-~D/" (random 1000000000 (make-random-state t))))
       (dir (pathname-directory (pathname top)))
       (loaded (make-pathname :directory (append dir '("g" "p" "d")) :name "zvx_core_config" :type "lsp"))
       (made '()))
  (flet ((put (&rest path)
           (let ((file (make-pathname :directory (append dir path) :name "res" :type "lsp")))
             (ensure-directories-exist file)
             (with-open-file (s file :direction :output :if-exists :supersede) (princ ";" s))
             (push file made)))
         (home () (zorvex::find-module-home loaded "res")))
    (unwind-protect
         (progn
           (ensure-directories-exist loaded)
           (expect "none" (home) nil)
           (put "g")
           (expect "third: the grandparent" (home) (append dir '("g")))
           (put "g" "p" "zorvex")
           (expect "second: a sibling zorvex" (home) (append dir '("g" "p" "zorvex")))
           (put "g" "p" "d")
           (expect "first wins" (home) (append dir '("g" "p" "d"))))
      (mapc #'delete-file made)
      (ext:run-program "rm" (list "-rf" top)))))

;; A second load keeps +HOME+ when bound and the constants as they are, and
;; sets the integration level again.
(let ((home zorvex::+home+)
      (source (make-pathname :directory (append *root* '("zorvex" "core" "lsp"))
                             :name "zvx_core_config" :type "lsp")))
  (setf zorvex::+home+ '(:absolute "kept"))
  (setf zorvex:*user-interface-integration* :none)
  (load source)
  (expect "home kept" zorvex::+home+ '(:absolute "kept"))
  (expect "integration set again" zorvex:*user-interface-integration* :fluentui)
  (expect "images unchanged" (butlast zorvex::+module-images-dir+) home)
  (setf zorvex::+home+ home))
(princ "module config: ok")
