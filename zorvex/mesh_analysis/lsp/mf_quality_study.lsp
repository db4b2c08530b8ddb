;;; mf_quality_study: quality studies.
(in-package "ZORVEX")
