;;; ulx_strings.lsp: the host's text helpers that module files call while
;;; they are loaded (the module id, the name of the language resource file).
;;; Not here: translation itself; the stand-in knows one language.
(in-package "ULX")

(defvar *hx-language* :english
  "The user's language; :ENGLISH is the host's default.")

(defun hx-string-upcase (string)
  (check-type string string)
  (string-upcase string))

(defun hx-multi-lang-string (name)
  "NAME for the user's language: unchanged for the default language, else
with an underscore and the language's name appended."
  (check-type name string)
  (if (eq *hx-language* :english)
      name
      (concatenate 'string name "_" (string-downcase (symbol-name *hx-language*)))))
