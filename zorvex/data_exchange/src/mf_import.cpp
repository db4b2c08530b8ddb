// mf_import.cpp: the step both imports take per mesh (its body, counted in
// the import description) and the root's name; the STL import is
// stl_import.cpp, the 3MF import mf_3mf_import.cpp.
#include "zorvex/data_exchange/src/mf_import.h"

#include "host/kernel/model/path.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/plain_solid.h"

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
    : m_options(options), m_result(result), m_factory(options.progress, ticks_per_body(mesh_count)) {
  m_factory.set_closing_regions(options.closing_regions);
}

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
  // What was done: less than the file's mode when the body was made again.
  entry.mode = m_factory.last_mode();
  if (const BODY_FACTORY::FALLBACK f = m_factory.last_fallback(); f != BODY_FACTORY::FALLBACK_NONE) {
    const char* how = f == BODY_FACTORY::FALLBACK_PLANES ? "with planes only." : "of its facets, without recognition.";
    m_result.warnings.push_back("The recognized faces of " + Lib3mfAdapter::utf16_to_utf8(entry.name) +
                                " did not close it; it was made " + how);
  }
  entry.color = color;
  m_result.bodies.push_back(std::move(entry));
}

void IMPORT_BODY_MAKER::add(PLAIN_SOLID& solid, std::int64_t id, std::wstring name) {
  if (m_result.mode != MESH::RECONSTRUCT_NONE || solid.facet_count() >= m_options.facecount_limit) {
    // Recognition after all (a mesh before it widened the file's mode): it
    // takes the mesh the solid's facets make.
    std::unique_ptr<MESH> mesh = solid.make_mesh();
    mesh->optimize(solid.get_resolution());
    add(*mesh, id, std::move(name));
    return;
  }
  if (m_options.resolution_unreadable) zvx_raise(MSK_UNKNOWN_ERROR);
  IMPORT_BODY entry;
  entry.id = id;
  entry.name = std::move(name);
  // Every facet is a regular triangle: nothing was repaired.
  entry.facet_count = solid.facet_count();
  entry.body.reset(m_factory.make_body(solid, entry.face_count));
  entry.resolution = resolution(entry.body->resabs(), -1.0).resabs();
  entry.mode = m_factory.last_mode();
  m_result.bodies.push_back(std::move(entry));
}
