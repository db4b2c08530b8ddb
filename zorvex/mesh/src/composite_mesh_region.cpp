// composite_mesh_region.cpp: aggregation of flat regions and the final
// transfer of their polygons.
#include "zorvex/mesh/src/composite_mesh_region.h"

#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"

COMPOSITE_MESH_REGION::COMPOSITE_MESH_REGION(FLAT_MESH_REGION* seed)
    : MESH_REGION(seed->get_reference_position(), seed->get_reference_normal(), seed->get_mesh_resolution()) {
  // The seed is listed through add_flat_region like any later region, so the aggregated set starts
  // with it and its polygons and corners are listed.
  add_flat_region(seed);
}

bool COMPOSITE_MESH_REGION::add_flat_region(FLAT_MESH_REGION* F) {
  // insert().second is false when F is in the set already: a repeated region adds nothing and
  // returns false.
  if (!m_aggregated.insert(F).second) return false;
  for (MESH_POLYGON* p : F->get_polygons()) {
    if (p->get_polygon_type() == MERGED) continue;
    m_polygons.insert(p);
    // Every corner of every polygon is handed to add_vertex, so a corner shared by several
    // polygons is passed once per polygon.
    p->for_each_vertex([this](MESH_VERTEX& v) { add_vertex(&v); });
  }
  return true;
}

bool COMPOSITE_MESH_REGION::add_flat_region(FLAT_MESH_REGION* F, const std::vector<MESH_VERTEX*>& new_corners) {
  if (!m_aggregated.insert(F).second) return false;
  for (MESH_POLYGON* p : F->get_polygons())
    if (p->get_polygon_type() != MERGED) m_polygons.insert(p);
  // Corners come only from the caller's list, not from F's polygons.
  get_vertices().each_fetched_ahead(new_corners, [this](MESH_VERTEX* v) { add_vertex(v); });
  return true;
}

bool COMPOSITE_MESH_REGION::has_boundary() {
  for (MESH_POLYGON* p : get_polygons()) {
    const MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    for (const MESH_POLYGON_COEDGE* c = start; c;) {
      const MESH_POLYGON_COEDGE* q = c->get_partner_coedge();
      // A missing partner or a partner outside this region's polygons is an open side.
      if (!q || !contains_polygon(&q->get_owner_polygon())) return true;
      c = c->get_next();
      if (c == start) break;
    }
  }
  return false;
}

void COMPOSITE_MESH_REGION::take_ownership() {
  for (MESH_POLYGON* p : m_polygons) {
    // The aggregated regions are emptied below: their polygons leave them
    // without each corner being looked up in their sets (a large cylinder's
    // strips have a million).
    auto* F = dynamic_cast<FLAT_MESH_REGION*>(p->get_region());
    // Only polygons still naming an aggregated region leave it this way; any other polygon is
    // moved with set_region.
    if (F && m_aggregated.count(F))
      p->leave_emptied_region(this);
    else
      p->set_region(this);
  }
  // Runs after every polygon has moved; the clear then makes get_aggregation_count return 0.
  for (FLAT_MESH_REGION* F : m_aggregated) F->set_merged();
  m_aggregated.clear();
}
