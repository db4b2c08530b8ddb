// reference_boundaries.h: the straightening of the boundaries between regions
// in its reference form, kept as the yardstick of the faster one: every
// region's polygons straighten their runs of sides in region order, each
// side's host edge found by a scan of its start vertex's edges (the curve's
// kind asked first), then every REGULAR polygon loses its spurs
// (reference_merge_spurs). Tests only.
#pragma once

class MESH;
class MESH_POLYGON;

void reference_optimize_region_boundaries(MESH& mesh);

// MESH_POLYGON::merge_spurs in its reference form: the ring scanned once from its
// start side for spurs, which are then removed last first, each removal
// checking whether it exposed a new spur behind it. The number of sides
// removed.
int reference_merge_spurs(MESH_POLYGON& p);
