// stl_import.cpp: the STL import (import_stl_file, mf_import.h): the file's
// solids merged and repaired by MESH_BUILDER (or, without recognition, kept
// plain where nothing needs repair), then one body each, made solid after
// solid so that a solid's memory goes before the next one grows.
#include "zorvex/data_exchange/src/mf_import.h"

#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

std::optional<IMPORT_RESULT> import_stl_file(const IMPORT_OPTIONS& options) {
  MESH_BUILDER builder(resolution::_min_resabs);
  STL_SOLID_LIST solids;
  // Without recognition (below the face-count limit) a solid becomes a body
  // of a face per facet, made straight from its weld where its facets need
  // no repair.
  builder.import_stl(options.path.c_str(), solids, options.progress,
                     options.mode == MESH::RECONSTRUCT_NONE ? options.facecount_limit : 0);
  if (solids.empty()) return std::nullopt;

  IMPORT_RESULT result;
  result.mode = options.mode;
  result.root_name = import_root_name(options.path);
  IMPORT_BODY_MAKER maker(options, solids.size(), result);
  std::int64_t id = 0;
  for (STL_SOLID& solid : solids) {
    if (solid.plain)
      maker.add(*solid.plain, id, L"Mesh");
    else
      maker.add(*solid.mesh, id, L"Mesh");
    // Its body is made: the solid's memory can go before the next one grows.
    solid = STL_SOLID();
    result.root_components.push_back({std::nullopt, id});
    ++id;
  }
  return result;
}
