// plain_solid.cpp: the weld and the repair's verdict without a mesh, and the
// mesh made from a plain solid.
#include "zorvex/data_exchange/src/plain_solid.h"

#include "support/huge_pages.h"
#include "zorvex/mesh/src/mesh_polygon.h"

#include <algorithm>
#include <array>
#include <limits>

PLAIN_SOLID::PLAIN_SOLID(const resolution& res) : m_resolution(res) {
  m_grid_on = m_grid.reset(m_resolution.resabs());
}

PLAIN_SOLID::~PLAIN_SOLID() {
  give_back_facet_pages();
  release_vertices();
}

void PLAIN_SOLID::reserve_vertices(std::size_t n) {
  if (m_grid_on) m_grid.reserve(n);
}

PLAIN_VERTEX* PLAIN_SOLID::weld(const POSITION3& p, std::uint64_t key, std::size_t& made) {
  PLAIN_VERTEX* v = nullptr;
  switch (m_grid.find(p, key, v)) {
    case VERTEX_GRID_OF<PLAIN_VERTEX>::ONE:
      return v;
    case VERTEX_GRID_OF<PLAIN_VERTEX>::UNSURE:
      return nullptr;
    case VERTEX_GRID_OF<PLAIN_VERTEX>::NONE:
      break;
  }
  const std::size_t n = m_vertex_count + made;
  if (n >= std::numeric_limits<std::uint32_t>::max()) return nullptr;
  if (n / vertices_per_page >= m_vertices.size())
    m_vertices.push_back(static_cast<PLAIN_VERTEX*>(hx_map_huge_page()));
  v = &m_vertices[n / vertices_per_page][n % vertices_per_page];
  *v = PLAIN_VERTEX{p, static_cast<std::uint32_t>(n)};
  m_grid.insert(v);
  ++made;
  return v;
}

bool PLAIN_SOLID::add(const MESH::TRIANGLE_INPUT& t, const std::uint64_t* keys) {
  PLAIN_VERTEX* c[3];
  std::size_t made = 0;
  for (int k = 0; k < 3; ++k) {
    c[k] = weld(t.corner[k], keys[k], made);
    if (!c[k]) {
      // The mesh takes over from here: the vertices this facet made are
      // beyond the count and the grid is given up, so no later add sees them.
      release_grid();
      return false;
    }
  }
  // The repair's verdict, on the sides from each corner to the next.
  double l[3];
  for (int k = 0; k < 3; ++k) l[k] = len_sqr(c[(k + 1) % 3]->at - c[k]->at);
  int side = 0;
  if (MESH_POLYGON::classify_triangle(l, m_resolution.resabs_sqr(), side) != REGULAR) {
    release_grid();
    return false;
  }
  m_vertex_count += made;
  PLAIN_FACET facet;
  for (int k = 0; k < 3; ++k) facet.corner[k] = c[k]->number;
  facet.start = static_cast<std::uint32_t>(side);
  facet.normal = t.normal;
  // What the mesh's polygon would take, from the same locations.
  if (qo_is_nan(facet.normal.x) || qo_is_nan(facet.normal.y) || qo_is_nan(facet.normal.z))
    facet.normal = MESH_POLYGON::corner_normal(c[0]->at, c[1]->at, c[2]->at);
  if (m_facet_count / facets_per_page >= m_facets.size())
    m_facets.push_back(static_cast<PLAIN_FACET*>(hx_map_huge_page()));
  m_facets[m_facet_count / facets_per_page][m_facet_count % facets_per_page] = facet;
  ++m_facet_count;
  return true;
}

std::size_t PLAIN_SOLID::add(const MESH::TRIANGLE_INPUT* t, std::size_t n) {
  constexpr std::size_t batch = 64;
  std::uint64_t keys[3 * batch];
  for (std::size_t first = 0; first < n; first += batch) {
    if (!m_grid_on) return first;
    const std::size_t count = std::min(batch, n - first);
    const MESH::TRIANGLE_INPUT* b = t + first;
    // A corner the grid cannot hold is the octree's: the mesh takes over there.
    std::size_t covered = count;
    for (std::size_t i = 0; i < count && covered == count; ++i)
      for (int k = 0; k < 3; ++k) {
        if (!m_grid.covers(b[i].corner[k])) {
          covered = i;
          break;
        }
        keys[3 * i + k] = m_grid.cell_key(b[i].corner[k]);
        m_grid.prefetch_slot(keys[3 * i + k]);
      }
    for (std::size_t i = 0; i < 3 * covered; ++i) m_grid.prefetch_vertex(keys[i]);
    for (std::size_t i = 0; i < covered; ++i)
      if (!add(b[i], keys + 3 * i)) return first + i;
    if (covered < count) {
      release_grid();
      return first + covered;
    }
  }
  return n;
}

std::unique_ptr<MESH> PLAIN_SOLID::make_mesh() {
  release_grid();
  auto mesh = std::make_unique<MESH>(m_resolution);
  mesh->reserve_vertices(m_vertex_count);
  std::array<MESH::TRIANGLE_INPUT, 64> batch;
  std::size_t count = 0;
  for (std::size_t i = 0; i < m_facet_count; ++i) {
    const PLAIN_FACET& f = m_facets[i / facets_per_page][i % facets_per_page];
    MESH::TRIANGLE_INPUT& t = batch[count++];
    for (int k = 0; k < 3; ++k) t.corner[k] = location(f.corner[k]);
    t.normal = f.normal;
    if (count == batch.size() || i + 1 == m_facet_count) {
      mesh->add_triangles(batch.data(), count);
      count = 0;
    }
    // A page read to its end goes back for the mesh to take.
    if ((i + 1) % facets_per_page == 0) {
      hx_recycle_huge_page(m_facets[i / facets_per_page]);
      m_facets[i / facets_per_page] = nullptr;
    }
  }
  m_facet_count = 0;
  give_back_facet_pages();
  release_vertices();
  return mesh;
}

void PLAIN_SOLID::release_grid() {
  m_grid_on = false;
  m_grid.clear();
}

void PLAIN_SOLID::release_vertices() {
  release_grid();
  for (PLAIN_VERTEX* page : m_vertices) hx_recycle_huge_page(page);
  m_vertices.clear();
  m_vertices.shrink_to_fit();
}

void PLAIN_SOLID::give_back_last_facet_page() {
  if (PLAIN_FACET* page = m_facets.back()) hx_recycle_huge_page(page);
  m_facets.pop_back();
}

void PLAIN_SOLID::give_back_facet_pages() {
  for (PLAIN_FACET* page : m_facets)
    if (page) hx_recycle_huge_page(page);
  m_facets.clear();
  m_facets.shrink_to_fit();
  m_facet_count = 0;
}
