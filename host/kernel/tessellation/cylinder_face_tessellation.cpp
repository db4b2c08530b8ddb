// cylinder_face_tessellation.cpp: cylindrical faces
// (cylinder_face_tessellation.h).
#include "host/kernel/tessellation/cylinder_face_tessellation.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/edge_discretization.h"
#include "host/kernel/tessellation/face_rings.h"
#include "host/kernel/tessellation/polygon_triangulation.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Developed coordinates (arc length, height) in the rulings' frame: s runs
// along a x radial, so counter-clockwise in (s, h) faces away from the axis.
PLANE_POINT developed(const CYLINDER_RULINGS& g, const POSITION3& p, double theta) {
  return {theta * g.r, dot(p - g.c, g.a)};
}

POSITION3 on_surface(const CYLINDER_RULINGS& g, const PLANE_POINT& p) {
  const double th = p.x / g.r;
  return g.c + g.a * p.y + (g.e1 * std::cos(th) + g.e2 * std::sin(th)) * g.r;
}

double off_surface(const CYLINDER_RULINGS& g, const POSITION3& p) {
  const VECTOR3 q = p - g.c;
  return std::fabs(len(q - g.a * dot(q, g.a)) - g.r);
}

// A ring's angles, unwrapped along it from its first point; answers the
// angle at which the walk reaches the first point again.
double unwrap(const CYLINDER_RULINGS& g, const std::vector<POSITION3>& ring, std::vector<double>& th) {
  th.clear();
  double theta = 0.0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const double raw = g.angle_of(ring[i]);
    theta = i == 0 ? raw : theta + qo_wrap_angle(raw - theta);
    th.push_back(theta);
  }
  return theta + qo_wrap_angle(g.angle_of(ring[0]) - theta);
}

// The face's rings developed into the plane, with their points in space.
struct DEVELOPED {
  std::vector<std::vector<PLANE_POINT>> rings2;
  std::vector<std::vector<POSITION3>> rings3;
};

// One loop around the cylinder, cut at the seam (ruling 0, where the loop
// has a point of its own: its edges are cut at the rulings) and laid out
// from there with growing angles over a whole turn.
std::vector<std::pair<POSITION3, double>> cut_at_seam(const CYLINDER_RULINGS& g, const std::vector<POSITION3>& ring) {
  const size_t m = ring.size();
  std::vector<double> th;
  const double closing = unwrap(g, ring, th);
  const double turn = closing - th[0];
  const double seam = 2 * qo_pi * std::ceil(std::min(th[0], closing) / (2 * qo_pi) - 1e-12);
  auto theta_at = [&](size_t i) { return i < m ? th[i] : closing; };
  // A corner a rounding error off the seam is on it.
  auto off_seam = [&](size_t i) {
    const double o = theta_at(i) - seam;
    return std::fabs(o) <= 1e-12 ? 0.0 : o;
  };
  size_t k = 0;
  while (k + 1 < m && off_seam(k) * off_seam(k + 1) > 0) ++k;
  const double d = theta_at(k + 1) - theta_at(k);
  double u = d != 0.0 ? std::clamp(-off_seam(k) / d, 0.0, 1.0) : 0.0;
  // A cut a sliver away from a corner is made at the corner.
  if (u < kRulingSnap) u = 0.0;
  else if (u > 1.0 - kRulingSnap) u = 1.0;
  // At a corner, the corner itself: a + 1 * (b - a) can miss b in its last
  // bit, and the neighbouring face has b.
  const POSITION3 cut = u == 1.0 ? ring[(k + 1) % m] : interpolate(u, ring[k], ring[(k + 1) % m]);
  std::vector<std::pair<POSITION3, double>> line{{cut, 0.0}};
  for (size_t i = k + 1; i <= k + m; ++i) {
    if ((i == k + 1 && u == 1.0) || (i == k + m && u == 0.0)) continue;  // the cut is this corner
    const size_t j = i % m;
    line.push_back({ring[j], (i < m ? th[j] : th[j] + turn) - seam});
  }
  line.push_back({cut, turn});
  if (turn < 0) {  // lay it out with growing angles
    std::reverse(line.begin(), line.end());
    for (auto& p : line) p.second += 2 * qo_pi;
  }
  return line;
}

// A band between two loops around the cylinder, joined along the seam into
// one ring: the first loop a whole turn on, the seam, the second loop back.
void develop_band(const CYLINDER_RULINGS& g, const std::vector<POSITION3>& first,
                  const std::vector<POSITION3>& second, DEVELOPED& d) {
  std::vector<PLANE_POINT> band2;
  std::vector<POSITION3> band3;
  auto there = cut_at_seam(g, first), back = cut_at_seam(g, second);
  std::reverse(back.begin(), back.end());
  for (const auto* line : {&there, &back})
    for (const auto& [p, theta] : *line) band3.push_back(p), band2.push_back(developed(g, p, theta));
  d.rings2.push_back(std::move(band2));
  d.rings3.push_back(std::move(band3));
}

// A loop that does not go around, unwrapped from its first point; within a
// band, it starts inside the turn from the seam.
void develop_loop(const CYLINDER_RULINGS& g, const std::vector<POSITION3>& loop, bool in_band, DEVELOPED& d) {
  std::vector<double> th;
  unwrap(g, loop, th);
  const double shift = in_band ? -2 * qo_pi * std::floor(th[0] / (2 * qo_pi)) : 0.0;
  std::vector<PLANE_POINT> r2;
  for (size_t i = 0; i < loop.size(); ++i) r2.push_back(developed(g, loop[i], th[i] + shift));
  d.rings2.push_back(std::move(r2));
  d.rings3.push_back(loop);
}

// Holes sit within half a turn of the outer ring.
void move_holes_near_outer(const CYLINDER_RULINGS& g, DEVELOPED& d) {
  double centre = 0.0;
  for (const PLANE_POINT& p : d.rings2[0]) centre += p.x;
  centre /= double(d.rings2[0].size());
  for (size_t k = 1; k < d.rings2.size(); ++k) {
    const double shift = std::round((centre - d.rings2[k][0].x) / (2 * qo_pi * g.r)) * 2 * qo_pi * g.r;
    for (PLANE_POINT& p : d.rings2[k]) p.x += shift;
  }
}

// Interior on the left: the outer ring counter-clockwise, holes clockwise.
void orient(DEVELOPED& d) {
  for (size_t k = 0; k < d.rings2.size(); ++k)
    if ((k == 0) != (ring_area(d.rings2[k]) > 0)) {
      std::reverse(d.rings2[k].begin(), d.rings2[k].end());
      std::reverse(d.rings3[k].begin(), d.rings3[k].end());
    }
}

// Develops the rings; false for a face this tessellation does not follow:
// only a band between exactly two loops around the cylinder is developed
// among the faces that go around it.
bool develop(const CYLINDER_RULINGS& g, const std::vector<std::vector<POSITION3>>& rings3, DEVELOPED& d) {
  std::vector<size_t> around;
  std::vector<double> th;
  for (size_t k = 0; k < rings3.size(); ++k)
    if (std::fabs(unwrap(g, rings3[k], th) - th[0]) > qo_pi) around.push_back(k);
  if (!around.empty() && around.size() != 2) return false;
  if (!around.empty()) develop_band(g, rings3[around[0]], rings3[around[1]], d);
  for (size_t k = 0; k < rings3.size(); ++k)
    if (std::find(around.begin(), around.end(), k) == around.end()) develop_loop(g, rings3[k], !around.empty(), d);
  if (around.empty()) {
    outer_first(d.rings2, d.rings3);
    move_holes_near_outer(g, d);
  }
  orient(d);
  return true;
}

// ---- cutting along the rulings ------------------------------------------------------------

// The face cut along the rulings that cross it: vertices (the rings' points,
// then the points made on the rulings), and directed edges with the face on
// their left (the rings' sides, and each ruling segment inside the face both
// ways).
struct CUT_GRAPH {
  std::vector<PLANE_POINT> v2;
  std::vector<POSITION3> v3;
  std::vector<std::pair<int, int>> edges;
  std::vector<double> lines;  // the rulings' arc lengths inside the face, increasing
  double extent = 0.0;
  size_t on_rings = 0;  // the vertices before this one lie on the rings
};

int add_vertex(CUT_GRAPH& cut, const PLANE_POINT& p2, const POSITION3& p3) {
  cut.v2.push_back(p2);
  cut.v3.push_back(p3);
  return int(cut.v2.size()) - 1;
}

// The rulings strictly inside the face's span of arc length, none nearer
// its ends than two points may lie apart in the file (apart); none when
// rulings is false.
void find_lines(const CYLINDER_RULINGS& g, double apart, bool rulings, CUT_GRAPH& cut) {
  double lo_x = cut.v2[0].x, hi_x = lo_x, lo_y = cut.v2[0].y, hi_y = lo_y;
  for (const PLANE_POINT& p : cut.v2) {
    lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
  }
  cut.extent = std::max(hi_x - lo_x, hi_y - lo_y);
  if (!rulings) return;
  const double w = g.r * g.step, margin = std::max(kRulingSnap * w, 2 * apart);
  for (double k = std::ceil((lo_x + margin) / w); k * w < hi_x - margin; k += 1.0) cut.lines.push_back(k * w);
}

// Where ruling x crosses the rings' side from a to b: a point of the ring
// (the side's ends are cut at the rulings, so a crossing falls on one)
// or, failing that, a new point on the side.
int crossing_vertex(CUT_GRAPH& cut, int a, int b, double x, double snap) {
  const PLANE_POINT pa = cut.v2[size_t(a)], pb = cut.v2[size_t(b)];
  if (std::fabs(x - pb.x) <= snap) return b;
  if (std::fabs(x - pa.x) <= snap) return a;
  const double u = (x - pa.x) / (pb.x - pa.x);
  return add_vertex(cut, {x, pa.y + u * (pb.y - pa.y)}, interpolate(u, cut.v3[size_t(a)], cut.v3[size_t(b)]));
}

// The rings' sides as edges, and per ruling its crossings (height, vertex).
// A side crosses ruling x when its left end lies left of x and its right end
// does not: a corner on a ruling counts as right of it, on both its sides.
// Per ruling too, the ends of ring sides that run along it, and per ring
// corner the next along its ring.
struct RULING_CUTS {
  std::vector<std::vector<std::pair<double, int>>> crossings;
  std::vector<std::vector<std::pair<double, int>>> corners;
  std::vector<int> ring_next;
};

RULING_CUTS cut_rings(const CYLINDER_RULINGS& g, const DEVELOPED& d, double apart, bool rulings, CUT_GRAPH& cut) {
  for (size_t k = 0; k < d.rings2.size(); ++k)
    for (size_t i = 0; i < d.rings2[k].size(); ++i) add_vertex(cut, d.rings2[k][i], d.rings3[k][i]);
  find_lines(g, apart, rulings, cut);
  // Twice what the edges snap to (edge_discretization.h): a ruling passes
  // through a corner whose crossing the edge left out.
  const double snap = std::max({1e-9 * cut.extent, 2 * kRulingSnap * g.r * g.step, 2 * apart});
  RULING_CUTS out;
  out.crossings.resize(cut.lines.size());
  out.corners.resize(cut.lines.size());
  out.ring_next.resize(cut.v2.size());
  auto& crossings = out.crossings;
  int base = 0;
  for (const auto& ring : d.rings2) {
    const int m = int(ring.size());
    for (int i = 0; i < m; ++i) {
      const int a = base + i, b = base + (i + 1) % m;
      out.ring_next[size_t(a)] = b;
      const double x = cut.v2[size_t(a)].x;
      const auto line = std::lower_bound(cut.lines.begin(), cut.lines.end(), x - snap);
      if (line != cut.lines.end() && std::fabs(*line - x) <= snap && std::fabs(*line - cut.v2[size_t(b)].x) <= snap) {
        auto& on = out.corners[size_t(line - cut.lines.begin())];
        on.push_back({cut.v2[size_t(a)].y, a});
        on.push_back({cut.v2[size_t(b)].y, b});
      }
      int from = a;
      const double mn = std::min(cut.v2[size_t(a)].x, cut.v2[size_t(b)].x);
      const double mx = std::max(cut.v2[size_t(a)].x, cut.v2[size_t(b)].x);
      auto first = std::upper_bound(cut.lines.begin(), cut.lines.end(), mn);
      auto last = std::upper_bound(cut.lines.begin(), cut.lines.end(), mx);
      const bool rightwards = cut.v2[size_t(a)].x < cut.v2[size_t(b)].x;
      for (long s = 0, n = last - first; mn < mx && s < n; ++s) {
        const size_t line = size_t((first - cut.lines.begin()) + (rightwards ? s : n - 1 - s));
        const int id = crossing_vertex(cut, a, b, cut.lines[line], snap);
        if (id != from && id != b && id != a) cut.edges.push_back({from, id}), from = id;
        crossings[line].push_back({cut.v2[size_t(id)].y, id});
      }
      cut.edges.push_back({from, b});
    }
    base += m;
  }
  cut.on_rings = cut.v2.size();
  return out;
}

// A ruling segment inside the face, from (y0, id0) up to (y1, id1), both
// ways. Where the segment's ends stand off the cylinder by much of the
// distance accuracy, points on the cylinder inside it, far enough from the
// ends that the facets climbing from the boundary tilt less than the angle
// accuracy. Ends closer to the surface need none: the segment is then within
// the accuracy, and facets between the loop's own corners follow the mesh
// (between its polygon and the cylinder). Inner asks for the points whatever
// the ends: a loop that bends between two rulings (where the face meets
// another cylinder along a miter, or a plane at a slant) leaves corners whose
// facets among themselves lie in the plane of that bend, not on the cylinder.
void add_ruling_segment(const CYLINDER_RULINGS& g, const TESSELLATION_ACCURACY& acc, double slope, double half_slab,
                        bool inner, size_t line, std::pair<double, int> from, std::pair<double, int> to,
                        CUT_GRAPH& cut) {
  const auto [y0, id0] = from;
  const auto [y1, id1] = to;
  std::vector<int> chain{id0};
  const double off0 = off_surface(g, cut.v3[size_t(id0)]), off1 = off_surface(g, cut.v3[size_t(id1)]);
  const double d0 = std::max(off0 / slope, half_slab), d1 = std::max(off1 / slope, half_slab);
  if ((inner || std::max(off0, off1) > 0.5 * acc.distance) && y0 + d0 < y1 - d1)
    for (double y : {y0 + d0, y1 - d1}) {
      const PLANE_POINT p{cut.lines[line], y};
      chain.push_back(add_vertex(cut, p, on_surface(g, p)));
    }
  chain.push_back(id1);
  for (size_t i = 0; i + 1 < chain.size(); ++i)
    cut.edges.push_back({chain[i], chain[i + 1]}), cut.edges.push_back({chain[i + 1], chain[i]});
}

// Each ruling segment inside the face. A ring may run along a ruling (a
// mesh's edges parallel to the axis, at a ruling's angle): the corners of
// that run split the segment, so the pieces on either side end at them, and
// a stretch along a ring side is left to that side, which already bounds the
// piece beside it. A segment drawn over them made pieces that overlap, and
// facets that missed part of the face.
void add_ruling_segments(const CYLINDER_RULINGS& g, const TESSELLATION_ACCURACY& acc, bool inner, RULING_CUTS& cuts,
                         CUT_GRAPH& cut) {
  const double slope = std::tan(std::clamp(acc.angle, 2 * qo_pi / 4096, qo_pi / 2) / 2);
  const double half_slab = 0.5 * g.r * g.step;
  const auto ring_side = [&](int p, int q) {
    const auto corner = [&](int v) { return size_t(v) < cuts.ring_next.size(); };
    return (corner(p) && cuts.ring_next[size_t(p)] == q) || (corner(q) && cuts.ring_next[size_t(q)] == p);
  };
  for (size_t line = 0; line < cuts.crossings.size(); ++line) {
    auto& on_line = cuts.crossings[line];
    std::sort(on_line.begin(), on_line.end());
    auto& corners = cuts.corners[line];
    std::sort(corners.begin(), corners.end());
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    for (size_t j = 0; j + 1 < on_line.size(); j += 2) {
      const auto [y0, id0] = on_line[j];
      const auto [y1, id1] = on_line[j + 1];
      if (id0 == id1 || !(y1 - y0 > 1e-12 * cut.extent)) continue;
      std::vector<std::pair<double, int>> stops{{y0, id0}};
      for (auto c = std::upper_bound(corners.begin(), corners.end(), std::make_pair(y0, id0));
           c != corners.end() && c->first < y1; ++c)
        if (c->second != id0 && c->second != id1 && c->first > y0) stops.push_back(*c);
      stops.push_back({y1, id1});
      for (size_t s = 0; s + 1 < stops.size(); ++s)
        if (stops.size() == 2 || !ring_side(stops[s].second, stops[s + 1].second))
          add_ruling_segment(g, acc, slope, half_slab, inner, line, stops[s], stops[s + 1], cut);
    }
  }
}

// ---- pieces ----------------------------------------------------------------------------------

struct PIECES {
  std::vector<std::vector<int>> outer;  // counter-clockwise cycles
  std::vector<std::vector<size_t>> holes_of;  // per outer cycle, its holes
  std::vector<std::vector<int>> holes;  // clockwise cycles
  bool ok = true;
  bool closed = true;  // every walk of three corners or more came back to the edge it began with
};

double cycle_area(const CUT_GRAPH& cut, const std::vector<int>& cycle) {
  std::vector<PLANE_POINT> ring;
  for (int id : cycle) ring.push_back(cut.v2[size_t(id)]);
  return ring_area(ring);
}

// The cycles of the edges, each turning as sharply left as it can at every
// vertex (the face on each edge's left).
void trace_cycles(const CUT_GRAPH& cut, PIECES& pieces) {
  const auto& edges = cut.edges;
  std::vector<size_t> first_out(cut.v2.size() + 1, 0);
  for (const auto& e : edges) ++first_out[size_t(e.first) + 1];
  for (size_t i = 0; i < cut.v2.size(); ++i) first_out[i + 1] += first_out[i];
  std::vector<size_t> out(edges.size()), fill(first_out.begin(), first_out.end() - 1);
  for (size_t e = 0; e < edges.size(); ++e) out[fill[size_t(edges[e].first)]++] = e;
  auto direction = [&](int from, int to) {
    const PLANE_POINT &p = cut.v2[size_t(from)], &q = cut.v2[size_t(to)];
    return std::atan2(q.y - p.y, q.x - p.x);
  };
  std::vector<char> used(edges.size(), 0);
  for (size_t e0 = 0; e0 < edges.size(); ++e0) {
    if (used[e0]) continue;
    std::vector<int> cycle;
    size_t e = e0;
    bool stuck = false;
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
      if (best == edges.size()) {
        stuck = true;
        break;
      }
      e = best;
    }
    // A walk of one or two corners that stops on a used side is a ruling
    // segment laid along a ring side: it bounds nothing.
    if ((stuck || e != e0) && cycle.size() >= 3) pieces.closed = false;
    if (cycle.size() < 3) continue;
    const double area = cycle_area(cut, cycle);
    if (area > 0) pieces.outer.push_back(std::move(cycle));
    else if (area < 0) pieces.holes.push_back(std::move(cycle));
  }
}

bool inside_cycle(const CUT_GRAPH& cut, const std::vector<int>& cycle, const PLANE_POINT& p) {
  bool in = false;
  for (size_t i = 0, n = cycle.size(); i < n; ++i) {
    const PLANE_POINT& s = cut.v2[size_t(cycle[i])];
    const PLANE_POINT& q = cut.v2[size_t(cycle[(i + 1) % n])];
    if ((s.y > p.y) != (q.y > p.y) && p.x < s.x + (p.y - s.y) / (q.y - s.y) * (q.x - s.x)) in = !in;
  }
  return in;
}

// Whether the pieces tile the developed rings: their walks closed, and their
// areas add up to the rings'. A ruling's stops are corners within the snap
// of it; far from the origin the snap (two float steps there) can exceed the
// spacing of a small face's corners, or even of the rulings, and segments
// between such stops cross the rings' sides: the pieces then overlap and
// leave a ring side out, which opened the mesh.
bool tiles(const CUT_GRAPH& cut, const PIECES& pieces, const DEVELOPED& d) {
  if (!pieces.closed) return false;
  double expected = 0.0, covered = 0.0;
  for (const auto& ring : d.rings2) expected += ring_area(ring);
  for (const auto& cycle : pieces.outer) covered += cycle_area(cut, cycle);
  for (const auto& cycle : pieces.holes) covered += cycle_area(cut, cycle);
  return std::fabs(covered - expected) <= 1e-9 * (std::fabs(expected) + cut.extent * cut.extent);
}

// A hole no ruling crosses lies inside one piece: the smallest one around
// its corner farthest from the rulings.
void place_holes(const CUT_GRAPH& cut, PIECES& pieces) {
  pieces.holes_of.assign(pieces.outer.size(), {});
  for (size_t h = 0; h < pieces.holes.size(); ++h) {
    PLANE_POINT p = cut.v2[size_t(pieces.holes[h][0])];
    double clearance = -1.0;
    if (!cut.lines.empty())
      for (int id : pieces.holes[h]) {
        const double x = cut.v2[size_t(id)].x;
        auto next = std::lower_bound(cut.lines.begin(), cut.lines.end(), x);
        double from = next != cut.lines.end() ? *next - x : 1e300;
        if (next != cut.lines.begin()) from = std::min(from, x - *(next - 1));
        if (from > clearance) clearance = from, p = cut.v2[size_t(id)];
      }
    size_t best = pieces.outer.size();
    double best_area = 0.0;
    for (size_t k = 0; k < pieces.outer.size(); ++k) {
      if (!inside_cycle(cut, pieces.outer[k], p)) continue;
      const double area = cycle_area(cut, pieces.outer[k]);
      if (best == pieces.outer.size() || area < best_area) best = k, best_area = area;
    }
    if (best == pieces.outer.size()) pieces.ok = false;
    else pieces.holes_of[best].push_back(h);
  }
}

// Whether the facet p, q, s tilts off the cylinder by more than the angle
// (about its normal at the facet's centre).
bool tilts_off(const CYLINDER_RULINGS& g, double angle, const POSITION3& p, const POSITION3& q, const POSITION3& s) {
  const VECTOR3 n = cross(q - p, s - p), o = (p - g.c) + ((q - p) + (s - p)) * (1.0 / 3.0);
  const VECTOR3 radial = o - g.a * dot(o, g.a);
  return len(n) > 0.0 && len(radial) > 0.0 && std::fabs(dot(n, radial)) < std::cos(angle) * len(n) * len(radial);
}

// Triangulates one piece with its holes into facets, flipped towards
// Delaunay with the piece's boundary kept. Bent tells whether a facet of
// corners on the rings alone tilts off the cylinder by more than the angle.
bool triangulate_piece(const CYLINDER_RULINGS& g, double angle, const CUT_GRAPH& cut, const PIECES& pieces, size_t k,
                       bool outward, STL_TESSELLATION& t, bool& bent) {
  std::vector<std::vector<PLANE_POINT>> rings;
  std::vector<int> ids, next_local;  // global id and the next local id along its ring, per local id
  auto add_ring = [&](const std::vector<int>& cycle) {
    std::vector<PLANE_POINT> ring;
    const int first = int(ids.size());
    for (size_t i = 0; i < cycle.size(); ++i) {
      ring.push_back(cut.v2[size_t(cycle[i])]);
      ids.push_back(cycle[i]);
      next_local.push_back(i + 1 < cycle.size() ? int(ids.size()) : first);
    }
    rings.push_back(std::move(ring));
  };
  add_ring(pieces.outer[k]);
  for (size_t h : pieces.holes_of[k]) add_ring(pieces.holes[h]);
  bool ok = true;
  TRIANGLES tris = triangulate_polygon(rings, ok);
  std::vector<PLANE_POINT> local;
  for (int id : ids) local.push_back(cut.v2[size_t(id)]);
  make_delaunay(tris, local, [&](int p, int q) { return next_local[size_t(p)] == q || next_local[size_t(q)] == p; });
  for (const auto& tri : tris) {
    const POSITION3& p = cut.v3[size_t(ids[size_t(tri[0])])];
    const POSITION3& q = cut.v3[size_t(ids[size_t(tri[1])])];
    const POSITION3& s = cut.v3[size_t(ids[size_t(tri[2])])];
    const auto on_ring = [&](int v) { return size_t(ids[size_t(v)]) < cut.on_rings; };
    const bool on_rings = std::all_of(tri.begin(), tri.end(), on_ring);
    bent = bent || (on_rings && tilts_off(g, angle, p, q, s));
    if (outward) add_facet(t, p, q, s);
    else add_facet(t, p, s, q);
  }
  return ok;
}

}  // namespace

STL_TESSELLATION tessellate_cylinder(const FACE& face, const cylinder& cy, const TESSELLATION_ACCURACY& acc) {
  STL_TESSELLATION t;
  // A slit laid out on the cylinder crosses the rulings with both its sides,
  // and the pieces cut along them overlapped; it bounds nothing, so it goes.
  const auto rings3 = face_rings_without_slits(face, acc);
  if (rings3.empty()) return t;
  const CYLINDER_RULINGS g = cylinder_rulings(cy, acc);
  if (!(g.r > 0.0)) {
    ++t.degenerate_faces;
    return t;
  }
  DEVELOPED d;
  if (!develop(g, rings3, d)) {
    ++t.skipped_faces;
    return t;
  }
  std::vector<POSITION3> corners;
  for (const auto& ring : d.rings3) corners.insert(corners.end(), ring.begin(), ring.end());
  const double apart = float_apart(&face, corners);
  const double angle = std::clamp(acc.angle, 2 * qo_pi / 4096, qo_pi / 2);
  const bool outward = (cy.radius() > 0) != face.sense();
  // Cut along the rulings; where the pieces do not tile the face, its rings
  // are triangulated whole, which uses every ring side once. Where a facet
  // of ring corners alone tilts off the cylinder, the loop bends between
  // two rulings: such facets lie in the plane of the bend, and a neighbour
  // that bends the same way there (another cylinder along a miter) made the
  // very same facets turned over, so the saved mesh used those sides four
  // times. Points on the rulings inside the face take the bend's corners.
  struct MADE {
    STL_TESSELLATION t;
    bool tiles = false, bent = false, ruled = false;
  };
  const auto make = [&](bool rulings, bool inner) {
    MADE m;
    CUT_GRAPH cut;
    PIECES pieces;
    RULING_CUTS cuts = cut_rings(g, d, apart, rulings, cut);
    add_ruling_segments(g, acc, inner, cuts, cut);
    trace_cycles(cut, pieces);
    m.tiles = tiles(cut, pieces, d);
    m.ruled = !cut.lines.empty();
    if (rulings && !m.tiles) return m;
    place_holes(cut, pieces);
    bool ok = pieces.ok;
    for (size_t k = 0; k < pieces.outer.size(); ++k)
      ok = triangulate_piece(g, angle, cut, pieces, k, outward, m.t, m.bent) && ok;
    if (!ok) ++m.t.degenerate_faces;
    return m;
  };
  MADE ruled = make(true, false);
  if (!ruled.tiles) return make(false, false).t;
  if (ruled.bent && ruled.ruled) {
    MADE inner = make(true, true);
    if (inner.tiles && inner.t.degenerate_faces <= ruled.t.degenerate_faces) return inner.t;
  }
  return ruled.t;
}
