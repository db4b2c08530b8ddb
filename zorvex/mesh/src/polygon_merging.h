// polygon_merging.h: the host-edge search of MESH_POLYGON_COEDGE::get_edge, and the joining of a region's
// polygons walk by walk (POLYGON_JOINING, for MESH_REGION::merge_polygons).
// The other merging operations are members of MESH_VERTEX,
// MESH_POLYGON_COEDGE and MESH_POLYGON, defined in polygon_merging.cpp;
// region recognition and the shell factory call them.
// Nothing here owns host entities: edges and vertices made belong to the host.
#pragma once

#include "host/kernel/brep/scan.h"
#include "support/object_pool.h"

#include <cstdint>
#include <vector>

class EDGE;
class MESH_POLYGON;
class MESH_POLYGON_COEDGE;
class VERTEX;

// What find_bridge looks for (a straight edge between a and b) and finds.
struct BRIDGE_SEARCH {
  VERTEX* a;
  VERTEX* b;
  EDGE* found = nullptr;
  bool reversed = false;  // the found edge runs from b to a
};

// Scan callback over the edges at a (data: a BRIDGE_SEARCH): edges not on a
// straight line are passed over; an edge from a to b or from b to a ends the
// scan (SCAN_ABORT) with it as found.
SCAN_CNTRL find_bridge(EDGE* edge, void* data);

// The edge a->scan_edges(find_bridge, &s) finds, at a cost bounded by the
// shorter of a's and b's lists of edges in all but rare cases.
void find_first_bridge(BRIDGE_SEARCH& s);

// One walk of MESH_REGION::merge_polygons over its polygons: merge and
// merge_spurs do what MESH_POLYGON::merge and merge_spurs do, the same joins
// in the same order with the same surviving polygons and start coedges, at a
// cost per join that does not grow with the polygon taken in. Along a strip
// each polygon takes in the one that holds all earlier ones; taken one by
// one, that costs the strip's length squared.
// - A polygon taken in forwards to the one that took it; its sides keep
//   naming it until finish gives every grown ring its owner.
// - A polygon counts the sides of its ring that may still join (a side
//   without an opposite side, or with one only in another region or in its
//   own polygon, never joins again while the region's polygons are joined:
//   sides are only removed, and only this region's). When a polygon taken in
//   has no other such side, the walk goes past its ring at once, where the
//   walk side by side would have found nothing to join. A polygon that took
//   others in is counted when it is taken in itself (no dearer than the walk
//   over its ring that it may spare); then the one taking it in is counted
//   once, and from then on what it takes in, so that its count is kept up.
//   The usual walk (a large polygon taking in triangles) counts nothing.
// - Each polygon counts the sides whose next side runs straight back; a spur
//   is one of them, so without any there is no ring to scan.
// Not here: the order of the walk and removing the MERGED polygons
// (merge_polygons does both, MERGED ones after the walk, so that a side
// still naming a polygon taken in leads to its place).
class POLYGON_JOINING {
public:
  using WALK = BLOCK_VECTOR<MESH_POLYGON*>;
  // A new walk over these polygons (every polygon of the region, in the
  // walk's order); the walk keeps the vector.
  void start(const WALK& polygons);
  // For the polygon at place i of the walk.
  bool merge(std::uint32_t i);
  int merge_spurs(std::uint32_t i);
  // Ends the walk: every side of a ring that took others in names its owner.
  // A large walk's states give their pages back for the next large list.
  void finish();
  // Marks a polygon of the walk that leaves the region's set after it (the
  // walk's places are not read again), and tells whether one was marked.
  static void mark_leaving(MESH_POLYGON* p);
  static bool leaving(const MESH_POLYGON* p);

private:
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;
  struct STATE {
    std::uint32_t forward;   // the polygon that took this one in; itself when none
    std::uint32_t live = 0;   // sides that may still join, when live_known
    std::uint32_t folds = 0;  // sides whose next side runs straight back, when folds_known
    bool live_known = false;
    bool folds_known = false;
    bool grown = false;  // took another in
    bool labelled = false;  // every side of its ring names it
    bool gone = false;   // MERGED: never read again
  };

  // The place of the polygon whose ring holds c; NONE for a polygon of
  // another region.
  std::uint32_t owner(const MESH_POLYGON_COEDGE* c);
  std::uint32_t root(std::uint32_t i);
  // Counts the sides of the ring of the polygon at place i that may still
  // join (skip: one known to) or that turn back.
  void count_live(std::uint32_t i, const MESH_POLYGON_COEDGE* skip);
  std::uint32_t folds(std::uint32_t i);
  bool may_join(const MESH_POLYGON_COEDGE* c, std::uint32_t i);
  // MESH_POLYGON_COEDGE::merge for c of the ring of the polygon at place pi:
  // where the walk goes on (past the ring taken in when nothing there can
  // join); null without a join.
  MESH_POLYGON_COEDGE* join(std::uint32_t pi, MESH_POLYGON_COEDGE* c);
  void relabel(MESH_POLYGON* p);
  // After the polygon at place i was taken in: fetches ahead what taking in
  // the next polygons of its run will read.
  void look_ahead(std::uint32_t i);

  const WALK* m_polygons = nullptr;
  BLOCK_VECTOR<STATE> m_states;
  // The places of the last two polygons taken in, and how far each was from
  // the one taken two joins before it.
  std::uint32_t m_taken[2] = {0, 0};
  std::int64_t m_strides[2] = {0, 0};
  std::vector<MESH_POLYGON_COEDGE*> m_spurs;  // kept from walk to walk
  std::vector<MESH_POLYGON_COEDGE*> m_back;   // the spurs found going backwards
};
