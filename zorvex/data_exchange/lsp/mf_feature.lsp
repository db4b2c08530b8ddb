;;; mf_feature: the mesh-import feature.
(in-package "ZORVEX.DATA-EXCHANGE")
