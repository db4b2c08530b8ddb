// mf_import.cpp: the STL import and the per-mesh step of both imports.
#include "zorvex/data_exchange/src/mf_import.h"

#include "host/kernel/model/path.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

namespace {

// 100 ticks for all bodies; beyond 100 meshes a body adds none.
int ticks_per_body(std::size_t mesh_count) { return mesh_count > 100 ? 0 : 100 / static_cast<int>(mesh_count); }

}  // namespace

std::wstring import_root_name(const std::wstring& path) {
  std::wstring directory, name;
  qo_filenamesplit(path, directory, name);
  return name.empty() ? path : name;
}

IMPORT_BODY_MAKER::IMPORT_BODY_MAKER(const IMPORT_OPTIONS& options, std::size_t mesh_count, IMPORT_RESULT& result)
    : m_options(options), m_result(result), m_factory(options.progress, ticks_per_body(mesh_count)) {}

void IMPORT_BODY_MAKER::add(MESH& mesh, std::int64_t id, std::wstring name, std::optional<RGBA_COLOR> color) {
  if (m_options.resolution_unreadable) zvx_raise(MSK_UNKNOWN_ERROR);
  IMPORT_BODY entry;
  entry.id = id;
  entry.name = std::move(name);
  entry.facet_count = mesh.get_polygon_count();
  entry.body.reset(m_factory.make_body(mesh, m_options.resolution.value_or(qo_nan), m_options.facecount_limit,
                                       m_result.mode, entry.face_count));
  entry.resolution = resolution(entry.body->resabs(), -1.0).resabs();
  entry.repaired_count = mesh.get_repaired_polygon_count();
  entry.degenerate_count = mesh.get_degenerate_polygon_count();
  entry.mode = m_result.mode;
  entry.color = color;
  m_result.bodies.push_back(std::move(entry));
}

std::optional<IMPORT_RESULT> import_stl_file(const IMPORT_OPTIONS& options) {
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(options.path.c_str(), meshes, options.progress);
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
