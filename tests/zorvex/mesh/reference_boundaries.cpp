// reference_boundaries.cpp: see reference_boundaries.h.
#include "reference_boundaries.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/polygon_merging.h"

#include <unordered_set>
#include <vector>

// Walks the coedges after c2 back round to c1 and returns false once an end vertex lies right of
// the chord from c1's start to c2's end, as seen along n. Vertices on the chord pass. If c1
// directly follows c2, the result is true.
bool reference_chord_keeps_left(const MESH_POLYGON_COEDGE* c1, const MESH_POLYGON_COEDGE* c2, const VECTOR3& n) {
  const MESH_VERTEX& a = c1->get_start_vertex();
  const VECTOR3 d = c2->get_end_vertex().location() - a.location();
  for (const MESH_POLYGON_COEDGE* c = c2->get_next(); c != c1; c = c->get_next()) {
    const MESH_VERTEX& v = c->get_end_vertex();
    if (dot(n, cross(d, v.location() - a.location())) < 0.0) return false;
  }
  return true;
}

namespace {

// Null is never a plane. Otherwise the entity type is compared with plane::type using <=.
bool is_plane(const surface* s) { return s && s->entity_type() <= plane::type; }

// A run of coedges must stop at this coedge's start vertex if that vertex has other than two
// outgoing coedges (three where three polygons meet), is tied to a host vertex, or c turns
// straight back along its predecessor.
bool is_corner(MESH_POLYGON_COEDGE* c) {
  MESH_VERTEX& v = c->get_start_vertex();
  return v.get_outgoing_coedges().size() != 2 || v.host_vertex() != nullptr ||
         &c->get_end_vertex() == &c->get_previous()->get_start_vertex();
}

// This is an edge scan callback that considers only edges on a straight curve. The first such edge
// joining a to b in either direction is recorded with its sense, and the scan ends.
SCAN_CNTRL curve_first_bridge(EDGE* edge, void* data) {
  auto* s = static_cast<BRIDGE_SEARCH*>(data);
  const curve* line = edge->get_curve();
  if (!line || !(line->entity_type() <= straight::type)) return SCAN_CONTINUE;
  if (edge->start() == s->a && edge->end() == s->b) {
    s->found = edge;
    s->reversed = false;
    return SCAN_ABORT;
  }
  if (edge->start() == s->b && edge->end() == s->a) {
    s->found = edge;
    s->reversed = true;
    return SCAN_ABORT;
  }
  return SCAN_CONTINUE;
}

// The coedge's own edge is used first, then an existing straight edge between the two host
// vertices. Only when neither exists and the host vertices differ is a new straight edge built.
// That edge goes to every partner coedge, reversed for partners starting at b. If construction
// reports an error, the coedge is left without an edge and null is returned.
EDGE* get_edge(MESH_POLYGON_COEDGE* c, bool& reversed) {
  if (EDGE* own = c->host_edge()) {
    reversed = c->is_reversed();
    return own;
  }
  MESH_VERTEX& a = c->get_start_vertex();
  MESH_VERTEX& b = c->get_end_vertex();
  VERTEX* va = a.get_vertex(true);
  VERTEX* vb = b.get_vertex(true);
  BRIDGE_SEARCH search{va, vb};
  va->scan_edges(curve_first_bridge, &search);
  c->set_edge(search.found, search.reversed);
  if (c->has_edge() || va == vb) {
    reversed = c->is_reversed();
    return c->host_edge();
  }
  straight* line = new straight(a.location(), uvec3(b.location() - a.location()));
  MOD_INFO* error = nullptr;
  EDGE* edge = new EDGE(va, vb, line, error);
  if (error) {
    delete edge;
    line->release();
    c->set_edge(nullptr, false);
    reversed = false;
    return nullptr;
  }
  c->set_edge(edge, false);
  std::vector<MESH_POLYGON_COEDGE*> partners;
  c->get_partner_coedges(partners, MESH_POLYGON_COEDGE::BOTH_DIRECTIONS);
  for (MESH_POLYGON_COEDGE* p : partners) p->set_edge(edge, &p->get_start_vertex() != &a);
  reversed = false;
  return edge;
}

// A chord may replace a run only if the polygon stays on its left. The plane normal is flipped for
// regions with reversed face sense. Non-planar polygons are never straightened.
bool locally_convex(MESH_POLYGON& p, MESH_POLYGON_COEDGE* c1, MESH_POLYGON_COEDGE* c2) {
  if (c1 == c2) return false;
  const surface* s = p.get_surface();
  if (!is_plane(s)) return false;
  VECTOR3 n = static_cast<const plane*>(s)->nor();
  if (p.get_region()->get_face_sense()) n = -n;
  return reference_chord_keeps_left(c1, c2, n);
}

// The walk starts at an edgeless coedge on a corner, so no run begins midway along a straight
// stretch. The boundary is then split into runs that share one neighbour, or none, and end at
// corners.
void merge_coedges(MESH_POLYGON& p) {
  if (!p.get_start_coedge()) return;
  MESH_POLYGON_COEDGE* first = p.get_start_coedge();
  {
    MESH_POLYGON_COEDGE* c = p.get_start_coedge();
    do {
      if (!c->has_edge() && is_corner(c)) {
        first = c;
        break;
      }
      c = c->get_next();
    } while (c != p.get_start_coedge());
  }
  // There is nothing to do if the starting coedge already holds an edge. That happens when no
  // edgeless corner was found and the start coedge has one.
  if (first->has_edge()) return;

  MESH_POLYGON_COEDGE* cur = first;
  for (;;) {
    MESH_POLYGON_COEDGE* q = cur->get_partner_coedge();
    MESH_POLYGON* other = q ? &q->get_owner_polygon() : nullptr;
    const bool planar = other && other != &p && is_plane(p.get_surface()) && is_plane(other->get_surface());

    MESH_POLYGON_COEDGE* end = cur;
    for (;;) {
      MESH_POLYGON_COEDGE* ep = end->get_partner_coedge();
      // A run continues while the partner stays on the same neighbour polygon, or, on an open
      // border, while there is no partner.
      const bool along = other ? (ep && &ep->get_owner_polygon() == other) : ep == nullptr;
      if (!along) break;
      end = end->get_next();
      if (end == first || end->has_edge()) break;
      MESH_VERTEX& s = end->get_start_vertex();
      if (s.get_outgoing_coedges().size() > 2 || s.host_vertex()) break;
      if (&end->get_end_vertex() == &end->get_previous()->get_start_vertex()) break;
    }
    MESH_POLYGON_COEDGE* before_end = end->get_previous();
    MESH_VERTEX& a = cur->get_start_vertex();
    MESH_VERTEX& b = end->get_start_vertex();

    // Only a run of two or more coedges between distinct vertices is straightened, with both
    // polygons planar and left of the chord. For example, three collinear coedges along a shared
    // side become one.
    bool straighten = cur->get_next() != end && &a != &b && planar && locally_convex(p, cur, before_end) &&
                      locally_convex(*other, before_end->get_partner_coedge(), q);
    EDGE* reused = nullptr;
    bool reused_reversed = false;
    if (straighten) {
      std::vector<MESH_POLYGON_COEDGE*> direct;
      MESH_VERTEX::find_connecting_coedges(a, b, direct);
      // If a and b are already joined directly, that edge is reused, and only when it is straight.
      if (!direct.empty()) {
        reused = get_edge(direct.front(), reused_reversed);
        if (!reused || !reused->get_curve() || !(reused->get_curve()->entity_type() <= straight::type))
          straighten = false;
      }
    }
    if (!straighten) {
      bool r = false;
      for (MESH_POLYGON_COEDGE* c = cur; c != end; c = c->get_next()) get_edge(c, r);
    } else {
      MESH_POLYGON_COEDGE* qe = before_end->get_partner_coedge();
      // Both sides are merged so that the two polygons keep partnered coedges along the new chord.
      if (qe) other->merge(qe, q->get_next());
      p.merge(cur, end);
      EDGE* edge = reused;
      bool reversed = reused_reversed;
      bool collapsed = false;
      if (!edge) {
        straight* line = new straight(a.location(), uvec3(b.location() - a.location()));
        VERTEX* va = a.get_vertex(true);
        VERTEX* vb = b.get_vertex(true);
        if (va != vb) {
          MOD_INFO* error = nullptr;
          edge = new EDGE(va, vb, line, error);
          if (error) {
            delete edge;
            line->release();
            edge = nullptr;
          }
          reversed = false;
        } else {
          line->release();
          // Moving first off the removed coedge keeps the loop's end test reachable.
          if (cur == first) first = cur->get_next();
          p.remove_coedge(cur);
          if (qe) other->remove_coedge(qe);
          collapsed = true;
        }
      }
      if (!collapsed) {
        cur->set_edge(edge, reversed);
        // The partner runs the other way, so it gets the opposite sense.
        if (qe) qe->set_edge(edge, !reversed);
      }
      if (other && other->get_polygon_type() != MERGED && other->is_degenerate()) other->set_polygon_type(MERGED);
      // A degenerate polygon is marked MERGED, and the rest of its boundary is not walked.
      if (p.is_degenerate()) {
        if (p.get_polygon_type() != MERGED) p.set_polygon_type(MERGED);
        return;
      }
    }
    cur = end;
    if (end == first) return;
  }
}

// This is an out-and-back pair: c's next returns to c's start and is c's own partner.
bool is_spur(MESH_POLYGON_COEDGE* c) {
  MESH_POLYGON_COEDGE* n = c->get_next();
  return n != c && &n->get_end_vertex() == &c->get_start_vertex() && c->get_partner_coedge() == n;
}

}  // namespace

// Every spur is collected first and then removed from a stack. Removing a pair can make the
// preceding coedge turn back on its new next, so that coedge is pushed in turn. The set skips
// entries already removed. The count covers coedges removed in pairs, and a polygon with no start
// coedge becomes MERGED.
int reference_merge_spurs(MESH_POLYGON& p) {
  if (!p.get_start_coedge()) {
    if (p.get_polygon_type() != MERGED) p.set_polygon_type(MERGED);
    return 0;
  }
  std::vector<MESH_POLYGON_COEDGE*> stack;
  MESH_POLYGON_COEDGE* c = p.get_start_coedge();
  do {
    if (is_spur(c)) stack.push_back(c);
    c = c->get_next();
  } while (c != p.get_start_coedge());
  std::unordered_set<const MESH_POLYGON_COEDGE*> removed;
  int count = 0;
  while (!stack.empty()) {
    c = stack.back();
    stack.pop_back();
    if (removed.count(c)) continue;
    MESH_POLYGON_COEDGE* cn = c->get_next();
    MESH_POLYGON_COEDGE* cp = c->get_previous();
    const bool alone = cn == c;
    removed.insert(c);
    p.remove_coedge(c);
    if (alone) continue;
    removed.insert(cn);
    p.remove_coedge(cn);
    count += 2;
    if (cn != cp && &cp->get_start_vertex() == &cp->get_next()->get_end_vertex()) stack.push_back(cp);
  }
  if (p.get_polygon_type() != MERGED && p.is_degenerate()) p.set_polygon_type(MERGED);
  return count;
}

// Runs are merged in every region before any spurs are removed, because merging one polygon also
// merges its neighbour's side and can leave spurs there. MERGED polygons are deleted from their
// region in the first pass.
void reference_optimize_region_boundaries(MESH& mesh) {
  for (MESH_REGION* r : mesh.get_regions()) {
    MESH_REGION::POLYGON_SET& polygons = r->get_polygons();
    for (MESH_POLYGON* p : polygons) {
      if (p->get_polygon_type() == REGULAR) merge_coedges(*p);
      if (p->get_polygon_type() == MERGED) {
        polygons.erase(p);
        delete p;
      }
    }
  }
  for (MESH_REGION* r : mesh.get_regions())
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_polygon_type() == REGULAR) reference_merge_spurs(*p);
}
