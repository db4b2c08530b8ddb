;;; delete_recognition_dia: the Remove Recognition dialog.
(in-package "ZORVEX")
