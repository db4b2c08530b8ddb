// reference_growth.h: the region growth in its reference form, kept as the
// yardstick of the faster growth: every refit centres and measures all points
// of the region, the candidate heap is reordered after every accepted
// polygon, and each cylinder pairing trial fits from scratch. Tests only.
#pragma once

#include "zorvex/mesh/src/cylinder_region.h"
#include "zorvex/mesh/src/flat_mesh_region.h"

class REFERENCE_FLAT_REGION : public FLAT_MESH_REGION {
public:
  using FLAT_MESH_REGION::FLAT_MESH_REGION;
  bool extend_region() override;

private:
  void reference_convexify(const std::unordered_set<MESH_POLYGON*>& rejected);
};

class REFERENCE_CYLINDER_REGION : public CYLINDER_REGION {
public:
  using CYLINDER_REGION::CYLINDER_REGION;
  bool extend_region() override;
};
