// surface.h: the kernel's surfaces (plane, cylinder, sphere, torus, cone), the point-on-surface
// value the projection fills, and the reference counting that keeps a surface
// alive while a face, a region, a fitter or a Lisp result holds it.
// Callers: host faces, the module's fitters, regions and shell factory.
// Not here: parameter spaces, trimming, tolerant surfaces; projections are
// exact for the analytic kinds and no iteration is needed.
#pragma once

#include "host/kernel/brep/entity.h"
#include "host/kernel/services/errors.h"
#include "host/kernel/brep/geometry.h"

#include <cstddef>
#include <cstdint>

class surface;

// A point on a surface as a projection gives it: the surface it lies on and
// its position. Plain value; it holds no reference on the surface.
class pt_on_sf {
public:
  pt_on_sf() = default;
  pt_on_sf(const surface* sf, const POSITION3& position) : m_surface(sf), m_position(position) {}

  const surface* get_surface() const { return m_surface; }
  const POSITION3& position() const { return m_position; }

  // The position (derivative order 0 only; higher orders are refused).
  MOD_INFO* evaluate(POSITION3& out, int order = 0) const;
  // The unit surface normal here. Fails (qrm_info_ptr, errno 2) without a
  // surface or where the normal is undefined (a point on a cylinder's axis);
  // normal is then left as it was. A sphere's centre is such a point too.
  MOD_INFO* evaluate_nor(UNITVEC3& normal) const;

private:
  const surface* m_surface = nullptr;
  POSITION3 m_position{qo_nan, qo_nan, qo_nan};
};

// Abstract surface. Made on the heap with a use count of 0; every keeper calls
// add_ref and gives it back with release; the last release deletes it. A
// surface nobody referenced may be given to release once to drop it.
class surface : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  void add_ref() const { ++m_refs; }
  void release() const;
  std::uint32_t ref_count() const { return m_refs; }

  // Projects p onto the surface: foot receives the nearest point, distance its
  // distance from p. limit < 0 means no limit; with limit >= 0 a distance above
  // it is a failure (foot and distance are still filled). A non-finite p fails
  // and leaves distance as it was. The two last arguments (a start guess and
  // an out-flag for a boundary hit) are accepted and ignored: the analytic
  // projections need no guess and the surfaces have no boundary.
  // Success: null. Failure: qrm_info_ptr with get_qrm_errno() == 2.
  MOD_INFO* closest_point(const POSITION3& p, pt_on_sf& foot, double& distance, double limit = -1.0,
                          const pt_on_sf* guess = nullptr, bool* on_boundary = nullptr) const;
  // The unit normal at a point of the surface (the foot of p when p is off it).
  virtual MOD_INFO* normal_at(const POSITION3& p, UNITVEC3& normal) const = 0;

  // Surfaces alive now (made and not yet deleted), so that tests can check
  // that every add_ref found its release.
  static std::size_t live_count();

protected:
  surface();
  ~surface() override;
  virtual POSITION3 foot_of(const POSITION3& p) const = 0;

private:
  mutable std::uint32_t m_refs = 0;
};

// The plane through root with unit normal; nor() is the normal as given.
class plane : public surface {
public:
  HX_ENTITY_TYPE_DECL

  plane(const POSITION3& root, const UNITVEC3& normal) : m_root(root), m_normal(normal) {}

  const POSITION3& root_point() const { return m_root; }
  const UNITVEC3& nor() const { return m_normal; }
  // Signed distance of p along the normal.
  double signed_distance(const POSITION3& p) const { return dot(p - m_root, m_normal); }

  MOD_INFO* normal_at(const POSITION3& p, UNITVEC3& normal) const override;

protected:
  POSITION3 foot_of(const POSITION3& p) const override;

private:
  POSITION3 m_root;
  UNITVEC3 m_normal;
};

// The cylinder around the line through axis_point with unit axis. The normal
// points away from the axis for a positive radius and towards it for a
// negative one; the distance from the surface uses the radius' magnitude.
class cylinder : public surface {
public:
  HX_ENTITY_TYPE_DECL

  cylinder(const POSITION3& axis_point, const UNITVEC3& axis, double radius)
      : m_axis_point(axis_point), m_axis(axis), m_radius(radius) {}

  const POSITION3& axis_point() const { return m_axis_point; }
  const UNITVEC3& axis() const { return m_axis; }
  double radius() const { return m_radius; }

  MOD_INFO* normal_at(const POSITION3& p, UNITVEC3& normal) const override;

protected:
  POSITION3 foot_of(const POSITION3& p) const override;

private:
  // p minus its foot on the axis.
  VECTOR3 radial(const POSITION3& p) const;

  POSITION3 m_axis_point;
  UNITVEC3 m_axis;
  double m_radius;
};

// The sphere around centre. As for the cylinder, the normal points outward for
// a positive radius and inward for a negative one, and the distance uses the
// radius' magnitude. The centre projects onto the point in +x from it; only
// the normal at the centre itself fails.
class sphere : public surface {
public:
  HX_ENTITY_TYPE_DECL

  sphere(const POSITION3& centre, double radius) : m_centre(centre), m_radius(radius) {}

  const POSITION3& centre() const { return m_centre; }
  double radius() const { return m_radius; }

  MOD_INFO* normal_at(const POSITION3& p, UNITVEC3& normal) const override;

protected:
  POSITION3 foot_of(const POSITION3& p) const override;

private:
  POSITION3 m_centre;
  double m_radius;
};

// The torus around the line through centre with unit axis: the circle of
// major_radius about the axis in the plane through centre (the spine), swept
// by a circle of minor_radius. The normal points away from the spine for a
// positive minor radius and towards it for a negative one; the distance uses
// the minor radius' magnitude. A point on the axis projects as if it lay off
// the axis towards the coordinate axis least parallel to it; only the normal
// on the spine itself fails.
class torus : public surface {
public:
  HX_ENTITY_TYPE_DECL

  torus(const POSITION3& centre, const UNITVEC3& axis, double major_radius, double minor_radius)
      : m_centre(centre), m_axis(axis), m_major(major_radius), m_minor(minor_radius) {}

  const POSITION3& centre() const { return m_centre; }
  const UNITVEC3& axis() const { return m_axis; }
  double major_radius() const { return m_major; }
  double minor_radius() const { return m_minor; }

  MOD_INFO* normal_at(const POSITION3& p, UNITVEC3& normal) const override;

protected:
  POSITION3 foot_of(const POSITION3& p) const override;

private:
  // The point of the spine nearest p.
  POSITION3 spine_point(const POSITION3& p) const;

  POSITION3 m_centre;
  UNITVEC3 m_axis;
  double m_major;
  double m_minor;
};

// One nappe of the cone with its apex at apex, opening along the unit axis:
// the lines from the apex at half_angle to the axis (0 < |half_angle| < pi/2).
// The normal points away from the axis for a positive half-angle and towards
// it for a negative one. Points nearer the apex than the nappe project onto
// the apex, where the normal fails.
class cone : public surface {
public:
  HX_ENTITY_TYPE_DECL

  cone(const POSITION3& apex, const UNITVEC3& axis, double half_angle)
      : m_apex(apex), m_axis(axis), m_half_angle(half_angle) {}

  const POSITION3& apex() const { return m_apex; }
  const UNITVEC3& axis() const { return m_axis; }
  double half_angle() const { return m_half_angle; }

  MOD_INFO* normal_at(const POSITION3& p, UNITVEC3& normal) const override;

protected:
  POSITION3 foot_of(const POSITION3& p) const override;

private:
  POSITION3 m_apex;
  UNITVEC3 m_axis;
  double m_half_angle;
};
