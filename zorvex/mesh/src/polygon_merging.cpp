// polygon_merging.cpp: host vertices and straight host edges for mesh corners
// and sides, joining the polygons of a region, removing spurs and
// straightening boundary runs between planar regions.
#include "zorvex/mesh/src/polygon_merging.h"

#include "host/kernel/services/assert.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {
// Reports keep the source line they have always carried, so that the host's
// assertion log stays comparable across releases.
constexpr int line_edge_made = 223;

bool is_plane(const surface* s) { return s && s->entity_type() <= plane::type; }

// Whether every corner inside the run from c up to end lies within tolerance
// of the chord from c's start to end's start. Both planes hold their corners
// within the resolution, but two planes a few degrees apart meet along a line
// that their corners may miss by many times as much: a cylinder's strips that
// took in a fine chamfer's rows ran over the chamfer's rim, and their chord
// along the chamfer's foot cut the whole mantle in by its depth.
bool corners_near_chord(const MESH_POLYGON_COEDGE* c, const MESH_POLYGON_COEDGE* end, double tolerance) {
  if (!(tolerance < qo_plus_infinity)) return true;
  const POSITION3& a = c->get_start_vertex().location();
  const VECTOR3 d = end->get_start_vertex().location() - a;
  const double limit = tolerance * tolerance * dot(d, d);
  for (c = c->get_next(); c != end; c = c->get_next()) {
    const VECTOR3 off = cross(d, c->get_start_vertex().location() - a);
    if (!(dot(off, off) <= limit)) return false;
  }
  return true;
}

// c runs from A to B and its next straight back from B to A, and that next is
// its only opposite side. The ring alone rules out most sides, without a
// search of B's fan.
bool is_spur(MESH_POLYGON_COEDGE* c) {
  MESH_POLYGON_COEDGE* n = c->get_next();
  return n != c && &n->get_end_vertex() == &c->get_start_vertex() && c->get_partner_coedge() == n;
}

// Every side of start's ring once, forwards from start and backwards from the
// side before it, until the two walks meet (visit(c, forwards)): each walk
// waits for memory at every side of a large ring, and two wait side by side.
template <class VISIT>
void walk_ring_from_both_ends(MESH_POLYGON_COEDGE* start, VISIT&& visit) {
  MESH_POLYGON_COEDGE* f = start;
  MESH_POLYGON_COEDGE* b = start->get_previous();
  for (;;) {
    visit(f, true);
    if (f == b) break;
    f = f->get_next();
    visit(b, false);
    if (b == f) break;
    b = b->get_previous();
  }
}

// The spurs of start's ring appended to spurs in ring order from start, found
// from both ends; label(c) sees each side before it is tested.
template <class LABEL>
void list_spurs(MESH_POLYGON_COEDGE* start, std::vector<MESH_POLYGON_COEDGE*>& spurs,
                std::vector<MESH_POLYGON_COEDGE*>& back, LABEL&& label) {
  back.clear();
  walk_ring_from_both_ends(start, [&](MESH_POLYGON_COEDGE* c, bool forwards) {
    label(c);
    if (is_spur(c)) (forwards ? spurs : back).push_back(c);
  });
  spurs.insert(spurs.end(), back.rbegin(), back.rend());
}

// The start vertex of c (no host edge) ends a run: its fan is not the two
// sides of one boundary (count other than two, or above two while growing),
// it is a host corner already, or c turns straight back.
bool is_corner(MESH_POLYGON_COEDGE* c) {
  MESH_VERTEX& v = c->get_start_vertex();
  return v.get_outgoing_coedges().size() != 2 || v.host_vertex() != nullptr ||
         &c->get_end_vertex() == &c->get_previous()->get_start_vertex();
}
}  // namespace

SCAN_CNTRL find_bridge(EDGE* edge, void* data) {
  auto* s = static_cast<BRIDGE_SEARCH*>(data);
  // The ends first: they are in the edge the scan has just read, the curve's
  // kind is one more line of memory for each edge at the vertex.
  bool reversed;
  if (edge->start() == s->a && edge->end() == s->b)
    reversed = false;
  else if (edge->start() == s->b && edge->end() == s->a)
    reversed = true;
  else
    return SCAN_CONTINUE;
  const curve* line = edge->get_curve();
  if (!line || !(line->entity_type() <= straight::type)) return SCAN_CONTINUE;
  s->found = edge;
  s->reversed = reversed;
  return SCAN_ABORT;
}

void find_first_bridge(BRIDGE_SEARCH& s) {
  if (s.a == s.b) {
    s.a->scan_edges(find_bridge, &s);
    return;
  }
  // Every edge between a and b is in both lists, so b's list, walked beside
  // a's, bounds the search by the shorter one (an apex's or a fan centre's
  // thousands of edges against a rim corner's few; a's list alone made a
  // fan's edges cost its valence squared). The answer and the curves asked
  // for stay those of a's scan: a bridge met in a's list first is its
  // answer; when b's list ends first, an edge it holds as the only one
  // between a and b is the only one a's scan could test, and with two or
  // more a's scan goes on.
  EDGE* only = nullptr;
  int between = 0;
  EDGE* x = s.a->get_edge(0);
  for (EDGE* y = s.b->get_edge(0); y; y = y->next_edge_at(s.b)) {
    if (!x) return;
    EDGE* next_x = x->next_edge_at(s.a);
    if (find_bridge(x, &s) == SCAN_ABORT) return;
    x = next_x;
    if (y->start() == s.a || y->end() == s.a) {
      only = y;
      ++between;
    }
  }
  if (between == 1) {
    find_bridge(only, &s);
    return;
  }
  for (; between > 1 && x; x = x->next_edge_at(s.a))
    if (find_bridge(x, &s) == SCAN_ABORT) return;
}

// ---- host vertices and edges ---------------------------------------------------

VERTEX* MESH_VERTEX::get_vertex(bool create) {
  if (!m_vertex && create) m_vertex = new VERTEX(new point3(location()));
  return m_vertex;
}

EDGE* MESH_POLYGON_COEDGE::get_edge(bool& reversed, bool create) {
  if (EDGE* own = host_edge()) {
    reversed = is_reversed();
    return own;
  }
  MESH_VERTEX& a = get_start_vertex();
  MESH_VERTEX& b = get_end_vertex();
  VERTEX* va = a.get_vertex(create);
  VERTEX* vb = b.get_vertex(create);
  if (va && vb) {
    BRIDGE_SEARCH search{va, vb};
    find_first_bridge(search);
    set_edge(search.found, search.reversed);
  } else {
    set_edge(nullptr, false);
  }
  if (has_edge() || va == vb || !create) {
    reversed = is_reversed();
    return host_edge();
  }

  straight* line = new straight(a.location(), uvec3(b.location() - a.location()));
  MOD_INFO* error = nullptr;
  EDGE* edge = new EDGE(va, vb, line, error);
  if (error) {
    delete edge;
    line->release();  // the refused edge took no reference on it
    set_edge(nullptr, false);
    if (__rrt && !__rpt)
      qrm_assert("mesh/src/mesh_polygon_coedge", line_edge_made, "MESH_POLYGON_COEDGE::get_edge", "!status",
                 nullptr, 2, 0);
    reversed = false;
    return nullptr;
  }
  set_edge(edge, false);
  // Kept between calls: a body makes an edge for every other polygon side.
  thread_local std::vector<MESH_POLYGON_COEDGE*> partners;
  partners.clear();
  get_partner_coedges(partners, BOTH_DIRECTIONS);
  for (MESH_POLYGON_COEDGE* p : partners) p->set_edge(edge, &p->get_start_vertex() != &a);
  reversed = false;
  return edge;
}

// ---- joining polygons ----------------------------------------------------------

void MESH_POLYGON_COEDGE::splice_out(MESH_POLYGON_COEDGE* c, MESH_POLYGON_COEDGE* q, MESH_POLYGON* q_owner) {
  MESH_POLYGON_COEDGE* cp = c->m_previous;
  MESH_POLYGON_COEDGE* cn = c->m_next;
  MESH_POLYGON_COEDGE* qp = q->m_previous;
  MESH_POLYGON_COEDGE* qn = q->m_next;
  delete q;
  delete c;
  cp->m_next = qn;
  qn->m_previous = cp;
  qp->m_next = cn;
  cn->m_previous = qp;
  q_owner->set_start_coedge(nullptr);
  q_owner->set_polygon_type(MERGED);
}

MESH_POLYGON_COEDGE* MESH_POLYGON_COEDGE::merge() {
  MESH_POLYGON_COEDGE* q = get_partner_coedge();
  if (!q) return nullptr;
  MESH_POLYGON* p_owner = m_owner;
  MESH_POLYGON* q_owner = q->m_owner;
  if (q_owner == p_owner || q_owner->get_region() != p_owner->get_region() || m_next == this || q->m_next == q)
    return nullptr;
  MESH_POLYGON_COEDGE* cn = m_next;
  MESH_POLYGON_COEDGE* qn = q->m_next;
  splice_out(this, q, q_owner);  // nothing of this object is touched from here on
  for (MESH_POLYGON_COEDGE* c = qn; c != cn; c = c->m_next) c->m_owner = p_owner;
  return qn;
}

bool MESH_POLYGON::merge() {
  if (!region() || type() == MERGED) return false;
  MESH_POLYGON_COEDGE* c = m_start;
  if (!c) return true;
  do {
    MESH_POLYGON_COEDGE* r = c->merge();
    c = r ? r : c->get_next();
  } while (m_start && c != m_start);
  return true;
}

int MESH_POLYGON::merge(MESH_POLYGON_COEDGE* c1, MESH_POLYGON_COEDGE* c2) {
  int n = 0;
  MESH_POLYGON_COEDGE* c = c1->get_next();
  // Stopping at c1 as well keeps a c2 outside the ring from emptying it.
  while (c != c2 && c != c1) {
    MESH_POLYGON_COEDGE* next = c->get_next();
    remove_coedge(c);
    ++n;
    c = next;
  }
  return n;
}

int MESH_POLYGON::merge_spurs() {
  if (!m_start) {
    if (type() != MERGED) set_polygon_type(MERGED);
    return 0;
  }
  std::vector<MESH_POLYGON_COEDGE*> stack, back;
  list_spurs(m_start, stack, back, [](MESH_POLYGON_COEDGE*) {});
  return remove_spurs(stack);
}

int MESH_POLYGON::remove_spurs(std::vector<MESH_POLYGON_COEDGE*>& stack) {
  int count = 0;
  // A removed side is detached at once and deleted after the loop, in the
  // same order: a stack entry removed meanwhile is known by its own state,
  // not by a set of the millions a large ring can lose. A side without an
  // owner is left in the ring, as remove_coedge leaves it, and kept apart.
  // The list of a large side's ring takes huge pages (those the joining
  // gave back): in 4 KiB pages each one was a fault of its own.
  BLOCK_VECTOR<MESH_POLYGON_COEDGE*> removed, unowned;
  auto remove = [&](MESH_POLYGON_COEDGE* c) {
    if (!c->m_owner) {
      unowned.push_back(c);
      return;
    }
    c->detach();
    removed.push_back(c);
  };
  while (!stack.empty()) {
    MESH_POLYGON_COEDGE* c = stack.back();
    stack.pop_back();
    if (c->detached() || std::find(unowned.begin(), unowned.end(), c) != unowned.end()) continue;
    MESH_POLYGON_COEDGE* cn = c->get_next();
    MESH_POLYGON_COEDGE* cp = c->get_previous();
    const bool alone = cn == c;
    remove(c);
    if (alone) continue;
    remove(cn);
    count += 2;
    if (cn != cp && &cp->get_start_vertex() == &cp->get_next()->get_end_vertex()) stack.push_back(cp);
  }
  for (MESH_POLYGON_COEDGE* c : removed) delete c;
  if (type() != MERGED && is_degenerate()) set_polygon_type(MERGED);
  return count;
}

// ---- joining a region's polygons, walk by walk ------------------------------------

namespace {
// Its next side ends where it starts. Sides keep their ends while polygons
// are joined (a join or a spur removal splices a ring at a corner where the
// sides on both sides meet), so only a new next side can change this.
bool is_fold(const MESH_POLYGON_COEDGE* c) { return &c->get_next()->get_end_vertex() == &c->get_start_vertex(); }

void fetch(const void* p) { __builtin_prefetch(p); }

// The largest fan whose sides are fetched ahead (a regular corner has six).
constexpr std::size_t small_fan = 16;

// The lines of v that a search of its fan reads.
void fetch_fan(const MESH_VERTEX* v) {
  const COEDGE_SET& fan = v->get_outgoing_coedges();
  fetch(&fan);
  fetch(reinterpret_cast<const char*>(&fan + 1) - 1);
}
}  // namespace

void POLYGON_JOINING::start(const WALK& polygons) {
  m_polygons = &polygons;
  m_states.resize(polygons.size());
  for (std::uint32_t i = 0; i < polygons.size(); ++i) {
    m_states[i] = STATE{i};
    polygons[i]->m_walk_place = i;
  }
  m_taken[0] = m_taken[1] = 0;
  m_strides[0] = m_strides[1] = 0;
}

std::uint32_t POLYGON_JOINING::root(std::uint32_t i) {
  std::uint32_t r = i;
  while (m_states[r].forward != r) r = m_states[r].forward;
  while (m_states[i].forward != r) i = std::exchange(m_states[i].forward, r);
  return r;
}

std::uint32_t POLYGON_JOINING::owner(const MESH_POLYGON_COEDGE* c) {
  // Another region's polygon keeps the place of its own region's walk.
  const std::uint32_t i = c->m_owner->m_walk_place;
  return i < m_polygons->size() && (*m_polygons)[i] == c->m_owner ? root(i) : NONE;
}

bool POLYGON_JOINING::may_join(const MESH_POLYGON_COEDGE* c, std::uint32_t i) {
  bool several = false;
  const MESH_POLYGON_COEDGE* partner = c->get_partner_coedge(several);
  if (several) return true;  // the other may go
  if (!partner) return false;
  const MESH_POLYGON* p = (*m_polygons)[i];
  if (partner->m_owner == p) return false;  // i is a root: its own side
  const std::uint32_t other = owner(partner);
  return other != NONE ? other != i && (*m_polygons)[other]->get_region() == p->get_region()
                       : partner->m_owner->get_region() == p->get_region();
}

void POLYGON_JOINING::count_live(std::uint32_t i, const MESH_POLYGON_COEDGE* skip) {
  STATE& s = m_states[i];
  s.live_known = true;
  s.live = 0;
  if (MESH_POLYGON_COEDGE* start = (*m_polygons)[i]->get_start_coedge()) {
    MESH_POLYGON_COEDGE* c = start;
    do {
      s.live += c == skip || may_join(c, i);
      c = c->m_next;
    } while (c != start);
  }
}

std::uint32_t POLYGON_JOINING::folds(std::uint32_t i) {
  STATE& s = m_states[i];
  if (s.folds_known) return s.folds;
  s.folds_known = true;
  s.folds = 0;
  if (MESH_POLYGON_COEDGE* start = (*m_polygons)[i]->get_start_coedge()) {
    MESH_POLYGON_COEDGE* c = start;
    do {
      s.folds += is_fold(c);
      c = c->m_next;
    } while (c != start);
  }
  return s.folds;
}

MESH_POLYGON_COEDGE* POLYGON_JOINING::join(std::uint32_t pi, MESH_POLYGON_COEDGE* c) {
  MESH_POLYGON_COEDGE* q = c->get_partner_coedge();
  if (!q) return nullptr;
  MESH_POLYGON* p = (*m_polygons)[pi];
  // Not of this walk: a polygon of another region, or one its region's set
  // lost (never joined: its ring would be lost with it).
  const std::uint32_t qi = owner(q);
  if (qi == NONE) return nullptr;
  MESH_POLYGON* q_owner = (*m_polygons)[qi];
  if (q_owner == p || q_owner->get_region() != p->get_region() || c->m_next == c || q->m_next == q)
    return nullptr;
  STATE& ps = m_states[pi];
  STATE& qs = m_states[qi];
  const std::uint32_t folds_sum = folds(pi) + folds(qi);
  if (!qs.live_known && (qs.grown || ps.live_known)) count_live(qi, q);
  if (qs.live_known && !ps.live_known) count_live(pi, c);
  MESH_POLYGON_COEDGE* cp = c->m_previous;
  MESH_POLYGON_COEDGE* cn = c->m_next;
  MESH_POLYGON_COEDGE* qp = q->m_previous;
  MESH_POLYGON_COEDGE* qn = q->m_next;
  const std::uint32_t folds_cut = is_fold(cp) + is_fold(c) + is_fold(qp) + is_fold(q);
  // The destructors move their polygon's start coedge on.
  c->m_owner = p;
  q->m_owner = q_owner;
  MESH_POLYGON_COEDGE::splice_out(c, q, q_owner);
  qs.forward = pi;
  qs.gone = true;
  look_ahead(qi);
  ps.grown = true;
  ps.labelled = false;
  ps.folds = folds_sum - folds_cut + is_fold(cp) + is_fold(qp);
  // c and q could join, so both were counted.
  ps.live_known = ps.live_known && qs.live_known;
  if (ps.live_known) ps.live += qs.live - 2;
  return qs.live_known && qs.live == 1 ? cn : qn;
}

bool POLYGON_JOINING::merge(std::uint32_t i) {
  MESH_POLYGON* p = (*m_polygons)[i];
  if (!p->get_region() || p->get_polygon_type() == MERGED) return false;
  MESH_POLYGON_COEDGE* c = p->get_start_coedge();
  if (!c) return true;
  do {
    MESH_POLYGON_COEDGE* r = join(i, c);
    c = r ? r : c->m_next;
  } while (p->get_start_coedge() && c != p->get_start_coedge());
  return true;
}

int POLYGON_JOINING::merge_spurs(std::uint32_t i) {
  MESH_POLYGON* p = (*m_polygons)[i];
  if (p->get_start_coedge() && p->get_polygon_type() != MERGED && folds(i) == 0) return 0;
  STATE& s = m_states[i];
  int removed = 0;
  if (MESH_POLYGON_COEDGE* start = p->get_start_coedge()) {
    // One pass over a ring that may hold most of a large region's sides
    // names its owner and finds its spurs; finish need not pass again.
    m_spurs.clear();
    list_spurs(start, m_spurs, m_back, [p](MESH_POLYGON_COEDGE* c) { c->m_owner = p; });
    removed = p->remove_spurs(m_spurs);
    s.labelled = true;
  } else {
    removed = p->merge_spurs();
  }
  if (p->get_polygon_type() == MERGED) {
    s.gone = true;
  } else if (removed != 0) {
    // The removed sides may have been counted as sides that could join.
    s.live_known = s.folds_known = false;
  }
  return removed;
}

void POLYGON_JOINING::relabel(MESH_POLYGON* p) {
  if (MESH_POLYGON_COEDGE* start = p->get_start_coedge())
    walk_ring_from_both_ends(start, [p](MESH_POLYGON_COEDGE* c, bool) { c->m_owner = p; });
}

void POLYGON_JOINING::look_ahead(std::uint32_t i) {
  // A large region takes its polygons in runs that step through the walk's
  // order with a fixed stride (a strip: two runs of stride one, side by side;
  // a grid: its columns, a row's length apart), while in memory they lie far
  // apart: each join would wait for its polygon, its sides, their corners'
  // fans and the fans' sides in turn. When the polygon taken in two joins
  // ago was as far back as the one two joins before it, the run is fetched
  // ahead, each stage reading only what the stage before fetched a few steps
  // earlier. Nothing read is dead: the walk's polygons are deleted after it,
  // a live polygon's ring and corners are live, and so are the sides in a
  // corner's fan.
  const std::int64_t stride = std::int64_t(i) - std::int64_t(m_taken[1]);
  const bool steady = stride != 0 && stride == m_strides[1];
  m_taken[1] = m_taken[0];
  m_taken[0] = i;
  m_strides[1] = m_strides[0];
  m_strides[0] = stride;
  if (!steady) return;
  const WALK& w = *m_polygons;
  const std::int64_t n = static_cast<std::int64_t>(w.size());
  constexpr std::int64_t step = 4;  // steps of the run between stages
  auto at = [&](std::int64_t k) -> MESH_POLYGON* {
    const std::int64_t place = i + k * step * stride;
    return place >= 0 && place < n ? w[static_cast<std::size_t>(place)] : nullptr;
  };
  // The first side and its two neighbours (a triangle's whole ring).
  auto sides = [&](const MESH_POLYGON* p, const MESH_POLYGON_COEDGE* (&out)[3]) {
    const MESH_POLYGON_COEDGE* s = p ? p->m_start : nullptr;
    if (!s || !s->m_next || !s->m_previous) return false;
    out[0] = s;
    out[1] = s->m_next;
    out[2] = s->m_previous;
    return true;
  };
  const MESH_POLYGON_COEDGE* x[3];
  // The walk's own entry for the stage after the last: the walk of a large
  // region is tens of MiB and a run strides through it.
  if (const std::int64_t place = i + 6 * step * stride; place >= 0 && place < n)
    fetch(&w[static_cast<std::size_t>(place)]);
  if (const MESH_POLYGON* p = at(5)) fetch(p);
  if (const MESH_POLYGON* p = at(4)) fetch(p->m_start);
  if (const MESH_POLYGON* p = at(3))
    if (const MESH_POLYGON_COEDGE* s = p->m_start) {
      fetch(s->m_next);
      fetch(s->m_previous);
      fetch_fan(s->m_start);
    }
  if (sides(at(2), x)) {
    fetch_fan(x[1]->m_start);
    fetch_fan(x[2]->m_start);
  }
  // A large fan is not fetched: a partner search walks the smaller fan of a
  // side's corners, and fetching a fan of thousands at every join would cost
  // what the search spares.
  if (sides(at(1), x))
    for (const MESH_POLYGON_COEDGE* c : x)
      if (const COEDGE_SET& fan = c->m_start->get_outgoing_coedges(); fan.size() <= small_fan)
        for (const MESH_POLYGON_COEDGE* o : fan) fetch(o);
  if (sides(at(0), x))
    for (const MESH_POLYGON_COEDGE* c : x)
      if (const COEDGE_SET& fan = c->m_start->get_outgoing_coedges(); fan.size() <= small_fan)
        for (const MESH_POLYGON_COEDGE* o : fan) fetch(o->m_next);
}

void POLYGON_JOINING::mark_leaving(MESH_POLYGON* p) { p->m_walk_place = NONE; }
bool POLYGON_JOINING::leaving(const MESH_POLYGON* p) { return p->m_walk_place == NONE; }

void POLYGON_JOINING::finish() {
  for (std::uint32_t i = 0; i < m_states.size(); ++i)
    if (m_states[i].grown && !m_states[i].gone && !m_states[i].labelled) relabel((*m_polygons)[i]);
  give_back_huge_block(m_states);
}

// ---- straightening boundaries -----------------------------------------------------

bool MESH_POLYGON::locally_convex(MESH_POLYGON_COEDGE* c1, MESH_POLYGON_COEDGE* c2) const {
  if (c1 == c2) return false;
  const surface* s = get_surface();
  if (!is_plane(s)) return false;
  VECTOR3 n = static_cast<const plane*>(s)->nor();
  if (region()->get_face_sense()) n = -n;
  return chord_keeps_left(c1, c2, n);
}

bool MESH_POLYGON::chord_keeps_left(const MESH_POLYGON_COEDGE* c1, const MESH_POLYGON_COEDGE* c2,
                                    const VECTOR3& n) {
  const MESH_VERTEX& a = c1->get_start_vertex();
  const VECTOR3 d = c2->get_end_vertex().location() - a.location();
  // The sides from c2's next to the one before c1's previous (which ends at
  // a), their end corners tested in any order: one right of the chord is the
  // answer wherever it lies. The walk does not stop where the ring passes a
  // before that: beyond lies a hole joined to the outline at a, and a chord
  // that cut under its corners made a face whose ring crosses itself. A run
  // that is the whole ring ends where it starts (d is zero).
  const MESH_POLYGON_COEDGE* f = c2->m_next;
  const MESH_POLYGON_COEDGE* last = c1->m_previous;
  if (f == c1 || f == last) return true;
  const MESH_POLYGON_COEDGE* b = last->m_previous;
  for (;;) {
    if (dot(n, cross(d, f->get_end_vertex().location() - a.location())) < 0.0) return false;
    if (f == b) return true;
    f = f->m_next;
    if (dot(n, cross(d, b->get_end_vertex().location() - a.location())) < 0.0) return false;
    if (b == f) return true;
    b = b->m_previous;
  }
}

int MESH_POLYGON::merge_coedges(const resolution&, double tolerance) {
  if (!m_start) return 0;
  MESH_POLYGON_COEDGE* first = m_start;
  {
    MESH_POLYGON_COEDGE* c = m_start;
    do {
      if (!c->has_edge() && is_corner(c)) {
        first = c;
        break;
      }
      c = c->get_next();
    } while (c != m_start);
  }
  if (first->has_edge()) return 0;

  int count = 0;
  MESH_POLYGON_COEDGE* cur = first;
  // Whether this polygon's surface is a plane: asked once, and only for a run
  // of more than one side (on a noisy mesh nearly every run is one side).
  int own_plane = -1;
  for (;;) {
    // cur's partner and its polygon, only asked for when a second side may
    // join the run: a run of one side is not straightened, and most sides of
    // a ring that makes its edges are such runs (a side whose partner made
    // the edge ends at a host vertex).
    MESH_POLYGON_COEDGE* q = nullptr;
    MESH_POLYGON* other = nullptr;
    bool partner_known = false;

    // The run goes on while the next side has the same neighbour (cur has it
    // by definition); before_partner is the partner of the run's last side.
    MESH_POLYGON_COEDGE* end = cur;
    MESH_POLYGON_COEDGE* before_partner = nullptr;
    for (;;) {
      end = end->get_next();
      if (end == first || end->has_edge()) break;
      MESH_VERTEX& s = end->get_start_vertex();
      if (s.get_outgoing_coedges().size() > 2 || s.host_vertex()) break;
      if (&end->get_end_vertex() == &end->get_previous()->get_start_vertex()) break;
      if (!partner_known) {
        q = cur->get_partner_coedge();
        other = q ? &q->get_owner_polygon() : nullptr;
        before_partner = q;
        partner_known = true;
      }
      MESH_POLYGON_COEDGE* ep = end->get_partner_coedge();
      const bool along = other ? (ep && &ep->get_owner_polygon() == other) : ep == nullptr;
      if (!along) break;
      before_partner = ep;
    }
    MESH_POLYGON_COEDGE* before_end = end->get_previous();
    MESH_VERTEX& a = cur->get_start_vertex();
    MESH_VERTEX& b = end->get_start_vertex();

    // A side whose partner is in this very polygon (the bridge of a ring
    // around a hole) has no neighbour to straighten against.
    auto planar = [&] {
      if (!other || other == this) return false;
      if (own_plane < 0) own_plane = is_plane(get_surface()) ? 1 : 0;
      return own_plane == 1 && is_plane(other->get_surface());
    };
    bool straighten = cur->get_next() != end && &a != &b && planar() && locally_convex(cur, before_end) &&
                      other->locally_convex(before_partner, q) && corners_near_chord(cur, end, tolerance);
    EDGE* reused = nullptr;
    bool reused_reversed = false;
    if (straighten) {
      std::vector<MESH_POLYGON_COEDGE*> direct;
      MESH_VERTEX::find_connecting_coedges(a, b, direct);
      if (!direct.empty()) {
        reused = direct.front()->get_edge(reused_reversed, true);
        if (!reused || !reused->get_curve() || !(reused->get_curve()->entity_type() <= straight::type))
          straighten = false;
      }
    }
    if (!straighten) {
      bool r = false;
      for (MESH_POLYGON_COEDGE* c = cur; c != end; c = c->get_next()) c->get_edge(r, true);
    } else {
      MESH_POLYGON_COEDGE* qe = before_partner;
      if (qe) other->merge(qe, q->get_next());
      count += merge(cur, end);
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
            // A refused edge would reach the host's faces without vertices;
            // the sides stay without one and get_edge makes theirs later.
            delete edge;
            line->release();
            edge = nullptr;
          }
          reversed = false;
        } else {
          line->release();
          if (cur == first) first = cur->get_next();
          remove_coedge(cur);
          if (qe) other->remove_coedge(qe);
          collapsed = true;
        }
      }
      if (!collapsed) {
        cur->set_edge(edge, reversed);
        if (qe) qe->set_edge(edge, !reversed);
      }
      if (other && other->get_polygon_type() != MERGED && other->is_degenerate())
        other->set_polygon_type(MERGED);
      if (is_degenerate()) {
        if (type() != MERGED) set_polygon_type(MERGED);
        return count;
      }
    }
    cur = end;
    if (end == first) return count;
  }
}
