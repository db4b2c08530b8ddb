;;; load_mf_data_dia: the load dialog.
(in-package "ZORVEX.DATA-EXCHANGE")
