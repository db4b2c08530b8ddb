// reference_boundaries.h: the straightening of the boundaries between regions
// in its reference form, kept as the yardstick of the faster one: every
// region's polygons straighten their runs of sides in region order, each
// side's host edge found by a scan of its start vertex's edges (the curve's
// kind asked first), then every REGULAR polygon loses its spurs
// (reference_merge_spurs). Tests only.
#pragma once

#include "host/kernel/brep/geometry.h"

class MESH;
class MESH_POLYGON;
class MESH_POLYGON_COEDGE;

void reference_optimize_region_boundaries(MESH& mesh);

// MESH_POLYGON::merge_spurs in its reference form: the ring scanned once from its
// start side for spurs, which are then removed last first, each removal
// checking whether it exposed a new spur behind it. The number of sides
// removed.
int reference_merge_spurs(MESH_POLYGON& p);

// The straightening's convexity test as a plain walk: from c2's next side
// round c1's ring to c1, whether every corner v keeps
// dot(n, cross(d, v - a)) >= 0 (a c1's start, d from a to c2's end).
bool reference_chord_keeps_left(const MESH_POLYGON_COEDGE* c1, const MESH_POLYGON_COEDGE* c2, const VECTOR3& n);
