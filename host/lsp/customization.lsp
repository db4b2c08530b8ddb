;;; customization.lsp: applications registered with the host and the host's
;;; loader of their customization files.
;;; The host has three customization folders, searched in the order corporate,
;;; site, user so that the user's settings come last and prevail:
;;; $FORMVANE_CORPORATE_DIR, $FORMVANE_SITE_DIR, $FORMVANE_USER_DIR, or else
;;; "corporate", "site" and "user" below the host's user folder. An
;;; application's customization file lies in a subfolder named after the
;;; application (its module name, "zorvex"), e.g. user/zorvex/customize.lsp.
;;; Callers: the module's core (zvx_core); tests.
;;; Loading a customization file runs it: that is its purpose. A file that
;;; signals an error is reported (file and error) and the others still load;
;;; what it set before the error stays. Not here: customizations of the host
;;; itself.
(in-package "FORMVANE")

(defvar *applications* (make-hash-table :test #'equal)
  "Registered applications: id -> (name short-name title).")

(defun folder-with-slash (text)
  (if (char= (char text (1- (length text))) #\/) text (concatenate 'string text "/")))

(defun customization-folder (which)
  "The folder of WHICH (:CORPORATE, :SITE or :USER), with a trailing slash."
  (let* ((variable (ecase which
                     (:corporate "FORMVANE_CORPORATE_DIR")
                     (:site "FORMVANE_SITE_DIR")
                     (:user "FORMVANE_USER_DIR")))
         (given (environment-text variable)))
    (if (and given (plusp (length given)))
        (folder-with-slash given)
        (concatenate 'string (user-folder) (string-downcase (symbol-name which)) "/"))))

(defun customization-order (order)
  (ecase order
    ((:hx-corp-site-user nil) '(:corporate :site :user))
    (:hx-user-site-corp '(:user :site :corporate))))

(in-package "ULX")

(defun hx-add-application-data (id name short-name title)
  "Registers the application ID (its module name, short name and title)."
  (setf (gethash id formvane::*applications*) (list name short-name title))
  (formvane::journal-line "APPLICATION" (format nil "~A ~A ~A ~A" id name short-name title))
  t)

(defun hx-inq-application-data (id)
  (gethash id formvane::*applications*))

(defun hx-load-customization-file (file &key application (which :all) (order :hx-corp-site-user))
  "Loads FILE of APPLICATION from the customization folders (WHICH: :ALL or
one of :CORPORATE, :SITE, :USER) in ORDER. Answers the files loaded."
  (let* ((app (gethash application formvane::*applications*))
         (subfolder (if app (first app) (string-downcase (string application))))
         (folders (if (eq which :all) (formvane::customization-order order) (list which)))
         (loaded '()))
    (dolist (which folders (nreverse loaded))
      (let ((path (concatenate 'string (formvane::customization-folder which)
                               subfolder "/" file)))
        (when (probe-file (formvane::os-name path))
          ;; One broken file must not cost the application its start or the
          ;; other files: it is reported and the next file is loaded.
          (handler-case
              (progn (load (formvane::os-name path) :verbose nil :print nil)
                     (formvane::journal-line "CUSTOMIZATION" path)
                     (push path loaded))
            (error (c)
              (hx-display-error (format nil "The customization file ~A was not loaded completely: ~A"
                                        path (formvane::error-text c))))))))))
