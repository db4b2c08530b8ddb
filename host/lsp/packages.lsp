;;; packages.lsp: the packages of the host's Lisp libraries.
;;; FORMVANE holds the host program's own internals; the others are the
;;; libraries that module code names with their prefixes.
(in-package "COMMON-LISP-USER")

(defpackage "FORMVANE" (:use "COMMON-LISP"))
(defpackage "ULX" (:use "COMMON-LISP"))
(defpackage "FRAME2" (:use "COMMON-LISP"))
(defpackage "FRAME2-UI" (:use "COMMON-LISP"))
(defpackage "G5" (:use "COMMON-LISP"))
(defpackage "GEO" (:use "COMMON-LISP"))
(defpackage "TORV" (:use "COMMON-LISP"))
(defpackage "TORV-UI" (:use "COMMON-LISP"))
(defpackage "PERS" (:use "COMMON-LISP"))
(defpackage "QRM" (:use "COMMON-LISP"))
(defpackage "QOI" (:use "COMMON-LISP"))
(defpackage "UI" (:use "COMMON-LISP"))
(defpackage "UIB" (:use "COMMON-LISP"))
(defpackage "AGENT" (:use "COMMON-LISP"))
(defpackage "QUALIFIERS" (:use "COMMON-LISP"))
(defpackage "EVENT" (:use "COMMON-LISP"))
(defpackage "G-BROWSER" (:use "COMMON-LISP"))
(defpackage "STL-PRIM" (:use "COMMON-LISP"))
