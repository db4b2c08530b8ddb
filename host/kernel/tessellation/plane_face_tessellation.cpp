// plane_face_tessellation.cpp: planar faces (plane_face_tessellation.h).
#include "host/kernel/tessellation/plane_face_tessellation.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/face_rings.h"
#include "host/kernel/brep/surface.h"

#include <cmath>

STL_TESSELLATION tessellate_plane(const FACE& face, const plane& pl, const TESSELLATION_ACCURACY& acc) {
  STL_TESSELLATION t;
  UNITVEC3 n = pl.nor();
  if (face.sense()) n = UNITVEC3(-n.x, -n.y, -n.z);
  VECTOR3 helper = std::fabs(n.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
  UNITVEC3 u = uvec3(cross(helper, n));
  VECTOR3 v = cross(n, u);  // (u, v, n) right-handed: counter-clockwise in (u, v) faces along n
  auto rings3 = face_rings(face, acc);
  if (rings3.empty()) return t;
  std::vector<std::vector<PLANE_POINT>> rings2;
  for (const auto& r : rings3) {
    std::vector<PLANE_POINT> r2;
    for (const POSITION3& p : r) r2.push_back({dot(p - pl.root_point(), u), dot(p - pl.root_point(), v)});
    rings2.push_back(std::move(r2));
  }
  outer_first(rings2, rings3);
  std::vector<POSITION3> all;
  for (const auto& r : rings3) all.insert(all.end(), r.begin(), r.end());
  bool ok = true;
  for (const auto& tri : triangulate_polygon(rings2, ok)) {
    const POSITION3 &a = all[size_t(tri[0])], &b = all[size_t(tri[1])], &c = all[size_t(tri[2])];
    if (!too_thin(a, b, c)) t.facets.push_back({n, {a, b, c}});
  }
  if (!ok) ++t.degenerate_faces;
  return t;
}

