// body_closure.cpp: the edge-use and volume check of an imported body.
#include "zorvex/data_exchange/src/body_closure.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/model/model.h"
#include "zorvex/mesh/src/mesh.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

MESH_MEASURE measure_mesh(const MESH& m) {
  MESH_MEASURE out;
  out.closed = true;
  bool first = true;
  POSITION3 origin(0, 0, 0);
  for (MESH_POLYGON* p : m.get_polygons()) {
    if (p->get_polygon_type() != REGULAR) continue;
    const MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    if (!start) continue;
    if (first) origin = start->get_start_vertex().location(), first = false;
    // The fan from the ring's first corner: its tetrahedra about the origin.
    const VECTOR3 a = start->get_start_vertex().location() - origin;
    VECTOR3 area(0, 0, 0);
    for (const MESH_POLYGON_COEDGE* c = start; c;) {
      if (out.closed) {
        bool several = false;
        const MESH_POLYGON_COEDGE* q = c->get_partner_coedge(several);
        if (!q || several || q->get_owner_polygon().get_polygon_type() != REGULAR) out.closed = false;
      }
      const MESH_POLYGON_COEDGE* next = c->get_next();
      area += cross(c->get_start_vertex().location() - origin, next->get_start_vertex().location() - origin);
      c = next;
      if (c == start) break;
    }
    out.volume += dot(a, area) / 6.0;
    out.area += 0.5 * len(area);
  }
  return out;
}

double closing_tolerance(const MESH_MEASURE& m) {
  if (!m.closed || !(m.area > 0.0)) return qo_plus_infinity;
  return 1e-3 * std::fabs(m.volume) / m.area;
}

namespace {

// Pairs of vertices with more than one edge between them. Each vertex is
// visited once, from the edge that heads its list of edges, and the far ends
// of its edges are compared there: no table over the whole body.
std::uint64_t pinched_pairs(const BODY& body) {
  struct DATA {
    std::uint64_t pinched = 0;
    std::vector<const VERTEX*> ends;
  } data;
  body.scan_faces(
      [](FACE* f, void* d) {
        auto& [pinched, ends] = *static_cast<DATA*>(d);
        for (LOOP* l = f->loop(); l; l = l->next()) {
          const COEDGE* c = l->start();
          for (std::size_t guard = 0; c && guard < 100000000; ++guard) {
            const EDGE* e = c->edge();
            if (e && e->coedge() == c) {
              for (const VERTEX* v : {e->start(), e->end()}) {
                if (!v || v->get_edge(0) != e) continue;
                ends.clear();
                for (const EDGE* at = e; at; at = at->next_edge_at(v))
                  ends.push_back(at->start() == v ? at->end() : at->start());
                std::sort(ends.begin(), ends.end(), std::less<>());
                // Counted at both of its vertices.
                for (std::size_t i = 1; i < ends.size(); ++i)
                  if (ends[i] == ends[i - 1] && (i + 1 == ends.size() || ends[i + 1] != ends[i]) && std::less<>()(v, ends[i]))
                    ++pinched;
              }
            }
            c = c->next();
            if (c == l->start()) break;
          }
        }
        return SCAN_CONTINUE;
      },
      &data);
  return data.pinched;
}

}  // namespace

void check_against_mesh(CLOSURE_CHECK& check, const BODY& body, double resabs) {
  check.pinched = pinched_pairs(body);
  // At the resolution as the accuracy, a cylinder face's allowance is its
  // chords' sag and the resolution (save_check.h); planar faces' corners
  // lie within the resolution of their planes.
  check.body = measure_body(body, TESSELLATION_ACCURACY{resabs, qo_pi / 2});
  check.tolerance = check.body.tolerance + check.body.area * resabs;
}

bool CLOSURE_CHECK::passed() const {
  if (!checked || !mesh.closed) return true;
  return body.closed && pinched == 0 && std::fabs(body.volume - mesh.volume) <= tolerance;
}
