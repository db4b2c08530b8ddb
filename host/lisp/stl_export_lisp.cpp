// stl_export_lisp.cpp: native Lisp functions of the host's STL export.
// Set up by hx_init_model_lisp; the B-rep tessellation comes with the host's
// B-rep entities.
#include "host/lisp/lisp.h"

void hx_init_stl_export_lisp() {}
