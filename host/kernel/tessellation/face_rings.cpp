// face_rings.cpp: a face's loops as point rings (face_rings.h).
#include "host/kernel/tessellation/face_rings.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/edge_discretization.h"

#include <cmath>
#include <utility>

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
