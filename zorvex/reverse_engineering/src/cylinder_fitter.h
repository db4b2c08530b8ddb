// cylinder_fitter.h: least-squares cylinder fit by gradient descent over the
// axis direction. CYLINDER_ENERGY gives, for one direction, the axis position
// and radius in closed form and the energy with its exact gradient;
// CYLINDER_FITTER runs the descent of GRADIENT_DESCENT_FITTER on it.
// Callers: CYLINDER_REGION::extend_region and the Lisp function FIT-CYLINDER.
// The caller must give a starting direction (set_initial_fitting_parameters);
// nothing here guesses one, and no error is raised.
#pragma once

#include "zorvex/reverse_engineering/src/gradient_descent_fitter.h"

#include <cstddef>

// For the direction A(alpha, beta) and centred points p_i (mean at the origin),
// with u_i = p_i.U, v_i = p_i.V and d_i = (u_i - c_u)^2 + (v_i - c_v)^2 the
// squared distance from the axis through c: minimises
//     E = 1/2 sum_i (d_i - r^2)^2,   r^2 = mean of d_i,
// over the centre c, which is linear: [Suu Suv; Suv Svv] c = (Su, Sv)/2
// (Suu = sum u^2, Svv = sum v^2, Suv = sum u v, Su = sum (u^2+v^2) u, Sv
// likewise), the algebraic circle fit of Kasa (1976) in the plane
// perpendicular to A. Lengths in model units, E in units^4.
// Degenerate case: when D = Suv^2 - Suu Svv is 0 (fewer than three points, or
// all points projecting onto one line) the centre, the radius and E are NaN
// and get_surface gives no surface.
class CYLINDER_ENERGY : public SURFACE_ENERGY {
public:
  CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points);
  CYLINDER_ENERGY(const CYLINDER_ENERGY&) = default;

  SURFACE_ENERGY* clone() const override { return new CYLINDER_ENERGY(*this); }
  // dE/dalpha and dE/dbeta, the centre following the axis (exact, not
  // differenced; two passes over the points).
  VECTOR2 compute_partial_derivatives() const override;
  // The cylinder through G + c_u U + c_v V along A with radius r; null when
  // the centre or the radius is not finite.
  surface* get_surface(const POSITION3& center_of_gravity) const override;

  // A descent makes and drops an energy per trial step: the blocks are kept
  // for reuse (per thread) instead of going back to the allocator.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  double get_radius2() const { return m_r2; }
  double get_center_u() const { return m_cu; }
  double get_center_v() const { return m_cv; }

  // At most this many energies of one point set are worked out in one pass.
  static constexpr int max_lanes = 4;
  // count (1 to max_lanes) new energies over the same points, each the same
  // to the bit as one made alone: one pass over the points takes every
  // energy's sums at once, each in its own order.
  static void make_lanes(const VECTOR2* parameters, int count, const std::vector<POSITION3>& points,
                         SURFACE_ENERGY** out);

private:
  // The sums over the points that the centre, radius and energy follow from.
  struct SUMS {
    double Suu = 0.0, Svv = 0.0, Suv = 0.0, Su = 0.0, Sv = 0.0;
    double Suuu = 0.0, Svvv = 0.0, Suuv = 0.0, Svvu = 0.0, Q = 0.0;
  };
  CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points, const SUMS& sums);
  void finish(const SUMS& sums);

  ANGLES m_angles;
  UNITVEC3 m_u, m_v;
  double m_r2 = 0.0;
  double m_cu = qo_nan, m_cv = qo_nan;
  double m_Suu = 0.0, m_Svv = 0.0, m_Suv = 0.0, m_Su = 0.0, m_Sv = 0.0;
};

// Fits a cylinder from a starting axis direction (see GRADIENT_DESCENT_FITTER
// for the descent and CYLINDER_ENERGY for what is minimised). The fitting
// precision is the largest distance of a point from the fitted cylinder.
class CYLINDER_FITTER : public GRADIENT_DESCENT_FITTER {
public:
  CYLINDER_FITTER() = default;

protected:
  SURFACE_ENERGY* compute_surface_energy(const VECTOR2& p, const std::vector<POSITION3>& points) override {
    return new CYLINDER_ENERGY(p, points);
  }
  int max_energy_lanes() const override { return CYLINDER_ENERGY::max_lanes; }
  void compute_surface_energies(const VECTOR2* p, int count, const std::vector<POSITION3>& points,
                                SURFACE_ENERGY** out) override {
    CYLINDER_ENERGY::make_lanes(p, count, points, out);
  }
};
