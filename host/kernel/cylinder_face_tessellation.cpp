// cylinder_face_tessellation.cpp: cylindrical faces
// (cylinder_face_tessellation.h).
#include "host/kernel/cylinder_face_tessellation.h"

#include "host/kernel/brep.h"
#include "host/kernel/face_rings.h"
#include "host/kernel/polygon_triangulation.h"
#include "host/kernel/surface.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

double wrap_angle(double a) {
  while (a > qo_pi) a -= 2 * qo_pi;
  while (a <= -qo_pi) a += 2 * qo_pi;
  return a;
}

}  // namespace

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
