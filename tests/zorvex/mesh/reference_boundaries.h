// reference_boundaries.h: the straightening of the boundaries between regions
// as it was first written, kept as the yardstick of the faster one: every
// region's polygons straighten their runs of sides in region order, each
// side's host edge found by a scan of its start vertex's edges (the curve's
// kind asked first), then every REGULAR polygon loses its spurs. Tests only.
#pragma once

class MESH;

void reference_optimize_region_boundaries(MESH& mesh);
