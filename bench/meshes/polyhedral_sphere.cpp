// polyhedral_sphere.cpp: the polyhedral sphere from corner lists.
#include "bench/meshes/polyhedral_sphere.h"

#include "bench/meshes/bench_meshes.h"
#include "tests/fixtures/brep_drafts.h"

#include <vector>

namespace bench_meshes {

BODY* polyhedral_sphere() {
  const POLYHEDRON model = polyhedral_sphere_corners();
  std::vector<POSITION3> pts;
  // Corners are copied in order, so each face ring's indices still name the same corners.
  for (const auto& c : model.corners) pts.push_back({c[0], c[1], c[2]});
  std::vector<FACE_DRAFT> faces;
  // Each ring of corner numbers becomes one face draft.
  for (const auto& ring : model.faces) faces.push_back({ring});
  return build(pts, faces, OWN_PLANES);
}

}  // namespace bench_meshes
