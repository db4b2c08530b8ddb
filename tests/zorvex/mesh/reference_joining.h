// reference_joining.h: the joining of a region's polygons as it was first
// written, kept as the yardstick of the faster joining: walk after walk, each
// polygon joins its neighbours side by side (MESH_POLYGON::merge, which
// relabels every side of the ring it takes in) and then scans its whole ring
// for spurs (reference_merge_spurs). Tests only.
#pragma once

class MESH_REGION;

void reference_merge_polygons(MESH_REGION& region);
