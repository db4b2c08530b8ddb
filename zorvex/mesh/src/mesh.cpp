// mesh.cpp: vertex merging, triangle intake, the resolution estimate and the
// repair (optimize) of a MESH.
#include "zorvex/mesh/src/mesh.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/services/qrm_errno.h"

#include <algorithm>
#include <cmath>
#include <vector>

std::size_t MESH_POLYGON_LIST::size() const {
  std::size_t n = 0;
  for (MESH_POLYGON* p = m_head; p; p = p->m_list_next) ++n;
  return n;
}

MESH_POLYGON* MESH_POLYGON_LIST::pop_front() {
  MESH_POLYGON* p = m_head;
  if (p) {
    m_head = p->m_list_next;
    p->m_list_next = nullptr;
  }
  return p;
}

bool MESH_POLYGON_LIST::remove(MESH_POLYGON* target) {
  return remove_if([target](MESH_POLYGON* p) { return p == target; }, [](MESH_POLYGON*) {}) != 0;
}

MESH::MESH(const resolution& res) : m_mesh_resolution(res), m_merging_resolution(res) {
  m_grid_on = m_grid.reset(m_merging_resolution.resabs());
}

MESH::~MESH() {
  // Every vertex goes too, so the outgoing sets are not kept up on the way.
  while (MESH_POLYGON* p = m_polygons.pop_front()) {
    p->discard_ring();
    delete p;
  }
  std::vector<MESH_POLYGON*> owned;
  for (MESH_REGION* r : m_regions)
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_region() == r) owned.push_back(p);
  MESH_POLYGON::discard_rings(owned.data(), owned.size());
  std::vector<MESH_POLYGON*>().swap(owned);
  for (MESH_REGION* r : m_regions) delete r;
  m_regions.clear();
  for (MESH_VERTEX* v : m_unlinked) delete v;
  delete m_vertices;
}

void MESH::link_vertices() const {
  for (MESH_VERTEX* v : m_unlinked) v->insert(m_vertices);
  std::vector<MESH_VERTEX*>().swap(m_unlinked);
}

STL_OCTREE_NODE* MESH::get_vertex_tree() const {
  link_vertices();
  return m_vertices;
}

MOD_INFO* MESH::scan_vertices(STL_OCTREE_NODE::SCAN_FN fn, void* data) const {
  if (m_vertices)
    if (MOD_INFO* status = m_vertices->scan(fn, data)) return status;
  for (MESH_VERTEX* v : m_unlinked) {
    if (fn(v, data) == SCAN_ABORT) {
      get_qrm_errno() = 1;
      return qrm_info_ptr;
    }
  }
  return nullptr;
}

void MESH::reserve_vertices(std::size_t n) {
  if (!m_grid_on) return;
  m_grid.reserve(n);
  m_unlinked.reserve(n);
}

void MESH::release_merging_grid() {
  m_grid_on = false;
  m_grid.clear();
}

void MESH::use_up_polygons(void (*face)(MESH_POLYGON*, void*), void* data) {
  release_merging_grid();
  // A vertex in the octree is a node of it, and one of a region's polygons
  // outlives the list: such vertices stay to the mesh's end.
  const bool drop = !m_vertices && m_regions.empty();
  if (drop) {
    // The vertices at a polygon leave the list: each goes with its last polygon.
    std::erase_if(m_unlinked, [](MESH_VERTEX* v) { return !v->get_outgoing_coedges().empty(); });
  }
  if (drop) m_unlinked.shrink_to_fit();
  // No polygon left reaches a spent vertex, so its host edges are final: only
  // a vertex the sweep would find something at is kept for it (most vertices
  // of a closed mesh have none, and the list would be a word per vertex).
  auto leaves_unused = [](const VERTEX* host) {
    EDGE* e = host->get_edge(0);
    if (!e) return true;
    for (; e; e = e->next_edge_at(host))
      if (!e->coedge()) return true;
    return false;
  };
  std::vector<MESH_VERTEX*> corners;
  auto drop_spent = [&] {
    for (MESH_VERTEX* v : corners) {
      if (!v->get_outgoing_coedges().empty()) continue;
      if (VERTEX* host = v->host_vertex(); host && leaves_unused(host)) m_spent_host_vertices.push_back(host);
      delete v;
    }
  };
  while (MESH_POLYGON* p = m_polygons.pop_front()) {
    corners.clear();
    // A corner twice in one ring (a polygon through a vertex twice) goes once.
    if (drop) p->for_each_vertex([&](MESH_VERTEX& v) {
      if (std::find(corners.begin(), corners.end(), &v) == corners.end()) corners.push_back(&v);
    });
    try {
      face(p, data);
    } catch (...) {
      delete p;
      if (drop) {
        drop_spent();
        // The vertices of the polygons left are listed again, each once: by
        // the polygon of its first outgoing coedge.
        for (MESH_POLYGON* q : m_polygons) {
          MESH_POLYGON_COEDGE* c = q->get_start_coedge();
          if (!c) continue;
          do {
            MESH_VERTEX& v = c->get_start_vertex();
            if (*v.get_outgoing_coedges().begin() == c) m_unlinked.push_back(&v);
            c = c->get_next();
          } while (c != q->get_start_coedge());
        }
      }
      throw;
    }
    delete p;
    if (drop) drop_spent();
  }
}

MESH_VERTEX* MESH::get_mesh_vertex(const POSITION3& p) {
  if (m_grid_on && m_grid.covers(p)) return get_mesh_vertex(p, m_grid.cell_key(p));
  return get_tree_vertex(p);
}

MESH_VERTEX* MESH::get_mesh_vertex(const POSITION3& p, std::uint64_t key) {
  MESH_VERTEX* v = nullptr;
  switch (m_grid.find(p, key, v)) {
    case VERTEX_GRID::ONE:
      return v;
    case VERTEX_GRID::NONE:
      v = new MESH_VERTEX(p);
      m_unlinked.push_back(v);
      m_grid.insert(v);
      return v;
    case VERTEX_GRID::UNSURE:
      break;
  }
  return get_tree_vertex(p);
}

MESH_VERTEX* MESH::add_vertex(const POSITION3& p) {
  // The octree makes it too, but must see every vertex made before it.
  if (!m_grid_on || !m_grid.covers(p)) return get_tree_vertex(p);
  auto* v = new MESH_VERTEX(p);
  m_unlinked.push_back(v);
  m_grid.insert(v);
  return v;
}

MESH_VERTEX* MESH::get_tree_vertex(const POSITION3& p) {
  // The octree decides; it must hold every vertex made so far.
  if (!m_unlinked.empty()) link_vertices();
  const bool usable = m_lookup_trusted && !qo_is_nan(p.x) && !qo_is_nan(p.y) && !qo_is_nan(p.z);
  if (usable)
    if (MESH_VERTEX* v = m_lookup.find(p)) return v;
  bool thin_prune = false;
  STL_OCTREE_NODE*& slot = STL_OCTREE_NODE::find(p, m_vertices, m_merging_resolution, thin_prune, &m_find_hint);
  if (thin_prune && m_lookup_trusted) {
    m_lookup_trusted = false;
    m_lookup.clear();
  }
  if (slot) return static_cast<MESH_VERTEX*>(slot);
  auto* v = new MESH_VERTEX(p);
  slot = v;
  if (m_lookup_trusted && usable) m_lookup.insert(v);
  if (m_grid_on && !m_grid.insert(v)) {
    m_grid_on = false;
    m_grid.clear();
  }
  return v;
}

void MESH::add_triangle(const POSITION3& p, const POSITION3& q, const POSITION3& r,
                        const UNITVEC3& normal) {
  const TRIANGLE_INPUT t{{p, q, r}, normal};
  add_triangles(&t, 1);
}

void MESH::add_triangles(const TRIANGLE_INPUT* t, std::size_t n) {
  constexpr std::size_t batch = 64;
  std::uint64_t keys[3 * batch];
  for (std::size_t first = 0; first < n; first += batch) {
    const std::size_t count = std::min(batch, n - first);
    const TRIANGLE_INPUT* b = t + first;
    if (m_grid_on) {
      for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
          if (m_grid.covers(b[i].corner[k])) {
            keys[3 * i + k] = m_grid.cell_key(b[i].corner[k]);
            m_grid.prefetch_slot(keys[3 * i + k]);
          }
      // Vertices made earlier in the batch are not entered yet; their
      // corners find them when their turn comes.
      for (std::size_t i = 0; i < count; ++i)
        for (int k = 0; k < 3; ++k)
          if (m_grid.covers(b[i].corner[k])) m_grid.prefetch_vertex(keys[3 * i + k]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      MESH_VERTEX* c[3];
      for (int k = 0; k < 3; ++k) {
        const POSITION3& p = b[i].corner[k];
        // The grid may have been given up by an earlier corner of the batch.
        c[k] = m_grid_on && m_grid.covers(p) ? get_mesh_vertex(p, keys[3 * i + k]) : get_tree_vertex(p);
      }
      m_polygons.push_front(new MESH_POLYGON(*c[0], *c[1], *c[2], b[i].normal));
      ++m_polygon_count;
    }
  }
}

void MESH::add_triangle(MESH_VERTEX& p, MESH_VERTEX& q, MESH_VERTEX& r) {
  m_polygons.push_front(new MESH_POLYGON(p, q, r, UNITVEC3(qo_nan, qo_nan, qo_nan)));
  ++m_polygon_count;
}

void MESH::add_polygon(MESH_VERTEX* const* corners, std::size_t n, const UNITVEC3& normal) {
  auto* polygon = new MESH_POLYGON(*corners[0], *corners[1], *corners[2], normal);
  MESH_POLYGON_COEDGE* last = polygon->get_start_coedge()->get_next()->get_next();
  for (std::size_t i = 3; i < n; ++i) last = polygon->insert_coedge_after(last, *corners[i]);
  m_polygons.push_front(polygon);
  ++m_polygon_count;
}

double MESH::estimate_resolution() const {
  const double floor = 4.0 * m_merging_resolution.resabs_sqr();
  double s = qo_plus_infinity;
  for (MESH_POLYGON* p : m_polygons) {
    MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    if (!start) continue;
    MESH_POLYGON_COEDGE* c = start;
    do {
      const double l2 = c->length2();
      if (l2 > floor && l2 < s) s = l2;
      c = c->get_next();
    } while (c != start);
  }
  return std::isfinite(s) ? std::min(std::sqrt(s) / 3.0, 0.5) : 0.5;
}

// A sliver's apex C lies within the resolution of its longest side c (A to B).
// Where C's foot on c falls near an end, C merges into that end; elsewhere
// every polygon on the side A-B gets the foot's vertex as a new corner, so
// dropping the sliver leaves no T-junction, and C merges into it.
void MESH::repair_sliver(MESH_POLYGON& p, double rs) {
  MESH_POLYGON_COEDGE* c = p.get_start_coedge();
  MESH_VERTEX& a = c->get_start_vertex();
  MESH_VERTEX& b = c->get_end_vertex();
  MESH_VERTEX& apex = c->get_next()->get_next()->get_start_vertex();
  double t = 0.0, d = 0.0;
  const POSITION3 foot = c->relax(apex, t, d);
  if (!(t >= 0.0 && t <= 1.0)) return;
  MESH_VERTEX& v = *get_mesh_vertex(foot);
  if (dist_sqr(v.location(), a.location()) <= 4.0 * rs) {
    apex.transfer_coedges_to(a);
  } else if (dist_sqr(v.location(), b.location()) <= 4.0 * rs) {
    apex.transfer_coedges_to(b);
  } else {
    std::vector<MESH_POLYGON_COEDGE*> partners;
    c->get_partner_coedges(partners, MESH_POLYGON_COEDGE::BOTH_DIRECTIONS);
    for (MESH_POLYGON_COEDGE* partner : partners)
      partner->get_owner_polygon().insert_coedge_after(partner, v);
    p.insert_coedge_after(c, v);
    apex.transfer_coedges_to(v);
  }
}

// The shortest side A-B collapses into the vertex at its midpoint (or into A
// when that vertex is A or B itself).
void MESH::repair_short_edge(MESH_POLYGON& p) {
  MESH_POLYGON_COEDGE* c = p.get_start_coedge();
  MESH_VERTEX& a = c->get_start_vertex();
  MESH_VERTEX& b = c->get_end_vertex();
  MESH_VERTEX& v = *get_mesh_vertex(midpoint(a.location(), b.location()));
  if (v != a && v != b) {
    a.transfer_coedges_to(v);
    b.transfer_coedges_to(v);
  } else {
    b.transfer_coedges_to(a);
  }
}

// All corners collapse into the vertex at the centre of gravity.
void MESH::repair_tiny(MESH_POLYGON& p) {
  MESH_VERTEX& v = *get_mesh_vertex(p.get_center_of_gravity());
  MESH_POLYGON_COEDGE* start = p.get_start_coedge();
  MESH_POLYGON_COEDGE* c = start;
  do {
    if (c->get_start_vertex() != v) c->get_start_vertex().transfer_coedges_to(v);
    c = c->get_next();
  } while (c != start);
}

void MESH::optimize(const resolution& res) {
  m_mesh_resolution = res;
  m_polygon_count = 0;
  const double rs = m_mesh_resolution.resabs_sqr();
  for (MESH_POLYGON* p : m_polygons) {
    const MESH_POLYGON_TYPE type = p->classify(m_mesh_resolution);
    if (type == SLIVER || type == SHORT_EDGE || type == TINY) {
      if (type == SLIVER)
        repair_sliver(*p, rs);
      else if (type == SHORT_EDGE)
        repair_short_edge(*p);
      else
        repair_tiny(*p);
      ++m_degenerate_count;
      ++m_repaired_count;
      p->set_polygon_type(MERGED);
    } else if (type != MERGED) {
      p->set_polygon_type(REGULAR);
      ++m_polygon_count;
    }
  }
  m_polygons.remove_if([](MESH_POLYGON* p) { return p->get_polygon_type() == MERGED; },
                       [](MESH_POLYGON* p) { delete p; });
}
