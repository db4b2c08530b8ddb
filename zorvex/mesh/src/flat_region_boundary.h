// flat_region_boundary.h: one stretch of consecutive sides that a polygon of
// a flat region shares with one polygon of a neighbouring flat region, and
// the search for such stretches around a flat region.
// Callers: CYLINDER_REGION::extend_region (which neighbours to pair with and
// grow into, longest chord first).
// A boundary neither owns nor changes the coedges, polygons or regions it
// names; it is valid only while the mesh is not edited.
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

class FLAT_MESH_REGION;
class MESH_POLYGON;
class MESH_POLYGON_COEDGE;
class MESH_REGION;

class FLAT_REGION_BOUNDARY {
public:
  // Appends a boundary for every stretch of sides of F's polygons (not
  // MERGED) along one polygon of another flat region whose region is not in
  // visited; inserts F into visited. Stretches are cut at corners where more
  // than two sides meet. A polygon wholly surrounded by one neighbour polygon,
  // with no such corner, gives none. sides, when given, lists the sides of
  // those polygons that have a start side, in the order of F's polygons, each
  // ring from its start side and followed by a null: the walk fetches what it
  // reads some sides ahead (the result is the same).
  static void gather_manifold_boundaries(FLAT_MESH_REGION& F, std::vector<std::shared_ptr<FLAT_REGION_BOUNDARY>>& out,
                                         std::unordered_set<const MESH_REGION*>& visited,
                                         const std::vector<MESH_POLYGON_COEDGE*>* sides = nullptr);

  FLAT_MESH_REGION& get_region() const { return *m_region; }
  MESH_POLYGON& get_polygon() const { return *m_polygon; }
  FLAT_MESH_REGION& get_flat_neighbor_region() const { return *m_neighbor_region; }
  MESH_POLYGON& get_neighbor_polygon() const { return *m_neighbor_polygon; }
  MESH_POLYGON_COEDGE& get_start() const { return *m_start; }
  MESH_POLYGON_COEDGE& get_end() const { return *m_end; }
  MESH_POLYGON_COEDGE& get_neighbor_start() const { return *m_neighbor_start; }
  MESH_POLYGON_COEDGE& get_neighbor_end() const { return *m_neighbor_end; }

  // Coedges from start to end along next, both included.
  std::uint64_t coedge_count() const;
  // Squared distance from start's start corner to end's end corner.
  double measure_secant_length2() const;
  // Whether the stretch bulges outward: every inner corner on the outer side
  // of the chord (or on it) and every other corner of the polygon inside (or
  // on it), seen along the polygon normal. A single side is convex.
  bool is_locally_convex() const;

private:
  FLAT_REGION_BOUNDARY(MESH_POLYGON_COEDGE* start, MESH_POLYGON_COEDGE* end, MESH_POLYGON* polygon,
                       MESH_POLYGON_COEDGE* neighbor_start, MESH_POLYGON_COEDGE* neighbor_end,
                       MESH_POLYGON* neighbor_polygon);

  FLAT_MESH_REGION* m_region;
  MESH_POLYGON* m_polygon;
  MESH_POLYGON_COEDGE* m_start;
  MESH_POLYGON_COEDGE* m_end;
  FLAT_MESH_REGION* m_neighbor_region;
  MESH_POLYGON* m_neighbor_polygon;
  MESH_POLYGON_COEDGE* m_neighbor_start;
  MESH_POLYGON_COEDGE* m_neighbor_end;
};
