;;; mf_measurement_feature: the measurement-result feature.
(in-package "ZORVEX")
