// face_chart_segments.h: a face's edges in the chart of its surface, shared by
// the face's own region queries (face_region.cpp) and the prepared containment
// (face_chart.cpp), so that both read every edge by the same arithmetic and
// give the same answers. Planar and cylindrical faces only: (u, v) in the
// plane; (angle, height) on the cylinder, angles taken modulo a full turn,
// each edge running straight between the charted ends of its chord.
// Kernel-internal: nothing outside host/kernel/brep includes it.
#pragma once

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace face_chart_segments {

constexpr double two_pi = 2.0 * qo_pi;

inline double wrap_half(double a) { return std::remainder(a, two_pi); }  // [-pi, pi]
inline double wrap_full(double a) {                                       // [0, 2 pi)
  a = std::fmod(a, two_pi);
  return a < 0.0 ? a + two_pi : a;
}

// A unit direction across a: towards the coordinate axis least parallel to it.
inline VECTOR3 across(const VECTOR3& a) {
  const VECTOR3 e = std::fabs(a.x) <= std::fabs(a.y) && std::fabs(a.x) <= std::fabs(a.z)
                        ? VECTOR3{1, 0, 0}
                        : (std::fabs(a.y) <= std::fabs(a.z) ? VECTOR3{0, 1, 0} : VECTOR3{0, 0, 1});
  return uvec3(cross(cross(a, e), a));
}

struct CHART {
  bool ok = false;
  bool periodic = false;  // u is an angle
  double scale = 1.0;     // length along the surface per unit of u
  POSITION3 origin;
  VECTOR3 e1, e2, axis;

  explicit CHART(const surface* sf) {
    if (!sf) return;
    if (sf->is_a(plane::type)) {
      const auto* p = static_cast<const plane*>(sf);
      origin = p->root_point();
      axis = uvec3(p->nor());
      e1 = across(axis);
      e2 = cross(axis, e1);
      ok = true;
    } else if (sf->is_a(cylinder::type)) {
      const auto* c = static_cast<const cylinder*>(sf);
      origin = c->axis_point();
      axis = uvec3(c->axis());
      e1 = across(axis);
      e2 = cross(axis, e1);
      scale = std::fabs(c->radius());
      periodic = true;
      ok = true;
    }
  }
  void uv(const POSITION3& p, double& u, double& v) const {
    const VECTOR3 w = p - origin;
    if (periodic) {
      u = std::atan2(dot(w, e2), dot(w, e1));
      v = dot(w, axis);
    } else {
      u = dot(w, e1);
      v = dot(w, e2);
    }
  }
  POSITION3 point(double u, double v) const {
    if (periodic) return origin + v * axis + scale * (std::cos(u) * e1 + std::sin(u) * e2);
    return origin + u * e1 + v * e2;
  }
};

// An edge in the chart: from (u, v) by (du, dv); on a cylinder du is the
// shorter turn between the chord's ends.
struct SEGMENT {
  double u, v, du, dv;
};

inline std::vector<SEGMENT> segments(const FACE& f, const CHART& ch) {
  std::vector<SEGMENT> out;
  for (LOOP* l = f.loop(); l; l = l->next()) {
    COEDGE* c = l->start();
    if (!c) continue;
    do {
      VERTEX* a = c->start();
      VERTEX* b = c->end();
      if (a && b) {
        double ua, va, ub, vb;
        ch.uv(a->position(), ua, va);
        ch.uv(b->position(), ub, vb);
        out.push_back({ua, va, ch.periodic ? wrap_half(ub - ua) : ub - ua, vb - va});
      }
      c = c->next();
    } while (c && c != l->start());
  }
  return out;
}

// Where the segment meets the line u = u0 (each end counted once: the lower
// end in u belongs to the segment, the upper one not), as the height v.
inline bool meets(const SEGMENT& s, double u0, bool periodic, double& v) {
  if (s.du == 0.0) return false;
  double t;
  if (periodic) {
    const double d = wrap_full(u0 - (s.du > 0.0 ? s.u : s.u + s.du));
    if (!(d < std::fabs(s.du))) return false;
    t = s.du > 0.0 ? d / s.du : 1.0 + d / s.du;
  } else {
    const double lo = std::min(s.u, s.u + s.du), hi = std::max(s.u, s.u + s.du);
    if (!(lo <= u0 && u0 < hi)) return false;
    t = (u0 - s.u) / s.du;
  }
  v = s.v + t * s.dv;
  return true;
}

// Distance of (u0, v0) from the segment, u scaled to length.
inline double distance_to(const SEGMENT& s, double u0, double v0, const CHART& ch) {
  if (ch.periodic) u0 = s.u + 0.5 * s.du + wrap_half(u0 - (s.u + 0.5 * s.du));
  const double px = (u0 - s.u) * ch.scale, py = v0 - s.v;
  const double dx = s.du * ch.scale, dy = s.dv;
  const double l2 = dx * dx + dy * dy;
  const double t = l2 > 0.0 ? std::clamp((px * dx + py * dy) / l2, 0.0, 1.0) : 0.0;
  return std::hypot(px - t * dx, py - t * dy);
}

// 2 within res of a segment, else 1 when an odd number of segments cross the
// line u = u0 above v0, else 0. The answer does not depend on the segments'
// order, which lets a prepared chart look only at the segments near u0.
inline int classify(const std::vector<SEGMENT>& segs, const CHART& ch, double u0, double v0, double res) {
  bool inside = false;
  for (const SEGMENT& s : segs) {
    if (distance_to(s, u0, v0, ch) <= res) return 2;
    double v;
    if (meets(s, u0, ch.periodic, v) && v > v0) inside = !inside;
  }
  return inside ? 1 : 0;
}

}  // namespace face_chart_segments
