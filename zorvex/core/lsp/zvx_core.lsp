;;; zvx_core: joins the module to the host's application framework. Loading
;;; it reads the language resource file (which fills the message table) and
;;; registers the module as an application; it defines the loading of the
;;; module's customization files, its help pages and its about text.
;;; Loaded by core_initialize after zvx_core_config; LOAD-MODULE-CUSTOMIZATION
;;; is called by zvx, by the exported entry load_customization and by the
;;; settings dialog's reset.
;;; Not here: the settings themselves (zvx_settings_dia), the help pages'
;;; content (files below the home folder).
(in-package "ZORVEX")

(eval-when (:compile-toplevel :load-toplevel :execute)
  (use-package '("ULX" "HX-DOC-TOOLS")))

(export '(load-module-customization display-module-help about-module))

(defun home-file (name)
  "The file NAME (which may hold a type and subfolders) below DIRECTORY."
  (and +home+ (merge-pathnames (parse-namestring name) (make-pathname :directory +home+))))

;;; The language resource file is required: without it every text is the
;;; default text, so the module refuses to start.
(let ((path (make-pathname :directory +home+ :name +resource-file+ :type "lsp")))
  (if (and +home+ (probe-file path))
      (load path :verbose nil :print nil)
      (error "The module resource file '~A' is missing!" (namestring path))))

(ulx::hx-add-application-data +module-id+ (getf (get-module-manifest) :module-name) "zvx"
                              (get-resource :module-title))

(defun safe-format (control &rest args)
  "CONTROL applied to ARGS; a translated text that is no valid format control
is shown with its arguments appended instead of breaking the report."
  (handler-case (apply #'format nil control args)
    (error () (format nil "~A~{ ~A~}" control args))))

(hxdt:~~~fun load-module-customization ()
  "Loads the factory customization file zvx_customize.lsp, then the
customize.lsp files of the host's corporate, site and user folders; with
WITH-PERSISTED-SETTINGS true, applies the settings stored by the settings
dialog last, so that they win.")
(defun load-module-customization (&optional with-persisted-settings)
  (let ((path (home-file (concatenate 'string "zvx_" +customize-file+))))
    (if (and path (probe-file path))
        (load path :verbose nil :print nil)
        (error "~A" (safe-format (get-resource :factory-customization-not-found)
                                 (if path (namestring path) "zvx_customize.lsp")))))
  (ulx::hx-load-customization-file +customize-file+ :application +module-id+
                                   :which :all :order :hx-corp-site-user)
  (if (and with-persisted-settings (fboundp 'load-persisted-module-settings))
      (funcall 'load-persisted-module-settings)
      nil))

(defun utf-8-bytes (code)
  "The UTF-8 bytes of the character code CODE."
  (cond ((< code #x80) (list code))
        ((< code #x800) (list (logior #xC0 (ash code -6)) (logior #x80 (logand code #x3F))))
        ((< code #x10000) (list (logior #xE0 (ash code -12)) (logior #x80 (logand (ash code -6) #x3F))
                                (logior #x80 (logand code #x3F))))
        (t (list (logior #xF0 (ash code -18)) (logior #x80 (logand (ash code -12) #x3F))
                 (logior #x80 (logand (ash code -6) #x3F)) (logior #x80 (logand code #x3F))))))

(defun url-encode-path (text)
  "TEXT percent-encoded for a file URL: ASCII letters, digits, \"-._~\" and
slashes stay; every other byte of its UTF-8 form is written %XX."
  (with-output-to-string (out)
    (loop for c across text
          do (if (and (< (char-code c) 128) (or (alphanumericp c) (find c "-._~/")))
                 (write-char c out)
                 (dolist (byte (utf-8-bytes (char-code c)))
                   (format out "%~2,'0X" byte))))))

(defun file-url (path anchor)
  "A file URL of the absolute PATH: \"file://\" followed by the path, which
begins with its own slash."
  (format nil "file://~A~A" (url-encode-path (namestring path))
          (if anchor (concatenate 'string "#" (url-encode-path anchor)) "")))

(hxdt:~~~fun display-module-help ()
  "Shows PAGE (\"Home.html\" by default, \"page#anchor\" for a place in a page)
of the module's help in the host's browser; a missing page is reported.")
(defun display-module-help (&optional (page "Home.html"))
  (let* ((parts (ulx::hx-string-split page "#"))
         (file (first parts))
         (anchor (second parts))
         (path (and +module-help-location+ (plusp (length file))
                    (merge-pathnames (parse-namestring file)
                                     (make-pathname :directory +module-help-location+)))))
    (if (and path (probe-file path))
        (ulx::hx-display-url (file-url (truename path) anchor))
        (progn
          (ulx::hx-display-error (format nil "Help page '~A' not found" (if path (namestring path) file)))
          nil))))

(hxdt:~~~fun about-module ()
  "Prints the module's name, version, build date, copyright and configuration
into the host's output box.")
(defun about-module ()
  (let* ((manifest (get-module-manifest))
         (title (get-resource :module-title))
         (rows (mapcar (lambda (symbol)
                         (list (symbol-name symbol)
                               (ulx::hx-write-to-string (and (boundp symbol) (symbol-value symbol)))))
                       (append (list '+home+ '+module-help-location+ '+module-images-dir+ '+module-id+)
                               (and (fboundp 'module-settings) (funcall 'module-settings)))))
         (n (max 4 (reduce #'max rows :key (lambda (r) (length (first r))) :initial-value 0)))
         (m (max 7 (reduce #'max rows :key (lambda (r) (length (second r))) :initial-value 0)))
         (row-format (format nil "### ~~~DA| ~~A" n)))
    (flet ((line (control &rest args) (frame2-ui::display (apply #'format nil control args))))
      (line "### About the '~A' ~A Extension" (getf manifest :module-name) title)
      (line "### - Version:    ~A" (getf manifest :version))
      (line "### - Build Date: ~A" (getf manifest :build-date))
      (line "### ~A" (getf manifest :copyright))
      (line "### ~A Configuration:" title)
      (line row-format "Setting" "Value")
      (line "### ~v@{~A~:*~}" (+ n m) "=")
      (dolist (row rows)
        (line row-format (first row) (second row))))
    (frame2-ui::display :show)))
