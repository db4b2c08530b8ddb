// reverse_engineering_lisp.cpp: set-up of the reverse-engineering subsystem's
// Lisp side: its keywords and its Lisp files.
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"

void reverse_engineering_lisp_initialize() {
  for (const char* k : {"MIN-ANGLE", "MAX-ANGLE", "MODEL-FACE", "MESH-PART", "FORCE-RECOGNITION", "BOUNDARY",
                        "GRADIENT-DESCENT-STEPS", "ENERGY-EVALUATIONS", "ENERGY", "SURFACE", "FITTING-PRECISION",
                        "RESOLUTION"})
    make_keyword(k);
  zvx_load_lisp("zorvex/reverse_engineering/lsp/recognize_faces_dia");
  zvx_load_lisp("zorvex/reverse_engineering/lsp/delete_recognition_dia");
  zvx_load_lisp("zorvex/reverse_engineering/lsp/reverse_engineering_doc");
}
