;;; mf_study_feature: the quality-study feature.
(in-package "ZORVEX")
