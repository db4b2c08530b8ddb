;;; zvx_features: manufacturing features: attach, select, browser node, property sheet.
(in-package "ZORVEX")
