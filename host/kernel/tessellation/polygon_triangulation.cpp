// polygon_triangulation.cpp: ear clipping with bridged holes, and Lawson's
// flips (polygon_triangulation.h).
#include "host/kernel/tessellation/polygon_triangulation.h"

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

bool same(const PLANE_POINT& a, const PLANE_POINT& b) { return a.x == b.x && a.y == b.y; }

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

// Whether d lies inside the circle through the counter-clockwise a, b, c.
bool in_circle(const PLANE_POINT& a, const PLANE_POINT& b, const PLANE_POINT& c, const PLANE_POINT& d) {
  double ax = a.x - d.x, ay = a.y - d.y, bx = b.x - d.x, by = b.y - d.y, cx = c.x - d.x, cy = c.y - d.y;
  double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
               (cx * cx + cy * cy) * (ax * by - bx * ay);
  return det > 1e-12 * (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy) *
                   (ax * ax + ay * ay + bx * bx + by * by + cx * cx + cy * cy);
}

// Whether the triangle has no area: its height below what a float
// coordinate resolves along its longest side.
bool is_flat(const PLANE_POINT& a, const PLANE_POINT& b, const PLANE_POINT& c) {
  auto len2 = [](const PLANE_POINT& p, const PLANE_POINT& q) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); };
  return !(std::fabs(cross2(a, b, c)) > 1e-9 * std::max({len2(a, b), len2(b, c), len2(c, a)}));
}

// The triangle that has the directed side from a to c; tris.size() when none.
size_t triangle_with_side(const TRIANGLES& tris, int a, int c) {
  for (size_t u = 0; u < tris.size(); ++u)
    for (size_t k = 0; k < 3; ++k)
      if (tris[u][k] == a && tris[u][(k + 1) % 3] == c) return u;
  return tris.size();
}

// Flips each flat triangle (a, b, c), b on the side a-c, with its neighbour
// (c, a, d) across that side into (a, b, d) and (b, c, d). Dropped, a flat
// triangle would leave its two short sides open against the neighbouring
// faces, which have the point b on their side too.
void flip_flat_triangles(TRIANGLES& tris, const std::vector<PLANE_POINT>& pts) {
  bool changed = true;
  for (size_t pass = 0; changed && pass < tris.size(); ++pass) {
    changed = false;
    for (size_t t = 0; t < tris.size(); ++t) {
      const auto& tri = tris[t];
      if (!is_flat(pts[size_t(tri[0])], pts[size_t(tri[1])], pts[size_t(tri[2])])) continue;
      // b: the corner opposite the longest side.
      size_t r = 0;
      double longest = -1.0;
      for (size_t k = 0; k < 3; ++k) {
        const PLANE_POINT &p = pts[size_t(tri[k])], &q = pts[size_t(tri[(k + 2) % 3])];
        const double l = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y);
        if (l > longest) longest = l, r = k;
      }
      const int a = tri[r], b = tri[(r + 1) % 3], c = tri[(r + 2) % 3];
      const size_t u = triangle_with_side(tris, a, c);
      if (u == tris.size()) continue;
      const int d = tris[u][0] + tris[u][1] + tris[u][2] - a - c;
      const PLANE_POINT &pa = pts[size_t(a)], &pb = pts[size_t(b)], &pc = pts[size_t(c)], &pd = pts[size_t(d)];
      if (!(cross2(pa, pb, pd) > 0) || !(cross2(pb, pc, pd) > 0)) continue;
      tris[t] = {a, b, d};
      tris[u] = {b, c, d};
      changed = true;
    }
  }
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
    // No ear: clip a vertex on a straight run as a flat triangle (flipped
    // away at the end), else give up. Dropping the vertex would open a gap
    // against the neighbouring face, which has the vertex on its side.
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
  std::vector<PLANE_POINT> by_id;
  for (const auto& r : rings) by_id.insert(by_id.end(), r.begin(), r.end());
  flip_flat_triangles(out, by_id);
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
