// body_factory.cpp: one host body per mesh, with the resolution and the
// reconstruction mode settled per mesh.
#include "zorvex/data_exchange/src/body_factory.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/services/progress.h"
#include "zorvex/core/src/global_resolution_guard.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/mesh_copy.h"
#include "zorvex/data_exchange/src/plain_solid.h"

#include <algorithm>
#include <cmath>
#include <forward_list>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// Face scan: an edge used by one coedge only is open.
SCAN_CNTRL find_open_edge(FACE* face, void* data) {
  for (int i = 0, n = face->number_of_loops(); i < n; ++i) {
    COEDGE* first = face->get_loop(i)->start();
    COEDGE* c = first;
    while (c) {
      if (!c->partner() || c->partner() == c) {
        *static_cast<bool*>(data) = true;
        return SCAN_ABORT;
      }
      c = c->next();
      if (c == first) break;
    }
  }
  return SCAN_CONTINUE;
}

struct UNUSED_TOPOLOGY {
  std::vector<EDGE*> edges;
  std::vector<VERTEX*> vertices;
};

void collect_unused_at(VERTEX* v, UNUSED_TOPOLOGY& unused) {
  if (!v->get_edge(0)) {
    unused.vertices.push_back(v);
    return;
  }
  v->scan_edges(
      [](EDGE* e, void* d) {
        if (!e->coedge()) static_cast<UNUSED_TOPOLOGY*>(d)->edges.push_back(e);
        return SCAN_CONTINUE;
      },
      &unused);
}

SCAN_CNTRL collect_unused(STL_OCTREE_NODE* node, void* data) {
  if (VERTEX* v = static_cast<MESH_VERTEX*>(node)->host_vertex()) collect_unused_at(v, *static_cast<UNUSED_TOPOLOGY*>(data));
  return SCAN_CONTINUE;
}

void delete_unused(UNUSED_TOPOLOGY& unused) {
  // An edge is seen from both its vertices; keep one sighting.
  std::vector<EDGE*>& edges = unused.edges;
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (VERTEX* v : unused.vertices) delete v;
  // The edge deletes a vertex that it leaves without edges.
  for (EDGE* e : edges) delete e;
}

// The shells made into one body, their faces counted; open receives whether
// an edge is open, unless their maker counted that already (open_known). The
// shells are the body's afterwards.
std::unique_ptr<BODY> join_shells(std::forward_list<SHELL*>& shells, const resolution& res, std::uint64_t& faces,
                                  bool& open, bool open_known = false) {
  std::unique_ptr<BODY> body;
  for (SHELL* s : shells) {
    if (!body)
      body = std::make_unique<BODY>(s, res.resabs());
    else
      body->add_shell(s);
  }
  shells.clear();
  faces = 0;
  if (!open_known) open = false;
  for (int i = 0, n = body->number_of_shells(); i < n; ++i) {
    SHELL* s = body->shell(i);
    faces += s->number_of_faces();
    if (!open && !open_known) s->scan_faces(find_open_edge, &open);
  }
  return body;
}

// What make_body passes on: module messages as they are, anything else as
// MSK_UNKNOWN_ERROR.
[[noreturn]] void pass_on_failure() {
  try {
    throw;
  } catch (const HX_EXCEPTION& e) {
    throw HX_EXCEPTION(e.info());
  } catch (...) {
    zvx_raise(MSK_UNKNOWN_ERROR);
  }
}

}  // namespace

void delete_unused_host_topology(MESH& m) {
  UNUSED_TOPOLOGY unused;
  m.scan_vertices(collect_unused, &unused);
  for (VERTEX* v : m.get_spent_host_vertices()) collect_unused_at(v, unused);
  delete_unused(unused);
}

namespace {
// The same among vertices, every one of them still alive.
void delete_unused_among(const std::vector<ENTITY_REF<VERTEX>>& vertices) {
  UNUSED_TOPOLOGY unused;
  for (VERTEX* v : vertices) collect_unused_at(v, unused);
  delete_unused(unused);
}
}  // namespace

BODY_FACTORY::BODY_FACTORY(PROGRESS* progress, int ticks_per_body)
    : m_progress(progress), m_ticks_per_body(ticks_per_body) {}

BODY* BODY_FACTORY::make_body(MESH& m, double r, std::uint64_t limit, MESH::SURFACE_RECONSTRUCTION& mode,
                              std::uint64_t& faces) {
  GLOBAL_RESOLUTION_GUARD guard;
  // The resolution the body is made with; while it is made the host models
  // with it too.
  resolution res = guard.saved();
  int bits = mode;
  if (bits != MESH::RECONSTRUCT_NONE) bits |= MESH::RECONSTRUCT_PLANES;
  if (m.get_polygon_count() >= limit) {
    bits |= MESH::RECONSTRUCT_PLANES;
    if (qo_is_nan(r)) r = 0.001;
  }
  mode = static_cast<MESH::SURFACE_RECONSTRUCTION>(bits);
  if (mode != MESH::RECONSTRUCT_NONE) {
    if (qo_is_nan(r)) r = m.estimate_resolution();
    if (res.set_resolution(r, SNAP_GRID_TEN_TIMES)) {
      std::ostringstream text;
      text << "The resolution " << r << " is outside the range the modeller works in, " << resolution::_min_resabs
           << " to " << resolution::_max_resabs << ".";
      throw ZVX_INPUT_REFUSED(text.str());
    }
    get_g5_geores() = res;
  }

  std::unique_ptr<BODY> body;
  m_closure = CLOSURE_CHECK();
  m_last_mode = mode;
  m_fallback = FALLBACK_NONE;
  m_copy_bytes = 0;
  try {
    // What the mesh was, before recognition joins its facets; a closed one
    // is copied too, so that its body can be made again with less.
    std::unique_ptr<MESH_COPY> copy;
    if (mode != MESH::RECONSTRUCT_NONE) {
      m_closure.mesh = measure_mesh(m);
      m_closure.checked = true;
      if (m_closure.mesh.closed) {
        copy = std::make_unique<MESH_COPY>(m);
        m_copy_bytes = copy->bytes();
      }
    }
    bool open = false;
    body = make_checked_body(m, mode, res, m_closing_regions, faces, open);
    // A closed mesh whose recognized faces do not close it with its volume:
    // planes only, then one face per facet, each from the copy, in place of
    // a body with a hole (a region left unrecognized is a sound result).
    for (const MESH::SURFACE_RECONSTRUCTION less : {MESH::RECONSTRUCT_PLANES, MESH::RECONSTRUCT_NONE}) {
      if (!copy || (m_closure.passed() && !open) || (less != MESH::RECONSTRUCT_NONE && less == m_last_mode)) continue;
      body.reset();
      std::unique_ptr<MESH> again = copy->make_mesh();
      m_closure.body = BODY_MEASURE();
      body = make_checked_body(*again, less, res, true, faces, open);
      m_last_mode = less;
      m_fallback = less == MESH::RECONSTRUCT_NONE ? FALLBACK_FACETS : FALLBACK_PLANES;
    }
    copy.reset();
    // A body that lost a face or its volume is no closed solid, whatever
    // its edges say; made again from a closed mesh it is closed.
    if (open || !m_closure.passed()) new FACE_PART_ATT(body.get(), nullptr);
  } catch (...) {
    body.reset();
    pass_on_failure();
  }
  if (m_progress) m_progress->add_ticks(m_ticks_per_body);
  return body.release();
}

BODY* BODY_FACTORY::make_body(PLAIN_SOLID& s, std::uint64_t& faces) {
  GLOBAL_RESOLUTION_GUARD guard;
  const resolution res = guard.saved();
  m_closure = CLOSURE_CHECK();
  m_last_mode = MESH::RECONSTRUCT_NONE;
  m_fallback = FALLBACK_NONE;
  m_copy_bytes = 0;
  std::unique_ptr<BODY> body;
  std::forward_list<SHELL*> shells;
  std::vector<ENTITY_REF<VERTEX>> vertices;
  try {
    std::uint64_t open_edges = 0;
    if (make_plain_shell(s, shells, vertices, open_edges)) delete_unused_among(vertices);
    vertices.clear();
    vertices.shrink_to_fit();
    bool open = open_edges > 0;
    body = join_shells(shells, res, faces, open, true);
    if (open) new FACE_PART_ATT(body.get(), nullptr);
  } catch (...) {
    // As with a mesh: the unused vertices go while no face is deleted, then
    // deleting the faces takes the rest.
    if (!vertices.empty()) delete_unused_among(vertices);
    for (SHELL* shell : shells) delete shell;
    body.reset();
    pass_on_failure();
  }
  if (m_progress) m_progress->add_ticks(m_ticks_per_body);
  return body.release();
}

std::unique_ptr<BODY> BODY_FACTORY::make_checked_body(MESH& m, MESH::SURFACE_RECONSTRUCTION mode, const resolution& res,
                                                      bool closing_regions, std::uint64_t& faces, bool& open) {
  std::forward_list<SHELL*> shells;
  std::unique_ptr<BODY> body;
  bool swept = false;
  try {
    // A body's faces must close it with the mesh's volume: a cylinder region
    // whose faces would not leaves its strips as planes, and a region's
    // corners stand off its surface by the closing tolerance at most.
    m.set_closing_regions(closing_regions, closing_tolerance(m_closure.mesh));
    m.recognize_surfaces(mode, res, m_progress);
    make_outer_shells(m, res, shells);
    // Sides of polygons that made no face, and edges that merging left
    // behind, would otherwise stay in the host with nothing reaching them.
    delete_unused_host_topology(m);
    swept = true;
    body = join_shells(shells, res, faces, open);
    if (m_closure.checked) check_against_mesh(m_closure, *body, res.resabs());
  } catch (...) {
    // The mesh's host vertices are still alive while no face is deleted, so
    // the unused ones go first (once: a swept vertex is gone); deleting the
    // faces then takes the rest.
    if (!swept) delete_unused_host_topology(m);
    for (SHELL* s : shells) delete s;
    throw;
  }
  return body;
}
