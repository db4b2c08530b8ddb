// face_rings.cpp: a face's loops as point rings (face_rings.h).
#include "host/kernel/tessellation/face_rings.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/edge_discretization.h"

#include <cmath>
#include <utility>

// Walks each loop from its start coedge. Every coedge adds its edge's points up to, but not
// including, its own end, so each point appears once and the ring closes from its last point back
// to the first. Loops that give no points are dropped. Rings come out in loop order, so the first
// need not be the outer one.
std::vector<std::vector<POSITION3>> face_rings(const FACE& face, const TESSELLATION_ACCURACY& acc) {
  std::vector<std::vector<POSITION3>> rings;
  for (LOOP* l = face.loop(); l; l = l->next()) {
    std::vector<POSITION3> ring;
    COEDGE* start = l->start();
    COEDGE* c = start;
    // A ring that never closes is cut off rather than followed forever.
    for (size_t guard = 0; c && guard < 10000000; ++guard) {
      append_coedge_points(*c->edge(), c->reversed(), acc, ring);
      c = c->next();
      if (c == start) break;
    }
    if (!ring.empty()) rings.push_back(std::move(ring));
  }
  return rings;
}

namespace {

// True when the partner is a different coedge in the same loop, running the other way: this loop
// crosses the edge twice, as a slit. A coedge that is its own partner, or has none, is not a slit.
bool walked_both_ways(const COEDGE& c) {
  const COEDGE* p = c.partner();
  return p && p != &c && p->partner() == &c && p->loop() == c.loop() && p->reversed() != c.reversed();
}

const VERTEX* start_vertex(const COEDGE& c) { return c.reversed() ? c.edge()->end() : c.edge()->start(); }
const VERTEX* end_vertex(const COEDGE& c) { return c.reversed() ? c.edge()->start() : c.edge()->end(); }

}  // namespace

std::vector<std::vector<POSITION3>> face_rings_without_slits(const FACE& face, const TESSELLATION_ACCURACY& acc) {
  std::vector<std::vector<POSITION3>> rings;
  for (LOOP* l = face.loop(); l; l = l->next()) {
    std::vector<const COEDGE*> ring_order;
    COEDGE* start = l->start();
    for (COEDGE* c = start; c && ring_order.size() < 10000000;) {
      ring_order.push_back(c);
      c = c->next();
      if (c == start) break;
    }
    std::vector<char> kept(ring_order.size());
    bool any_slit = false;
    // kept is false for slit coedges; any_slit records whether at least one was found.
    for (size_t i = 0; i < ring_order.size(); ++i) any_slit |= !(kept[i] = !walked_both_ways(*ring_order[i]));
    // With no slits the ring is the same as face_rings would give.
    if (!any_slit) {
      std::vector<POSITION3> ring;
      for (const COEDGE* c : ring_order) append_coedge_points(*c->edge(), c->reversed(), acc, ring);
      if (!ring.empty()) rings.push_back(std::move(ring));
      continue;
    }
    // From a kept coedge the ring goes on with the first kept coedge after it
    // in loop order that starts where it ends: a slit's excursion comes back
    // to the vertex it left.
    const size_t n = ring_order.size();
    std::vector<char> used(n, 0);
    // Each kept coedge not yet used starts a new ring. A slit's two coedges drop out, so an outer
    // ring and a hole joined by a slit come apart into two rings.
    for (size_t first = 0; first < n; ++first) {
      if (!kept[first] || used[first]) continue;
      std::vector<POSITION3> ring;
      for (size_t i = first; !used[i];) {
        used[i] = 1;
        append_coedge_points(*ring_order[i]->edge(), ring_order[i]->reversed(), acc, ring);
        const VERTEX* at = end_vertex(*ring_order[i]);
        size_t j = (i + 1) % n;
        while (j != i && !(kept[j] && start_vertex(*ring_order[j]) == at)) j = (j + 1) % n;
        // No kept coedge starts at this end vertex, so the ring stops open here.
        if (j == i) break;
        i = j;
      }
      if (!ring.empty()) rings.push_back(std::move(ring));
    }
  }
  return rings;
}

// Uses the absolute area, so a ring's direction does not matter; on equal areas the earlier ring
// stays first. rings3 must match rings2 index for index.
void outer_first(std::vector<std::vector<PLANE_POINT>>& rings2, std::vector<std::vector<POSITION3>>& rings3) {
  size_t outer = 0;
  double best = -1.0;
  for (size_t k = 0; k < rings2.size(); ++k) {
    double a = std::fabs(ring_area(rings2[k]));
    if (a > best) best = a, outer = k;
  }
  std::swap(rings2[0], rings2[outer]);
  std::swap(rings3[0], rings3[outer]);
}
