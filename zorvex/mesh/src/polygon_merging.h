// polygon_merging.h: the host-edge search that MESH_POLYGON_COEDGE::get_edge
// hands to the host's VERTEX::scan_edges. The merging operations themselves
// are members of MESH_VERTEX, MESH_POLYGON_COEDGE and MESH_POLYGON, defined in
// polygon_merging.cpp; region recognition and the shell factory call them.
// Nothing here owns host entities: edges and vertices made belong to the host.
#pragma once

#include "host/kernel/brep/scan.h"

class EDGE;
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
