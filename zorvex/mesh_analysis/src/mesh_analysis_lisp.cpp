// mesh_analysis_lisp.cpp: set-up of the mesh-quality subsystem's Lisp side:
// its keywords, MEASURE-MESH-DEVIATION and its Lisp files.
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/mesh_analysis/src/measure_mesh_deviation_lisp.h"

// The keywords are set before the function is registered and before any Lisp file loads, so
// nothing reached through them meets an unset keyword.
void mesh_analysis_lisp_initialize() {
  LAOBJ** const keywords[] = {&Kmesh_part,
                              &Korphaned_mesh_facets,
                              &Korphaned_mesh_facet_count,
                              &Korphaned_model_faces,
                              &Korphaned_model_face_count,
                              &Kmodel_face,
                              &Kerror_mesh_facets,
                              &Kwarning_mesh_facets,
                              &Kwarning_mesh_facet_count,
                              &Kerror_mesh_facet_count,
                              &Kwarning_threshold,
                              &Kerror_threshold,
                              &Kmeasurements};
  // Parallel to keywords: names[i] is the keyword stored in *keywords[i]. A new keyword must go
  // into both arrays at the same position.
  const char* const names[] = {"MESH-PART",
                               "ORPHANED-MESH-FACETS",
                               "ORPHANED-MESH-FACET-COUNT",
                               "ORPHANED-MODEL-FACES",
                               "ORPHANED-MODEL-FACE-COUNT",
                               "MODEL-FACE",
                               "ERROR-MESH-FACETS",
                               "WARNING-MESH-FACETS",
                               "WARNING-MESH-FACET-COUNT",
                               "ERROR-MESH-FACET-COUNT",
                               "WARNING-THRESHOLD",
                               "ERROR-THRESHOLD",
                               "MEASUREMENTS"};
  // The bound comes from names alone, so both arrays must keep the same length (thirteen each) for
  // every global to be set.
  for (std::size_t i = 0; i < std::size(names); ++i) *keywords[i] = make_keyword(names[i]);
  // MEASURE-MESH-DEVIATION is made an internal symbol of the module's main package.
  make_package_function("MEASURE-MESH-DEVIATION", Lmeasure_mesh_deviation, sModule.get_main_package(), SYM_INTERNAL);
  // The Lisp files load one after another in this order, after the function has been registered.
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_study_feature");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_measurement_feature");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_quality_study");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_measurement_browser");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/measure_mesh_quality_dia");
  zvx_load_lisp("zorvex/mesh_analysis/lsp/mf_focus_region_dia");
}
