;;; 3mf_model_builder: the model specification of a 3MF export.
(in-package "ZORVEX.DATA-EXCHANGE")
