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

void MESH_POLYGON_COEDGE::get_partner_coedges(std::vector<MESH_POLYGON_COEDGE*>& out,
                                              COEDGE_ALIGNMENT alignment) const {
  // Nothing below changes the outgoing sets, so they are walked in place.
  MESH_VERTEX& a = get_start_vertex();
  MESH_VERTEX& b = get_end_vertex();
  if (alignment == OPPOSITE_DIRECTION || alignment == BOTH_DIRECTIONS)
    for (MESH_POLYGON_COEDGE* c : b.get_outgoing_coedges())
      if (c != this && &c->get_end_vertex() == &a) out.push_back(c);
  if (alignment == SAME_DIRECTION || alignment == BOTH_DIRECTIONS)
    for (MESH_POLYGON_COEDGE* c : a.get_outgoing_coedges())
      if (c != this && &c->get_end_vertex() == &b) out.push_back(c);
}

MESH_POLYGON_COEDGE* MESH_POLYGON_COEDGE::get_partner_coedge() const {
  MESH_VERTEX& a = get_start_vertex();
  MESH_POLYGON_COEDGE* found = nullptr;
  for (MESH_POLYGON_COEDGE* c : get_end_vertex().get_outgoing_coedges()) {
    if (c == this || &c->get_end_vertex() != &a) continue;
    if (found) return nullptr;
    found = c;
  }
  return found;
}
