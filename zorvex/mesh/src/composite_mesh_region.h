// composite_mesh_region.h: a region made of whole flat regions that share one
// surface other than a plane. While it grows it lists the polygons and corners
// of the flat regions it aggregates, but those polygons still name their flat
// regions; take_ownership moves them to it and leaves the flat regions merged.
// Callers: CYLINDER_REGION (its only kind) and the recognition driver.
// It does not own the flat regions it aggregates (the mesh's region list does)
// and does not remove merged ones from that list (the driver does).
#pragma once

#include "zorvex/mesh/src/mesh_region.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

class FLAT_MESH_REGION;
class MESH_VERTEX;

class COMPOSITE_MESH_REGION : public MESH_REGION {
public:
  // Frees the aggregated set (not the flat regions), then the base part.
  ~COMPOSITE_MESH_REGION() override = default;

  // Makes this region the region of every polygon of its set (each leaves its
  // flat region), merges every aggregated flat region and empties the set.
  void take_ownership();
  std::uint64_t get_aggregation_count() const { return m_aggregated.size(); }
  // Whether a side of its polygons has no opposite side among them. One that
  // covers a closed surface (a tube whose caps fit its cylinder too) has
  // none: joining its polygons would end in rings that run out and back
  // along every side, which the joining removes, and the region would be
  // left without a polygon. Stops at the first such side.
  bool has_boundary();

protected:
  // Reference position, normal and resolution of the seed; the seed is the
  // first aggregated region.
  explicit COMPOSITE_MESH_REGION(FLAT_MESH_REGION* seed);

  // Lists F's polygons (not MERGED) and their corners in this region's sets
  // without taking them; false when F was aggregated already.
  bool add_flat_region(FLAT_MESH_REGION* F);
  // The same, given the corners of F's polygons that this region did not list,
  // in the order of F's polygons and their rings (repeats allowed): the
  // corners it lists already are not looked up again.
  bool add_flat_region(FLAT_MESH_REGION* F, const std::vector<MESH_VERTEX*>& new_corners);
  std::unordered_set<FLAT_MESH_REGION*>& get_aggregated_regions() { return m_aggregated; }

private:
  std::unordered_set<FLAT_MESH_REGION*> m_aggregated;
};
