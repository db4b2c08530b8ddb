// plane_face_tessellation.cpp: planar faces (plane_face_tessellation.h).
#include "host/kernel/tessellation/plane_face_tessellation.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/edge_discretization.h"
#include "host/kernel/tessellation/face_rings.h"
#include "host/kernel/brep/surface.h"

#include <cmath>

namespace {

// The face's normal (sense applied) and the plane's coordinates, shared by
// both ways of tessellating so that they decide alike.
struct PLANE_FRAME {
  POSITION3 root;
  UNITVEC3 n;
  UNITVEC3 u;
  VECTOR3 v;

  // n is flipped for a reversed face. helper is an axis at least about 53 degrees from n (|n.x| <
  // 0.6 rules out the x axis), so the cross product does not vanish.
  PLANE_FRAME(const FACE& face, const plane& pl) : root(pl.root_point()), n(pl.nor()) {
    if (face.sense()) n = UNITVEC3(-n.x, -n.y, -n.z);
    VECTOR3 helper = std::fabs(n.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
    u = uvec3(cross(helper, n));
    v = cross(n, u);  // (u, v, n) right-handed: counter-clockwise in (u, v) faces along n
  }

  // Drops the component along n, so a point off the plane projects onto it.
  PLANE_POINT to_plane(const POSITION3& p) const { return {dot(p - root, u), dot(p - root, v)}; }
};

// The coedge's first point in its own direction of travel.
POSITION3 start_of(const COEDGE& c) {
  const EDGE& e = *c.edge();
  return c.reversed() ? e.end()->position() : e.start()->position();
}

}  // namespace

// Triangle indices count through the rings one after another. all is therefore built only after
// outer_first, in the same order as rings2. Too-thin triangles are left out. A failed
// triangulation counts the face as degenerate but keeps whatever triangles it returned.
STL_TESSELLATION tessellate_plane(const FACE& face, const plane& pl, const TESSELLATION_ACCURACY& acc) {
  STL_TESSELLATION t;
  const PLANE_FRAME frame(face, pl);
  auto rings3 = face_rings(face, acc);
  if (rings3.empty()) return t;
  std::vector<std::vector<PLANE_POINT>> rings2;
  for (const auto& r : rings3) {
    std::vector<PLANE_POINT> r2;
    for (const POSITION3& p : r) r2.push_back(frame.to_plane(p));
    rings2.push_back(std::move(r2));
  }
  outer_first(rings2, rings3);
  std::vector<POSITION3> all;
  for (const auto& r : rings3) all.insert(all.end(), r.begin(), r.end());
  bool ok = true;
  for (const auto& tri : triangulate_polygon(rings2, ok)) {
    const POSITION3 &a = all[size_t(tri[0])], &b = all[size_t(tri[1])], &c = all[size_t(tri[2])];
    if (!too_thin(a, b, c)) t.facets.push_back({frame.n, {a, b, c}});
  }
  if (!ok) ++t.degenerate_faces;
  return t;
}

// A quick path for a face of one loop with exactly three coedges. False means the caller has to
// tessellate the face some other way. An edge next to a cylinder may carry ruling points between
// its ends, and a bare triangle would leave gaps against them. True is returned even when no facet
// is added.
bool append_triangle_face(const FACE& face, const plane& pl, FACET_SINK& out, bool cylinders_in_body) {
  const LOOP* loop = face.loop();
  if (!loop || loop->next()) return false;
  const COEDGE* c0 = loop->start();
  const COEDGE* c1 = c0 ? c0->next() : nullptr;
  const COEDGE* c2 = c1 ? c1->next() : nullptr;
  if (!c2 || c2->next() != c0 || c0 == c1 || c1 == c2) return false;
  if (cylinders_in_body)
    for (const COEDGE* c : {c0, c1, c2})
      if (next_to_cylinder(*c->edge())) return false;
  const POSITION3 corner[3] = {start_of(*c0), start_of(*c1), start_of(*c2)};
  const PLANE_FRAME frame(face, pl);
  const auto tri = triangulate_triangle({frame.to_plane(corner[0]), frame.to_plane(corner[1]), frame.to_plane(corner[2])});
  // The corners could not be triangulated, yet the face is still counted as handled.
  if (!tri) return true;
  const POSITION3 &a = corner[(*tri)[0]], &b = corner[(*tri)[1]], &c = corner[(*tri)[2]];
  if (!too_thin(a, b, c)) out.add({frame.n, {a, b, c}});
  return true;
}
