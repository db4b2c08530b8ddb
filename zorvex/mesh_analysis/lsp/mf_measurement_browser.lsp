;;; mf_measurement_browser: the measurement browser.
(in-package "ZORVEX")
