// plain_solid.cpp: the weld and the repair's verdict without a mesh, and the
// mesh made from a plain solid.
#include "zorvex/data_exchange/src/plain_solid.h"

#include "support/huge_pages.h"
#include "zorvex/data_exchange/src/exact_weld.h"
#include "zorvex/mesh/src/mesh_polygon.h"

#include <algorithm>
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

void PLAIN_SOLID::weld_beside(std::unique_ptr<EXACT_CORNER_NUMBERS> numbers) {
  if (m_grid_on && m_facet_count == 0) m_exact = std::move(numbers);
}

std::uint32_t PLAIN_SOLID::made_at(std::uint32_t e) const {
  if (m_exact_not_made.empty()) return e;
  const auto it = std::lower_bound(m_exact_not_made.begin(), m_exact_not_made.end(), e);
  if (it != m_exact_not_made.end() && *it == e) return kNoExact;
  return e - static_cast<std::uint32_t>(it - m_exact_not_made.begin());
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

bool PLAIN_SOLID::add(const MESH::TRIANGLE_INPUT& t, CORNER* corners) {
  POSITION3 at[3];
  std::uint32_t number[3];
  std::size_t made = 0;
  for (int k = 0; k < 3; ++k) {
    CORNER& corner = corners[k];
    if (corner.exact != kNoExact && corner.exact < m_exact_seen) {
      // Its vertex lies where this corner does, to the bit.
      number[k] = made_at(corner.exact);
      if (number[k] != kNoExact) {
        at[k] = t.corner[k];
        continue;
      }
      corner.key = m_grid.cell_key(t.corner[k]);
    }
    const std::size_t made_before = made;
    const PLAIN_VERTEX* v = weld(t.corner[k], corner.key, made);
    if (!v) {
      // The mesh takes over from here: the vertices this facet made are
      // beyond the count and the grid is given up, so no later add sees them.
      release_grid();
      return false;
    }
    if (corner.exact != kNoExact && corner.exact >= m_exact_seen) {
      m_exact_seen = corner.exact + 1;
      if (made == made_before) m_exact_not_made.push_back(corner.exact);
    }
    at[k] = v->at;
    number[k] = v->number;
  }
  // The repair's verdict, on the sides from each corner to the next.
  double l[3];
  for (int k = 0; k < 3; ++k) l[k] = len_sqr(at[(k + 1) % 3] - at[k]);
  int side = 0;
  if (MESH_POLYGON::classify_triangle(l, m_resolution.resabs_sqr(), side) != REGULAR) {
    release_grid();
    return false;
  }
  m_vertex_count += made;
  PLAIN_FACET facet;
  for (int k = 0; k < 3; ++k) facet.corner[k] = number[k];
  facet.start = static_cast<std::uint32_t>(side);
  facet.normal = t.normal;
  // What the mesh's polygon would take, from the same locations.
  if (qo_is_nan(facet.normal.x) || qo_is_nan(facet.normal.y) || qo_is_nan(facet.normal.z))
    facet.normal = MESH_POLYGON::corner_normal(at[0], at[1], at[2]);
  else if (dot(facet.normal, cross(at[1] - at[0], at[2] - at[0])) < 0.0)
    facet.start |= PLAIN_FACET::kTurned;  // its face's sense, as SHELL_FACTORY gives a polygon's
  if (m_facet_count / facets_per_page >= m_facets.size())
    m_facets.push_back(static_cast<PLAIN_FACET*>(hx_map_huge_page()));
  m_facets[m_facet_count / facets_per_page][m_facet_count % facets_per_page] = facet;
  ++m_facet_count;
  return true;
}

std::size_t PLAIN_SOLID::add(const MESH::TRIANGLE_INPUT* t, std::size_t n) {
  constexpr std::size_t batch = 64;
  CORNER corners[3 * batch];
  for (std::size_t first = 0; first < n; first += batch) {
    if (!m_grid_on) return first;
    const std::size_t count = std::min(batch, n - first);
    const MESH::TRIANGLE_INPUT* b = t + first;
    const std::uint32_t* exact = nullptr;
    if (m_exact) {
      if (m_exact->wait_for(m_facet_count + count) >= m_facet_count + count)
        exact = m_exact->numbers() + 3 * m_facet_count;
      else
        m_exact.reset();  // the threads ended early: the grid alone from here
    }
    // A corner the grid cannot hold is the octree's: the mesh takes over
    // there. A corner at an earlier one's position (its first corner was
    // covered) asks the grid only if that one found an older vertex.
    std::uint32_t seen = m_exact_seen;
    std::size_t covered = count;
    for (std::size_t i = 0; i < count && covered == count; ++i)
      for (int k = 0; k < 3; ++k) {
        CORNER& c = corners[3 * i + k];
        c.exact = exact ? exact[3 * i + k] : kNoExact;
        if (c.exact != kNoExact) {
          if (c.exact < seen) continue;
          seen = c.exact + 1;
        }
        if (!m_grid.covers(b[i].corner[k])) {
          covered = i;
          break;
        }
        c.key = m_grid.cell_key(b[i].corner[k]);
        m_grid.prefetch_slot(c.key);
      }
    seen = m_exact_seen;
    for (std::size_t i = 0; i < 3 * covered; ++i) {
      const CORNER& c = corners[i];
      if (c.exact != kNoExact) {
        if (c.exact < seen) continue;
        seen = c.exact + 1;
      }
      m_grid.prefetch_vertex(c.key);
    }
    for (std::size_t i = 0; i < covered; ++i)
      if (!add(b[i], corners + 3 * i)) return first + i;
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
  // The mesh's grid at the same resolution, handed each corner at its
  // vertex's location, would answer as the solid's did: NONE at a vertex's
  // first corner (its own grid found none within the resolution there, and
  // the vertices were made in corner order), ONE with that vertex at every
  // later corner (any other vertex within the resolution of it would have
  // been found by its first corner, or found it). So the vertices are made
  // as its NONE answer makes them, without asking, in the same order and
  // between the same polygons.
  std::vector<MESH_VERTEX*> made;
  made.reserve(m_vertex_count);
  for (std::size_t i = 0; i < m_facet_count; ++i) {
    const PLAIN_FACET& f = m_facets[i / facets_per_page][i % facets_per_page];
    MESH_VERTEX* c[3];
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t n = f.corner[k];
      if (n < made.size()) {
        c[k] = made[n];
      } else if (n == made.size()) {
        c[k] = mesh->add_vertex(location(n));
        made.push_back(c[k]);
      } else {
        // Numbered out of corner order (never so): the mesh's own answer.
        c[k] = mesh->get_mesh_vertex(location(n));
      }
    }
    mesh->add_polygon(c, 3, f.normal);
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
  m_exact.reset();
  m_exact_not_made = {};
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
