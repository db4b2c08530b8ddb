// mesh_builder.cpp: STL solids and 3MF mesh objects into repaired meshes.
#include "zorvex/data_exchange/src/mesh_builder.h"

#include "zorvex/core/src/module_message.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/data_exchange/src/exact_weld.h"
#include "zorvex/data_exchange/src/shell_factory.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"
#include "zorvex/data_exchange/src/stl_reader.h"
#include "support/huge_pages.h"

#include <algorithm>
#include <array>
#include <new>
#include <optional>

MESH_BUILDER::MESH_BUILDER(double r) : m_import_resolution(1e-6, -1.0) {
  m_import_resolution.set_resolution(r, SNAP_GRID_KEEP);
}

void MESH_BUILDER::import_stl(const wchar_t* path, MESH_LIST& meshes, PROGRESS* progress) {
  STL_SOLID_LIST solids;
  try {
    import_stl(path, solids, progress, 0);
  } catch (...) {
    for (STL_SOLID& s : solids) meshes.push_back(std::move(s.mesh));
    throw;
  }
  for (STL_SOLID& s : solids) meshes.push_back(std::move(s.mesh));
}

void MESH_BUILDER::import_stl(const wchar_t* path, STL_SOLID_LIST& solids, PROGRESS* progress,
                              std::uint64_t plain_below) {
  const std::unique_ptr<STL_READER> reader = STL_READER::make_stl_reader(path, progress);
  if (!reader) zvx_raise(MSG_CANNOT_OPEN_FILE);
  // read_facet answers false at the end of each solid; only end_of_input
  // ends the file, so an empty solid does not hide the ones after it.
  do {
    STL_SOLID solid = read_solid(*reader, plain_below, path);
    if (solid.mesh) solid.mesh->optimize(m_import_resolution);
    if (solid.mesh || solid.plain) solids.push_back(std::move(solid));
  } while (!reader->end_of_input());
}

STL_SOLID MESH_BUILDER::read_solid(FACET_READER& reader, std::uint64_t plain_below, const wchar_t* path) {
  std::optional<HX_STEADY_PAGES> steady;
  if (reader.facets_announced() < plain_below) steady.emplace();
  STL_SOLID solid;
  // A solid announced at the limit is recognized: its mesh is wanted at once.
  if (reader.facets_announced() < plain_below) {
    solid.plain = std::make_unique<PLAIN_SOLID>(m_import_resolution);
    solid.plain->reserve_vertices(reader.facets_announced() / 2);
    // The solid's pages are taken while it is read and go to its body
    // afterwards, whose other pages may be faulted in meanwhile (they wait
    // ready until it starts): the body's least pages are all fresh ones.
    const std::uint64_t n = reader.facets_announced();
    hx_expect_fresh_pages(std::max<std::uint64_t>(PLAIN_SOLID::pages_for(n),
                                                  SHELL_FACTORY::least_plain_shell_bytes(n, n / 2) / PLAIN_SOLID::page_bytes));
    // Most corners repeat an earlier one's position: threads beside find
    // which, so that the grid (memory at random) is asked for fewer.
    const auto* binary = dynamic_cast<const STL_BIN_READER*>(&reader);
    if (binary && binary->facets_left() == n && n < (1u << 30) &&
        STL_BIN_READER::fixed_size_records(binary->file_size(), binary->facets_left()))
      if (const unsigned workers = m_plain_weld_workers ? *m_plain_weld_workers
                                                        : zvx_workers_for(n, std::min(zvx_default_workers(), 2u)))
        try {
          solid.plain->weld_beside(std::make_unique<EXACT_CORNER_NUMBERS>(path, n, workers));
        } catch (const std::bad_alloc&) {
          // No room for the threads' table: the grid alone welds.
        }
  }
  // Facets go to the mesh in batches, whose corners it looks up together.
  std::array<MESH::TRIANGLE_INPUT, 64> batch;
  std::array<TRIANGLULAR_FACET, 64> read;
  for (bool more = true; more;) {
    const std::size_t count = reader.read_facets(read.data(), read.size());
    more = count == read.size();
    if (!count) break;
    for (std::size_t i = 0; i < count; ++i) {
      // A zero or non-finite normal normalizes to NaN: the mesh then takes
      // the corners' normal.
      const TRIANGLULAR_FACET& f = read[i];
      MESH::TRIANGLE_INPUT& t = batch[i];
      t.normal = norm(VECTOR3(f.normal[0], f.normal[1], f.normal[2]));
      for (int k = 0; k < 3; ++k) t.corner[k] = POSITION3(f.corner[k][0], f.corner[k][1], f.corner[k][2]);
    }
    std::size_t taken = 0;
    if (solid.plain) {
      // At the limit the body is recognized, and recognition takes a mesh.
      const std::uint64_t room = plain_below - 1 - solid.plain->facet_count();
      taken = solid.plain->add(batch.data(), std::min<std::uint64_t>(count, room));
      if (taken < count) {
        solid.mesh = solid.plain->make_mesh();
        solid.plain.reset();
        solid.mesh->reserve_vertices(reader.facets_announced() / 2);
      }
    } else if (!solid.mesh) {
      solid.mesh = std::make_unique<MESH>(m_import_resolution);
      // A closed triangle mesh has about half as many vertices as triangles.
      solid.mesh->reserve_vertices(reader.facets_announced() / 2);
    }
    if (taken < count) solid.mesh->add_triangles(batch.data() + taken, count - taken);
  }
  if (solid.mesh && solid.mesh->get_polygon_count() == 0) solid.mesh.reset();
  if (solid.plain && solid.plain->facet_count() == 0) solid.plain.reset();
  if (solid.plain) solid.plain->release_grid();
  return solid;
}

std::unique_ptr<MESH> MESH_BUILDER::make_mesh(std::shared_ptr<LIB3MF_MESH_OBJECT>& object, eModelUnit unit,
                                              const std::vector<std::pair<uint32_t, uint32_t>>& left_out) {
  auto mesh = std::make_unique<MESH>(m_import_resolution);
  std::vector<sPosition> positions;
  object->GetVertices(positions);
  std::vector<sTriangle> triangles;
  object->GetTriangleIndices(triangles);
  const auto taken = [&left_out](uint32_t t) {
    for (const auto& [first, last] : left_out)
      if (t >= first && t <= last) return false;
    return true;
  };
  // The corners of volumes left out that no taken triangle shares would
  // stay in the mesh as loose vertices.
  std::vector<char> used(positions.size(), left_out.empty());
  if (!left_out.empty())
    for (uint32_t t = 0; t < triangles.size(); ++t)
      if (taken(t))
        for (const uint32_t index : triangles[t].m_Indices)
          if (index < used.size()) used[index] = 1;
  std::vector<MESH_VERTEX*> vertices(positions.size(), nullptr);
  mesh->reserve_vertices(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    if (used[i]) {
      const sPosition& p = positions[i];
      vertices[i] = mesh->get_mesh_vertex(POSITION3(Lib3mfAdapter::from_3mf_length(p.m_Coordinates[0], unit),
                                                    Lib3mfAdapter::from_3mf_length(p.m_Coordinates[1], unit),
                                                    Lib3mfAdapter::from_3mf_length(p.m_Coordinates[2], unit)));
    }
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    if (!taken(t)) continue;
    for (const uint32_t index : triangles[t].m_Indices)
      if (index >= vertices.size())
        throw ELib3MFException(LIB3MF_ERROR_INVALID_INDEX, "triangle vertex index out of range");
    const auto& c = triangles[t].m_Indices;
    mesh->add_triangle(*vertices[c[0]], *vertices[c[1]], *vertices[c[2]]);
  }
  mesh->optimize(m_import_resolution);
  return mesh;
}
