// The plane fit and the fitter's state keeping: the normals of known point
// sets, agreement with an independent eigen solver on random sets, undo and
// note_state, failed fits, and surface references that balance.
#include "../../fixtures/case_name.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include "host/kernel/brep/surface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace {

const plane* fitted_plane(const SURFACE_FITTER& f) { return static_cast<const plane*>(f.get_fitted_surface()); }

struct KNOWN_FIT {
  const char* what;
  std::vector<POSITION3> points;
  UNITVEC3 normal;  // up to sign
};

class PlaneFit : public ::testing::TestWithParam<KNOWN_FIT> {};

TEST_P(PlaneFit, GivesTheExpectedNormalAndZeroPrecision) {
  const KNOWN_FIT& c = GetParam();
  const std::size_t surfaces = surface::live_count();
  {
    PLANE_FITTER f;
    for (const POSITION3& p : c.points) f.add_point(p);
    ASSERT_TRUE(f.fit_surface()) << c.what;
    const UNITVEC3& n = fitted_plane(f)->nor();
    EXPECT_NEAR(std::fabs(dot(n, c.normal)), 1.0, 1e-12) << c.what;
    EXPECT_NEAR(f.get_fitting_precision(), 0.0, 1e-12) << c.what;
  }
  EXPECT_EQ(surface::live_count(), surfaces) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Fitter, PlaneFit,
    ::testing::Values(KNOWN_FIT{"three identical points: index 0 wins", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, {1, 0, 0}},
                      KNOWN_FIT{"collinear on x: equal magnitudes keep the lower index",
                                {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}},
                                {0, 1, 0}},
                      KNOWN_FIT{"unit square at z = 5", {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}}, {0, 0, 1}},
                      KNOWN_FIT{"tilted triangle", {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}}, {-0.70710678118654752, 0, 0.70710678118654752}}),
    case_name<KNOWN_FIT>);

// Smallest eigenpair of a symmetric 3x3 matrix by the closed form of the
// characteristic polynomial (Smith, CACM 4(4), 1961) and a null vector of
// M - lambda I from the largest cross product of its rows.
UNITVEC3 smallest_eigenvector(const double m[3][3]) {
  const double p1 = m[0][1] * m[0][1] + m[0][2] * m[0][2] + m[1][2] * m[1][2];
  const double q = (m[0][0] + m[1][1] + m[2][2]) / 3.0;
  const double p2 = (m[0][0] - q) * (m[0][0] - q) + (m[1][1] - q) * (m[1][1] - q) + (m[2][2] - q) * (m[2][2] - q) +
                    2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  double b[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = (m[i][j] - (i == j ? q : 0.0)) / p;
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                     b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  const double r = std::clamp(det / 2.0, -1.0, 1.0);
  const double phi = std::acos(r) / 3.0;
  const double smallest = q + 2.0 * p * std::cos(phi + 2.0 * qo_pi / 3.0);
  VECTOR3 rows[3];
  for (int i = 0; i < 3; ++i)
    rows[i] = {m[i][0] - (i == 0 ? smallest : 0), m[i][1] - (i == 1 ? smallest : 0), m[i][2] - (i == 2 ? smallest : 0)};
  VECTOR3 best = cross(rows[0], rows[1]);
  for (const VECTOR3& c : {cross(rows[0], rows[2]), cross(rows[1], rows[2])})
    if (len_sqr(c) > len_sqr(best)) best = c;
  return uvec3(best);
}

// Points that span no plane (the Lisp plane fit answers NIL for them rather
// than an arbitrary plane through their line with precision 0).
struct SPAN_CASE {
  const char* what;
  std::vector<POSITION3> points;
  bool spans;
};

void PrintTo(const SPAN_CASE& c, std::ostream* os) { *os << c.what; }

class PlaneSpan : public ::testing::TestWithParam<SPAN_CASE> {};

TEST_P(PlaneSpan, TellsPointsOnALineFromPointsAroundAPlane) {
  const SPAN_CASE& c = GetParam();
  EXPECT_EQ(points_span_plane(c.points, 1e-6), c.spans);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaneSpan,
    ::testing::Values(SPAN_CASE{"two points", {{0, 0, 0}, {1, 0, 0}}, false},
                      SPAN_CASE{"three identical points", {{2, 3, 4}, {2, 3, 4}, {2, 3, 4}}, false},
                      SPAN_CASE{"points on the x axis", {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {5, 0, 0}}, false},
                      SPAN_CASE{"points on a slanted line, the first in the middle",
                                {{1, 1, 1}, {0, 0, 0}, {3, 3, 3}, {2, 2, 2}}, false},
                      SPAN_CASE{"within the tolerance of a line", {{0, 0, 0}, {10, 0, 0}, {5, 5e-7, 0}}, false},
                      SPAN_CASE{"just off the line", {{0, 0, 0}, {10, 0, 0}, {5, 2e-6, 0}}, true},
                      SPAN_CASE{"a unit square", {{0, 0, 5}, {1, 0, 5}, {1, 1, 5}, {0, 1, 5}}, true},
                      SPAN_CASE{"a NaN coordinate", {{0, 0, 0}, {1, 0, 0}, {qo_nan, 1, 0}}, false}),
    case_name<SPAN_CASE>);

// A cylinder whose distances are rounding alone (a flat set's fit running
// off to a huge radius) is told from one whose distances can be trusted to
// the resolution.
struct RESOLVED_CASE {
  const char* what;
  POSITION3 axis_point;
  double radius;
  bool resolved;
};

void PrintTo(const RESOLVED_CASE& c, std::ostream* os) { *os << c.what; }

class CylinderDistancesResolved : public ::testing::TestWithParam<RESOLVED_CASE> {};

TEST_P(CylinderDistancesResolved, OnlyWhereRoundingStaysBelowTheResolution) {
  const RESOLVED_CASE& c = GetParam();
  const std::vector<POSITION3> points{{0, 0, 10}, {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
  EXPECT_EQ(cylinder_distances_resolved(c.axis_point, c.radius, points, 1e-6), c.resolved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CylinderDistancesResolved,
    ::testing::Values(RESOLVED_CASE{"a radius of the points' size", {0, 5, 10}, 5.0, true},
                      RESOLVED_CASE{"a large radius still measured to the resolution", {0, 5, -1e7}, 1e7 + 10, true},
                      RESOLVED_CASE{"a radius of 3e15 over a flat side", {0, 5, -2.9e15}, 2.9e15, false},
                      RESOLVED_CASE{"a radius of 1e9: rounding above a micron", {0, 5, -1e9}, 1e9 + 10, false},
                      RESOLVED_CASE{"an axis point far off, the radius small", {0, 5, -1e12}, 1.0, false},
                      RESOLVED_CASE{"a NaN radius", {0, 5, 10}, qo_nan, false},
                      RESOLVED_CASE{"an infinite radius", {0, 5, 10}, qo_plus_infinity, false}),
    case_name<RESOLVED_CASE>);

// A start axis becomes a unit vector whatever its size; one without a
// direction is refused.
struct DIRECTION_CASE {
  const char* what;
  VECTOR3 v;
  bool ok;
  VECTOR3 unit;
};

void PrintTo(const DIRECTION_CASE& c, std::ostream* os) { *os << c.what; }

class Direction : public ::testing::TestWithParam<DIRECTION_CASE> {};

TEST_P(Direction, IsTheUnitVectorWithoutOverflow) {
  const DIRECTION_CASE& c = GetParam();
  UNITVEC3 d(7.0, 7.0, 7.0);
  ASSERT_EQ(direction_of(c.v, d), c.ok);
  if (!c.ok) return;
  EXPECT_NEAR(d.x, c.unit.x, 1e-15);
  EXPECT_NEAR(d.y, c.unit.y, 1e-15);
  EXPECT_NEAR(d.z, c.unit.z, 1e-15);
}

const double ROOT3 = 1.0 / std::sqrt(3.0);
const double INF = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, Direction,
    ::testing::Values(DIRECTION_CASE{"along z", {0, 0, 2}, true, {0, 0, 1}},
                      DIRECTION_CASE{"huge diagonal", {1e308, 1e308, 1e308}, true, {ROOT3, ROOT3, ROOT3}},
                      DIRECTION_CASE{"huge and negative", {-1.7e308, 0, 1.7e308}, true,
                                     {-std::sqrt(0.5), 0, std::sqrt(0.5)}},
                      DIRECTION_CASE{"tiny diagonal", {1e-320, 1e-320, 1e-320}, true, {ROOT3, ROOT3, ROOT3}},
                      DIRECTION_CASE{"zero", {0, 0, 0}, false, {}},
                      DIRECTION_CASE{"infinite", {INF, 0, 0}, false, {}},
                      DIRECTION_CASE{"NaN", {qo_nan, 1, 0}, false, {}}),
    case_name<DIRECTION_CASE>);

TEST(PlaneFitRandom, AgreesWithAnIndependentEigenSolver) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    const UNITVEC3 n = uvec3(u(rng), u(rng), u(rng));
    const VECTOR3 e1 = uvec3(cross(n, std::fabs(n.x) < 0.9 ? VECTOR3{1, 0, 0} : VECTOR3{0, 1, 0}));
    const VECTOR3 e2 = cross(n, e1);
    const POSITION3 origin{10 * u(rng), 10 * u(rng), 10 * u(rng)};
    const double noise = trial % 2 ? 0.05 : 0.0;
    const int count = 3 + trial % 40;
    PLANE_FITTER f;
    std::vector<POSITION3> points;
    for (int i = 0; i < count; ++i) {
      const POSITION3 p = origin + (5 * u(rng)) * e1 + (3 * u(rng)) * e2 + (noise * u(rng)) * n;
      points.push_back(p);
      f.add_point(p);
    }
    ASSERT_TRUE(f.fit_surface()) << trial;
    const UNITVEC3 got = fitted_plane(f)->nor();

    VECTOR3 sum;
    for (const POSITION3& p : points) sum += to_vector(p);
    const VECTOR3 c = sum / count;
    double m[3][3] = {};
    for (const POSITION3& p : points) {
      const VECTOR3 d = to_vector(p) - c;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] += d[i] * d[j];
    }
    const UNITVEC3 want = smallest_eigenvector(m);
    EXPECT_NEAR(std::fabs(dot(got, want)), 1.0, 1e-9) << "trial " << trial;
    if (noise == 0.0) {
      EXPECT_NEAR(std::fabs(dot(got, n)), 1.0, 1e-9) << "trial " << trial;
    }
    double worst = 0.0;
    for (const POSITION3& p : points) worst = std::max(worst, std::fabs(dot(p - to_position(c), got)));
    EXPECT_NEAR(f.get_fitting_precision(), worst, 1e-9) << "trial " << trial;
    double host_worst = 0.0;
    for (const POSITION3& p : points) host_worst = std::max(host_worst, f.measure_distance(p));
    EXPECT_EQ(f.get_fitting_precision(), host_worst) << "trial " << trial << ": the host's own projection";
    // The least-squares plane may tilt within the noise band, by at most its
    // width again.
    EXPECT_LE(f.get_fitting_precision(), 2.0 * noise + 1e-6) << "trial " << trial;
  }
}

// The diagonalisation in its reference form: a rotation matrix made whole and
// three general products per rotation.
struct REFERENCE_JACOBI {
  double M[3][3], Q[3][3];
  static void multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    std::memcpy(out, t, sizeof t);
  }
  void rotate(int p, int q) {
    const double d = M[p][p] - M[q][q];
    const double e = M[p][q];
    const double t = std::fabs(d / std::sqrt(4.0 * e * e + d * d));
    const double c = std::sqrt((1.0 + t) / 2.0);
    const double s = std::sqrt((1.0 - t) / 2.0) * sgn(e) * sgn(d);
    double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, Rt[3][3];
    R[p][p] = R[q][q] = c;
    R[p][q] = -s;
    R[q][p] = s;
    multiply(Q, R, Q);
    multiply(M, R, M);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) Rt[i][j] = R[j][i];
    multiply(Rt, M, M);
    M[p][q] = M[q][p] = 0.0;
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& ij : pairs) {
      const int i = ij[0], j = ij[1];
      if (i == p && j == q) continue;
      if (std::fabs(M[i][j]) <= std::fabs(M[j][i]))
        M[j][i] = M[i][j];
      else
        M[i][j] = M[j][i];
    }
  }
  EIGENSYSTEM3x3 solve(const double scatter[3][3]) {
    std::memcpy(M, scatter, sizeof M);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::memcpy(Q, identity, sizeof Q);
    for (int r = 0; r < 20; ++r) {
      const double a = std::fabs(M[0][1]), b = std::fabs(M[0][2]), c = std::fabs(M[1][2]);
      int p = 0, q = 1;
      double largest = a;
      if (b >= largest) p = 0, q = 2, largest = b;
      if (c >= largest) p = 1, q = 2, largest = c;
      if (largest < 1e-12) return EIGENSYSTEM3x3(M, Q);
      rotate(p, q);
    }
    return EIGENSYSTEM3x3();
  }
};

// The diagonalisation gives the reference's pairs to the bit, signs of zero
// included: scatter matrices of points near planes at several scales and
// orientations (axis-aligned ones hold exact and negative zeros), symmetric
// matrices of mixed signs, equal diagonals, and matrices that do not
// converge within the rotations.
TEST(EnergyMatrix, DiagonalisesAsTheGeneralProductsDo) {
  std::mt19937 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto check = [](const double m[3][3], const char* what, int k) {
    ENERGY_MATRIX3x3 energy(m);
    const EIGENSYSTEM3x3 got = energy.compute_eigensystem();
    const EIGENSYSTEM3x3 want = REFERENCE_JACOBI().solve(m);
    ASSERT_EQ(got.IsValid(), want.IsValid()) << what << " " << k;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(std::memcmp(&got[i].value, &want[i].value, sizeof(double)), 0) << what << " " << k << " pair " << i;
      ASSERT_EQ(std::memcmp(&got[i].vector, &want[i].vector, sizeof(UNITVEC3)), 0) << what << " " << k << " pair " << i;
    }
  };
  const VECTOR3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {1, 1, 0}, {0, -1, 1}};
  for (int k = 0; k < 20000; ++k) {
    // Points near a plane, the plane's normal random or along an axis.
    const double scale = std::pow(10.0, k % 7 - 3);
    const UNITVEC3 n = k % 3 ? uvec3(u(rng), u(rng), u(rng)) : uvec3(axes[k % 7]);
    const VECTOR3 e1 = uvec3(cross(n, std::fabs(n.x) < 0.9 ? VECTOR3{1, 0, 0} : VECTOR3{0, 1, 0}));
    const VECTOR3 e2 = cross(n, e1);
    const double noise = (k / 3) % 4 == 0 ? 0.0 : 1e-3 * u(rng);
    std::vector<POSITION3> points;
    for (int i = 0, count = 3 + k % 9; i < count; ++i)
      points.push_back(POSITION3(0, 0, 0) + scale * ((i % 3 - 1) * u(rng) * e1 + u(rng) * e2 + noise * n));
    VECTOR3 sum;
    for (const POSITION3& p : points) sum += to_vector(p);
    double m[3][3] = {};
    for (const POSITION3& p : points) {
      const VECTOR3 d = to_vector(p) - sum / double(points.size());
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] += d[i] * d[j];
    }
    check(m, "plane", k);
    // A symmetric matrix of mixed signs, some entries exactly zero or
    // negative zero, some diagonals equal.
    double s[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = i; j < 3; ++j) {
        const int pick = int(rng() % 6);
        s[i][j] = s[j][i] = pick == 0 ? 0.0 : pick == 1 ? -0.0 : scale * u(rng);
      }
    if (k % 5 == 0) s[1][1] = s[0][0];
    check(s, "symmetric", k);
  }
  // Off-diagonal elements too large to fall below the threshold in 20
  // rotations: both fail alike.
  const double huge[3][3] = {{1e300, 1e299, 1e298}, {1e299, -1e300, 1e297}, {1e298, 1e297, 1e290}};
  check(huge, "huge", 0);
}

TEST(Fitter, WithoutPointsNothingFitsOrUndoes) {
  PLANE_FITTER f;
  EXPECT_FALSE(f.fit_surface());
  EXPECT_TRUE(std::isnan(f.measure_distance({0, 0, 0})));
  EXPECT_FALSE(f.undo());
  EXPECT_EQ(f.get_fitting_precision(), qo_plus_infinity);
}

TEST(Fitter, TwoPointsFailAndTheEarlierPlaneComesBackByUndo) {
  const std::size_t surfaces = surface::live_count();
  {
    PLANE_FITTER f;
    f.add_point({0, 0, 0});
    f.add_point({1, 0, 0});
    EXPECT_FALSE(f.fit_surface());
    EXPECT_EQ(f.get_fitted_surface(), nullptr);
    f.add_point({0, 1, 0});
    ASSERT_TRUE(f.fit_surface());
    surface* first = f.get_fitted_surface();
    f.add_point({0, 0, 1});
    ASSERT_TRUE(f.fit_surface());
    EXPECT_NE(f.get_fitted_surface(), first);
    EXPECT_GT(f.get_fitting_precision(), 0.1);
    ASSERT_TRUE(f.undo());
    EXPECT_EQ(f.get_fitted_surface(), first);
    EXPECT_EQ(f.get_points().size(), 3u);
    EXPECT_NEAR(f.get_fitting_precision(), 0.0, 1e-12);
    EXPECT_FALSE(f.undo()) << "one level only";
  }
  EXPECT_EQ(surface::live_count(), surfaces);
}

TEST(Fitter, RepeatedFitWithoutNewPointsChangesNothing) {
  PLANE_FITTER f;
  for (POSITION3 p : {POSITION3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) f.add_point(p);
  ASSERT_TRUE(f.fit_surface());
  surface* first = f.get_fitted_surface();
  f.add_point({1, 1, 0.5});
  ASSERT_TRUE(f.fit_surface());
  surface* second = f.get_fitted_surface();
  const double precision = f.get_fitting_precision();
  const std::uint64_t fits = SURFACE_FITTER::fit_count();
  EXPECT_TRUE(f.fit_surface());
  EXPECT_EQ(SURFACE_FITTER::fit_count(), fits);
  EXPECT_EQ(f.get_fitted_surface(), second);
  EXPECT_EQ(f.get_fitting_precision(), precision);
  ASSERT_TRUE(f.undo()) << "the saved state is still the one before the second fit";
  EXPECT_EQ(f.get_fitted_surface(), first);
}

TEST(Fitter, NotedStateLastsUntilTheNextFit) {
  const std::size_t surfaces = surface::live_count();
  {
    // Noted before any fit: the first fit saves a state of 0 points.
    PLANE_FITTER fresh;
    fresh.note_state();
    for (POSITION3 p : {POSITION3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) fresh.add_point(p);
    ASSERT_TRUE(fresh.fit_surface());
    EXPECT_FALSE(fresh.undo());
    EXPECT_NE(fresh.get_fitted_surface(), nullptr);
    EXPECT_EQ(fresh.get_points().size(), 3u);

    // Noted after a fit: points added since are dropped by undo.
    PLANE_FITTER f;
    for (POSITION3 p : {POSITION3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) f.add_point(p);
    ASSERT_TRUE(f.fit_surface());
    surface* s = f.get_fitted_surface();
    f.note_state();
    f.add_point({5, 5, 5});
    f.add_point({6, 5, 5});
    ASSERT_TRUE(f.undo());
    EXPECT_EQ(f.get_points().size(), 3u);
    EXPECT_EQ(f.get_fitted_surface(), s);
    EXPECT_FALSE(f.undo());
  }
  EXPECT_EQ(surface::live_count(), surfaces);
}

TEST(Fitter, CallersReferenceOutlivesTheFitter) {
  const std::size_t surfaces = surface::live_count();
  surface* kept = nullptr;
  {
    PLANE_FITTER f;
    for (POSITION3 p : {POSITION3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) f.add_point(p);
    ASSERT_TRUE(f.fit_surface());
    kept = f.get_fitted_surface();
    kept->add_ref();
  }
  EXPECT_EQ(surface::live_count(), surfaces + 1);
  EXPECT_EQ(kept->ref_count(), 1u);
  kept->release();
  EXPECT_EQ(surface::live_count(), surfaces);
}

// A fitter whose surface is always the plane z = 0, so that the frame alone
// is under test.
class FIXED_PLANE_FITTER : public SURFACE_FITTER {
protected:
  surface* compute_fitted_surface(std::vector<POSITION3>&) override { return new plane({0, 0, 0}, {0, 0, 1}); }
};

TEST(Fitter, NaNDistanceMakesTheFitFailInsteadOfLookingPerfect) {
  const std::size_t surfaces = surface::live_count();
  {
    FIXED_PLANE_FITTER f;
    f.add_point({0, 0, 1});
    ASSERT_TRUE(f.fit_surface());
    EXPECT_NEAR(f.get_fitting_precision(), 1.0, 1e-15);
    f.add_point({qo_nan, 0, 0});
    EXPECT_FALSE(f.fit_surface());
    EXPECT_EQ(f.get_fitted_surface(), nullptr);
    EXPECT_NEAR(f.get_fitting_precision(), 1.0, 1e-15) << "a failed fit keeps the earlier precision";
    EXPECT_TRUE(f.undo());
    EXPECT_NE(f.get_fitted_surface(), nullptr);
  }
  EXPECT_EQ(surface::live_count(), surfaces);
}

// A fitter whose surface is a given one, so that the frame's measuring alone
// is under test.
class GIVEN_SURFACE_FITTER : public SURFACE_FITTER {
public:
  explicit GIVEN_SURFACE_FITTER(std::function<surface*()> make) : m_make(std::move(make)) {}

protected:
  surface* compute_fitted_surface(std::vector<POSITION3>&) override { return m_make(); }

private:
  std::function<surface*()> m_make;
};

double host_distance(const surface& sf, const POSITION3& p) {
  pt_on_sf foot;
  double d = qo_nan;
  sf.closest_point(p, foot, d, -1.0, nullptr, nullptr);
  return d;
}

// Refits measure every point again without the host's projection call; the
// distances must be the host's to the bit, or a precision right at the
// resolution could decide otherwise.
TEST(Fitter, DistancesAreTheHostsToTheBit) {
  struct V {
    POSITION3 p;
    const POSITION3& location() const { return p; }
  };
  const std::vector<std::function<surface*()>> surfaces = {
      [] { return new plane({0.3, -2.0, 7.0}, norm(VECTOR3(0.2, -0.7, 0.4))); },
      [] { return new cylinder({1.0, 2.0, -3.0}, norm(VECTOR3(0.3, 0.9, -0.2)), 47.3); },
      [] { return new cylinder({0.0, 0.0, 0.0}, UNITVEC3(0, 0, 1), -2.5); },
      [] { return new sphere({0.5, 0.5, 0.5}, 3.0); },
  };
  std::mt19937 rng(23);
  std::uniform_real_distribution<double> coordinate(-80.0, 80.0);
  for (std::size_t k = 0; k < surfaces.size(); ++k) {
    GIVEN_SURFACE_FITTER f(surfaces[k]);
    std::vector<POSITION3> points;
    for (int i = 0; i < 2000; ++i) points.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
    // On the axis of the cylinder about z (the host picks a foot itself).
    points.push_back({0.0, 0.0, 4.0});
    for (const POSITION3& p : points) f.add_point(p);
    ASSERT_TRUE(f.fit_surface()) << k;
    const surface& sf = *f.get_fitted_surface();
    double worst = 0.0;
    for (const POSITION3& p : points) {
      const double host = host_distance(sf, p);
      worst = std::max(worst, host);
      V v{p};
      EXPECT_EQ(f.measure_max_distance(std::vector<const V*>{&v}), host) << "surface " << k;
    }
    EXPECT_EQ(f.get_fitting_precision(), worst) << "surface " << k;
  }
}

// Points side by side must give what one at a time gives, to the bit, for
// every count (the rest past a multiple of the lanes) and wherever the formula
// gives no distance (on the axis, not finite).
TEST(Fitter, CylinderDistancesSideBySideAreThoseOneAtATime) {
  struct CYLINDER {
    POSITION3 axis_point;
    UNITVEC3 axis;
    double radius;
  };
  const CYLINDER cylinders[] = {
      {{1.0, 2.0, -3.0}, norm(VECTOR3(0.3, 0.9, -0.2)), 47.3},
      {{0.0, 0.0, 0.0}, UNITVEC3(0, 0, 1), -2.5},
      {{1e6, -3e5, 2.0}, norm(VECTOR3(-0.5, 0.1, 0.8)), 1e-4},
  };
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937 rng(41);
  std::uniform_real_distribution<double> coordinate(-80.0, 80.0);
  for (const CYLINDER& c : cylinders) {
    std::vector<POSITION3> points;
    for (int i = 0; i < 40; ++i) points.push_back({coordinate(rng), coordinate(rng), coordinate(rng)});
    // On the axis, a coordinate not finite, a foot not finite (far out).
    points[5] = c.axis_point;
    points[9] = c.axis_point + 3.0 * VECTOR3(c.axis);
    points[14] = {inf, 0.0, 1.0};
    points[19] = {0.0, qo_nan, 1.0};
    points[22] = {1e308, -1e308, 1e308};
    for (std::size_t n = 0; n <= points.size(); ++n) {
      std::vector<double> out(n + 1, -1.0);
      cylinder_point_distances(c.axis_point, c.axis, c.radius, points.data(), n, out.data());
      for (std::size_t i = 0; i < n; ++i) {
        const double one = cylinder_point_distance(c.axis_point, c.axis, c.radius, points[i]);
        const bool same = qo_is_nan(one) ? qo_is_nan(out[i]) : std::memcmp(&out[i], &one, sizeof one) == 0;
        EXPECT_TRUE(same) << "point " << i << " of " << n << ": " << out[i] << " against " << one;
      }
      EXPECT_EQ(out[n], -1.0) << n;
    }
  }
}

// The farthest point measured only where it can be is the plain loop's, to the
// bit and to the index, with and without the boxes of runs of points: near
// ties (points of a bent strip, one ulp apart, mirrored across the plane, far
// from the origin where the foot's rounding counts), a normal that is not of
// unit length, points on the plane (the index kept) and points that cannot be
// measured, in a boxed run or after the last.
TEST(Fitter, FarthestFromAPlaneIsThePlainLoops) {
  const auto plain = [](const POSITION3& root, const UNITVEC3& normal, const std::vector<POSITION3>& points,
                        std::size_t& far) {
    double worst = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const double d = plane_point_distance(root, normal, points[i]);
      if (qo_is_nan(d)) return qo_nan;
      if (d > worst) worst = d, far = i;
    }
    return worst;
  };
  struct PLANE {
    POSITION3 root;
    UNITVEC3 normal;
  };
  const VECTOR3 tilted = norm(VECTOR3(0.3, -0.9, 0.2));
  const PLANE planes[] = {
      {{0.0, 0.0, 0.0}, UNITVEC3(0, 0, 1)},
      {{1.0, 2.0, -3.0}, UNITVEC3(tilted.x, tilted.y, tilted.z)},
      {{1e6, -3e5, 2.0}, UNITVEC3(tilted.x, tilted.y, tilted.z)},
      {{5.0, 5.0, 5.0}, UNITVEC3(0.6, 0.8000001, -1e-9)},
      {{0.0, 0.0, 0.0}, UNITVEC3(2.0, 0.0, 0.0)},
  };
  const double inf = std::numeric_limits<double>::infinity();
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (std::size_t k = 0; k < std::size(planes); ++k) {
    const PLANE& pl = planes[k];
    const VECTOR3 n = norm(VECTOR3(pl.normal));
    const VECTOR3 u = norm(cross(n, std::fabs(n.x) < 0.9 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0)));
    const VECTOR3 v = cross(n, u);
    std::vector<std::vector<POSITION3>> sets;
    // A bent strip: offsets a sagitta apart, many within rounding of the largest.
    std::vector<POSITION3> strip;
    for (int i = 0; i < 400; ++i) {
      const double a = (i % 200) * 1e-4;
      strip.push_back(pl.root + (50.0 * a) * u + (i / 200) * 3.0 * v + (50.0 * (1.0 - std::cos(a))) * n);
    }
    sets.push_back(strip);
    // Ties: mirrored pairs, repeats and neighbours one ulp out.
    std::vector<POSITION3> ties;
    for (int i = 0; i < 60; ++i) {
      const POSITION3 on = pl.root + (100.0 * unit(rng)) * u + (100.0 * unit(rng)) * v;
      const double h = i % 3 == 0 ? 0.25 : 0.25 * std::fabs(unit(rng));
      ties.push_back(on + h * n);
      ties.push_back(on - h * n);
      ties.push_back(on + std::nextafter(h, 1.0) * n);
    }
    sets.push_back(ties);
    // Scattered about the plane, and every point on it.
    std::vector<POSITION3> scattered, flat;
    for (int i = 0; i < 300; ++i) {
      const POSITION3 on = pl.root + (80.0 * unit(rng)) * u + (80.0 * unit(rng)) * v;
      scattered.push_back(on + (1e-3 * unit(rng)) * n);
      flat.push_back(pl.root);
    }
    sets.push_back(scattered);
    sets.push_back(flat);
    // Points that cannot be measured, early and late; one too far for the bound.
    for (const POSITION3 bad : {POSITION3{inf, 0.0, 1.0}, POSITION3{0.0, qo_nan, 1.0}, POSITION3{1e300, -1e300, 1e300}}) {
      for (const std::size_t at : {std::size_t(0), std::size_t(150), std::size_t(299)}) {
        std::vector<POSITION3> with = scattered;
        with[at] = bad;
        sets.push_back(with);
      }
    }
    for (std::size_t s = 0; s < sets.size(); ++s) {
      const std::vector<POSITION3>& points = sets[s];
      for (const std::size_t count : {points.size(), points.size() / 2 + 1, std::size_t(1), std::size_t(0)}) {
        const std::vector<POSITION3> some(points.begin(), points.begin() + count);
        std::vector<POINT_BOX> boxes;
        for (std::size_t from = 0; from + points_per_box <= count; from += points_per_box)
          boxes.push_back(point_box(some.data() + from, points_per_box));
        for (const bool boxed : {false, true}) {
          std::size_t far_plain = 12345, far_new = 12345;
          const double want = plain(pl.root, pl.normal, some, far_plain);
          const double got = plane_farthest_distance(pl.root, pl.normal, some.data(), some.size(), far_new,
                                                     boxed ? boxes.data() : nullptr);
          const bool same = qo_is_nan(want) ? qo_is_nan(got) : std::memcmp(&want, &got, sizeof want) == 0;
          EXPECT_TRUE(same) << "plane " << k << " set " << s << " count " << count << " boxed " << boxed << ": "
                            << got << " against " << want;
          EXPECT_EQ(far_new, far_plain) << "plane " << k << " set " << s << " count " << count << " boxed " << boxed;
        }
      }
    }
  }
}

TEST(Fitter, MaxDistanceOfVertexLikeObjects) {
  struct V {
    POSITION3 p;
    const POSITION3& location() const { return p; }
  };
  PLANE_FITTER f;
  for (POSITION3 p : {POSITION3{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) f.add_point(p);
  ASSERT_TRUE(f.fit_surface());
  V a{{0, 0, 2}}, b{{3, 3, -4}}, c{{qo_nan, 0, 0}};
  EXPECT_NEAR(f.measure_max_distance(std::vector<const V*>{&a, &c, &b}), 4.0, 1e-12);
  EXPECT_EQ(f.measure_max_distance(std::vector<const V*>{}), 0.0);
}

// The largest distance of many vertices, measured side by side, is the host's
// largest one at a time: a point the formula cannot measure (on the axis) is
// still asked of the host after one the host cannot measure either.
TEST(Fitter, MaxDistanceOfManyVerticesIsTheHostsLargest) {
  struct V {
    POSITION3 p;
    const POSITION3& location() const { return p; }
  };
  GIVEN_SURFACE_FITTER f([] { return new cylinder({0.0, 0.0, 0.0}, UNITVEC3(0, 0, 1), -2.5); });
  for (POSITION3 p : {POSITION3{2.5, 0, 0}, {0, 2.5, 1}, {-2.5, 0, 2}}) f.add_point(p);
  ASSERT_TRUE(f.fit_surface());
  const surface& sf = *f.get_fitted_surface();
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> angle(0.0, 6.28), off(-1.0, 1.0);
  for (std::size_t n = 3; n <= 20; ++n) {
    std::vector<V> vertices;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = angle(rng), r = 2.5 + off(rng);
      vertices.push_back({{r * std::cos(a), r * std::sin(a), 10.0 * off(rng)}});
    }
    vertices[1].p = {qo_nan, 0.0, 1.0};
    vertices[n - 1].p = {0.0, 0.0, 3.0};
    std::vector<const V*> set;
    double worst = 0.0;
    for (const V& v : vertices) {
      set.push_back(&v);
      const double host = host_distance(sf, v.p);
      if (host > worst) worst = host;
    }
    EXPECT_EQ(f.measure_max_distance(set), worst) << n << " vertices";
  }
}

}  // namespace
