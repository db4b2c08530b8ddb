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
    // No ear: clip a vertex on a straight run as a flat triangle, else give
    // up. Flat here is not flat in space when the points come off a surface
    // (a fitted cylinder developed into the plane, mesh corners off a fitted
    // plane): dropping the vertex would open a gap there.
    for (size_t k = 0; k < n && !clipped; ++k) {
      const RING_POINT& a = poly[idx[(k + n - 1) % n]];
      const RING_POINT& b = poly[idx[k]];
      const RING_POINT& c = poly[idx[(k + 1) % n]];
      if (std::fabs(cross2(a.p, b.p, c.p)) <= eps) {
        if (a.id != b.id && b.id != c.id && c.id != a.id) out.push_back({a.id, b.id, c.id});
        idx.erase(idx.begin() + long(k));
        clipped = true;
      }
    }
    if (!clipped) {
      ok = false;
      return out;
    }
  }
  if (idx.size() == 3) {
    const RING_POINT &a = poly[idx[0]], &b = poly[idx[1]], &c = poly[idx[2]];
    if (cross2(a.p, b.p, c.p) > eps || (a.id != b.id && b.id != c.id && c.id != a.id && cross2(a.p, b.p, c.p) >= -eps))
      out.push_back({a.id, b.id, c.id});
  }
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

// Whether a facet is too thin to write: its height below what a float
// coordinate resolves along its longest edge (the flat triangles the
// triangulation gives for straight runs that are straight in space too).
bool too_thin(const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  const double longest = std::max({len_sqr(b - a), len_sqr(c - b), len_sqr(a - c)});
  return !(len(cross(b - a, c - a)) > 1e-9 * longest);
}

void add_facet(STL_TESSELLATION& t, const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  if (too_thin(a, b, c)) return;
  t.facets.push_back({uvec3(cross(b - a, c - a)), {a, b, c}});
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
  for (const auto& tri : triangulate_polygon(rings2, ok)) {
    const POSITION3 &a = all[size_t(tri[0])], &b = all[size_t(tri[1])], &c = all[size_t(tri[2])];
    if (!too_thin(a, b, c)) t.facets.push_back({n, {a, b, c}});
  }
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
  // Interior on the left: the outer loop counter-clockwise, holes clockwise.
  for (size_t k = 0; k < rings2.size(); ++k)
    if ((k == 0) != (ring_area(rings2[k]) > 0)) {
      std::reverse(rings2[k].begin(), rings2[k].end());
      std::reverse(rings3[k].begin(), rings3[k].end());
    }

  // The surface is straight along the axis: only the angle needs refining.
  // The face is cut along rulings (lines of constant arc length) into slabs
  // no wider than the largest angle a facet may span (its chord within the
  // distance accuracy, its normals within the angle accuracy), and each
  // slab's piece is triangulated from its own corners. So the facet count
  // follows the boundary corners and the slab count; it never depends on
  // how far the face's boundary (straight mesh chords on a fitted face)
  // stands off the cylinder, which no refinement could reduce.
  double span = std::min(acc.angle, qo_pi / 2);
  if (acc.distance > 0 && acc.distance < r) span = std::min(span, 2 * std::acos(1 - acc.distance / r));
  span = std::max(span, 2 * qo_pi / 4096);  // a sane bound for a tiny or unset accuracy
  double lo_x = rings2[0][0].x, hi_x = lo_x, lo_y = rings2[0][0].y, hi_y = lo_y;
  for (const auto& ring : rings2)
    for (const PLANE_POINT& p : ring) {
      lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
  const double extent = std::max(hi_x - lo_x, hi_y - lo_y);
  const int slabs = hi_x > lo_x ? std::max(1, int(std::ceil((hi_x - lo_x) / (r * span) - 1e-9))) : 1;
  const double slab_width = (hi_x - lo_x) / slabs;
  // A ruling that passes a corner this close goes through it: a crossing
  // point beside the corner would leave a sliver between them that the
  // triangulation can only bridge with flat or folded triangles.
  const double snap = std::max(1e-9 * extent, 1e-3 * slab_width);
  auto line_x = [&](int k) { return lo_x + slab_width * k; };  // rulings k = 1 .. slabs - 1

  // Vertices: the loops' corners, then the rulings' crossings with the loop
  // edges (on those straight edges, so the neighbouring faces see no gap),
  // then points of the rulings inside the face (on the cylinder).
  std::vector<PLANE_POINT> v2;
  std::vector<POSITION3> v3;
  std::vector<std::vector<int>> loops;  // the loops as vertex ids, split at the crossings
  std::vector<std::vector<std::pair<double, int>>> crossings(static_cast<size_t>(slabs));  // (height, vertex) per ruling
  for (size_t k = 0; k < rings2.size(); ++k)
    for (size_t i = 0; i < rings2[k].size(); ++i) v2.push_back(rings2[k][i]), v3.push_back(rings3[k][i]);
  int base = 0;
  for (size_t k = 0; k < rings2.size(); ++k) {
    const int m = int(rings2[k].size());
    std::vector<int> loop;
    for (int i = 0; i < m; ++i) {
      const int ia = base + i, ib = base + (i + 1) % m;
      loop.push_back(ia);
      const PLANE_POINT pa = v2[size_t(ia)], pb = v2[size_t(ib)];
      // Ruling k crosses the edge when one end lies left of it and the other
      // not: a corner on a ruling counts as right of it, on both its edges.
      const double mn = std::min(pa.x, pb.x), mx = std::max(pa.x, pb.x);
      if (!(mn < mx) || slabs == 1) continue;
      int first = std::clamp(int(std::floor((mn - lo_x) / slab_width)), 1, slabs);
      while (first > 1 && line_x(first - 1) > mn) --first;
      while (first < slabs && !(line_x(first) > mn)) ++first;
      int last = first;
      while (last < slabs && line_x(last) <= mx) ++last;  // rulings first .. last - 1
      for (int s = 0; s < last - first; ++s) {
        const int line = pa.x < pb.x ? first + s : last - 1 - s;
        const double x = line_x(line);
        int id;
        if (std::fabs(x - pb.x) <= snap) id = ib;
        else if (std::fabs(x - pa.x) <= snap) id = ia;
        else {
          const double u = (x - pa.x) / (pb.x - pa.x);
          id = int(v2.size());
          v2.push_back({x, pa.y + u * (pb.y - pa.y)});
          v3.push_back(interpolate(u, v3[size_t(ia)], v3[size_t(ib)]));
          loop.push_back(id);
        }
        crossings[size_t(line)].push_back({v2[size_t(id)].y, id});
      }
    }
    loops.push_back(std::move(loop));
    base += m;
  }
  // Directed edges, interior on the left: the loops' edges, and each ruling
  // segment inside the face both ways.
  std::vector<std::pair<int, int>> edges;
  for (const auto& loop : loops)
    for (size_t i = 0; i < loop.size(); ++i) edges.push_back({loop[i], loop[(i + 1) % loop.size()]});
  const double angle_slope = std::tan(std::clamp(acc.angle, 2 * qo_pi / 4096, qo_pi / 2) / 2);
  auto off_surface = [&](const POSITION3& p) {
    const VECTOR3 q = p - c;
    return std::fabs(len(q - a * dot(q, a)) - r);
  };
  auto on_surface = [&](const PLANE_POINT& p) {
    double th = p.x / r;
    return c + a * p.y + (e1 * std::cos(th) + e2 * std::sin(th)) * r;
  };
  for (int line = 1; line < slabs; ++line) {
    auto& on_line = crossings[size_t(line)];
    std::sort(on_line.begin(), on_line.end());
    for (size_t j = 0; j + 1 < on_line.size(); j += 2) {
      const auto [y0, id0] = on_line[j];
      const auto [y1, id1] = on_line[j + 1];
      if (id0 == id1 || !(y1 - y0 > 1e-12 * extent)) continue;
      // Where the segment's ends stand off the cylinder by much of the
      // distance accuracy, points on the cylinder inside it, far enough from
      // the ends that the facets climbing from the boundary tilt less than
      // the angle accuracy. Ends closer to the surface need none: the
      // segment is then within the accuracy, and facets between the loop's
      // own corners follow the mesh (between its polygon and the cylinder).
      std::vector<int> chain{id0};
      const double off0 = off_surface(v3[size_t(id0)]), off1 = off_surface(v3[size_t(id1)]);
      const double d0 = std::max(off0 / angle_slope, 0.5 * slab_width);
      const double d1 = std::max(off1 / angle_slope, 0.5 * slab_width);
      if (std::max(off0, off1) > 0.5 * acc.distance && y0 + d0 < y1 - d1) {
        for (double y : {y0 + d0, y1 - d1}) {
          chain.push_back(int(v2.size()));
          v2.push_back({line_x(line), y});
          v3.push_back(on_surface(v2.back()));
        }
      }
      chain.push_back(id1);
      for (size_t i = 0; i + 1 < chain.size(); ++i)
        edges.push_back({chain[i], chain[i + 1]}), edges.push_back({chain[i + 1], chain[i]});
    }
  }

  // The pieces: cycles of the edges, each turning as sharply left as it can
  // at every vertex (the face on each edge's left).
  std::vector<size_t> first_out(v2.size() + 1, 0);
  for (const auto& e : edges) ++first_out[size_t(e.first) + 1];
  for (size_t i = 0; i < v2.size(); ++i) first_out[i + 1] += first_out[i];
  std::vector<size_t> out(edges.size()), fill(first_out.begin(), first_out.end() - 1);
  for (size_t e = 0; e < edges.size(); ++e) out[fill[size_t(edges[e].first)]++] = e;
  auto direction = [&](int from, int to) {
    return std::atan2(v2[size_t(to)].y - v2[size_t(from)].y, v2[size_t(to)].x - v2[size_t(from)].x);
  };
  std::vector<char> used(edges.size(), 0);
  std::vector<std::vector<int>> pieces, holes;
  for (size_t e0 = 0; e0 < edges.size(); ++e0) {
    if (used[e0]) continue;
    std::vector<int> cycle;
    size_t e = e0;
    while (!used[e]) {
      used[e] = 1;
      const auto [u, v] = edges[e];
      cycle.push_back(u);
      const double back = direction(v, u);
      size_t best = edges.size();
      double best_turn = 0.0;
      for (size_t k = first_out[size_t(v)]; k < first_out[size_t(v) + 1]; ++k) {
        double turn = std::fmod(back - direction(v, edges[out[k]].second) + 4 * qo_pi, 2 * qo_pi);
        if (turn <= 0.0) turn = 2 * qo_pi;  // straight back: the last choice
        if (best == edges.size() || turn < best_turn) best = out[k], best_turn = turn;
      }
      if (best == edges.size()) break;
      e = best;
    }
    if (cycle.size() < 3) continue;
    std::vector<PLANE_POINT> ring;
    for (int id : cycle) ring.push_back(v2[size_t(id)]);
    const double area = ring_area(ring);
    if (area > 0) pieces.push_back(std::move(cycle));
    else if (area < 0) holes.push_back(std::move(cycle));
  }
  // A hole no ruling crosses lies inside one piece: the smallest one around
  // its corner farthest from the rulings.
  std::vector<std::vector<size_t>> piece_holes(pieces.size());
  auto inside = [&](const std::vector<int>& cycle, const PLANE_POINT& p) {
    bool in = false;
    for (size_t i = 0, n = cycle.size(); i < n; ++i) {
      const PLANE_POINT& s = v2[size_t(cycle[i])];
      const PLANE_POINT& q = v2[size_t(cycle[(i + 1) % n])];
      if ((s.y > p.y) != (q.y > p.y) && p.x < s.x + (p.y - s.y) / (q.y - s.y) * (q.x - s.x)) in = !in;
    }
    return in;
  };
  bool ok = true;
  for (size_t h = 0; h < holes.size(); ++h) {
    PLANE_POINT p = v2[size_t(holes[h][0])];
    double clearance = -1.0;  // from the nearest ruling
    if (slabs > 1)
      for (int id : holes[h]) {
        const double x = v2[size_t(id)].x;
        const double from = std::fabs(x - line_x(int(std::lround((x - lo_x) / slab_width))));
        if (from > clearance) clearance = from, p = v2[size_t(id)];
      }
    size_t best = pieces.size();
    double best_area = 0.0;
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (!inside(pieces[k], p)) continue;
      std::vector<PLANE_POINT> ring;
      for (int id : pieces[k]) ring.push_back(v2[size_t(id)]);
      const double area = ring_area(ring);
      if (best == pieces.size() || area < best_area) best = k, best_area = area;
    }
    if (best == pieces.size()) ok = false;
    else piece_holes[best].push_back(h);
  }

  const bool outward = (cy.radius() > 0) != face.sense();
  for (size_t k = 0; k < pieces.size(); ++k) {
    std::vector<std::vector<PLANE_POINT>> rings;
    std::vector<int> ids, next_local;  // global id and the next local id along its ring, per local id
    auto add_ring = [&](const std::vector<int>& cycle) {
      std::vector<PLANE_POINT> ring;
      const int first = int(ids.size());
      for (size_t i = 0; i < cycle.size(); ++i) {
        ring.push_back(v2[size_t(cycle[i])]);
        ids.push_back(cycle[i]);
        next_local.push_back(i + 1 < cycle.size() ? int(ids.size()) : first);
      }
      rings.push_back(std::move(ring));
    };
    add_ring(pieces[k]);
    for (size_t h : piece_holes[k]) add_ring(holes[h]);
    bool piece_ok = true;
    TRIANGLES tris = triangulate_polygon(rings, piece_ok);
    ok = ok && piece_ok;
    std::vector<PLANE_POINT> local;
    for (int id : ids) local.push_back(v2[size_t(id)]);
    make_delaunay(tris, local, [&](int p, int q) { return next_local[size_t(p)] == q || next_local[size_t(q)] == p; });
    for (const auto& tri : tris) {
      const POSITION3& p = v3[size_t(ids[size_t(tri[0])])];
      const POSITION3& q = v3[size_t(ids[size_t(tri[1])])];
      const POSITION3& s = v3[size_t(ids[size_t(tri[2])])];
      if (outward) add_facet(t, p, q, s);
      else add_facet(t, p, s, q);
    }
  }
  if (!ok) ++t.degenerate_faces;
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
