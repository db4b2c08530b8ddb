// part_graphics.h: the facet record of the host's tessellations and the
// graphics a part's contents may carry.
// Callers: the model (PART_STRUCT keeps PART_GRAPHICS in its checkpointed
// state), the STL export, the lightweight store.
// Not here: making or writing facets (stl_export.h, lightweight_store.h).
#pragma once

#include "host/kernel/brep/geometry.h"

#include <memory>
#include <vector>

struct STL_FACET {
  VECTOR3 normal;  // unit, outward
  POSITION3 corner[3];  // counter-clockwise seen from outside
};

// Immutable once made, so checkpoints and instances share it by pointer;
// null when the contents have no graphics of their own.
using PART_GRAPHICS = std::shared_ptr<const std::vector<STL_FACET>>;
