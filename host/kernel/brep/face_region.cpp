// face_region.cpp: a face's region of its surface: its box, the containment
// test and a point inside. Planar and cylindrical faces are read in a chart of
// their surface ((u, v) in the plane; (angle, height) on the cylinder, angles
// taken modulo a full turn), where an edge runs straight between the charted
// ends of its chord. A face without loops covers its whole surface.
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/face_chart_segments.h"

#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace face_chart_segments;

MOD_INFO* invalid() {
  get_qrm_errno() = 2;
  return qrm_info_ptr;
}

// The box of the circle piece at height v over the angles [u0, u1].
BOX3 arc_box(const CHART& ch, double v, double u0, double u1) {
  BOX3 box(ch.point(u0, v), ch.point(u1, v));
  const POSITION3 c = ch.origin + v * ch.axis;
  const double r = ch.scale;
  auto extend = [&](double e1, double e2, double centre, INTERVAL range) {
    const double a = std::hypot(e1, e2);
    if (!(a > 0.0)) return range;
    const double phi = std::atan2(e2, e1);
    if (wrap_full(phi - u0) <= u1 - u0) range = range | INTERVAL(centre + r * a, centre + r * a);
    if (wrap_full(phi + qo_pi - u0) <= u1 - u0) range = range | INTERVAL(centre - r * a, centre - r * a);
    return range;
  };
  return BOX3(extend(ch.e1.x, ch.e2.x, c.x, box.x_range()), extend(ch.e1.y, ch.e2.y, c.y, box.y_range()),
              extend(ch.e1.z, ch.e2.z, c.z, box.z_range()));
}

// The box of the circle of radius r about the unit axis a through c, grown
// by grow on every side.
BOX3 circle_box(const POSITION3& c, const VECTOR3& a, double r, double grow) {
  auto range = [&](double ak, double ck) {
    const double e = r * std::sqrt(std::max(0.0, 1.0 - ak * ak)) + grow;
    return INTERVAL(ck - e, ck + e);
  };
  return BOX3(range(a.x, c.x), range(a.y, c.y), range(a.z, c.z));
}

BOX3 whole_surface_box(const surface* sf) {
  const INTERVAL all(qo_minus_infinity, qo_plus_infinity);
  if (sf && sf->is_a(sphere::type)) {
    const auto* s = static_cast<const sphere*>(sf);
    return BOX3(s->centre(), std::fabs(s->radius()));
  }
  if (sf && sf->is_a(torus::type)) {
    const auto* t = static_cast<const torus*>(sf);
    return circle_box(t->centre(), t->axis(), std::fabs(t->major_radius()), std::fabs(t->minor_radius()));
  }
  if (sf && sf->is_a(cylinder::type)) {
    const auto* c = static_cast<const cylinder*>(sf);
    const POSITION3 p = c->axis_point();
    const UNITVEC3 a = uvec3(c->axis());
    const double r = std::fabs(c->radius());
    auto range = [&](double ak, double pk) {
      return ak == 0.0 ? INTERVAL(pk - r, pk + r) : all;
    };
    return BOX3(range(a.x, p.x), range(a.y, p.y), range(a.z, p.z));
  }
  return BOX3(all, all, all);
}

}  // namespace

BOX3 FACE::bounding_box() const {
  if (!m_loops) return whole_surface_box(m_surface);
  BOX3 box;
  for (LOOP* l = m_loops; l; l = l->next()) {
    COEDGE* c = l->start();
    if (!c) continue;
    do {
      if (VERTEX* v = c->start()) box |= v->position();
      c = c->next();
    } while (c && c != l->start());
  }
  if (box.is_empty() || !m_surface) return box;
  // Closed surfaces: their whole box holds any patch of them.
  if (m_surface->is_a(sphere::type) || m_surface->is_a(torus::type)) return whole_surface_box(m_surface);
  if (m_surface->is_a(cone::type)) {
    // The patch lies between the heights of its vertices (its edges are
    // straight there), so inside the frustum of the two circles.
    const auto* k = static_cast<const cone*>(get_surface());
    const double tan_a = std::tan(std::fabs(k->half_angle()));
    for (LOOP* l = m_loops; l; l = l->next()) {
      COEDGE* c = l->start();
      if (!c) continue;
      do {
        if (VERTEX* v = c->start()) {
          const double h = std::max(0.0, dot(v->position() - k->apex(), k->axis()));
          box |= circle_box(k->apex() + h * k->axis(), k->axis(), h * tan_a, 0.0);
        }
        c = c->next();
      } while (c && c != l->start());
    }
    return box;
  }
  if (!m_surface->is_a(cylinder::type)) return box;
  // The patch's angles, unwound along each loop: a loop that turns around the
  // axis, or spans a full turn, makes the whole circle; else the widest loop
  // (the periphery) spans the patch.
  const CHART ch(m_surface);
  double lo = 0.0, hi = two_pi, widest = -1.0;
  double vlo = qo_plus_infinity, vhi = qo_minus_infinity;
  bool full = false;
  for (LOOP* l = m_loops; l; l = l->next()) {
    COEDGE* c = l->start();
    if (!c || !c->start()) continue;
    double u, v;
    ch.uv(c->start()->position(), u, v);
    double at = u, min = u, max = u;
    const double first = u;
    do {
      if (c->end()) {
        double un, vn;
        ch.uv(c->end()->position(), un, vn);
        at += wrap_half(un - u);
        u = un;
        min = std::min(min, at);
        max = std::max(max, at);
        vlo = std::min(vlo, vn);
        vhi = std::max(vhi, vn);
      }
      c = c->next();
    } while (c && c != l->start());
    if (std::fabs(at - first) > qo_pi || max - min >= two_pi) full = true;
    if (max - min > widest) {
      widest = max - min;
      lo = min;
      hi = max;
    }
  }
  if (full) lo = 0.0, hi = two_pi;
  return box | arc_box(ch, vlo, lo, hi) | arc_box(ch, vhi, lo, hi);
}

int FACE::contains_point(const POSITION3& p, int, int) const {
  if (!m_loops) return 1;
  const CHART ch(m_surface);
  if (!ch.ok) return 0;
  double u, v;
  ch.uv(p, u, v);
  return classify(segments(*this, ch), ch, u, v, get_g5_geores().resabs());
}

int test_point_face(const POSITION3& p, const FACE* face, int test_type, bool, const POSITION3*) {
  return face ? face->contains_point(p, test_type, 0) : 0;
}

MOD_INFO* FACE::innerPoint(pt_on_sf& out, const COEDGE*) const {
  if (!m_surface) return invalid();
  if (!m_loops) {
    POSITION3 ref = origin3;
    if (m_surface->is_a(plane::type)) ref = static_cast<const plane*>(get_surface())->root_point();
    if (m_surface->is_a(cylinder::type)) ref = static_cast<const cylinder*>(get_surface())->axis_point();
    if (m_surface->is_a(sphere::type)) ref = static_cast<const sphere*>(get_surface())->centre();
    if (m_surface->is_a(torus::type)) ref = static_cast<const torus*>(get_surface())->centre();
    // The apex is no inner point: the normal fails there.
    if (m_surface->is_a(cone::type)) {
      const auto* k = static_cast<const cone*>(get_surface());
      ref = k->apex() + k->axis();
    }
    double d;
    return m_surface->closest_point(ref, out, d);
  }
  const CHART ch(m_surface);
  if (!ch.ok) return invalid();
  const std::vector<SEGMENT> segs = segments(*this, ch);
  // Lines u = const halfway between neighbouring vertex columns, widest gap
  // first; on each, the middle of the longest inside stretch.
  std::vector<double> us;
  for (const SEGMENT& s : segs) us.push_back(ch.periodic ? wrap_full(s.u) : s.u);
  std::sort(us.begin(), us.end());
  us.erase(std::unique(us.begin(), us.end()), us.end());
  if (us.empty()) return invalid();
  std::vector<std::pair<double, double>> lines;  // (gap, u)
  for (size_t i = 0; i + 1 < us.size(); ++i) lines.emplace_back(us[i + 1] - us[i], 0.5 * (us[i] + us[i + 1]));
  if (ch.periodic) {
    const double gap = us.front() + two_pi - us.back();
    lines.emplace_back(gap, us.back() + 0.5 * gap);
  }
  std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const double res = get_g5_geores().resabs();
  std::vector<double> vs;
  for (const auto& [gap, u0] : lines) {
    vs.clear();
    for (const SEGMENT& s : segs) {
      double v;
      if (meets(s, u0, ch.periodic, v)) vs.push_back(v);
    }
    std::sort(vs.begin(), vs.end());
    double best = 0.0, at = 0.0;
    for (size_t i = 0; i + 1 < vs.size(); ++i) {
      if ((vs.size() - 1 - i) % 2 == 1 && vs[i + 1] - vs[i] > best) {
        best = vs[i + 1] - vs[i];
        at = 0.5 * (vs[i] + vs[i + 1]);
      }
    }
    if (!(best > 0.0) || classify(segs, ch, u0, at, res) != 1) continue;
    out = pt_on_sf(m_surface, ch.point(u0, at));
    return nullptr;
  }
  return invalid();
}
