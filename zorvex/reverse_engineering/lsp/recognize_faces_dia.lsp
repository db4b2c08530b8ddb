;;; recognize_faces_dia: the Recognize Faces dialog.
(in-package "ZORVEX")
