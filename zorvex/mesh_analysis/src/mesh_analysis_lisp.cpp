// mesh_analysis_lisp.cpp: set-up of the mesh-quality subsystem's Lisp side:
// its keywords and its Lisp files.
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"

void mesh_analysis_lisp_initialize() {
  for (const char* k : {"MESH-PART", "ORPHANED-MESH-FACETS", "ORPHANED-MESH-FACET-COUNT", "ORPHANED-MODEL-FACES",
                        "ORPHANED-MODEL-FACE-COUNT", "MODEL-FACE", "ERROR-MESH-FACETS", "WARNING-MESH-FACETS",
                        "WARNING-MESH-FACET-COUNT", "ERROR-MESH-FACET-COUNT", "WARNING-THRESHOLD",
                        "ERROR-THRESHOLD", "MEASUREMENTS"})
    make_keyword(k);
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_study_feature");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_measurement_feature");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_quality_study");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_measurement_browser");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/measure_mesh_quality_dia");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_focus_region_dia");
}
