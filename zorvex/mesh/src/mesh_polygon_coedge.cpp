// mesh_polygon_coedge.cpp: ring linking, outgoing-set upkeep, projection and
// partner search of a polygon side.
#include "zorvex/mesh/src/mesh_polygon_coedge.h"

#include "host/kernel/services/assert.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "support/object_pool.h"

#include <algorithm>
#include <cmath>

namespace {

// Reports keep the source lines they have always carried, so that the host's
// assertion log stays comparable across releases.
constexpr int line_start_given = 21;
constexpr int line_ring_linked = 32;

void check(bool ok, int line, const char* condition) {
  if (__rrt && !__rpt && !ok)
    qrm_assert("mesh/src/mesh_polygon_coedge", line, "MESH_POLYGON_COEDGE::MESH_POLYGON_COEDGE",
               condition, nullptr, 2, 0);
}

// Five words: a mesh holds three per triangle.
static_assert(sizeof(MESH_POLYGON_COEDGE) <= 5 * sizeof(void*));
using POOL = OBJECT_POOL<sizeof(MESH_POLYGON_COEDGE)>;

}  // namespace

void* MESH_POLYGON_COEDGE::operator new(std::size_t size) { return POOL::allocate(size); }
void MESH_POLYGON_COEDGE::operator delete(void* p, std::size_t size) noexcept { POOL::release(p, size); }

MESH_POLYGON_COEDGE::MESH_POLYGON_COEDGE(MESH_VERTEX& start, MESH_POLYGON& owner,
                                         MESH_POLYGON_COEDGE* previous, MESH_POLYGON_COEDGE* next)
    : m_start(&start), m_owner(&owner) {
  const void* volatile start_address = &start;  // a reference made from a null pointer
  check(start_address != nullptr, line_start_given, "&start != 0");
  // Only one neighbour is a caller's mistake; it is reported below and the
  // missing one is taken from the ring of the given one, so the ring stays
  // closed instead of holding a null link.
  const bool one_sided = (previous == nullptr) != (next == nullptr);
  if (previous && !next) next = previous->m_next;
  if (next && !previous) previous = next->m_previous;
  if (!previous && !next) {
    m_previous = m_next = this;
  } else {
    m_previous = previous;
    m_next = next;
    next->m_previous = this;
    previous->m_next = this;
  }
  check(!one_sided && m_previous != nullptr && m_next != nullptr, line_ring_linked,
        "_previous!=0 && _next != 0");
  m_start->add_outgoing_coedge(this);
}

MESH_POLYGON_COEDGE::~MESH_POLYGON_COEDGE() { detach(); }

void MESH_POLYGON_COEDGE::detach() {
  if (m_owner && m_owner->get_start_coedge() == this)
    m_owner->set_start_coedge(m_next != this ? m_next : nullptr);
  m_owner = nullptr;
  if (m_previous) m_previous->m_next = m_next;
  if (m_next) m_next->m_previous = m_previous;
  m_edge = 0;
  m_previous = m_next = nullptr;
  if (m_start) m_start->remove_outgoing_coedge(this);
  m_start = nullptr;
}

void MESH_POLYGON_COEDGE::set_start_vertex(MESH_VERTEX& v) {
  m_start->remove_outgoing_coedge(this);
  v.add_outgoing_coedge(this);
  m_start = &v;
}

VECTOR3 MESH_POLYGON_COEDGE::direction() const {
  return get_end_vertex().location() - m_start->location();
}

POSITION3 MESH_POLYGON_COEDGE::relax(const MESH_VERTEX& v, double& t, double& d) const {
  const POSITION3& a = m_start->location();
  const VECTOR3 dir = direction();
  const VECTOR3 w = v.location() - a;
  const double wd = dot(w, dir);
  t = wd / dot(dir, dir);
  // Rounding can make the squared distance of a point on the line slightly
  // negative; that is a distance of 0, not NaN.
  d = std::sqrt(std::max(0.0, dot(w, w) - t * wd));
  return a + t * dir;
}

MESH_POLYGON_COEDGE* MESH_POLYGON_COEDGE::insert_after(MESH_VERTEX& v) {
  return new MESH_POLYGON_COEDGE(v, *m_owner, this, m_next);
}

namespace {
// Calls visit(x) for each coedge x from `from` to `to` other than self, until
// visit returns false. Such an x leaves `from`, and its next side leaves `to`,
// so either corner's fan finds them all: the smaller one is walked. A side
// at the centre of a fan of thousands then costs what its other end's fan
// costs, and a pass over every side of a mesh whose graph is drawn on a
// surface costs linear time (the sum over edges of the smaller valence is
// bounded by the graph's arboricity times its edges). With equal fans the
// `from` fan is walked, in its order.
template <class VISIT>
void visit_sides_between(const MESH_VERTEX& from, const MESH_VERTEX& to, const MESH_POLYGON_COEDGE* self,
                         VISIT&& visit) {
  const COEDGE_SET& at_from = from.get_outgoing_coedges();
  const COEDGE_SET& at_to = to.get_outgoing_coedges();
  if (at_from.size() <= at_to.size()) {
    for (MESH_POLYGON_COEDGE* c : at_from)
      if (c != self && &c->get_end_vertex() == &to && !visit(c)) return;
  } else {
    // A live side is its next side's previous, and a side alone in its ring
    // is its own next.
    for (MESH_POLYGON_COEDGE* n : at_to) {
      MESH_POLYGON_COEDGE* c = n->get_previous();
      if (c != self && &c->get_start_vertex() == &from && !visit(c)) return;
    }
  }
}
}  // namespace

void MESH_POLYGON_COEDGE::get_partner_coedges(std::vector<MESH_POLYGON_COEDGE*>& out,
                                              COEDGE_ALIGNMENT alignment) const {
  // Nothing below changes the outgoing sets, so they are walked in place.
  MESH_VERTEX& a = get_start_vertex();
  MESH_VERTEX& b = get_end_vertex();
  auto take = [&out](MESH_POLYGON_COEDGE* c) {
    out.push_back(c);
    return true;
  };
  if (alignment == OPPOSITE_DIRECTION || alignment == BOTH_DIRECTIONS) visit_sides_between(b, a, this, take);
  if (alignment == SAME_DIRECTION || alignment == BOTH_DIRECTIONS) visit_sides_between(a, b, this, take);
}

MESH_POLYGON_COEDGE* MESH_POLYGON_COEDGE::get_partner_coedge() const {
  bool several = false;
  return get_partner_coedge(several);
}

MESH_POLYGON_COEDGE* MESH_POLYGON_COEDGE::get_partner_coedge(bool& several) const {
  MESH_POLYGON_COEDGE* found = nullptr;
  several = false;
  visit_sides_between(get_end_vertex(), get_start_vertex(), this, [&](MESH_POLYGON_COEDGE* c) {
    if (found) {
      several = true;
      return false;
    }
    found = c;
    return true;
  });
  return several ? nullptr : found;
}
