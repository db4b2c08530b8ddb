// surface.cpp: reference counting, projection and normals of the analytic
// surfaces.
#include "host/kernel/brep/surface.h"

#include "host/kernel/brep/face_chart_segments.h"

#include "host/kernel/services/failure_injection.h"
#include "host/kernel/services/qrm_errno.h"

#include <cmath>

const ENTITY_TYPE surface::type{"surface", &ENTITY::type};
const ENTITY_TYPE plane::type{"plane", &surface::type};
const ENTITY_TYPE cylinder::type{"cylinder", &surface::type};
const ENTITY_TYPE sphere::type{"sphere", &surface::type};
const ENTITY_TYPE torus::type{"torus", &surface::type};
const ENTITY_TYPE cone::type{"cone", &surface::type};

namespace {
// Raised by every surface constructor and lowered by every destructor; live_count reads it.
std::size_t g_live_surfaces = 0;

// The shared failure return of this file: errno 2 and qrm_info_ptr.
MOD_INFO* invalid() {
  get_qrm_errno() = 2;
  return qrm_info_ptr;
}

bool finite(const POSITION3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

using face_chart_segments::across;

// The unit part of w across the unit axis a; a direction across a when w
// runs along it.
VECTOR3 radial_direction(const VECTOR3& w, const UNITVEC3& a) {
  // Removes w's component along a: w = (1,0,1) about a = z gives r = (1,0,0).
  const VECTOR3 r = w - dot(w, a) * a;
  const double l = len(r);
  return l > 0.0 ? r / l : across(a);
}
}  // namespace

surface::surface() { ++g_live_surfaces; }
surface::~surface() { --g_live_surfaces; }
std::size_t surface::live_count() { return g_live_surfaces; }

// A count of 1, or of 0 for a surface never referenced, ends in deletion; a higher count only
// drops by one.
void surface::release() const {
  if (m_refs > 1) {
    --m_refs;
    return;
  }
  m_refs = 0;
  delete this;
}

MOD_INFO* surface::closest_point(const POSITION3& p, pt_on_sf& foot, double& distance, double limit,
                                 const pt_on_sf*, bool*) const {
  hx_failure_point("closest_point");
  // A non-finite p fails before foot or distance is touched.
  if (!finite(p)) return invalid();
  const POSITION3 f = foot_of(p);
  if (!finite(f)) return invalid();
  foot = pt_on_sf(this, f);
  distance = dist(p, f);
  // The limit is checked only after foot and distance are filled, so a failing caller still sees
  // them.
  if (limit >= 0.0 && distance > limit) return invalid();
  return nullptr;
}

MOD_INFO* pt_on_sf::evaluate(POSITION3& out, int order) const {
  if (order != 0 || !m_surface) return invalid();
  out = m_position;
  return nullptr;
}

MOD_INFO* pt_on_sf::evaluate_nor(UNITVEC3& normal) const {
  if (!m_surface) return invalid();
  return m_surface->normal_at(m_position, normal);
}

// Steps back along the normal by the signed distance: root at the origin, normal z, p = (1,2,3)
// gives (1,2,0).
POSITION3 plane::foot_of(const POSITION3& p) const { return p - signed_distance(p) * m_normal; }

MOD_INFO* plane::normal_at(const POSITION3&, UNITVEC3& normal) const {
  normal = m_normal;
  return nullptr;
}

VECTOR3 cylinder::radial(const POSITION3& p) const {
  const VECTOR3 w = p - m_axis_point;
  return w - dot(w, m_axis) * m_axis;
}

POSITION3 cylinder::foot_of(const POSITION3& p) const {
  VECTOR3 r = radial(p);
  const double l = len(r);
  // Every point of the circle is nearest to a point on the axis; take the
  // one towards the coordinate axis least parallel to the cylinder's axis.
  if (!(l > 0.0)) return p + std::fabs(m_radius) * across(m_axis);
  // Scales the radial part to the radius: axis z through the origin, radius 2, p = (4,0,5) gives r
  // = (4,0,0), factor 2/4 - 1 = -0.5, foot (2,0,5).
  return p + (std::fabs(m_radius) / l - 1.0) * r;
}

MOD_INFO* cylinder::normal_at(const POSITION3& p, UNITVEC3& normal) const {
  const VECTOR3 r = radial(p);
  // Negated comparisons also reject NaN; a point on the axis or a zero radius has no normal.
  if (!(len_sqr(r) > 0.0) || !(m_radius != 0.0)) return invalid();
  normal = uvec3(m_radius > 0.0 ? r : -r);
  return nullptr;
}

POSITION3 sphere::foot_of(const POSITION3& p) const {
  const VECTOR3 r = p - m_centre;
  const double l = len(r);
  if (!(l > 0.0)) return m_centre + std::fabs(m_radius) * VECTOR3{1, 0, 0};
  return m_centre + (std::fabs(m_radius) / l) * r;
}

MOD_INFO* sphere::normal_at(const POSITION3& p, UNITVEC3& normal) const {
  const VECTOR3 r = p - m_centre;
  if (!(len_sqr(r) > 0.0) || !(m_radius != 0.0)) return invalid();
  normal = uvec3(m_radius > 0.0 ? r : -r);
  return nullptr;
}

POSITION3 torus::spine_point(const POSITION3& p) const {
  // The direction of p about the axis, scaled to the major radius from the centre.
  return m_centre + m_major * radial_direction(p - m_centre, m_axis);
}

POSITION3 torus::foot_of(const POSITION3& p) const {
  const POSITION3 c = spine_point(p);
  const VECTOR3 w = p - c;
  const double l = len(w);
  // On the spine every direction across it is nearest: take the outward one.
  const VECTOR3 d = l > 0.0 ? w / l : radial_direction(p - m_centre, m_axis);
  return c + std::fabs(m_minor) * d;
}

MOD_INFO* torus::normal_at(const POSITION3& p, UNITVEC3& normal) const {
  const VECTOR3 w = p - spine_point(p);
  // Only a point on the spine itself (w of zero length) or a zero minor radius fails.
  if (!(len_sqr(w) > 0.0) || !(m_minor != 0.0)) return invalid();
  normal = uvec3(m_minor > 0.0 ? w : -w);
  return nullptr;
}

POSITION3 cone::foot_of(const POSITION3& p) const {
  const VECTOR3 w = p - m_apex;
  const double a = std::fabs(m_half_angle);
  // The generator through the apex in the half-plane of p; t is p's projection onto it, and t <= 0
  // means p lies behind the apex.
  const VECTOR3 line = std::cos(a) * VECTOR3(m_axis) + std::sin(a) * radial_direction(w, m_axis);
  const double t = dot(w, line);
  return t > 0.0 ? m_apex + t * line : m_apex;
}

MOD_INFO* cone::normal_at(const POSITION3& p, UNITVEC3& normal) const {
  const VECTOR3 w = p - m_apex;
  const VECTOR3 r = w - dot(w, m_axis) * m_axis;
  // Only the apex or a zero half-angle fails; a point on the axis off the apex uses across(m_axis)
  // as its radial direction.
  if (!(len_sqr(w) > 0.0) || !(m_half_angle != 0.0)) return invalid();
  const double a = std::fabs(m_half_angle);
  // Perpendicular to the generator cos(a) axis + sin(a) radial, since their dot product is cos(a)
  // sin(a) - sin(a) cos(a) = 0.
  const VECTOR3 out = std::cos(a) * (len_sqr(r) > 0.0 ? uvec3(r) : across(m_axis)) - std::sin(a) * VECTOR3(m_axis);
  normal = uvec3(m_half_angle > 0.0 ? out : -out);
  return nullptr;
}
