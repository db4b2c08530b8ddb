// mesh_polygon.cpp: construction of a triangle's ring and normal, coedge
// insertion and removal, region membership and the repair's classification.
#include "zorvex/mesh/src/mesh_polygon.h"

#include "host/kernel/services/assert.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "support/object_pool.h"

#include <cmath>

namespace {

// Reports keep the source lines they have always carried, so that the host's
// assertion log stays comparable across releases.
constexpr int line_owner_checked = 74;
constexpr int line_not_merged = 215;

void check(bool ok, int line, const char* function, const char* condition) {
  if (__rrt && !__rpt && !ok)
    qrm_assert("mesh/src/mesh_polygon", line, function, condition, nullptr, 2, 0);
}

static_assert(sizeof(MESH_POLYGON) <= 7 * sizeof(void*));
using POOL = OBJECT_POOL<sizeof(MESH_POLYGON)>;

}  // namespace

void* MESH_POLYGON::operator new(std::size_t size) { return POOL::allocate(size); }
void MESH_POLYGON::operator delete(void* p, std::size_t size) noexcept { POOL::release(p, size); }

MESH_POLYGON::MESH_POLYGON(MESH_VERTEX& p, MESH_VERTEX& q, MESH_VERTEX& r, const UNITVEC3& normal)
    : m_normal(normal) {
  auto* c1 = new MESH_POLYGON_COEDGE(p, *this, nullptr, nullptr);
  m_start = c1;
  auto* c2 = new MESH_POLYGON_COEDGE(q, *this, c1, c1);
  new MESH_POLYGON_COEDGE(r, *this, c2, c1);
  if (qo_is_nan(normal.x) || qo_is_nan(normal.y) || qo_is_nan(normal.z))
    m_normal = corner_normal(p.location(), q.location(), r.location());
}

UNITVEC3 MESH_POLYGON::corner_normal(const POSITION3& p, const POSITION3& q, const POSITION3& r) {
  // The corner products at p, q and r; the longest is the best conditioned.
  // A later one wins only when strictly longer. All of length 0 (collinear
  // or coincident corners) leaves a NaN normal; the repair removes such
  // triangles before anyone reads it.
  const VECTOR3 e1 = q - p, e2 = r - q, e3 = p - r;
  const VECTOR3 products[3] = {cross(e1, -e3), cross(e2, -e1), cross(e3, -e2)};
  VECTOR3 best = null_vector3;
  double best_len2 = 0.0;
  for (const VECTOR3& v : products) {
    const double l2 = len_sqr(v);
    if (l2 > 0.0 && l2 > best_len2) {
      best = v;
      best_len2 = l2;
    }
  }
  return uvec3(best);
}

MESH_POLYGON::~MESH_POLYGON() {
  while (m_start) remove_coedge(m_start);
  store_region(nullptr);
}

void MESH_POLYGON::set_polygon_type(MESH_POLYGON_TYPE t) {
  check(type() != MERGED, line_not_merged, "MESH_POLYGON::set_polygon_type", "_type != MERGED");
  // A MERGED polygon has no coedges left; giving it another type would hand
  // an empty ring to code that walks rings. It stays MERGED.
  if (type() == MERGED) return;
  if (t == MERGED)
    while (m_start) remove_coedge(m_start);
  store_type(t);
}

void MESH_POLYGON::set_region(MESH_REGION* r) {
  if (!region() || region() == r) {
    store_region(r);
    return;
  }
  MESH_REGION* old = region();
  old->get_polygons().erase(this);
  for_each_vertex([old](MESH_VERTEX& v) {
    for (MESH_POLYGON_COEDGE* c : v.get_outgoing_coedges())
      if (old->contains_polygon(&c->get_owner_polygon())) return;
    old->get_vertices().erase(&v);
  });
  store_region(r);
}

VECTOR3 MESH_POLYGON::get_corner_turn() const {
  const POSITION3 o = m_start->get_start_vertex().location();
  VECTOR3 turn(0, 0, 0);
  for (const MESH_POLYGON_COEDGE* c = m_start->get_next(); c->get_next() != m_start; c = c->get_next())
    turn += cross(c->get_start_vertex().location() - o, c->get_next()->get_start_vertex().location() - o);
  return turn;
}

POSITION3 MESH_POLYGON::get_center_of_gravity() const {
  VECTOR3 sum = null_vector3;
  int n = 0;
  for_each_vertex([&](MESH_VERTEX& v) {
    sum += to_vector(v.location());
    ++n;
  });
  return to_position(sum / static_cast<double>(n));
}

MESH_POLYGON_COEDGE* MESH_POLYGON::insert_coedge_after(MESH_POLYGON_COEDGE* coedge, MESH_VERTEX& v) {
  check(coedge->get_owner_polygon() == *this, line_owner_checked, "MESH_POLYGON::insert_coedge_after",
        "coedge->get_owner_polygon() == *this");
  // Owned by the polygon whose ring it joins, even when a caller passed a
  // foreign coedge: a ring must never hold a coedge of another polygon.
  return new MESH_POLYGON_COEDGE(v, coedge->get_owner_polygon(), coedge, coedge->get_next());
}

void MESH_POLYGON::discard_ring() {
  MESH_POLYGON_COEDGE* c = m_start;
  if (!c) return;
  c->m_previous->m_next = nullptr;
  while (c) {
    MESH_POLYGON_COEDGE* next = c->m_next;
    c->m_start = nullptr;
    c->m_owner = nullptr;
    c->m_previous = c->m_next = nullptr;
    delete c;
    c = next;
  }
  m_start = nullptr;
}

namespace {
// visit(k, c) for every side c of the ring of polygons[k], k < n: each ring
// in its order from the start coedge (up to a side without a next one), and
// several rings walked at a time: each side of a large ring is a wait for
// memory, and walks side by side wait together. c's next is read before
// visit, which may destroy c; nothing else may change the rings meanwhile.
template <class VISIT>
void walk_rings(MESH_POLYGON* const* polygons, std::size_t n, VISIT&& visit) {
  constexpr std::size_t lanes = 16;
  struct LANE {
    MESH_POLYGON_COEDGE* at = nullptr;
    MESH_POLYGON_COEDGE* start = nullptr;
    std::size_t polygon = 0;
  };
  LANE lane[lanes];
  std::size_t next = 0;
  // The lane's next ring; false when none is left.
  const auto take = [&](LANE& l) {
    while (next < n) {
      if (next + lanes < n) __builtin_prefetch(polygons[next + lanes]);
      const std::size_t k = next++;
      if (MESH_POLYGON_COEDGE* c = polygons[k]->get_start_coedge()) {
        __builtin_prefetch(c);
        l = {c, c, k};
        return true;
      }
    }
    l = {};
    return false;
  };
  // The lanes below busy walk; one that finds no ring left takes the last
  // one's place, so a single long ring is walked without idle lanes.
  std::size_t busy = 0;
  while (busy < lanes && take(lane[busy])) ++busy;
  while (busy > 0) {
    for (std::size_t i = 0; i < busy;) {
      LANE& l = lane[i];
      MESH_POLYGON_COEDGE* c = l.at;
      MESH_POLYGON_COEDGE* following = c->get_next();
      visit(l.polygon, c);
      if (following && following != l.start) {
        __builtin_prefetch(following);
        l.at = following;
        ++i;
      } else if (take(l)) {
        ++i;
      } else {
        l = lane[--busy];
      }
    }
  }
}
}  // namespace

void MESH_POLYGON::discard_rings(MESH_POLYGON* const* polygons, std::size_t n) {
  walk_rings(polygons, n, [polygons](std::size_t k, MESH_POLYGON_COEDGE* c) {
    if (polygons[k]->m_start == c) polygons[k]->m_start = nullptr;
    c->m_start = nullptr;
    c->m_owner = nullptr;
    c->m_previous = c->m_next = nullptr;
    delete c;
  });
}

MESH_POLYGON_COEDGE* MESH_POLYGON::remove_coedge(MESH_POLYGON_COEDGE* c) {
  MESH_POLYGON_COEDGE* previous = c->get_previous() != c ? c->get_previous() : nullptr;
  if (c->m_owner) delete c;
  return previous;
}

bool MESH_POLYGON::is_degenerate() const {
  if (!m_start) return true;
  MESH_POLYGON_COEDGE* n = m_start->get_next();
  return n == m_start || n->get_next() == m_start;
}

MESH_POLYGON_TYPE MESH_POLYGON::classify(const resolution& res) {
  if (type() != UNCLASSIFIED) return type();
  MESH_POLYGON_COEDGE* c1 = m_start;
  if (!c1 || c1->get_next()->get_next()->get_next() != c1) {
    store_type(REGULAR);
    return type();
  }
  MESH_POLYGON_COEDGE* c2 = c1->get_next();
  MESH_POLYGON_COEDGE* sides[3] = {c1, c2, c2->get_next()};
  const double l[3] = {c1->length2(), c2->length2(), sides[2]->length2()};
  int side = 0;
  store_type(classify_triangle(l, res.resabs_sqr(), side));
  m_start = sides[side];
  return type();
}

MESH_POLYGON_TYPE MESH_POLYGON::classify_triangle(const double l[3], double rs, int& side) {
  // Strict comparisons: among equal sides the earlier one wins. Both searches
  // start with the first side as the answer, so a triangle whose sides are
  // all 0 (three corners in one vertex) or NaN still has a side to work on;
  // wherever some side beats the start value the answer is the same as
  // without that.
  int longest = 0, shortest = 0;
  double lmax = 0.0, lmin = 2147483647.0;
  for (int i = 0; i < 3; ++i) {
    if (l[i] > lmax) lmax = l[i], longest = i;
    if (l[i] < lmin) lmin = l[i], shortest = i;
  }

  if (4.0 * rs >= lmax) {
    side = longest;
    return TINY;
  }
  if (4.0 * rs >= lmin) {
    side = shortest;
    return SHORT_EDGE;
  }
  side = longest;
  // Squared height over the longest side, from squared side lengths
  // (Heron's formula): 16 A^2 = 2(ab + ac + bc) - (a^2 + b^2 + c^2).
  const double h2 = (2.0 * (l[0] * l[1] + l[0] * l[2] + l[1] * l[2]) - (l[0] * l[0] + l[1] * l[1] + l[2] * l[2])) /
                    (4.0 * lmax);
  return rs > h2 ? SLIVER : REGULAR;
}

double MESH_POLYGON::dist(const MESH_VERTEX& v) const {
  return std::fabs(dot(v.location() - m_start->get_start_vertex().location(), m_normal));
}
