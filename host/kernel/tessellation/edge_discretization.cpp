// edge_discretization.cpp: shared points along edges (edge_discretization.h).
#include "host/kernel/tessellation/edge_discretization.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The edge parameters (0 at a, 1 at b) where the segment a-b crosses the
// rulings of g, leaving out those at its ends. A chord turns by less than
// half a turn about the axis, so the turn from a to b is the short way.
void add_crossings(const CYLINDER_RULINGS& g, const POSITION3& a, const POSITION3& b, std::vector<double>& ts) {
  const double xa = dot(a - g.c, g.e1), ya = dot(a - g.c, g.e2);
  const double xb = dot(b - g.c, g.e1), yb = dot(b - g.c, g.e2);
  const double from = std::atan2(ya, xa), turn = qo_wrap_angle(std::atan2(yb, xb) - from);
  if (qo_is_nan(turn) || std::fabs(turn) < kRulingSnap * g.step) return;
  const double lo = std::min(from, from + turn), hi = std::max(from, from + turn);
  const double margin = kRulingSnap * g.step;
  for (double k = std::ceil((lo + margin) / g.step); k * g.step < hi - margin; k += 1.0) {
    const double ux = std::cos(k * g.step), uy = std::sin(k * g.step);
    const double sa = ux * ya - uy * xa, sb = ux * yb - uy * xb;  // sides of the ruling's plane
    if (sa == sb) continue;
    const double t = sa / (sa - sb);
    if (t > 0.0 && t < 1.0) ts.push_back(t);
  }
}

// Calls fn with the surface of each face at the edge until fn answers true;
// answers whether it did.
template <class FN>
bool any_surface_at(const EDGE& edge, FN fn) {
  const COEDGE* first = edge.coedge();
  const COEDGE* c = first;
  for (size_t guard = 0; c && guard < 1000; ++guard) {
    const FACE* face = c->face();
    if (face && face->get_surface() && fn(*face->get_surface())) return true;
    c = c->partner();
    if (c == first) break;
  }
  return false;
}

// The crossings of the edge with the rulings of the cylindrical faces at it,
// in order along the edge.
std::vector<double> crossings_of(const EDGE& edge, const TESSELLATION_ACCURACY& acc) {
  std::vector<double> ts;
  const POSITION3 a = edge.start()->position(), b = edge.end()->position();
  // Crossings nearer each other, or an end, than a cylinder's face snaps to
  // its rulings are one point (the first, or the end): two fits of one
  // curved part a hair apart cross the edge a hair apart, and points that
  // close fall together once written in float.
  double snap = qo_plus_infinity;
  any_surface_at(edge, [&](const surface& sf) {
    if (const auto* cy = dynamic_cast<const cylinder*>(&sf)) {
      const CYLINDER_RULINGS g = cylinder_rulings(*cy, acc);
      if (g.r > 0.0) add_crossings(g, a, b, ts), snap = std::min(snap, kRulingSnap * g.r * g.step);
    }
    return false;
  });
  // Nor nearer than the file's floats can hold apart.
  if (std::isfinite(snap)) snap = std::max(snap, float_apart(edge.coedge() ? edge.coedge()->face() : nullptr, {a, b}));
  std::sort(ts.begin(), ts.end());
  const double length = len(b - a), dt = length > 0.0 && std::isfinite(snap) ? snap / length : 1e-9;
  std::vector<double> kept;
  for (double t : ts)
    if (t > dt && t < 1.0 - dt && (kept.empty() || t - kept.back() > dt)) kept.push_back(t);
  return kept;
}

}  // namespace

CYLINDER_RULINGS cylinder_rulings(const cylinder& cy, const TESSELLATION_ACCURACY& acc) {
  CYLINDER_RULINGS g;
  g.c = cy.axis_point();
  g.a = cy.axis();
  g.r = std::fabs(cy.radius());
  if (!(g.r > 0.0) || qo_is_nan(g.a.x)) {
    g.r = 0.0;
    return g;
  }
  const VECTOR3 helper = std::fabs(g.a.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
  g.e1 = uvec3(cross(helper, g.a));
  g.e2 = cross(g.a, g.e1);
  double span = std::min(acc.angle, qo_pi / 2);
  if (acc.distance > 0 && acc.distance < g.r) span = std::min(span, 2 * std::acos(1 - acc.distance / g.r));
  if (!(span >= 2 * qo_pi / 4096)) span = 2 * qo_pi / 4096;  // also a NaN accuracy
  g.count = std::clamp(int(std::ceil(2 * qo_pi / span - 1e-9)), 4, 4096);
  g.step = 2 * qo_pi / g.count;
  return g;
}

double float_apart(const FACE* face, const std::vector<POSITION3>& points) {
  const BODY* body = face ? face->body() : nullptr;
  double reach = 0.0;
  for (const POSITION3& p : points) {
    const POSITION3 q = body ? p * body->transform() : p;
    reach = std::max({reach, std::fabs(q.x), std::fabs(q.y), std::fabs(q.z)});
  }
  if (!std::isfinite(reach) || reach < std::numeric_limits<float>::min()) return 0.0;
  // The spacing of floats at reach: 2^(exponent of reach) times epsilon.
  return 2 * std::ldexp(double(std::numeric_limits<float>::epsilon()), std::ilogb(reach));
}

bool next_to_cylinder(const EDGE& edge) {
  return any_surface_at(edge, [](const surface& sf) { return sf.is_a(cylinder::type); });
}

void append_coedge_points(const EDGE& edge, bool reversed, const TESSELLATION_ACCURACY& acc,
                          std::vector<POSITION3>& out) {
  const POSITION3 a = edge.start()->position(), b = edge.end()->position();
  const std::vector<double> ts = crossings_of(edge, acc);
  out.push_back(reversed ? b : a);
  // Each point from the edge's own ends and parameter, so that both
  // directions give the same coordinates.
  for (size_t k = 0; k < ts.size(); ++k) out.push_back(interpolate(ts[reversed ? ts.size() - 1 - k : k], a, b));
}
