// stl_import.cpp: the STL import (import_stl_file, mf_import.h): the file's
// solids merged and repaired by MESH_BUILDER, then one body each, made mesh
// after mesh so that a mesh's memory goes before the next one grows.
#include "zorvex/data_exchange/src/mf_import.h"

#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

std::optional<IMPORT_RESULT> import_stl_file(const IMPORT_OPTIONS& options) {
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  // Without recognition (below the face-count limit) each mesh becomes a
  // body of a face per facet right after it is read.
  builder.import_stl(options.path.c_str(), meshes, options.progress,
                     options.mode == MESH::RECONSTRUCT_NONE ? options.facecount_limit : 0);
  if (meshes.empty()) return std::nullopt;

  IMPORT_RESULT result;
  result.mode = options.mode;
  result.root_name = import_root_name(options.path);
  IMPORT_BODY_MAKER maker(options, meshes.size(), result);
  std::int64_t id = 0;
  for (std::unique_ptr<MESH>& mesh : meshes) {
    maker.add(*mesh, id, L"Mesh");
    // Its body is made: the mesh's memory can go before the next one grows.
    mesh.reset();
    result.root_components.push_back({std::nullopt, id});
    ++id;
  }
  return result;
}
