;;; mf_focus_region_dia: the focus-region dialog.
(in-package "ZORVEX")
