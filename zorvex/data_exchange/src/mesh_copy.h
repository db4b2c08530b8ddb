// mesh_copy.h: a compact copy of a repaired mesh's polygons (its vertices'
// locations and each polygon's corner indices), from which the same mesh is
// made again after recognition has used the first one up.
// Callers: BODY_FACTORY, which makes a recognized body again with less
// recognition when the first one does not close.
// Not here: regions, host entities, the polygons' normals (the mesh made
// again takes them from the corners).
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/mesh/src/mesh.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class MESH_COPY {
public:
  // The REGULAR polygons of m, in list order.
  explicit MESH_COPY(const MESH& m);

  // A mesh of the same vertices and polygons, in the same list order, every
  // polygon REGULAR as it was: the repair is not run again, so nothing moves.
  std::unique_ptr<MESH> make_mesh() const;

  // The memory the copy holds.
  std::size_t bytes() const;

private:
  resolution m_merging_resolution;
  resolution m_mesh_resolution;
  std::vector<POSITION3> m_locations;
  std::vector<std::uint32_t> m_corners;
  // Per polygon its corner count: 3 but where the repair split a side.
  std::vector<std::uint8_t> m_sizes;
  // The few polygons of 255 corners or more: their sizes.
  std::vector<std::uint32_t> m_large_sizes;
};
