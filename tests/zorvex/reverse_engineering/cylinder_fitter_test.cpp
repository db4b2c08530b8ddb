// cylinder_fitter_test.cpp: the cylinder fit by gradient descent: polar
// coordinates, the closed-form energy and its gradient, recovery of known
// cylinders under noise, the step budget, undo, degenerate point sets, the
// balance of surface references and descents worked out on another thread.
#include "../../fixtures/case_name.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"

#include "host/kernel/brep/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct POLAR_CASE {
  const char* what;
  UNITVEC3 direction;
  double alpha, beta;
};

class PolarCoordinates : public ::testing::TestWithParam<POLAR_CASE> {};

TEST_P(PolarCoordinates, GiveAzimuthInZeroTwoPiAndPolarAngle) {
  const POLAR_CASE& c = GetParam();
  const VECTOR2 p = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(c.direction);
  EXPECT_NEAR(p.x(), c.alpha, 1e-12) << c.what;
  EXPECT_NEAR(p.y(), c.beta, 1e-12) << c.what;
  EXPECT_FALSE(p.contains_nan()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PolarCoordinates,
    ::testing::Values(POLAR_CASE{"+z pole", {0, 0, 1}, 0.0, 0.0},
                      POLAR_CASE{"-z pole", {0, 0, -1}, 0.0, qo_pi},
                      POLAR_CASE{"+y", {0, 1, 0}, qo_pi / 2, qo_pi / 2},
                      POLAR_CASE{"-x", {-1, 0, 0}, qo_pi, qo_pi / 2},
                      POLAR_CASE{"-y wraps to 3pi/2, not -pi/2", {0, -1, 0}, 1.5 * qo_pi, qo_pi / 2},
                      POLAR_CASE{"near pole: azimuth forced to 0", {1e-11, 1e-11, 1.0}, 0.0, 0.0},
                      POLAR_CASE{"z rounded past 1 stays a pole, not NaN", {0, 0, 1.0000000000000002}, 0.0, 0.0}),
    case_name<POLAR_CASE>);

// The frame of any direction is right-handed and orthonormal, and A is the
// direction the polar coordinates came from.
TEST(SurfaceEnergyFrame, IsOrthonormalRightHandedAndInvertsPolarCoordinates) {
  std::mt19937 rng(7);
  std::normal_distribution<double> g;
  for (int i = 0; i < 50; ++i) {
    const UNITVEC3 d = uvec3(g(rng), g(rng), g(rng));
    const VECTOR2 p = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(d);
    const UNITVEC3 a = SURFACE_ENERGY::A(p), u = SURFACE_ENERGY::U(p), v = SURFACE_ENERGY::V(p);
    EXPECT_LT(len(a - d), 1e-12);
    EXPECT_NEAR(dot(u, v), 0.0, 1e-12);
    EXPECT_LT(len(cross(u, v) - a), 1e-12);
  }
}

// Points on a cylinder through axis_point along axis (unit) with radius r,
// heights in [0, length), radial noise uniform in [-noise, noise].
std::vector<POSITION3> sample_cylinder(const POSITION3& axis_point, const UNITVEC3& axis, double r, double length,
                                       int count, double noise, std::uint32_t seed, double arc = 2 * qo_pi) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const VECTOR3 e1 = uvec3(cross(axis, std::fabs(axis.x) < 0.9 ? VECTOR3{1, 0, 0} : VECTOR3{0, 1, 0}));
  const VECTOR3 e2 = cross(axis, e1);
  std::vector<POSITION3> out;
  for (int i = 0; i < count; ++i) {
    const double t = arc * unit(rng), h = length * unit(rng);
    const double rr = r + noise * (2.0 * unit(rng) - 1.0);
    out.push_back(axis_point + h * VECTOR3(axis) + rr * std::cos(t) * e1 + rr * std::sin(t) * e2);
  }
  return out;
}

double axis_angle(const UNITVEC3& a, const UNITVEC3& b) { return std::acos(std::min(1.0, std::fabs(dot(a, b)))); }

double distance_from_line(const POSITION3& p, const POSITION3& on_line, const UNITVEC3& dir) {
  const VECTOR3 w = p - on_line;
  return len(w - dot(w, dir) * VECTOR3(dir));
}

TEST(CylinderFitter, EightSymmetricPointsGiveRadiusTwoInOneStepAndTwoEvaluations) {
  const std::size_t live = surface::live_count();
  {
    CYLINDER_FITTER f;
    for (double s : {-1.0, 1.0})
      for (const POSITION3& p : {POSITION3(2, 0, s), POSITION3(-2, 0, s), POSITION3(0, 2, s), POSITION3(0, -2, s)})
        f.add_point(p);
    f.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates({0, 0, 1}));
    ASSERT_TRUE(f.fit_surface());
    const auto* c = static_cast<const cylinder*>(f.get_fitted_surface());
    EXPECT_NEAR(c->radius(), 2.0, 1e-12);
    EXPECT_LT(axis_angle(c->axis(), {0, 0, 1}), 1e-12);
    EXPECT_LT(distance_from_line(origin3, c->axis_point(), c->axis()), 1e-12);
    EXPECT_NEAR(f.get_fitting_precision(), 0.0, 1e-12);
    EXPECT_EQ(f.get_energy_evaluation_count(), 2u);
    EXPECT_EQ(f.get_gradient_descent_step_count(), 1u);
  }
  EXPECT_EQ(surface::live_count(), live) << "the fitter must drop every reference it took";
}

// The analytic gradient against central differences of the energy, on random
// points (centred, as the fitter gives them) and random directions.
TEST(CylinderEnergy, AnalyticGradientMatchesCentralDifferences) {
  std::mt19937 rng(42);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> angle(0.2, 1.3);
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<POSITION3> pts;
    for (int i = 0; i < 30; ++i) pts.push_back({2 * g(rng), g(rng), 3 * g(rng)});
    VECTOR3 sum;
    for (const POSITION3& p : pts) sum += to_vector(p);
    for (POSITION3& p : pts) p = p - sum / static_cast<double>(pts.size());

    const VECTOR2 at(4.0 * angle(rng), angle(rng));
    const VECTOR2 grad = CYLINDER_ENERGY(at, pts).compute_partial_derivatives();
    const double h = 1e-6;
    for (int k = 0; k < 2; ++k) {
      VECTOR2 plus = at, minus = at;
      plus[k] += h;
      minus[k] -= h;
      const double numeric = (CYLINDER_ENERGY(plus, pts).get_energy() - CYLINDER_ENERGY(minus, pts).get_energy()) / (2 * h);
      EXPECT_NEAR(grad[k], numeric, 1e-5 * (1.0 + std::fabs(numeric))) << "trial " << trial << " index " << k;
    }
  }
}

// Points of a known cylinder (half a turn, so their centre of gravity is off
// the axis): along its own axis the energy vanishes and gives back the radius;
// along any other direction it does not.
TEST(CylinderEnergy, VanishesOnlyAlongTheAxisOfPointsOnACylinder) {
  const VECTOR2 axis(0.7, 1.1);
  const double radius = 2.5;
  const UNITVEC3 a = SURFACE_ENERGY::A(axis), u = SURFACE_ENERGY::U(axis), v = SURFACE_ENERGY::V(axis);
  std::vector<POSITION3> pts;
  for (int i = 0; i < 24; ++i) {
    const double t = qo_pi * i / 23.0, h = -3.0 + 0.25 * i;
    pts.push_back(POSITION3(1, -2, 0.5) + radius * (std::cos(t) * u + std::sin(t) * v) + h * a);
  }
  VECTOR3 sum;
  for (const POSITION3& p : pts) sum += to_vector(p);
  for (POSITION3& p : pts) p = p - sum / static_cast<double>(pts.size());

  const CYLINDER_ENERGY along(axis, pts);
  EXPECT_NEAR(along.get_energy(), 0.0, 1e-18 * std::pow(radius, 4) * pts.size());
  EXPECT_NEAR(std::sqrt(along.get_radius2()), radius, 1e-9);
  for (const VECTOR2& off : {VECTOR2(0.75, 1.1), VECTOR2(0.7, 1.0), VECTOR2(1.2, 0.6)}) {
    EXPECT_GT(CYLINDER_ENERGY(off, pts).get_energy(), 1e-3) << off[0] << " " << off[1];
  }
}

struct RECOVERY_CASE {
  const char* what;
  UNITVEC3 axis;
  double radius, length, noise, arc;
  double start_tilt;  // radians between the true axis and the starting axis
};

class CylinderRecovery : public ::testing::TestWithParam<RECOVERY_CASE> {};

TEST_P(CylinderRecovery, RecoversAxisAndRadiusWithinTheNoise) {
  const RECOVERY_CASE& c = GetParam();
  const POSITION3 on_axis(3.0, -2.0, 5.0);
  const std::vector<POSITION3> pts = sample_cylinder(on_axis, c.axis, c.radius, c.length, 400, c.noise, 11, c.arc);
  // Tilt the start about a direction perpendicular to the axis.
  const UNITVEC3 side = uvec3(cross(c.axis, std::fabs(c.axis.z) < 0.9 ? VECTOR3{0, 0, 1} : VECTOR3{1, 0, 0}));
  const UNITVEC3 start = uvec3(std::cos(c.start_tilt) * VECTOR3(c.axis) + std::sin(c.start_tilt) * VECTOR3(side));

  CYLINDER_FITTER f;
  for (const POSITION3& p : pts) f.add_point(p);
  f.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(start));
  ASSERT_TRUE(f.fit_surface()) << c.what;
  const auto* cyl = static_cast<const cylinder*>(f.get_fitted_surface());
  const double tol = 3.0 * c.noise + 1e-9;
  EXPECT_NEAR(cyl->radius(), c.radius, tol) << c.what;
  EXPECT_LT(axis_angle(cyl->axis(), c.axis), 4.0 * tol / c.length + 1e-9) << c.what;
  EXPECT_LT(distance_from_line(on_axis, cyl->axis_point(), cyl->axis()), tol) << c.what;
  EXPECT_LE(f.get_fitting_precision(), 2.0 * c.noise + 1e-9) << c.what;
  EXPECT_GT(f.get_energy_evaluation_count(), f.get_gradient_descent_step_count()) << c.what;
  EXPECT_LE(f.get_gradient_descent_step_count(), 801u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    KnownCylinders, CylinderRecovery,
    ::testing::Values(RECOVERY_CASE{"exact, start 5 degrees off", uvec3(0, 0, 1), 2.0, 6.0, 0.0, 2 * qo_pi, 0.087},
                      RECOVERY_CASE{"noisy oblique axis", uvec3(1, 2, 2), 5.0, 20.0, 0.01, 2 * qo_pi, 0.05},
                      RECOVERY_CASE{"half a cylinder, noisy", uvec3(1, 0, 0), 10.0, 30.0, 0.005, qo_pi, 0.03},
                      RECOVERY_CASE{"axis near the equator", uvec3(1, 1, 0.01), 1.0, 4.0, 0.001, 2 * qo_pi, 0.05}),
    case_name<RECOVERY_CASE>);

// Points that project onto one line for every direction near the start (D = 0
// in the closed form) have no cylinder; so have fewer than three points.
TEST(CylinderFitter, DegeneratePointSetsGiveNoSurface) {
  const std::size_t live = surface::live_count();
  struct CASE {
    const char* what;
    std::vector<POSITION3> pts;
  };
  const CASE cases[] = {
      {"one point", {{1, 2, 3}}},
      {"two points", {{0, 0, 0}, {1, 0, 0}}},
      {"coincident points", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
      {"points on the axis line", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}},
  };
  for (const CASE& c : cases) {
    CYLINDER_FITTER f;
    for (const POSITION3& p : c.pts) f.add_point(p);
    f.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates({0, 0, 1}));
    EXPECT_FALSE(f.fit_surface()) << c.what;
    EXPECT_EQ(f.get_fitted_surface(), nullptr) << c.what;
    EXPECT_TRUE(std::isinf(f.get_fitting_precision())) << c.what;
  }
  // Points on one line across the start axis: every projection is a line.
  CYLINDER_FITTER f;
  for (int i = 0; i < 5; ++i) f.add_point({double(i), 0, 0});
  f.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates({0, 0, 1}));
  EXPECT_FALSE(f.fit_surface());
  EXPECT_EQ(surface::live_count(), live);
}

TEST(CylinderFitter, NoInitialParametersGiveNoSurface) {
  CYLINDER_FITTER f;
  for (const POSITION3& p : sample_cylinder(origin3, {0, 0, 1}, 1.0, 2.0, 20, 0.0, 1)) f.add_point(p);
  EXPECT_FALSE(f.fit_surface());
  EXPECT_EQ(f.get_energy_evaluation_count(), 0u);
  EXPECT_TRUE(f.get_fitting_parameters().contains_nan());
}

// The step count is kept for the fitter's life: a fresh fitter's descent
// stops at step 801 (points of a thin noisy slab, seen along an axis in it,
// descend slowly enough to use the whole budget), and from then on every fit
// takes exactly one step; undo gives the spent steps back.
TEST(CylinderFitter, StepBudgetOf801ThenSingleStepsPerFit) {
  std::mt19937 rng(1);
  auto u = [&rng] { return rng() / 2147483648.0 - 1.0; };
  CYLINDER_FITTER f;
  for (int i = 0; i < 12; ++i) f.add_point({5 * u(), 5 * u(), 0.05 * u()});
  f.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates({1, 0, 0}));
  ASSERT_TRUE(f.fit_surface());
  ASSERT_EQ(f.get_gradient_descent_step_count(), 801u);
  EXPECT_GT(f.get_energy_evaluation_count(), 801u);
  for (std::uint32_t expected = 802; expected < 805; ++expected) {
    f.add_point({5 * u(), 5 * u(), 0.05 * u()});
    EXPECT_TRUE(f.fit_surface());
    EXPECT_EQ(f.get_gradient_descent_step_count(), expected);
  }
  ASSERT_TRUE(f.undo());
  EXPECT_EQ(f.get_gradient_descent_step_count(), 803u);
}

// undo after a fit returns to the state before it: points, surface, the
// parameters and both counters; a refit restarts from the initial parameters.
TEST(CylinderFitter, UndoRestoresCountersParametersAndSurface) {
  const std::vector<POSITION3> pts = sample_cylinder(origin3, {0, 0, 1}, 2.0, 5.0, 60, 0.0, 9);
  CYLINDER_FITTER f;
  f.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(0.1, 0, 1)));
  for (int i = 0; i < 30; ++i) f.add_point(pts[i]);
  ASSERT_TRUE(f.fit_surface());
  const surface* first = f.get_fitted_surface();
  const std::uint32_t steps = f.get_gradient_descent_step_count(), evals = f.get_energy_evaluation_count();
  const VECTOR2 par = f.get_fitting_parameters();

  for (int i = 30; i < 60; ++i) f.add_point(pts[i]);
  ASSERT_TRUE(f.fit_surface());
  EXPECT_GT(f.get_gradient_descent_step_count(), steps) << "the step count goes on from the previous total";
  ASSERT_TRUE(f.undo());
  EXPECT_EQ(f.get_fitted_surface(), first);
  EXPECT_EQ(f.get_points().size(), 30u);
  EXPECT_EQ(f.get_gradient_descent_step_count(), steps);
  EXPECT_EQ(f.get_energy_evaluation_count(), evals);
  EXPECT_EQ(f.get_fitting_parameters().x(), par.x());
  EXPECT_EQ(f.get_fitting_parameters().y(), par.y());
  EXPECT_FALSE(f.undo());

  // note_state leaves no current energy.
  f.note_state();
  EXPECT_TRUE(f.get_fitting_parameters().contains_nan());
}

// Energies made side by side over the same points are those made one at a
// time, to the bit: the energy, the centre, the radius and the gradient. The
// point counts leave every remainder of points taken four or eight at a time,
// and the largest spans several of the blocks that groups of lanes take in
// turn.
TEST(CylinderEnergy, EnergiesMadeSideBySideAreThoseMadeAlone) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> c(-3.0, 3.0), angle(0.0, 3.0);
  for (int points : {3, 4, 5, 6, 7, 9, 10, 37, 64, 1100})
  for (int count = 1; count <= CYLINDER_ENERGY::max_wide_lanes; ++count) {
    std::vector<POSITION3> pts;
    for (int i = 0; i < points; ++i) pts.push_back({c(rng), c(rng), 0.3 * c(rng)});
    std::vector<VECTOR2> params;
    for (int l = 0; l < count; ++l) params.emplace_back(angle(rng), angle(rng));
    SURFACE_ENERGY* lanes[CYLINDER_ENERGY::max_wide_lanes] = {};
    CYLINDER_ENERGY::make_lanes(params.data(), count, pts, lanes);
    for (int l = 0; l < count; ++l) {
      const CYLINDER_ENERGY alone(params[l], pts);
      const auto& side = *static_cast<const CYLINDER_ENERGY*>(lanes[l]);
      EXPECT_EQ(side.get_energy(), alone.get_energy()) << count << " lanes, lane " << l;
      EXPECT_EQ(side.get_radius2(), alone.get_radius2());
      EXPECT_EQ(side.get_center_u(), alone.get_center_u());
      EXPECT_EQ(side.get_center_v(), alone.get_center_v());
      const VECTOR2 gs = side.compute_partial_derivatives(), ga = alone.compute_partial_derivatives();
      EXPECT_EQ(gs.x(), ga.x());
      EXPECT_EQ(gs.y(), ga.y());
      delete lanes[l];
    }
  }
}

// The kernels that take four points at a time give the bits of those that
// take eight, and so does a fit: every remainder of four and eight, the kept
// projections of pass 2 and past them. Without eight-point kernels on the
// processor both sides take four, and only the fits' sameness is checked.
TEST(CylinderEnergy, FourPointKernelsGiveTheBitsOfEight) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> c(-3.0, 3.0), angle(0.0, 3.0);
  auto fit = [](const std::vector<POSITION3>& pts, const VECTOR2& start) {
    CYLINDER_FITTER f;
    for (const POSITION3& p : pts) f.add_point(p);
    f.set_initial_fitting_parameters(start);
    EXPECT_TRUE(f.fit_surface());
    return std::make_tuple(f.get_fitting_parameters().x(), f.get_fitting_parameters().y(), f.get_fitting_precision(),
                           f.get_energy_evaluation_count(), f.get_gradient_descent_step_count());
  };
  for (int points : {3, 7, 8, 9, 12, 37, 300, 1100, 20000}) {
    std::vector<POSITION3> pts;
    for (int i = 0; i < points; ++i) pts.push_back({c(rng), c(rng), 0.3 * c(rng)});
    const VECTOR2 at(angle(rng), angle(rng));
    const CYLINDER_ENERGY eight(at, pts);
    const VECTOR2 eight_gradient = eight.compute_partial_derivatives();
    const auto eight_fit = fit(pts, at);
    GRADIENT_DESCENT_FITTER::FOUR_POINT_KERNELS four_only;
    EXPECT_FALSE(GRADIENT_DESCENT_FITTER::eight_point_kernels());
    const CYLINDER_ENERGY four(at, pts);
    EXPECT_EQ(four.get_energy(), eight.get_energy()) << points << " points";
    EXPECT_EQ(four.get_radius2(), eight.get_radius2()) << points << " points";
    EXPECT_EQ(four.get_center_u(), eight.get_center_u()) << points << " points";
    EXPECT_EQ(four.get_center_v(), eight.get_center_v()) << points << " points";
    const VECTOR2 four_gradient = four.compute_partial_derivatives();
    EXPECT_EQ(four_gradient.x(), eight_gradient.x()) << points << " points";
    EXPECT_EQ(four_gradient.y(), eight_gradient.y()) << points << " points";
    EXPECT_EQ(fit(pts, at), eight_fit) << points << " points";
  }
}

// The halvings of a step, worked out several at a time, give the descent of
// one halving at a time: the same parameters, precision and counts after a
// pairing-like fit and after each of the single-step refits that follow it
// (a growing region, where most halvings happen).
class ONE_AT_A_TIME_FITTER : public CYLINDER_FITTER {
protected:
  int max_energy_lanes() const override { return 1; }
};

// first points on a patch of a sphere, then refits with more points each;
// the most energy evaluations of a refit.
std::uint32_t expect_halvings_together_as_alone(int first, int added, int refits) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> c(-1.0, 1.0);
  // A patch of a sphere: a cylinder fits it only roughly, and each refit
  // halves its first step many times.
  auto on_sphere = [&] {
    const VECTOR3 d = norm(VECTOR3(0.15 * c(rng), 0.15 * c(rng), 1.0));
    return POSITION3(50.0 * d.x, 50.0 * d.y, 50.0 * d.z);
  };
  CYLINDER_FITTER together;
  ONE_AT_A_TIME_FITTER alone;
  for (int i = 0; i < first; ++i) {
    const POSITION3 p = on_sphere();
    together.add_point(p);
    alone.add_point(p);
  }
  const VECTOR2 start = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(1, 0.3, 0));
  together.set_initial_fitting_parameters(start);
  alone.set_initial_fitting_parameters(start);
  std::uint32_t most_evaluations = 0;
  for (int fit = 0; fit < refits; ++fit) {
    const bool fitted = together.fit_surface();
    EXPECT_EQ(fitted, alone.fit_surface()) << first << " points, fit " << fit;
    if (!fitted) break;
    EXPECT_EQ(together.get_fitting_parameters().x(), alone.get_fitting_parameters().x()) << "fit " << fit;
    EXPECT_EQ(together.get_fitting_parameters().y(), alone.get_fitting_parameters().y()) << "fit " << fit;
    EXPECT_EQ(together.get_fitting_precision(), alone.get_fitting_precision()) << "fit " << fit;
    EXPECT_EQ(together.get_energy_evaluation_count(), alone.get_energy_evaluation_count()) << "fit " << fit;
    EXPECT_EQ(together.get_gradient_descent_step_count(), alone.get_gradient_descent_step_count()) << "fit " << fit;
    if (fit > 0) most_evaluations = std::max(most_evaluations, together.get_energy_evaluation_count());
    together.set_initial_fitting_parameters(together.get_fitting_parameters());
    alone.set_initial_fitting_parameters(alone.get_fitting_parameters());
    for (int i = 0; i < added; ++i) {
      const POSITION3 p = on_sphere();
      together.add_point(p);
      alone.add_point(p);
    }
  }
  return most_evaluations;
}

TEST(CylinderFitter, HalvingsWorkedOutTogetherGiveTheSameDescent) {
  EXPECT_GT(expect_halvings_together_as_alone(20, 7, 40), 2u * CYLINDER_ENERGY::max_lanes)
      << "some refit halves more than a pass holds";
  // Sets growing past the points from which a pass may hold eight halvings.
  EXPECT_GT(expect_halvings_together_as_alone(200, 30, 12), 2u * CYLINDER_ENERGY::max_lanes)
      << "some refit halves more than a pass holds";
  // Large point sets, whose steps work out many halvings in a pass.
  EXPECT_GT(expect_halvings_together_as_alone(5000, 300, 6), 2u * CYLINDER_ENERGY::max_wide_lanes)
      << "some refit halves more than a pass holds";
  // Passes of at most four halvings, as on processors without eight-point
  // kernels.
  GRADIENT_DESCENT_FITTER::FOUR_POINT_KERNELS four_only;
  EXPECT_GT(expect_halvings_together_as_alone(200, 30, 12), 2u * CYLINDER_ENERGY::max_lanes);
  EXPECT_GT(expect_halvings_together_as_alone(5000, 300, 6), 2u * CYLINDER_ENERGY::max_wide_lanes);
}

}  // namespace

// A descent worked out on another thread ends where the fitter's own would:
// taken, it gives the same parameters, precision and counts to the bit; a
// descent of other points or from another start (one bit apart) is ignored,
// and so is one offered to a fitter that has descended before.
TEST(CylinderFitter, OfferedDescentIsTakenOnlyForTheSamePointsAndStart) {
  std::mt19937 rng(5);
  auto u = [&rng] { return rng() / 2147483648.0 - 1.0; };
  std::vector<POSITION3> pts;
  for (int i = 0; i < 12; ++i) pts.push_back({5 * u(), 5 * u(), 0.05 * u()});
  const VECTOR2 start = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(1, 0.2, 0));

  CYLINDER_FITTER own;
  for (const POSITION3& p : pts) own.add_point(p);
  own.set_initial_fitting_parameters(start);
  ASSERT_TRUE(own.fit_surface());

  GRADIENT_DESCENT_FITTER::DESCENT ahead;
  ahead.points = pts;
  ahead.initial = start;
  std::thread([&ahead] { CYLINDER_FITTER().descend(ahead); }).join();
  EXPECT_EQ(ahead.steps, own.get_gradient_descent_step_count());
  EXPECT_EQ(ahead.evaluations, own.get_energy_evaluation_count());

  auto bits = [](const VECTOR2& p) { return std::make_pair(p.x(), p.y()); };
  auto fit_with = [&](const GRADIENT_DESCENT_FITTER::DESCENT& d, const VECTOR2& from, bool fitted_before) {
    auto f = std::make_unique<CYLINDER_FITTER>();
    for (const POSITION3& p : pts) f->add_point(p);
    f->set_initial_fitting_parameters(from);
    if (fitted_before) {
      EXPECT_TRUE(f->fit_surface());
      f->add_point(pts[0]);
      f->add_point(pts[1]);
    }
    f->offer_descent(&d);
    EXPECT_TRUE(f->fit_surface());
    return f;
  };
  const std::uint64_t before = GRADIENT_DESCENT_FITTER::total_energy_evaluations();
  auto taken = fit_with(ahead, start, false);
  EXPECT_EQ(bits(taken->get_fitting_parameters()), bits(own.get_fitting_parameters()));
  EXPECT_EQ(taken->get_fitting_precision(), own.get_fitting_precision());
  EXPECT_EQ(taken->get_gradient_descent_step_count(), own.get_gradient_descent_step_count());
  EXPECT_EQ(taken->get_energy_evaluation_count(), own.get_energy_evaluation_count());
  EXPECT_EQ(GRADIENT_DESCENT_FITTER::total_energy_evaluations() - before, own.get_energy_evaluation_count());
  // The precision of the fit that takes it, worked out on another thread
  // without the fit (a trial rejected by it is not fitted at all).
  double precision = qo_nan;
  std::thread([&] { precision = CYLINDER_FITTER::precision_of(ahead); }).join();
  EXPECT_EQ(precision, own.get_fitting_precision());

  // A false end point shows whether the offer was taken.
  GRADIENT_DESCENT_FITTER::DESCENT wrong = ahead;
  wrong.result = VECTOR2(0.3, 0.4);
  GRADIENT_DESCENT_FITTER::DESCENT moved = wrong;
  moved.points[7].z = std::nextafter(moved.points[7].z, 1.0);
  GRADIENT_DESCENT_FITTER::DESCENT shorter = wrong;
  shorter.points.pop_back();
  const VECTOR2 other_start(std::nextafter(start.x(), 10.0), start.y());
  EXPECT_EQ(bits(fit_with(wrong, start, false)->get_fitting_parameters()), bits(wrong.result));
  EXPECT_EQ(bits(fit_with(moved, start, false)->get_fitting_parameters()), bits(own.get_fitting_parameters()));
  EXPECT_EQ(bits(fit_with(shorter, start, false)->get_fitting_parameters()), bits(own.get_fitting_parameters()));
  EXPECT_NE(bits(fit_with(wrong, other_start, false)->get_fitting_parameters()), bits(wrong.result));
  EXPECT_NE(bits(fit_with(wrong, start, true)->get_fitting_parameters()), bits(wrong.result));
}

// A descent stopped after some steps on another thread and offered
// unfinished goes on from where it stood: the fit ends where the fitter's
// own descent ends, with the same counts, wherever it was stopped.
TEST(CylinderFitter, UnfinishedDescentGoesOnToTheSameEnd) {
  std::mt19937 rng(1);
  auto u = [&rng] { return rng() / 2147483648.0 - 1.0; };
  std::vector<POSITION3> pts;
  for (int i = 0; i < 12; ++i) pts.push_back({5 * u(), 5 * u(), 0.05 * u()});
  const VECTOR2 start = GRADIENT_DESCENT_FITTER::compute_polar_coordinates({1, 0, 0});
  CYLINDER_FITTER own;
  for (const POSITION3& p : pts) own.add_point(p);
  own.set_initial_fitting_parameters(start);
  ASSERT_TRUE(own.fit_surface());
  ASSERT_GT(own.get_gradient_descent_step_count(), 700u);

  for (std::uint32_t stop_after : {1u, 2u, 37u, 400u, 799u}) {
    GRADIENT_DESCENT_FITTER::DESCENT ahead;
    ahead.points = pts;
    ahead.initial = start;
    auto stop = [](const GRADIENT_DESCENT_FITTER::DESCENT& d, void* at) {
      return d.steps < *static_cast<std::uint32_t*>(at);
    };
    std::thread([&] { CYLINDER_FITTER().descend(ahead, stop, &stop_after); }).join();
    ASSERT_FALSE(ahead.finished) << stop_after;
    ASSERT_EQ(ahead.steps, stop_after);

    CYLINDER_FITTER taken;
    for (const POSITION3& p : pts) taken.add_point(p);
    taken.set_initial_fitting_parameters(start);
    taken.offer_descent(&ahead);
    ASSERT_TRUE(taken.fit_surface());
    EXPECT_EQ(taken.get_fitting_parameters().x(), own.get_fitting_parameters().x()) << stop_after;
    EXPECT_EQ(taken.get_fitting_parameters().y(), own.get_fitting_parameters().y()) << stop_after;
    EXPECT_EQ(taken.get_fitting_precision(), own.get_fitting_precision()) << stop_after;
    EXPECT_EQ(taken.get_gradient_descent_step_count(), own.get_gradient_descent_step_count()) << stop_after;
    EXPECT_EQ(taken.get_energy_evaluation_count(), own.get_energy_evaluation_count()) << stop_after;
  }
}

// Descents run side by side, one per lane, end where each ends alone: the same
// parameters, counts, step size and finish to the bit, for point sets of
// different sizes (a lane's points past its count must weigh nothing), more
// descents than lanes (a lane that ends takes the next one), degenerate sets,
// large sets, and descents that progress stops on the way.
TEST(CylinderDescents, SideBySideEndWhereEachEndsAlone) {
  using DESCENT = GRADIENT_DESCENT_FITTER::DESCENT;
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> c(-1.0, 1.0);
  std::uniform_int_distribution<int> sizes(3, 140);
  std::vector<DESCENT> descents;
  // Sphere patches of the sizes a pairing trial sees (most use the whole
  // step budget), then noisy cylinder samples that end early.
  for (int i = 0; i < 30; ++i) {
    DESCENT d;
    const double spread = 0.004 + 0.02 * (c(rng) + 1.0);
    const VECTOR3 centre = norm(VECTOR3(c(rng), c(rng), c(rng)));
    const int n = i < 4 ? 6 + i : sizes(rng);
    for (int k = 0; k < n; ++k) {
      const VECTOR3 p = norm(centre + spread * VECTOR3(c(rng), c(rng), c(rng)));
      d.points.push_back(POSITION3(50.0 * p.x, 50.0 * p.y, 50.0 * p.z));
    }
    d.initial = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(cross(centre, VECTOR3(c(rng), c(rng), c(rng)))));
    descents.push_back(d);
  }
  for (int i = 0; i < 12; ++i) {
    DESCENT d;
    const UNITVEC3 axis = uvec3(c(rng), c(rng), c(rng));
    d.points = sample_cylinder({c(rng), c(rng), c(rng)}, axis, 2.0 + c(rng), 4.0, sizes(rng), 0.01, 100 + i, 2.0);
    d.initial = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(VECTOR3(axis) + 0.3 * VECTOR3(c(rng), c(rng), c(rng))));
    descents.push_back(d);
  }
  // Sets past the sizes up to which a gradient keeps its points' projections
  // between its passes (per lane, and for one energy alone).
  for (int n : {2049, 16387}) {
    DESCENT d;
    const UNITVEC3 axis = uvec3(c(rng), c(rng), c(rng));
    d.points = sample_cylinder({c(rng), c(rng), c(rng)}, axis, 2.0 + c(rng), 4.0, n, 0.01, 200 + n, 2.0);
    d.initial = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(VECTOR3(axis) + 0.3 * VECTOR3(c(rng), c(rng), c(rng))));
    descents.push_back(d);
  }
  DESCENT no_start;
  no_start.points = descents[0].points;
  DESCENT no_points;
  no_points.initial = VECTOR2(0.5, 1.0);
  DESCENT two_points;
  two_points.points = {{0, 0, 0}, {1, 2, 3}};
  two_points.initial = VECTOR2(0.5, 1.0);
  DESCENT on_a_line = two_points;
  on_a_line.points.push_back({2, 4, 6});
  for (const DESCENT& d : {no_start, no_points, two_points, on_a_line}) descents.insert(descents.begin() + 9, d);

  // Every fifth descent is stopped after a number of steps of its own.
  auto stop_after = [](std::size_t i) -> std::uint32_t { return i % 5 == 1 ? 1 + 37 * static_cast<std::uint32_t>(i % 23) : 0; };
  struct STOP {
    std::uint32_t after;
    static bool progress(const DESCENT& standing, void* stop) {
      const std::uint32_t after = static_cast<STOP*>(stop)->after;
      return after == 0 || standing.steps < after;
    }
  };
  std::vector<DESCENT> alone = descents;
  for (std::size_t i = 0; i < alone.size(); ++i) {
    STOP stop{stop_after(i)};
    CYLINDER_FITTER().descend(alone[i], STOP::progress, &stop);
  }

  struct SOURCE : CYLINDER_DESCENTS::SOURCE {
    std::vector<DESCENT>* descents;
    std::uint32_t (*stop_after)(std::size_t);
    std::size_t taken = 0, ended = 0;
    DESCENT* next() override { return taken < descents->size() ? &(*descents)[taken++] : nullptr; }
    bool progress(DESCENT& d) override {
      const std::uint32_t after = stop_after(static_cast<std::size_t>(&d - descents->data()));
      return after == 0 || d.steps < after;
    }
    void done(DESCENT&) override { ++ended; }
  } source;
  std::vector<DESCENT> side = descents;
  source.descents = &side;
  source.stop_after = stop_after;
  CYLINDER_DESCENTS::run(source);

  EXPECT_EQ(source.ended, descents.size());
  std::uint32_t budget_spent = 0;
  for (std::size_t i = 0; i < descents.size(); ++i) {
    const DESCENT &a = alone[i], &s = side[i];
    EXPECT_EQ(std::memcmp(&s.result, &a.result, sizeof(VECTOR2)), 0)
        << "descent " << i << ": " << s.result.x() << " " << s.result.y() << " against " << a.result.x() << " "
        << a.result.y();
    EXPECT_EQ(s.steps, a.steps) << "descent " << i;
    EXPECT_EQ(s.evaluations, a.evaluations) << "descent " << i;
    EXPECT_EQ(s.step_size, a.step_size) << "descent " << i;
    EXPECT_EQ(s.finished, a.finished) << "descent " << i;
    budget_spent += a.steps == GRADIENT_DESCENT_FITTER::step_budget + 1;
  }
  // The table holds descents of every kind: the whole budget, stopped, short.
  EXPECT_GE(budget_spent, 5u);
}

namespace {
// Energies over centred points, and from the moments of the same points as
// added (far from the origin, so that the moments' shift to the centre
// cancels many digits).
struct MOMENT_CASE {
  const char* what;
  POSITION3 axis_point;
  UNITVEC3 axis;
  double radius, length, noise, arc;
  int count;
};
std::string PrintToString(const MOMENT_CASE& c) { return c.what; }
class MomentEnergy : public ::testing::TestWithParam<MOMENT_CASE> {};
class MomentFit : public ::testing::TestWithParam<MOMENT_CASE> {};
const MOMENT_CASE moment_cases[] = {
    {"unit cylinder at the origin", origin3, {0, 0, 1}, 1.0, 2.0, 0.0, 2 * qo_pi, 50},
    {"tilted, noisy, far from the origin", POSITION3(1000, -700, 300), uvec3(1, 2, 3), 5.0, 20.0, 0.01, 2 * qo_pi, 500},
    {"narrow arc of a large cylinder", POSITION3(-40, 30, 5000), uvec3(0.2, 1, 0), 400.0, 30.0, 0.001, 0.2, 300},
    {"the tubes' size, many points", POSITION3(0, 0, 0), {0, 0, 1}, 50.0, 200.0, 1e-5, 2 * qo_pi, 20000},
    {"a few points", POSITION3(3, 4, 5), uvec3(1, 0, 1), 2.0, 1.0, 0.05, 2.0, 7},
    {"a half turn in few points", POSITION3(3, 4, 5), uvec3(1, 0, 1), 2.0, 3.0, 0.001, qo_pi, 60}};
}  // namespace

// The energy, centre, radius and gradient from the moments are those of the
// sums over the points, within rounding of the sums' size.
TEST_P(MomentEnergy, GivesTheSumsOverThePoints) {
  const MOMENT_CASE& c = GetParam();
  const std::vector<POSITION3> pts = sample_cylinder(c.axis_point, c.axis, c.radius, c.length, c.count, c.noise, 5, c.arc);
  std::vector<POSITION3> centred;
  const POSITION3 g = SURFACE_FITTER::centre_points(pts, centred);
  POINT_MOMENTS raw;
  raw.add(pts.data(), pts.size() / 2);
  raw.add(pts.data() + pts.size() / 2, pts.size() - pts.size() / 2);
  CENTRAL_MOMENTS moments;
  raw.centre(g, moments);
  const double size = c.radius + c.length;
  const double q = static_cast<double>(c.count) * size * size * size * size;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> angle(0.0, 3.0);
  const VECTOR2 along = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(c.axis);
  for (int k = 0; k < 20; ++k) {
    // Near the axis, where the descents end, and anywhere.
    const VECTOR2 at = k < 10 ? along + VECTOR2(1e-3 * (angle(rng) - 1.5), 1e-3 * (angle(rng) - 1.5))
                              : VECTOR2(2.0 * angle(rng), angle(rng));
    const CYLINDER_ENERGY over(at, centred), from(at, centred, moments);
    EXPECT_NEAR(from.get_energy(), over.get_energy(), 1e-12 * q) << k;
    EXPECT_NEAR(from.get_radius2(), over.get_radius2(), 1e-11 * size * size) << k;
    EXPECT_NEAR(from.get_center_u(), over.get_center_u(), 1e-9 * size) << k;
    EXPECT_NEAR(from.get_center_v(), over.get_center_v(), 1e-9 * size) << k;
    const VECTOR2 ga = from.compute_partial_derivatives(), gb = over.compute_partial_derivatives();
    EXPECT_NEAR(ga.x(), gb.x(), 1e-10 * q) << k;
    EXPECT_NEAR(ga.y(), gb.y(), 1e-10 * q) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MomentEnergy, ::testing::ValuesIn(moment_cases),
                         [](const auto& info) { return ::testing::PrintToString(info.index); });

// A region's refits from kept moments end where the refits over the points
// end, within a rounding of the axis and radius, with the same precision:
// batches added one after another (the first ones below moment_points, fitted
// over the points), one of them rejected by undo; after the undo the moments
// are those of a fitter that never saw the batch, to the bit.
TEST_P(MomentFit, RefitsAsTheSumsOverThePointsAndUndoesToTheBit) {
  const MOMENT_CASE& c = GetParam();
  // Enough points for the moments to take over after the first batches.
  const int count = std::max<int>(c.count, 2 * CYLINDER_FITTER::moment_points);
  const std::vector<POSITION3> pts = sample_cylinder(c.axis_point, c.axis, c.radius, c.length, count, c.noise, 9, c.arc);
  const std::vector<POSITION3> stray = sample_cylinder(c.axis_point, c.axis, 1.5 * c.radius, c.length, 5, 0.0, 4, c.arc);
  CYLINDER_FITTER kept, summed, fresh;
  kept.keep_moments();
  fresh.keep_moments();
  const VECTOR2 start = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(VECTOR3(c.axis) + VECTOR3(0.01, 0, 0)));
  const std::size_t batches = 5;
  for (std::size_t b = 0; b < batches; ++b) {
    for (std::size_t i = b * pts.size() / batches; i < (b + 1) * pts.size() / batches; ++i)
      kept.add_point(pts[i]), summed.add_point(pts[i]), fresh.add_point(pts[i]);
    for (CYLINDER_FITTER* f : {&kept, &summed, &fresh})
      f->set_initial_fitting_parameters(f->get_fitting_parameters().contains_nan() ? start : f->get_fitting_parameters());
    const bool ok_kept = kept.fit_surface(), ok_summed = summed.fit_surface();
    ASSERT_EQ(ok_kept, ok_summed) << b;
    ASSERT_EQ(fresh.fit_surface(), ok_kept) << b;
    if (!ok_kept) continue;
    const auto& a = *static_cast<const cylinder*>(kept.get_fitted_surface());
    const auto& s = *static_cast<const cylinder*>(summed.get_fitted_surface());
    // Where noise leaves the energy flat about its least (a narrow arc of a
    // large cylinder), the descents end apart within the noise.
    const double within = 1e-7 * c.radius + 0.1 * c.noise;
    EXPECT_NEAR(a.radius(), s.radius(), within) << b;
    EXPECT_LT(axis_angle(a.axis(), s.axis()), within / c.length) << b;
    EXPECT_LT(distance_from_line(a.axis_point(), s.axis_point(), s.axis()), within) << b;
    EXPECT_NEAR(kept.get_fitting_precision(), summed.get_fitting_precision(), within) << b;
    if (b == 2) {
      // A stray batch off the cylinder, taken back.
      for (const POSITION3& p : stray) kept.add_point(p);
      kept.set_initial_fitting_parameters(kept.get_fitting_parameters());
      ASSERT_TRUE(kept.fit_surface());
      ASSERT_TRUE(kept.undo());
    }
  }
  // fresh took the same batches without the stray one: the same fit.
  if (kept.get_fitted_surface()) {
    for (CYLINDER_FITTER* f : {&kept, &fresh}) f->add_point(pts.front());
    kept.set_initial_fitting_parameters(start);
    fresh.set_initial_fitting_parameters(start);
    ASSERT_TRUE(kept.fit_surface());
    ASSERT_TRUE(fresh.fit_surface());
    EXPECT_EQ(kept.get_fitting_parameters().x(), fresh.get_fitting_parameters().x());
    EXPECT_EQ(kept.get_fitting_parameters().y(), fresh.get_fitting_parameters().y());
    EXPECT_EQ(static_cast<const cylinder*>(kept.get_fitted_surface())->radius(),
              static_cast<const cylinder*>(fresh.get_fitted_surface())->radius());
    EXPECT_EQ(kept.get_fitting_precision(), fresh.get_fitting_precision());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MomentFit, ::testing::ValuesIn(moment_cases),
                         [](const auto& info) { return ::testing::PrintToString(info.index); });

// Under SUMS_OVER_POINTS a fitter told to keep moments fits over its points,
// to the bit of one never told.
TEST(CylinderFitter, SumsOverPointsScopeKeepsTheFitOverThePoints) {
  const std::vector<POSITION3> pts = sample_cylinder(POSITION3(10, 20, 30), uvec3(1, 1, 0), 3.0, 8.0, 200, 0.01, 2);
  CYLINDER_FITTER::SUMS_OVER_POINTS scope;
  CYLINDER_FITTER a, b;
  a.keep_moments();
  for (int k = 0; k < 30; ++k)
    for (const POSITION3& p : pts) a.add_point(p), b.add_point(p);
  for (CYLINDER_FITTER* f : {&a, &b}) {
    f->set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(uvec3(1, 0.9, 0.1)));
    ASSERT_TRUE(f->fit_surface());
  }
  EXPECT_EQ(a.get_fitting_parameters().x(), b.get_fitting_parameters().x());
  EXPECT_EQ(a.get_fitting_parameters().y(), b.get_fitting_parameters().y());
  EXPECT_EQ(a.get_energy_evaluation_count(), b.get_energy_evaluation_count());
}

namespace {
struct BOUND_CASE {
  const char* what;
  MOMENT_CASE cylinder;
  double tolerance;  // in noise amplitudes
};
std::string PrintToString(const BOUND_CASE& c) { return c.what; }
class BoundedPrecision : public ::testing::TestWithParam<BOUND_CASE> {};
}  // namespace

// A refit that bounds its old points' distances decides as a refit that
// measures them all: the bound is never below the measured precision, both
// are within the tolerance together, and measure_precision gives the
// measured one to the bit. Batches off the cylinder (taken back by undo),
// and tolerances well above and just above the noise.
TEST_P(BoundedPrecision, DecidesAsMeasuringEveryPoint) {
  const BOUND_CASE& bc = GetParam();
  const MOMENT_CASE& c = bc.cylinder;
  const std::vector<POSITION3> pts =
      sample_cylinder(c.axis_point, c.axis, c.radius, c.length, 3 * CYLINDER_FITTER::moment_points, c.noise, 13, c.arc);
  const double tolerance = bc.tolerance * c.noise;
  CYLINDER_FITTER bounded, measured;
  for (CYLINDER_FITTER* f : {&bounded, &measured}) f->keep_moments();
  bounded.settle_precision_below(tolerance);
  const VECTOR2 start = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(c.axis);
  int settled = 0, rejected = 0;
  const std::size_t batches = 40;
  for (std::size_t b = 0; b < batches; ++b) {
    for (std::size_t i = b * pts.size() / batches; i < (b + 1) * pts.size() / batches; ++i)
      bounded.add_point(pts[i]), measured.add_point(pts[i]);
    if (b % 7 == 3) {
      // A few points just off the cylinder.
      for (const POSITION3& p :
           sample_cylinder(c.axis_point, c.axis, c.radius + 1.5 * tolerance, c.length, 3, 0.0, std::uint32_t(b), c.arc))
        bounded.add_point(p), measured.add_point(p);
    }
    for (CYLINDER_FITTER* f : {&bounded, &measured})
      f->set_initial_fitting_parameters(f->get_fitting_parameters().contains_nan() ? start : f->get_fitting_parameters());
    ASSERT_TRUE(bounded.fit_surface()) << b;
    ASSERT_TRUE(measured.fit_surface()) << b;
    ASSERT_EQ(bounded.get_fitting_parameters().x(), measured.get_fitting_parameters().x()) << b;
    const double bound = bounded.get_fitting_precision(), exact = measured.get_fitting_precision();
    EXPECT_GE(bound, exact) << b;
    EXPECT_EQ(bound <= tolerance, exact <= tolerance) << b << ": " << bound << " against " << exact;
    settled += bound != exact;
    if (exact > tolerance) {
      ++rejected;
      ASSERT_TRUE(bounded.undo());
      ASSERT_TRUE(measured.undo());
    }
    ASSERT_TRUE(bounded.measure_precision());
    EXPECT_EQ(bounded.get_fitting_precision(), measured.get_fitting_precision()) << b;
  }
  // Each case takes both roads: fits settled by the bound, and fits rejected.
  EXPECT_GT(settled, 0);
  EXPECT_GT(rejected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoundedPrecision,
    ::testing::Values(BOUND_CASE{"well above the noise", moment_cases[3], 20.0},
                      BOUND_CASE{"just above the noise", moment_cases[3], 1.2},
                      BOUND_CASE{"tilted far from the origin", moment_cases[1], 3.0},
                      BOUND_CASE{"narrow arc of a large cylinder", moment_cases[2], 5.0},
                      BOUND_CASE{"a half turn", moment_cases[5], 2.0}),
    [](const auto& info) { return ::testing::PrintToString(info.index); });
