// surface.cpp: reference counting, projection and normals of the analytic
// surfaces.
#include "host/kernel/brep/surface.h"

#include "host/kernel/services/failure_injection.h"
#include "host/kernel/services/qrm_errno.h"

#include <cmath>

const ENTITY_TYPE surface::type{"surface", &ENTITY::type};
const ENTITY_TYPE plane::type{"plane", &surface::type};
const ENTITY_TYPE cylinder::type{"cylinder", &surface::type};
const ENTITY_TYPE sphere::type{"sphere", &surface::type};

namespace {
std::size_t g_live_surfaces = 0;

MOD_INFO* invalid() {
  get_qrm_errno() = 2;
  return qrm_info_ptr;
}

bool finite(const POSITION3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
}  // namespace

surface::surface() { ++g_live_surfaces; }
surface::~surface() { --g_live_surfaces; }
std::size_t surface::live_count() { return g_live_surfaces; }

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
  if (!finite(p)) return invalid();
  const POSITION3 f = foot_of(p);
  if (!finite(f)) return invalid();
  foot = pt_on_sf(this, f);
  distance = dist(p, f);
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
  if (!(l > 0.0)) {
    // Every point of the circle is nearest to a point on the axis; take the
    // one towards the coordinate axis least parallel to the cylinder's axis.
    const VECTOR3 a = m_axis;
    const VECTOR3 e = std::fabs(a.x) <= std::fabs(a.y) && std::fabs(a.x) <= std::fabs(a.z)
                          ? VECTOR3{1, 0, 0}
                          : (std::fabs(a.y) <= std::fabs(a.z) ? VECTOR3{0, 1, 0} : VECTOR3{0, 0, 1});
    r = cross(cross(a, e), a);
    return p + std::fabs(m_radius) * uvec3(r);
  }
  return p + (std::fabs(m_radius) / l - 1.0) * r;
}

MOD_INFO* cylinder::normal_at(const POSITION3& p, UNITVEC3& normal) const {
  const VECTOR3 r = radial(p);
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
