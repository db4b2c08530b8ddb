// stl_export.cpp: tessellation of planar and cylindrical faces and the STL
// writers (stl_export.h).
#include "host/kernel/stl_export.h"

#include "host/kernel/brep.h"
#include "host/kernel/surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace {

using TRIANGLES = std::vector<std::array<int, 3>>;

double cross2(const PLANE_POINT& o, const PLANE_POINT& a, const PLANE_POINT& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

bool same(const PLANE_POINT& a, const PLANE_POINT& b) { return a.x == b.x && a.y == b.y; }

double ring_area(const std::vector<PLANE_POINT>& r) {
  double a = 0.0;
  for (size_t i = 0, n = r.size(); i < n; ++i) a += r[i].x * r[(i + 1) % n].y - r[(i + 1) % n].x * r[i].y;
  return 0.5 * a;
}

bool on_segment(const PLANE_POINT& a, const PLANE_POINT& b, const PLANE_POINT& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// Whether segments ab and cd meet (touching counts).
bool segments_meet(const PLANE_POINT& a, const PLANE_POINT& b, const PLANE_POINT& c, const PLANE_POINT& d) {
  double d1 = cross2(c, d, a), d2 = cross2(c, d, b), d3 = cross2(a, b, c), d4 = cross2(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  return (d1 == 0 && on_segment(c, d, a)) || (d2 == 0 && on_segment(c, d, b)) || (d3 == 0 && on_segment(a, b, c)) ||
         (d4 == 0 && on_segment(a, b, d));
}

struct RING_POINT {
  PLANE_POINT p;
  int id;
};

// Whether x lies in the interior angle at ring[j] of a counter-clockwise ring.
bool in_cone(const std::vector<RING_POINT>& ring, size_t j, const PLANE_POINT& x) {
  const size_t n = ring.size();
  const PLANE_POINT& a = ring[(j + n - 1) % n].p;
  const PLANE_POINT& p = ring[j].p;
  const PLANE_POINT& b = ring[(j + 1) % n].p;
  bool left_out = cross2(p, b, x) > 0, left_in = cross2(a, p, x) > 0;
  return cross2(a, p, b) > 0 ? (left_out && left_in) : (left_out || left_in);
}

// Whether segment mp crosses an edge of a ring, edges at m or p excluded.
bool blocked(const std::vector<RING_POINT>& ring, const PLANE_POINT& m, const PLANE_POINT& p) {
  for (size_t i = 0, n = ring.size(); i < n; ++i) {
    const PLANE_POINT& a = ring[i].p;
    const PLANE_POINT& b = ring[(i + 1) % n].p;
    if (same(a, m) || same(b, m) || same(a, p) || same(b, p)) continue;
    if (segments_meet(m, p, a, b)) return true;
  }
  return false;
}

}  // namespace

TRIANGLES triangulate_polygon(const std::vector<std::vector<PLANE_POINT>>& rings, bool& ok) {
  ok = true;
  TRIANGLES out;
  if (rings.empty() || rings[0].size() < 3) {
    ok = rings.empty() || rings[0].empty();
    return out;
  }
  // Rings with their global ids; the outer one counter-clockwise, holes clockwise.
  std::vector<std::vector<RING_POINT>> rs;
  int id = 0;
  for (size_t k = 0; k < rings.size(); ++k) {
    std::vector<RING_POINT> r;
    for (const PLANE_POINT& p : rings[k]) r.push_back({p, id++});
    double area = ring_area(rings[k]);
    if ((k == 0) != (area > 0)) std::reverse(r.begin(), r.end());
    if (r.size() >= 3) rs.push_back(std::move(r));
  }
  std::vector<RING_POINT> poly = rs[0];
  std::vector<std::vector<RING_POINT>> holes(rs.begin() + 1, rs.end());
  auto max_x = [](const std::vector<RING_POINT>& r) {
    return std::max_element(r.begin(), r.end(), [](auto& a, auto& b) { return a.p.x < b.p.x; }) - r.begin();
  };
  std::sort(holes.begin(), holes.end(), [&](auto& a, auto& b) { return a[max_x(a)].p.x > b[max_x(b)].p.x; });

  // Bridge each hole to the nearest outer vertex that sees it.
  for (size_t h = 0; h < holes.size(); ++h) {
    const std::vector<RING_POINT>& hole = holes[h];
    size_t m = size_t(max_x(hole));
    const PLANE_POINT& mp = hole[m].p;
    size_t best = poly.size();
    double best_d = 0.0;
    for (size_t j = 0; j < poly.size(); ++j) {
      const PLANE_POINT& pj = poly[j].p;
      double d = (pj.x - mp.x) * (pj.x - mp.x) + (pj.y - mp.y) * (pj.y - mp.y);
      if (best < poly.size() && d >= best_d) continue;
      if (!in_cone(poly, j, mp) || blocked(poly, mp, pj)) continue;
      bool free = true;
      for (size_t k = h; k < holes.size() && free; ++k) free = !blocked(holes[k], mp, pj);
      if (!free) continue;
      best = j;
      best_d = d;
    }
    if (best == poly.size()) {
      ok = false;
      continue;
    }
    std::vector<RING_POINT> merged(poly.begin(), poly.begin() + long(best) + 1);
    for (size_t i = 0; i <= hole.size(); ++i) merged.push_back(hole[(m + i) % hole.size()]);
    merged.push_back(poly[best]);
    merged.insert(merged.end(), poly.begin() + long(best) + 1, poly.end());
    poly = std::move(merged);
  }

  // Ear clipping.
  double lo_x = poly[0].p.x, hi_x = lo_x, lo_y = poly[0].p.y, hi_y = lo_y;
  for (const RING_POINT& v : poly) {
    lo_x = std::min(lo_x, v.p.x), hi_x = std::max(hi_x, v.p.x);
    lo_y = std::min(lo_y, v.p.y), hi_y = std::max(hi_y, v.p.y);
  }
  const double extent = std::max(hi_x - lo_x, hi_y - lo_y);
  const double eps = 1e-14 * extent * extent;
  std::vector<size_t> idx(poly.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  while (idx.size() > 3) {
    const size_t n = idx.size();
    bool clipped = false;
    for (size_t k = 0; k < n && !clipped; ++k) {
      const RING_POINT& a = poly[idx[(k + n - 1) % n]];
      const RING_POINT& b = poly[idx[k]];
      const RING_POINT& c = poly[idx[(k + 1) % n]];
      if (cross2(a.p, b.p, c.p) <= eps) continue;
      bool empty = true;
      for (size_t v : idx) {
        const PLANE_POINT& p = poly[v].p;
        if (same(p, a.p) || same(p, b.p) || same(p, c.p)) continue;
        if (cross2(a.p, b.p, p) >= 0 && cross2(b.p, c.p, p) >= 0 && cross2(c.p, a.p, p) >= 0) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      out.push_back({a.id, b.id, c.id});
      idx.erase(idx.begin() + long(k));
      clipped = true;
    }
    if (clipped) continue;
    // No ear: drop a vertex on a straight run (it adds no area), else give up.
    for (size_t k = 0; k < n && !clipped; ++k) {
      const PLANE_POINT& a = poly[idx[(k + n - 1) % n]].p;
      const PLANE_POINT& c = poly[idx[(k + 1) % n]].p;
      if (std::fabs(cross2(a, poly[idx[k]].p, c)) <= eps) {
        idx.erase(idx.begin() + long(k));
        clipped = true;
      }
    }
    if (!clipped) {
      ok = false;
      return out;
    }
  }
  if (idx.size() == 3 && cross2(poly[idx[0]].p, poly[idx[1]].p, poly[idx[2]].p) > eps)
    out.push_back({poly[idx[0]].id, poly[idx[1]].id, poly[idx[2]].id});
  return out;
}

namespace {

// The loops of a face as rings of positions.
std::vector<std::vector<POSITION3>> face_rings(const FACE& face) {
  std::vector<std::vector<POSITION3>> rings;
  for (LOOP* l = face.loop(); l; l = l->next()) {
    std::vector<POSITION3> ring;
    COEDGE* start = l->start();
    COEDGE* c = start;
    // A ring that never closes is cut off rather than followed forever.
    for (size_t guard = 0; c && guard < 10000000; ++guard) {
      ring.push_back(c->start()->position());
      c = c->next();
      if (c == start) break;
    }
    if (!ring.empty()) rings.push_back(std::move(ring));
  }
  // The outer loop first: the one of largest extent is taken as outer below.
  return rings;
}

void add_facet(STL_TESSELLATION& t, const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  VECTOR3 n = cross(b - a, c - a);
  double l = len(n);
  if (!(l > 0.0)) return;
  t.facets.push_back({n / l, {a, b, c}});
}

// Puts the ring of largest area (in the plane coordinates) first.
void outer_first(std::vector<std::vector<PLANE_POINT>>& rings2, std::vector<std::vector<POSITION3>>& rings3) {
  size_t outer = 0;
  double best = -1.0;
  for (size_t k = 0; k < rings2.size(); ++k) {
    double a = std::fabs(ring_area(rings2[k]));
    if (a > best) best = a, outer = k;
  }
  std::swap(rings2[0], rings2[outer]);
  std::swap(rings3[0], rings3[outer]);
}

STL_TESSELLATION tessellate_plane(const FACE& face, const plane& pl) {
  STL_TESSELLATION t;
  UNITVEC3 n = pl.nor();
  if (face.sense()) n = UNITVEC3(-n.x, -n.y, -n.z);
  VECTOR3 helper = std::fabs(n.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
  UNITVEC3 u = uvec3(cross(helper, n));
  VECTOR3 v = cross(n, u);  // (u, v, n) right-handed: counter-clockwise in (u, v) faces along n
  auto rings3 = face_rings(face);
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
  for (const auto& tri : triangulate_polygon(rings2, ok))
    t.facets.push_back({n, {all[size_t(tri[0])], all[size_t(tri[1])], all[size_t(tri[2])]}});
  if (!ok) ++t.degenerate_faces;
  return t;
}

// Whether d lies inside the circle through the counter-clockwise a, b, c.
bool in_circle(const PLANE_POINT& a, const PLANE_POINT& b, const PLANE_POINT& c, const PLANE_POINT& d) {
  double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
  double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
               (cx * cx + cy * cy) * (ax * by - bx * ay);
  return det > 1e-12 * (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy) *
                   (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy);
}

// Lawson's edge flips towards the constrained Delaunay triangulation: ear
// clipping leaves slivers, and a sliver of points on a cylinder is a facet
// whose normal can tilt far from the surface's. Edges for which is_fixed
// answers true (the face's boundary) are kept.
template <class FIXED>
void make_delaunay(TRIANGLES& tris, const std::vector<PLANE_POINT>& pts, FIXED is_fixed) {
  auto key = [](int a, int b) { return std::make_pair(std::min(a, b), std::max(a, b)); };
  for (int pass = 0; pass < 100; ++pass) {
    std::map<std::pair<int, int>, std::vector<size_t>> edges;
    for (size_t t = 0; t < tris.size(); ++t)
      for (int k = 0; k < 3; ++k) edges[key(tris[t][size_t(k)], tris[t][size_t((k + 1) % 3)])].push_back(t);
    std::vector<bool> touched(tris.size(), false);
    bool flipped = false;
    for (const auto& [edge, users] : edges) {
      if (users.size() != 2 || is_fixed(edge.first, edge.second)) continue;
      size_t t1 = users[0], t2 = users[1];
      if (touched[t1] || touched[t2]) continue;
      // t1 = (a, b, c) with the edge a-b; d is t2's corner off the edge.
      int k1 = 0;
      while (key(tris[t1][size_t(k1)], tris[t1][size_t((k1 + 1) % 3)]) != edge) ++k1;
      int a = tris[t1][size_t(k1)], b = tris[t1][size_t((k1 + 1) % 3)], c = tris[t1][size_t((k1 + 2) % 3)];
      int d = tris[t2][0] + tris[t2][1] + tris[t2][2] - a - b;
      const PLANE_POINT &pa = pts[size_t(a)], &pb = pts[size_t(b)], &pc = pts[size_t(c)], &pd = pts[size_t(d)];
      if (!in_circle(pa, pb, pc, pd)) continue;
      if (cross2(pa, pd, pc) <= 0 || cross2(pd, pb, pc) <= 0) continue;  // not convex: no flip
      tris[t1] = {a, d, c};
      tris[t2] = {d, b, c};
      touched[t1] = touched[t2] = true;
      flipped = true;
    }
    if (!flipped) return;
  }
}

double wrap_angle(double a) {
  while (a > qo_pi) a -= 2 * qo_pi;
  while (a <= -qo_pi) a += 2 * qo_pi;
  return a;
}

STL_TESSELLATION tessellate_cylinder(const FACE& face, const cylinder& cy, const TESSELLATION_ACCURACY& acc) {
  STL_TESSELLATION t;
  auto rings3 = face_rings(face);
  if (rings3.empty()) return t;
  const POSITION3 c = cy.axis_point();
  const UNITVEC3 a = cy.axis();
  const double r = std::fabs(cy.radius());
  if (!(r > 0.0)) {
    ++t.degenerate_faces;
    return t;
  }
  // The angle of a point about the axis from e1, and each loop's angles
  // unwrapped along it; a loop that closes a whole turn away from its start
  // goes around the cylinder.
  UNITVEC3 e1;
  VECTOR3 e2;
  auto set_reference = [&](const POSITION3& p) {
    VECTOR3 q = p - c;
    e1 = uvec3(q - a * dot(q, a));
    e2 = cross(a, e1);
  };
  auto angle_of = [&](const POSITION3& p) { return std::atan2(dot(p - c, e2), dot(p - c, e1)); };
  auto unwrap = [&](const std::vector<POSITION3>& ring, std::vector<double>& th) {
    th.clear();
    double theta = 0.0;
    for (size_t i = 0; i < ring.size(); ++i) {
      double raw = angle_of(ring[i]);
      theta = i == 0 ? raw : theta + wrap_angle(raw - theta);
      th.push_back(theta);
    }
    return theta + wrap_angle(angle_of(ring[0]) - theta);  // the start, reached again
  };
  set_reference(rings3[0][0]);
  if (qo_is_nan(e1.x)) {
    ++t.degenerate_faces;
    return t;
  }
  std::vector<size_t> around;
  std::vector<double> th;
  for (size_t k = 0; k < rings3.size(); ++k)
    if (std::fabs(unwrap(rings3[k], th) - th[0]) > qo_pi) around.push_back(k);
  if (!around.empty() && around.size() != 2) {
    ++t.skipped_faces;  // only a band between two loops around the cylinder is developed
    return t;
  }
  // Developed coordinates (arc length, height): s runs along a x radial, so
  // counter-clockwise in (s, h) faces away from the axis.
  auto developed = [&](const POSITION3& p, double theta) { return PLANE_POINT{theta * r, dot(p - c, a)}; };
  std::vector<std::vector<PLANE_POINT>> rings2;
  std::vector<std::vector<POSITION3>> rings3_out;
  if (!around.empty()) {
    // A band: cut both loops at the seam through the first one's start, lay
    // each out from angle 0 to a whole turn, and join them along the seam.
    set_reference(rings3[around[0]][0]);
    std::vector<PLANE_POINT> band2;
    std::vector<POSITION3> band3;
    for (size_t which = 0; which < 2; ++which) {
      const std::vector<POSITION3>& ring = rings3[around[which]];
      const size_t m = ring.size();
      const double closing = unwrap(ring, th);
      const double turn = closing - th[0];
      const double lo = std::min(th[0], closing);
      double seam = 2 * qo_pi * std::ceil(lo / (2 * qo_pi) - 1e-12);
      size_t k = 0;
      auto theta_at = [&](size_t i) { return i < m ? th[i] : closing; };
      // A corner a rounding error off the seam is on it: else the cut misses
      // it and lands a whole turn later (the loop's start seen from an axis
      // tilted by 1e-9).
      auto off_seam = [&](size_t i) { const double o = theta_at(i) - seam; return std::fabs(o) <= 1e-12 ? 0.0 : o; };
      while (k + 1 < m && off_seam(k) * off_seam(k + 1) > 0) ++k;
      const double d = theta_at(k + 1) - theta_at(k);
      double u = d != 0.0 ? std::clamp(-off_seam(k) / d, 0.0, 1.0) : 0.0;
      // A cut a sliver away from a corner is made at the corner: the sliver's
      // near-duplicate point trips the triangulation.
      if (u < 1e-3) u = 0.0;
      else if (u > 1.0 - 1e-3) u = 1.0;
      const POSITION3 cut = interpolate(u, ring[k], ring[(k + 1) % m]);
      std::vector<std::pair<POSITION3, double>> line{{cut, 0.0}};
      for (size_t i = k + 1; i <= k + m; ++i) {
        size_t j = i % m;
        if ((i == k + 1 && u == 1.0) || (i == k + m && u == 0.0)) continue;  // the cut is this corner
        line.push_back({ring[j], (i < m ? th[j] : th[j] + turn) - seam});
      }
      line.push_back({cut, turn});
      if (turn < 0) {  // lay it out with growing angles
        std::reverse(line.begin(), line.end());
        for (auto& p : line) p.second += 2 * qo_pi;
      }
      if (which == 1) std::reverse(line.begin(), line.end());
      for (const auto& [p, theta] : line) band3.push_back(p), band2.push_back(developed(p, theta));
    }
    rings2.push_back(std::move(band2));
    rings3_out.push_back(std::move(band3));
  }
  for (size_t k = 0; k < rings3.size(); ++k) {
    if (std::find(around.begin(), around.end(), k) != around.end()) continue;
    unwrap(rings3[k], th);
    // Within the band, a hole starts inside the turn from the seam.
    double shift = around.empty() ? 0.0 : -2 * qo_pi * std::floor(th[0] / (2 * qo_pi));
    std::vector<PLANE_POINT> r2;
    for (size_t i = 0; i < rings3[k].size(); ++i) r2.push_back(developed(rings3[k][i], th[i] + shift));
    rings2.push_back(std::move(r2));
    rings3_out.push_back(rings3[k]);
  }
  rings3 = std::move(rings3_out);
  if (around.empty()) {
    outer_first(rings2, rings3);
    // Holes sit within half a turn of the outer loop.
    double centre = 0.0;
    for (const PLANE_POINT& p : rings2[0]) centre += p.x;
    centre /= double(rings2[0].size());
    for (size_t k = 1; k < rings2.size(); ++k) {
      double shift = std::round((centre - rings2[k][0].x) / (2 * qo_pi * r)) * 2 * qo_pi * r;
      for (PLANE_POINT& p : rings2[k]) p.x += shift;
    }
  }
  std::vector<POSITION3> all3;
  std::vector<PLANE_POINT> all2;
  std::vector<int> next_id;  // the id after each id along its loop
  for (size_t k = 0; k < rings3.size(); ++k) {
    int first = int(all3.size());
    for (size_t i = 0; i < rings3[k].size(); ++i) {
      all3.push_back(rings3[k][i]);
      all2.push_back(rings2[k][i]);
      next_id.push_back(i + 1 < rings3[k].size() ? int(all3.size()) : first);
    }
  }
  bool ok = true;
  TRIANGLES tris = triangulate_polygon(rings2, ok);
  if (!ok) ++t.degenerate_faces;
  auto loop_edge = [&](int p, int q) { return next_id[size_t(p)] == q || next_id[size_t(q)] == p; };
  make_delaunay(tris, all2, loop_edge);

  // Largest angle a facet may span: its chord within the distance accuracy,
  // its normals within the angle accuracy.
  double span = std::min(acc.angle, qo_pi / 2);
  if (acc.distance < r) span = std::min(span, 2 * std::acos(1 - acc.distance / r));
  int n = 1;
  for (const auto& tri : tris) {
    double lo = all2[size_t(tri[0])].x, hi = lo;
    for (int v : tri) lo = std::min(lo, all2[size_t(v)].x), hi = std::max(hi, all2[size_t(v)].x);
    n = std::max(n, int(std::ceil((hi - lo) / r / span - 1e-9)));
  }
  n = std::min(n, 1024);
  const bool outward = (cy.radius() > 0) != face.sense();
  auto on_surface = [&](const PLANE_POINT& p) {
    double th = p.x / r;
    return c + a * p.y + (e1 * std::cos(th) + e2 * std::sin(th)) * r;
  };
  for (const auto& tri : tris) {
    const int A = tri[0], B = tri[1], C = tri[2];
    const bool ab = loop_edge(A, B), bc = loop_edge(B, C), ca = loop_edge(C, A);
    // Grid point (i, j): A + i/n (B - A) + j/n (C - A). Points on a loop edge
    // stay on that straight edge; the others lie on the cylinder.
    auto point = [&](int i, int j) -> POSITION3 {
      double wb = double(i) / n, wc = double(j) / n, wa = 1.0 - wb - wc;
      if (i == 0 && j == 0) return all3[size_t(A)];
      if (i == n && j == 0) return all3[size_t(B)];
      if (i == 0 && j == n) return all3[size_t(C)];
      if (j == 0 && ab) return interpolate(wb, all3[size_t(A)], all3[size_t(B)]);
      if (i == 0 && ca) return interpolate(wc, all3[size_t(A)], all3[size_t(C)]);
      if (i + j == n && bc) return interpolate(wc, all3[size_t(B)], all3[size_t(C)]);
      const PLANE_POINT& pa = all2[size_t(A)];
      const PLANE_POINT& pb = all2[size_t(B)];
      const PLANE_POINT& pc = all2[size_t(C)];
      return on_surface({wa * pa.x + wb * pb.x + wc * pc.x, wa * pa.y + wb * pb.y + wc * pc.y});
    };
    auto emit = [&](const POSITION3& p, const POSITION3& q, const POSITION3& s) {
      if (outward) add_facet(t, p, q, s);
      else add_facet(t, p, s, q);
    };
    for (int i = 0; i < n; ++i)
      for (int j = 0; i + j < n; ++j) {
        emit(point(i, j), point(i + 1, j), point(i, j + 1));
        if (i + j < n - 1) emit(point(i + 1, j), point(i + 1, j + 1), point(i, j + 1));
      }
  }
  return t;
}

void append(STL_TESSELLATION& to, const STL_TESSELLATION& from) {
  to.facets.insert(to.facets.end(), from.facets.begin(), from.facets.end());
  to.skipped_faces += from.skipped_faces;
  to.degenerate_faces += from.degenerate_faces;
}

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

void put_float(std::string& out, double v) {
  float f = float(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32(out, bits);
}

}  // namespace

STL_TESSELLATION tessellate_face(const FACE& face, const TESSELLATION_ACCURACY& accuracy) {
  const surface* sf = face.get_surface();
  if (auto* pl = dynamic_cast<const plane*>(sf)) return tessellate_plane(face, *pl);
  if (auto* cy = dynamic_cast<const cylinder*>(sf)) return tessellate_cylinder(face, *cy, accuracy);
  STL_TESSELLATION t;
  ++t.skipped_faces;
  return t;
}

STL_TESSELLATION tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy) {
  struct DATA {
    const TESSELLATION_ACCURACY* accuracy;
    STL_TESSELLATION out;
  } data{&accuracy, {}};
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* data = static_cast<DATA*>(d);
        append(data->out, tessellate_face(*f, *data->accuracy));
        return SCAN_CNTRL(0);
      },
      &data);
  if (!body.transform().is_identity()) {
    const TRANSFORM3& tm = body.transform();
    for (STL_FACET& f : data.out.facets) {
      for (POSITION3& p : f.corner) p = p * tm;
      f.normal = uvec3(cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]));
    }
  }
  return data.out;
}

void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets) {
  std::string out(80, ' ');
  const char header[] = "binary STL written by the Formvane host";
  std::memcpy(out.data(), header, sizeof header - 1);
  put_u32(out, uint32_t(facets.size()));
  out.reserve(out.size() + facets.size() * 50);
  for (const STL_FACET& f : facets) {
    put_float(out, f.normal.x), put_float(out, f.normal.y), put_float(out, f.normal.z);
    for (const POSITION3& p : f.corner) put_float(out, p.x), put_float(out, p.y), put_float(out, p.z);
    out += '\0';
    out += '\0';
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), std::streamsize(out.size()));
  file.close();
  if (!file) throw std::runtime_error("Cannot write the STL file " + path);
}

void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name) {
  std::ofstream file(path, std::ios::trunc);
  file.precision(9);
  file << "solid " << name << "\n";
  for (const STL_FACET& f : facets) {
    file << "  facet normal " << f.normal.x << ' ' << f.normal.y << ' ' << f.normal.z << "\n    outer loop\n";
    for (const POSITION3& p : f.corner) file << "      vertex " << p.x << ' ' << p.y << ' ' << p.z << "\n";
    file << "    endloop\n  endfacet\n";
  }
  file << "endsolid " << name << "\n";
  file.close();
  if (!file) throw std::runtime_error("Cannot write the STL file " + path);
}
