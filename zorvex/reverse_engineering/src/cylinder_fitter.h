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
// The moments of a point set up to the fourth order, about its centre of
// gravity: every sum of the energy and of its gradient is a contraction of
// these with the frame of a direction, so a region's energy costs the same
// however many points it has.
struct CENTRAL_MOMENTS {
  double m2[3][3];
  double m3[3][3][3];
  double m4[3][3][3][3];
};

// The raw moments of points as they are added (about the first point, in
// extended precision: the moments about the centre follow by the binomial
// shift, which cancels most of the leading digits of sums taken far from it).
class POINT_MOMENTS {
public:
  static constexpr int monomials = 35;  // x^a y^b z^c, a + b + c <= 4
  void clear() { m_count = 0; }
  std::size_t count() const { return m_count; }
  void add(const POSITION3* points, std::size_t n);
  // The moments of the points added so far about centre.
  void centre(const POSITION3& centre, CENTRAL_MOMENTS& out) const;

private:
  std::size_t m_count = 0;
  POSITION3 m_origin{0.0, 0.0, 0.0};
  long double m_sums[monomials] = {};
};

class CYLINDER_ENERGY : public SURFACE_ENERGY {
public:
  CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points);
  // The same energy from the points' moments about their centre of gravity
  // (moments must outlive the energy's fit; the points give their count).
  CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points, const CENTRAL_MOMENTS& moments);
  CYLINDER_ENERGY(const CYLINDER_ENERGY&) = default;

  SURFACE_ENERGY* clone() const override { return new CYLINDER_ENERGY(*this); }
  // dE/dalpha and dE/dbeta, the centre following the axis (exact, not
  // differenced; two passes over the points).
  VECTOR2 compute_partial_derivatives() const override;
  // The cylinder through G + c_u U + c_v V along A with radius r; null when
  // the centre or the radius is not finite.
  surface* get_surface(const POSITION3& center_of_gravity) const override;
  // That cylinder's axis point, axis and radius without making it (any
  // thread); false when get_surface gives null.
  bool get_cylinder(const POSITION3& center_of_gravity, POSITION3& axis_point, UNITVEC3& axis,
                    double& radius) const;

  // A descent makes and drops an energy per trial step: the blocks are kept
  // for reuse (per thread) instead of going back to the allocator.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size);

  double get_radius2() const { return m_r2; }
  double get_center_u() const { return m_cu; }
  double get_center_v() const { return m_cv; }

  // Energies of one point set worked out in one pass: up to max_lanes in a
  // register's lanes, up to max_wide_lanes in groups of lanes that take
  // blocks of the points in turn (a large point set is read from memory once
  // for all of them).
  static constexpr int max_lanes = 4;
  static constexpr int max_wide_lanes = 32;
  // count (1 to max_wide_lanes) new energies over the same points, each the
  // same to the bit as one made alone: one pass over the points takes every
  // energy's sums at once, each in its own order.
  static void make_lanes(const VECTOR2* parameters, int count, const std::vector<POSITION3>& points,
                         SURFACE_ENERGY** out);

private:
  friend class CYLINDER_DESCENTS;
  // The centre and its derivatives by alpha and beta, from the derivatives
  // of the sums (the middle of the gradient, between its two passes).
  struct CENTRE {
    double cu, cv, cu_a, cv_a, cu_b, cv_b;
  };
  CENTRE moving_centre(double Suu_a, double Svv_a, double Suv_a, double Su_a, double Sv_a, double Suu_b,
                       double Suv_b, double Su_b, double Sv_b) const;
  // The gradient from the second pass's six sums.
  VECTOR2 gradient(double T1, double T2, double T3, double T4, double T5, double T6) const;

  // The sums over the points that the centre, radius and energy follow from.
  struct SUMS {
    double Suu = 0.0, Svv = 0.0, Suv = 0.0, Su = 0.0, Sv = 0.0;
    double Suuu = 0.0, Svvv = 0.0, Suuv = 0.0, Svvu = 0.0, Q = 0.0;
  };
  // The energy of a frame already made (angles, u and v of the parameters).
  CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points, const ANGLES& angles,
                  const UNITVEC3& u, const UNITVEC3& v, const SUMS& sums);
  // The angles alone: the frame is set and the energy finished once the
  // sums are taken (descents side by side make their lanes' frames and
  // closed forms together).
  struct UNFINISHED {};
  CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points, const ANGLES& angles, UNFINISHED)
      : SURFACE_ENERGY(parameters, points), m_angles(angles) {}
  // The centre, radius and energy of the sums: D the determinant of the
  // centre's system, the rest NaN-free only where it is not 0.
  struct CLOSED_FORM {
    double D, cu, cv, r2, energy;
  };
  void finish(const SUMS& sums);
  void finish(const SUMS& sums, const CLOSED_FORM& closed);
  VECTOR2 gradient_from_moments() const;

  const CENTRAL_MOMENTS* m_moments = nullptr;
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

  // From the next fit of moment_points points or more on, the energies
  // follow from the moments of the points, kept as points are added (undo
  // restores them), instead of passes over every point at every evaluation:
  // a large region's refits cost what its new points cost. The fits differ
  // from the passes' in the last bits of the sums, so a descent may end a
  // rounding apart; where a fit sits at the resolution (a cylinder through
  // doubly curved strips) that may tip a strip's decision, so smaller
  // regions, whose passes cost little, keep them.
  void keep_moments();
  static constexpr std::size_t moment_points = 4096;
  // While one lives, keep_moments is ignored and every fit sums over its
  // points, as before moments were kept (a test compares the two).
  class SUMS_OVER_POINTS {
  public:
    SUMS_OVER_POINTS();
    ~SUMS_OVER_POINTS();
    SUMS_OVER_POINTS(const SUMS_OVER_POINTS&) = delete;
    SUMS_OVER_POINTS& operator=(const SUMS_OVER_POINTS&) = delete;
  };

  // The precision of the fit of a fresh fitter that takes the finished
  // descent d (d's points, no more), worked out as that fit works it out
  // without making its surface, on any thread; NaN when that fit would ask
  // the host for some point's distance or make no surface.
  static double precision_of(const DESCENT& d);

protected:
  SURFACE_ENERGY* compute_surface_energy(const VECTOR2& p, const std::vector<POSITION3>& points) override {
    if (from_moments()) return new CYLINDER_ENERGY(p, points, m_central);
    return new CYLINDER_ENERGY(p, points);
  }
  int max_energy_lanes() const override { return from_moments() ? 1 : CYLINDER_ENERGY::max_wide_lanes; }
  void compute_surface_energies(const VECTOR2* p, int count, const std::vector<POSITION3>& points,
                                SURFACE_ENERGY** out) override {
    if (from_moments()) return GRADIENT_DESCENT_FITTER::compute_surface_energies(p, count, points, out);
    CYLINDER_ENERGY::make_lanes(p, count, points, out);
  }
  surface* compute_fitted_surface(std::vector<POSITION3>& points) override;
  bool wants_centred_points() const override { return !from_moments(); }
  void save_current_state() override;
  void restore_saved_state() override;
  // With moments kept: the change of radius plus how far apart the two axes
  // run across the box (the distance from a point to one axis differs from
  // that to the other by at most the distance of its foot on either axis
  // from the other axis, largest at the ends of the box's span).
  double shift_bound(const surface& from, const surface& to, const BOX3& box) const override;

private:
  bool from_moments() const { return m_moments_kept && get_points().size() >= moment_points; }

  bool m_moments_kept = false;
  POINT_MOMENTS m_moments, m_saved_moments;
  CENTRAL_MOMENTS m_central;
};

// Descents of several point sets side by side, one per lane of the vector
// registers: each lane takes the operations of GRADIENT_DESCENT_FITTER::descend
// in the same order, so every descent ends where it ends alone, with the same
// counts, and progress is told the same way. For many short descents of a few
// points each (the pairing trials of cylinder regions), where one descent
// leaves the registers mostly idle.
class CYLINDER_DESCENTS {
public:
  static constexpr int lanes = 8;
  using DESCENT = GRADIENT_DESCENT_FITTER::DESCENT;

  // Where the descents come from and what hears of them; called on the
  // thread that runs them.
  class SOURCE {
  public:
    // The next descent to run (its points and start set), or null for none
    // now; it is not touched after done.
    virtual DESCENT* next() = 0;
    // After each step that leaves d going on (d's result, counts and step
    // size are where it stands): false stops d, which is left unfinished.
    virtual bool progress(DESCENT& d) = 0;
    // d is over: finished, or stopped by progress.
    virtual void done(DESCENT& d) = 0;

  protected:
    ~SOURCE() = default;
  };

  // Runs descents from source until it gives none and every lane is idle.
  static void run(SOURCE& source);
};
