// mesh_copy.cpp: the compact copy of a repaired mesh and the mesh made again.
#include "zorvex/data_exchange/src/mesh_copy.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint8_t large = std::numeric_limits<std::uint8_t>::max();

SCAN_CNTRL collect_vertex(STL_OCTREE_NODE* node, void* data) {
  static_cast<std::vector<const MESH_VERTEX*>*>(data)->push_back(static_cast<const MESH_VERTEX*>(node));
  return SCAN_CONTINUE;
}

}  // namespace

MESH_COPY::MESH_COPY(const MESH& m)
    : m_merging_resolution(m.get_merging_resolution()), m_mesh_resolution(m.get_mesh_resolution()) {
  // A vertex's index through its place among the sorted addresses: no hash
  // table for a million vertices, and only the vertices in use are copied.
  std::vector<const MESH_VERTEX*> vertices;
  m.scan_vertices(collect_vertex, &vertices);
  std::sort(vertices.begin(), vertices.end());
  constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> index(vertices.size(), none);
  const std::uint64_t polygons = m.get_polygon_count();
  // Growing by doubling would hold two copies of the locations for a moment.
  m_locations.reserve(vertices.size());
  m_sizes.reserve(polygons);
  m_corners.reserve(3 * polygons);
  for (const MESH_POLYGON* p : m.get_polygons()) {
    if (p->get_polygon_type() != REGULAR || !p->get_start_coedge()) continue;
    std::uint32_t n = 0;
    p->for_each_vertex([&](const MESH_VERTEX& v) {
      const std::size_t at = std::lower_bound(vertices.begin(), vertices.end(), &v) - vertices.begin();
      std::uint32_t& i = index[at];
      if (i == none) {
        i = static_cast<std::uint32_t>(m_locations.size());
        m_locations.push_back(v.location());
      }
      m_corners.push_back(i);
      ++n;
    });
    if (n < large) {
      m_sizes.push_back(static_cast<std::uint8_t>(n));
    } else {
      m_sizes.push_back(large);
      m_large_sizes.push_back(n);
    }
  }
}

std::unique_ptr<MESH> MESH_COPY::make_mesh() const {
  auto mesh = std::make_unique<MESH>(m_merging_resolution);
  mesh->reserve_vertices(m_locations.size());
  // The locations are more than the merging resolution apart (each was made
  // where no vertex lay within it), so each makes its own vertex again.
  std::vector<MESH_VERTEX*> vertices;
  vertices.reserve(m_locations.size());
  for (const POSITION3& p : m_locations) vertices.push_back(mesh->get_mesh_vertex(p));
  mesh->release_merging_grid();
  // The list is newest first: the last copied polygon is added first.
  std::vector<MESH_VERTEX*> ring;
  std::size_t end = m_corners.size();
  std::size_t large_at = m_large_sizes.size();
  const UNITVEC3 from_corners(qo_nan, qo_nan, qo_nan);
  for (std::size_t k = m_sizes.size(); k-- > 0;) {
    const std::size_t n = m_sizes[k] == large ? m_large_sizes[--large_at] : m_sizes[k];
    ring.clear();
    for (std::size_t i = end - n; i < end; ++i) ring.push_back(vertices[m_corners[i]]);
    end -= n;
    // A ring the repair split has corners on its sides: its normal is the
    // area vector of the whole ring, not of three corners that may be in line.
    UNITVEC3 normal = from_corners;
    if (n > 3) {
      VECTOR3 area(0, 0, 0);
      for (std::size_t i = 0; i < n; ++i)
        area += cross(ring[i]->location() - ring[0]->location(), ring[(i + 1) % n]->location() - ring[0]->location());
      normal = uvec3(area);
    }
    mesh->add_polygon(ring.data(), n, normal);
    mesh->get_polygons().front()->set_polygon_type(REGULAR);
  }
  // Every polygon is REGULAR already: this sets the mesh resolution and
  // counts them, and repairs nothing.
  mesh->optimize(m_mesh_resolution);
  return mesh;
}

std::size_t MESH_COPY::bytes() const {
  return m_locations.capacity() * sizeof(POSITION3) + m_corners.capacity() * sizeof(std::uint32_t) +
         m_sizes.capacity() + m_large_sizes.capacity() * sizeof(std::uint32_t);
}
