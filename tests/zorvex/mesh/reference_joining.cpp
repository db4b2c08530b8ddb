// reference_joining.cpp: see reference_joining.h.
#include "reference_joining.h"

#include "reference_boundaries.h"

#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

// Passes repeat until one changes nothing or a single polygon remains. Each pass sorts by the
// coordinates of the start side's two ends (zeros for MERGED), so the walk never follows the set's
// pointer order. A MERGED polygon is erased and deleted, so the region must own it; any other
// merges, and counts as change if spurs went or its start side moved.
void reference_merge_polygons(MESH_REGION& region) {
  MESH_REGION::POLYGON_SET& polygons = region.get_polygons();
  if (polygons.size() < 2) return;
  bool changed = true;
  std::vector<std::pair<std::array<double, 6>, MESH_POLYGON*>> order;
  while (polygons.size() > 1 && changed) {
    changed = false;
    order.clear();
    order.reserve(polygons.size());
    for (MESH_POLYGON* p : polygons) {
      std::array<double, 6> key{};
      if (const MESH_POLYGON_COEDGE* c = p->get_polygon_type() == MERGED ? nullptr : p->get_start_coedge()) {
        const POSITION3 a = c->get_start_vertex().location(), b = c->get_end_vertex().location();
        key = {a.x, a.y, a.z, b.x, b.y, b.z};
      }
      order.push_back({key, p});
    }
    std::sort(order.begin(), order.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    for (const auto& [key, p] : order) {
      if (p->get_polygon_type() == MERGED) {
        polygons.erase(p);
        delete p;
        changed = true;
        continue;
      }
      MESH_POLYGON_COEDGE* start = p->get_start_coedge();
      p->merge();
      if (reference_merge_spurs(*p) != 0 || p->get_start_coedge() != start) changed = true;
    }
    // A polygon absorbed after its own turn only became MERGED now, so another pass is needed to
    // delete it.
    if (!changed)
      for (MESH_POLYGON* p : polygons)
        if (p->get_polygon_type() == MERGED) changed = true;
  }
}
