// flat_region_boundary.cpp: the walk around a flat region's polygons that
// cuts their shared sides into stretches, one neighbour polygon each.
#include "zorvex/mesh/src/flat_region_boundary.h"

#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"

#include <vector>

namespace {
std::size_t outgoing(const MESH_POLYGON_COEDGE* c) { return c->get_start_vertex().get_outgoing_coedges().size(); }

// Whether c's only opposite side lies in q.
bool partner_in(const MESH_POLYGON_COEDGE* c, const MESH_POLYGON* q) {
  const MESH_POLYGON_COEDGE* p = c->get_partner_coedge();
  return p && &p->get_owner_polygon() == q;
}

// Fetches, in stages, what the walk reads for the sides some places after
// side k of a ring of n sides: a side, its start corner, the sides leaving
// that corner (the partner lookup of the side before) and their next sides.
// Each stage reads only what an earlier one fetched. Always inlined: as a
// call, the compiler takes a function that only fetches for one without
// effect and drops it.
[[gnu::always_inline]] inline void fetch_ahead(MESH_POLYGON_COEDGE* const* ring, std::size_t n, std::size_t k) {
  auto at = [&](std::size_t i) {
    while (i >= n) i -= n;
    return ring[i];
  };
  __builtin_prefetch(at(k + 32));
  __builtin_prefetch(&at(k + 24)->get_start_vertex());
  // Not a large fan: the partner search walks the smaller fan of a side's
  // corners, and a fan of thousands fetched per side would cost what it spares.
  constexpr std::size_t small_fan = 16;
  if (const COEDGE_SET& fan = at(k + 16)->get_start_vertex().get_outgoing_coedges(); fan.size() <= small_fan)
    for (MESH_POLYGON_COEDGE* c : fan) __builtin_prefetch(c);
  if (const COEDGE_SET& fan = at(k + 8)->get_start_vertex().get_outgoing_coedges(); fan.size() <= small_fan)
    for (MESH_POLYGON_COEDGE* c : fan)
      if (c->get_next()) __builtin_prefetch(c->get_next());
}
}  // namespace

FLAT_REGION_BOUNDARY::FLAT_REGION_BOUNDARY(MESH_POLYGON_COEDGE* start, MESH_POLYGON_COEDGE* end,
                                           MESH_POLYGON* polygon, MESH_POLYGON_COEDGE* neighbor_start,
                                           MESH_POLYGON_COEDGE* neighbor_end, MESH_POLYGON* neighbor_polygon)
    : m_region(static_cast<FLAT_MESH_REGION*>(polygon->get_region())),
      m_polygon(polygon),
      m_start(start),
      m_end(end),
      m_neighbor_region(static_cast<FLAT_MESH_REGION*>(neighbor_polygon->get_region())),
      m_neighbor_polygon(neighbor_polygon),
      m_neighbor_start(neighbor_start),
      m_neighbor_end(neighbor_end) {}

void FLAT_REGION_BOUNDARY::gather_manifold_boundaries(FLAT_MESH_REGION& F,
                                                      std::vector<std::shared_ptr<FLAT_REGION_BOUNDARY>>& out,
                                                      std::unordered_set<const MESH_REGION*>& visited,
                                                      const std::vector<MESH_POLYGON_COEDGE*>* sides) {
  visited.insert(&F);
  // The listed sides of the polygon being walked: a strip's ring has tens of
  // thousands, whose corners and neighbouring sides lie far apart.
  std::size_t listed = 0;
  for (MESH_POLYGON* P : F.get_polygons()) {
    if (P->get_polygon_type() == MERGED || !P->get_start_coedge()) continue;
    // Start at a corner where more than two sides meet, so that no stretch
    // is cut by where the ring happens to start.
    MESH_POLYGON_COEDGE* const start = P->get_start_coedge();
    MESH_POLYGON_COEDGE* first = start;
    std::size_t back = 0;  // sides from first on to start
    for (MESH_POLYGON_COEDGE* c = start;;) {
      if (outgoing(c) > 2) {
        first = c;
        break;
      }
      c = c->get_previous();
      ++back;
      if (c == start) {
        back = 0;
        break;
      }
    }

    MESH_POLYGON_COEDGE* const* ring = nullptr;
    std::size_t ring_size = 0, walked = 0;
    if (sides && listed < sides->size() && (*sides)[listed] == start) {
      ring = sides->data() + listed;
      while ((*sides)[listed]) ++listed;
      ring_size = sides->data() + listed++ - ring;
      walked = back == 0 ? 0 : ring_size - back;
    } else {
      sides = nullptr;
    }
    auto step = [&] {
      if (ring) fetch_ahead(ring, ring_size, ++walked);
    };

    MESH_POLYGON_COEDGE* c = first;
    do {
      MESH_POLYGON_COEDGE* q = c->get_partner_coedge();
      MESH_POLYGON* Q = q ? &q->get_owner_polygon() : nullptr;
      if (!Q || Q == P || !dynamic_cast<FLAT_MESH_REGION*>(Q->get_region())) {
        c = c->get_next();
        step();
        continue;
      }
      MESH_POLYGON_COEDGE* const s = c;
      MESH_POLYGON_COEDGE* e = c;
      bool record = true;
      for (;;) {
        MESH_POLYGON_COEDGE* n = e->get_next();
        step();
        if (outgoing(n) == 2) {
          if (n == first) {
            // Back at the start of the walk. A stretch that runs on into
            // first was recorded from there (or P is wholly surrounded by Q);
            // one that stops here is complete and must not be lost.
            record = !partner_in(n, Q);
            c = n;
            break;
          }
          if (partner_in(n, Q)) {
            e = n;
            continue;
          }
        }
        c = n;
        break;
      }
      if (record && !visited.count(Q->get_region()))
        out.push_back(std::shared_ptr<FLAT_REGION_BOUNDARY>(
            new FLAT_REGION_BOUNDARY(s, e, P, e->get_partner_coedge(), s->get_partner_coedge(), Q)));
    } while (c != first);
  }
}

std::uint64_t FLAT_REGION_BOUNDARY::coedge_count() const {
  std::uint64_t n = 1;
  for (const MESH_POLYGON_COEDGE* c = m_start; c != m_end; c = c->get_next()) ++n;
  return n;
}

double FLAT_REGION_BOUNDARY::measure_secant_length2() const {
  return dist_sqr(m_start->get_start_vertex().location(), m_end->get_end_vertex().location());
}

bool FLAT_REGION_BOUNDARY::is_locally_convex() const {
  if (m_start == m_end) return true;
  const POSITION3 p0 = m_start->get_start_vertex().location();
  const POSITION3 p1 = m_end->get_end_vertex().location();
  const VECTOR3 d = p1 - p0;
  const UNITVEC3& n = m_polygon->get_normal();
  auto side = [&](const MESH_POLYGON_COEDGE* c) { return dot(cross(d, c->get_start_vertex().location() - p0), n); };
  for (const MESH_POLYGON_COEDGE* c = m_start->get_next(); c != m_end->get_next(); c = c->get_next())
    if (side(c) < 0.0) return false;
  if (m_end->get_next() == m_start) return true;
  for (const MESH_POLYGON_COEDGE* c = m_end->get_next()->get_next(); c != m_start; c = c->get_next())
    if (side(c) > 0.0) return false;
  return true;
}
