// face_mend.cpp: faces tessellated from their rings alone (face_mend.h).
#include "host/kernel/tessellation/face_mend.h"

#include "host/kernel/tessellation/face_rings.h"
#include "host/kernel/tessellation/polygon_triangulation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

namespace {

using RINGS = std::vector<std::vector<POSITION3>>;

void add(STL_TESSELLATION& t, const POSITION3& a, const POSITION3& b, const POSITION3& c, const UNITVEC3& fallback) {
  // No facet is left out, however thin: each carries sides the others need.
  const VECTOR3 n = cross(b - a, c - a);
  t.facets.push_back({len(n) > 0.0 ? uvec3(n) : fallback, {a, b, c}});
}

using SIDE = std::pair<std::array<double, 3>, std::array<double, 3>>;
SIDE side(const POSITION3& a, const POSITION3& b) { return {{a.x, a.y, a.z}, {b.x, b.y, b.z}}; }

// Whether facets from `first` on use each ring side once in the ring's
// direction and never back, and every other side once each way, by position
// (what the file's exact weld will see).
bool closes_rings(const RINGS& rings, const STL_TESSELLATION& t, size_t first) {
  std::map<SIDE, int> uses;
  for (size_t f = first; f < t.facets.size(); ++f)
    for (int k = 0; k < 3; ++k) ++uses[side(t.facets[f].corner[k], t.facets[f].corner[(k + 1) % 3])];
  std::map<SIDE, int> ring_sides;
  for (const auto& r : rings)
    for (size_t i = 0; i < r.size(); ++i) ++ring_sides[side(r[i], r[(i + 1) % r.size()])];
  for (const auto& [s, n] : ring_sides) {
    const auto it = uses.find(s);
    if (n != 1 || it == uses.end() || it->second != 1 || uses.count({s.second, s.first})) return false;
  }
  for (const auto& [s, n] : uses) {
    if (ring_sides.count(s)) continue;
    const auto back = uses.find({s.second, s.first});
    if (n != 1 || back == uses.end() || back->second != 1) return false;
  }
  return true;
}

// Newell's normal of all rings: the outer ring counter-clockwise about it,
// the holes clockwise, when the coedges run as a face's do.
VECTOR3 newell(const RINGS& rings) {
  const POSITION3 o = rings[0][0];
  VECTOR3 n(0, 0, 0);
  for (const auto& r : rings)
    for (size_t i = 0; i < r.size(); ++i) n = n + cross(r[i] - o, r[(i + 1) % r.size()] - o);
  return n;
}

double extent(const RINGS& rings) {
  double e = 0.0;
  for (const auto& r : rings)
    for (const POSITION3& p : r) e = std::max(e, len(p - rings[0][0]));
  return e;
}

// The constrained Delaunay triangulation in the plane of Newell's normal;
// false where that plane lays the rings out other than as a face with holes.
bool mend_in_plane(const RINGS& rings, STL_TESSELLATION& t) {
  const VECTOR3 nn = newell(rings);
  const double e = extent(rings);
  if (!(len(nn) > 1e-9 * e * e)) return false;
  const UNITVEC3 n = uvec3(nn);
  const VECTOR3 helper = std::fabs(n.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
  const UNITVEC3 u = uvec3(cross(helper, n));
  const VECTOR3 v = cross(n, u);
  const POSITION3 o = rings[0][0];
  RINGS rings3 = rings;
  std::vector<std::vector<PLANE_POINT>> rings2;
  for (const auto& r : rings3) {
    std::vector<PLANE_POINT> r2;
    for (const POSITION3& p : r) r2.push_back({dot(p - o, u), dot(p - o, v)});
    rings2.push_back(std::move(r2));
  }
  outer_first(rings2, rings3);
  // Holes the plane shows running as the outer ring does are no holes of it.
  for (size_t k = 0; k < rings2.size(); ++k)
    if ((ring_area(rings2[k]) > 0) != (k == 0)) return false;
  bool ok = true;
  const TRIANGLES tris = triangulate_polygon(rings2, ok);
  if (!ok || tris.empty()) return false;
  std::vector<POSITION3> all;
  for (const auto& r : rings3) all.insert(all.end(), r.begin(), r.end());
  const size_t first = t.facets.size();
  for (const auto& tri : tris) add(t, all[size_t(tri[0])], all[size_t(tri[1])], all[size_t(tri[2])], n);
  if (closes_rings(rings, t, first)) return true;
  t.facets.resize(first);
  return false;
}

POSITION3 centroid(const std::vector<POSITION3>& r) {
  VECTOR3 sum(0, 0, 0);
  for (const POSITION3& p : r) sum = sum + (p - r[0]);
  return r[0] + sum * (1.0 / double(r.size()));
}

// Two rings joined by a strip between them: A forward, B backward from its
// point nearest A's first, each step over the shorter diagonal.
void zip(const std::vector<POSITION3>& a, const std::vector<POSITION3>& b, const UNITVEC3& n, STL_TESSELLATION& t) {
  const size_t na = a.size(), nb = b.size();
  size_t s = 0;
  for (size_t k = 1; k < nb; ++k)
    if (len_sqr(b[k] - a[0]) < len_sqr(b[s] - a[0])) s = k;
  auto bat = [&](size_t j) { return b[(s + nb - j % nb) % nb]; };
  size_t i = 0, j = 0;
  while (i < na || j < nb) {
    const POSITION3 ac = a[i % na], bc = bat(j);
    const bool forward_a = j == nb || (i < na && len_sqr(a[(i + 1) % na] - bc) <= len_sqr(bat(j + 1) - ac));
    if (forward_a) add(t, ac, a[(i + 1) % na], bc, n), ++i;
    else add(t, bc, ac, bat(j + 1), n), ++j;
  }
}

void fan(const std::vector<POSITION3>& r, const UNITVEC3& n, STL_TESSELLATION& t) {
  const POSITION3 c = centroid(r);
  for (size_t i = 0; i < r.size(); ++i) add(t, c, r[i], r[(i + 1) % r.size()], n);
}

}  // namespace

RING_MEND mend_rings(const RINGS& rings, STL_TESSELLATION& t) {
  RINGS kept;
  for (const auto& r : rings)
    if (r.size() >= 2) kept.push_back(r);
  if (kept.empty()) return RING_MEND::none;
  if (mend_in_plane(kept, t)) return RING_MEND::plane;
  const VECTOR3 nn = newell(kept);
  const UNITVEC3 n = len(nn) > 0.0 ? uvec3(nn) : UNITVEC3(0, 0, 1);
  if (kept.size() == 2) zip(kept[0], kept[1], n, t);
  else
    for (const auto& r : kept) fan(r, n, t);
  return RING_MEND::topological;
}

STL_TESSELLATION mend_face(const FACE& face, const TESSELLATION_ACCURACY& acc) {
  STL_TESSELLATION t;
  if (mend_rings(face_rings(face, acc), t) != RING_MEND::none) ++t.mended_faces;
  return t;
}
