// polygon_triangulation.cpp: the constrained Delaunay triangulation of a
// polygon with holes (CGAL's, kept to this file), and Lawson's flips
// (polygon_triangulation.h).
#include "host/kernel/tessellation/polygon_triangulation.h"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

double cross2(const PLANE_POINT& o, const PLANE_POINT& a, const PLANE_POINT& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double ring_area(std::span<const PLANE_POINT> r) {
  double a = 0.0;
  for (size_t i = 0, n = r.size(); i < n; ++i) a += r[i].x * r[(i + 1) % n].y - r[(i + 1) % n].x * r[i].y;
  return 0.5 * a;
}

namespace {

// Exact predicates: a decision on nearly collinear corners never contradicts
// another, so the sides of the rings come out whole however thin the face.
using KERNEL = CGAL::Exact_predicates_inexact_constructions_kernel;
// A vertex names the first ring point at its place; none for a point where
// two sides cross.
struct POINT_ID {
  int id = -1;
};
using VB = CGAL::Triangulation_vertex_base_with_info_2<POINT_ID, KERNEL>;
using FB = CGAL::Triangulation_face_base_with_info_2<int, KERNEL, CGAL::Constrained_triangulation_face_base_2<KERNEL>>;
using TDS = CGAL::Triangulation_data_structure_2<VB, FB>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<KERNEL, TDS, CGAL::Exact_predicates_tag>;

double extent_sqr(const std::vector<std::vector<PLANE_POINT>>& rings) {
  double lo_x = rings[0][0].x, hi_x = lo_x, lo_y = rings[0][0].y, hi_y = lo_y;
  for (const auto& r : rings)
    for (const PLANE_POINT& p : r) {
      lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
  return std::max(hi_x - lo_x, hi_y - lo_y) * std::max(hi_x - lo_x, hi_y - lo_y);
}

// Whether d lies inside the circle through the counter-clockwise a, b, c.
bool in_circle(const PLANE_POINT& a, const PLANE_POINT& b, const PLANE_POINT& c, const PLANE_POINT& d) {
  double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
  double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
               (cx * cx + cy * cy) * (ax * by - bx * ay);
  return det > 1e-12 * (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy) *
                   (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy);
}

// The corners (by id) that lie on the side from a to b within tol, strictly
// between its ends, in order from a; by_x holds the ids sorted by x.
std::vector<int> corners_on_side(int a, int b, const std::vector<PLANE_POINT>& pts, const std::vector<int>& by_x,
                                 double tol) {
  const PLANE_POINT &pa = pts[size_t(a)], &pb = pts[size_t(b)];
  const double dx = pb.x - pa.x, dy = pb.y - pa.y, length = std::hypot(dx, dy);
  std::vector<std::pair<double, int>> on;
  if (!(length > 2 * tol)) return {};
  const double lo = std::min(pa.x, pb.x) - tol, hi = std::max(pa.x, pb.x) + tol;
  auto it = std::lower_bound(by_x.begin(), by_x.end(), lo, [&](int id, double x) { return pts[size_t(id)].x < x; });
  for (; it != by_x.end() && pts[size_t(*it)].x <= hi; ++it) {
    const int p = *it;
    if (p == a || p == b) continue;
    const double ex = pts[size_t(p)].x - pa.x, ey = pts[size_t(p)].y - pa.y;
    const double along = (ex * dx + ey * dy) / length;
    if (along > tol && along < length - tol && std::fabs(ex * dy - ey * dx) / length <= tol) on.push_back({along, p});
  }
  std::sort(on.begin(), on.end());
  std::vector<int> ids;
  for (const auto& [along, p] : on)
    if (ids.empty() || ids.back() != p) ids.push_back(p);
  return ids;
}

// The triangulation below; split_sides splits each side at the corners
// along it. flat counts the triangles too thin to be written.
TRIANGLES triangulate(const std::vector<std::vector<PLANE_POINT>>& rings, bool split_sides, bool& ok, std::size_t& flat);

// Triangles too thin to be written (too_thin's measure, in the plane).
std::size_t flat_triangles(const TRIANGLES& tris, const std::vector<PLANE_POINT>& pts) {
  std::size_t n = 0;
  for (const auto& t : tris) {
    const PLANE_POINT &a = pts[size_t(t[0])], &b = pts[size_t(t[1])], &c = pts[size_t(t[2])];
    auto sqr = [](const PLANE_POINT& p, const PLANE_POINT& q) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); };
    const double longest = std::max({sqr(a, b), sqr(b, c), sqr(c, a)});
    n += !(std::fabs(cross2(a, b, c)) > 1e-9 * longest);
  }
  return n;
}

}  // namespace

TRIANGLES triangulate_polygon(const std::vector<std::vector<PLANE_POINT>>& rings, bool& ok) {
  ok = true;
  TRIANGLES out;
  if (rings.empty() || rings[0].size() < 3) {
    ok = rings.empty() || rings[0].empty();
    return out;
  }
  // One ring of three corners: the shortcut decides it, flat ones included.
  if (rings.size() == 1 && rings[0].size() == 3) {
    if (auto t = triangulate_triangle({rings[0][0], rings[0][1], rings[0][2]})) out.push_back(*t);
    return out;
  }
  std::size_t flat = 0;
  out = triangulate(rings, false, ok, flat);
  if (ok && flat == 0) return out;
  // A ring that runs out along a line and back over other corners (a spur
  // or slit of no width, as a fitted face's loop may have where one long
  // edge overlaps a chain of short ones) crosses itself where rounding sets
  // the corners a hair off the long side, or leaves a triangle of corners
  // along it that has no area. Split at those corners, the side's two ways
  // bound nothing, and stay edges of the triangles beside them.
  bool split_ok = true;
  std::size_t split_flat = 0;
  TRIANGLES split = triangulate(rings, true, split_ok, split_flat);
  if (split_ok && (!ok || split_flat < flat)) {
    ok = true;
    return split;
  }
  return out;
}

namespace {

TRIANGLES triangulate(const std::vector<std::vector<PLANE_POINT>>& rings, bool split_sides, bool& ok, std::size_t& flat) {
  ok = true;
  flat = 0;
  TRIANGLES out;
  std::vector<PLANE_POINT> pts;
  for (const auto& r : rings) pts.insert(pts.end(), r.begin(), r.end());
  CDT cdt;
  std::vector<CDT::Vertex_handle> at;
  int id = 0;
  for (const auto& ring : rings)
    for (const PLANE_POINT& p : ring) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
        ok = false;
        return out;
      }
      const CDT::Vertex_handle v = cdt.insert(CDT::Point(p.x, p.y), at.empty() ? CDT::Face_handle() : at.back()->face());
      if (v->info().id < 0) v->info().id = id;  // the first of points in the same place names it
      at.push_back(v);
      ++id;
    }
  // Corners all on one line (or in one place) bound nothing, and the
  // triangulation has no faces to walk.
  if (cdt.dimension() < 2) return out;
  // Sides, each once per direction; a side walked both ways (the slit that
  // joins a hole to the ring around it, or a spur) has the face on both
  // sides and bounds nothing.
  std::map<std::pair<int, int>, int> sides;
  auto add_side = [&sides](int a, int b) {
    if (a == b) return;
    auto back = sides.find({b, a});
    if (back != sides.end() && back->second > 0) {
      if (--back->second == 0) sides.erase(back);
    } else {
      ++sides[{a, b}];
    }
  };
  // Split only: the sides walked both ways, each pair of corners once.
  auto key = [](int p, int q) { return std::make_pair(std::min(p, q), std::max(p, q)); };
  std::set<std::pair<int, int>> walls;
  std::vector<int> by_x;
  double tol = 0.0;
  if (split_sides) {
    for (const CDT::Vertex_handle& v : at) by_x.push_back(v->info().id);
    std::sort(by_x.begin(), by_x.end());
    by_x.erase(std::unique(by_x.begin(), by_x.end()), by_x.end());
    std::sort(by_x.begin(), by_x.end(), [&](int p, int q) { return pts[size_t(p)].x < pts[size_t(q)].x; });
    tol = 1e-9 * std::sqrt(extent_sqr(rings));
  }
  int base = 0;
  for (const auto& ring : rings) {
    const int m = int(ring.size());
    for (int i = 0; i < m; ++i) {
      const int a = at[size_t(base + i)]->info().id, b = at[size_t(base + (i + 1) % m)]->info().id;
      if (!split_sides || a == b) {
        add_side(a, b);
        continue;
      }
      int from = a;
      for (int p : corners_on_side(a, b, pts, by_x, tol)) add_side(from, p), walls.insert(key(from, p)), from = p;
      add_side(from, b);
      walls.insert(key(from, b));
    }
    base += m;
  }
  std::vector<CDT::Vertex_handle> by_id(static_cast<size_t>(id));
  for (const CDT::Vertex_handle& v : at) by_id[size_t(v->info().id)] = v;
  for (const auto& [side, n] : sides) walls.erase(key(side.first, side.second));
  for (const auto& [side, n] : sides) cdt.insert_constraint(by_id[size_t(side.first)], by_id[size_t(side.second)]);
  // Sides walked both ways stay edges of the triangles on either side of
  // them, so that no triangle spans corners that lie along them; crossing
  // one leaves the parity as it is.
  for (const auto& [p, q] : walls) cdt.insert_constraint(by_id[size_t(p)], by_id[size_t(q)]);
  auto flips = [&](const CDT::Face_handle& f, int k) {
    if (!cdt.is_constrained(CDT::Edge(f, k))) return false;
    if (walls.empty()) return true;
    const int p = f->vertex(CDT::ccw(k))->info().id, q = f->vertex(CDT::cw(k))->info().id;
    return walls.count(key(p, q)) == 0;
  };
  // Inside: an odd number of sides crossed from the outside.
  std::vector<CDT::Face_handle> front{cdt.infinite_face()}, next;
  for (auto f = cdt.all_faces_begin(); f != cdt.all_faces_end(); ++f) f->info() = -1;
  cdt.infinite_face()->info() = 0;
  for (int level = 0; !front.empty(); ++level) {
    while (!front.empty()) {
      const CDT::Face_handle f = front.back();
      front.pop_back();
      for (int k = 0; k < 3; ++k) {
        const CDT::Face_handle g = f->neighbor(k);
        if (g->info() != -1) continue;
        if (flips(f, k)) {
          next.push_back(g);
        } else {
          g->info() = level;
          front.push_back(g);
        }
      }
    }
    for (const CDT::Face_handle& g : next)
      if (g->info() == -1) g->info() = level + 1, front.push_back(g);
    next.clear();
  }
  double expected = 0.0;
  for (size_t k = 0; k < rings.size(); ++k) expected += (k == 0 ? 1 : -1) * std::fabs(ring_area(rings[k]));
  double covered = 0.0;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info() % 2 == 0) continue;
    const int a = f->vertex(0)->info().id, b = f->vertex(1)->info().id, c = f->vertex(2)->info().id;
    // A point where two sides cross is no corner of the rings.
    if (a < 0 || b < 0 || c < 0) {
      ok = false;
      continue;
    }
    out.push_back({a, b, c});
    covered += 0.5 * cross2(pts[size_t(a)], pts[size_t(b)], pts[size_t(c)]);
  }
  // Rings that cross or overlap cover another area than they enclose.
  if (!(std::fabs(covered - std::fabs(expected)) <= 1e-9 * std::max(1.0, std::fabs(expected)) + 1e-12 * extent_sqr(rings)))
    ok = false;
  // The same triangles in every run, in an order of their own corners.
  for (auto& t : out) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  std::sort(out.begin(), out.end());
  flat = flat_triangles(out, pts);
  return out;
}

}  // namespace

std::optional<std::array<int, 3>> triangulate_triangle(const std::array<PLANE_POINT, 3>& ring) {
  // The ear clipping's last step, with its orientation and its tolerance
  // from the corners' extent.
  const std::array<int, 3> ids = ring_area(ring) > 0 ? std::array<int, 3>{0, 1, 2} : std::array<int, 3>{2, 1, 0};
  const PLANE_POINT &a = ring[size_t(ids[0])], &b = ring[size_t(ids[1])], &c = ring[size_t(ids[2])];
  double lo_x = a.x, hi_x = lo_x, lo_y = a.y, hi_y = lo_y;
  for (const PLANE_POINT* v : {&a, &b, &c}) {
    lo_x = std::min(lo_x, v->x), hi_x = std::max(hi_x, v->x);
    lo_y = std::min(lo_y, v->y), hi_y = std::max(hi_y, v->y);
  }
  const double extent = std::max(hi_x - lo_x, hi_y - lo_y);
  const double eps = 1e-14 * extent * extent;
  if (cross2(a, b, c) >= -eps) return ids;
  return std::nullopt;
}

void make_delaunay(TRIANGLES& tris, const std::vector<PLANE_POINT>& pts, const std::function<bool(int, int)>& is_fixed) {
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
