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
  int base = 0;
  for (const auto& ring : rings) {
    const int m = int(ring.size());
    for (int i = 0; i < m; ++i) {
      const int a = at[size_t(base + i)]->info().id, b = at[size_t(base + (i + 1) % m)]->info().id;
      if (a == b) continue;
      auto back = sides.find({b, a});
      if (back != sides.end() && back->second > 0) {
        if (--back->second == 0) sides.erase(back);
      } else {
        ++sides[{a, b}];
      }
    }
    base += m;
  }
  std::vector<CDT::Vertex_handle> by_id(static_cast<size_t>(id));
  for (const CDT::Vertex_handle& v : at) by_id[size_t(v->info().id)] = v;
  for (const auto& [side, n] : sides) cdt.insert_constraint(by_id[size_t(side.first)], by_id[size_t(side.second)]);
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
        if (cdt.is_constrained(CDT::Edge(f, k))) {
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
  return out;
}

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
