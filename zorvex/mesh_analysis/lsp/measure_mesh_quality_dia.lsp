;;; measure_mesh_quality_dia: the quality dialog.
(in-package "ZORVEX")
