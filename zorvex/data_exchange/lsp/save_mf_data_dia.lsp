;;; save_mf_data_dia: the save dialog.
(in-package "ZORVEX.DATA-EXCHANGE")
