;;; assembly_builder: parts and assemblies from an import description.
(in-package "ZORVEX.DATA-EXCHANGE")
