// Surfaces and curves of the kernel: projection with and without a limit,
// normals, and reference counts that balance.
#include "tests/fixtures/case_name.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One projection case. ok is whether closest_point returns nullptr, and a NaN distance marks a
// refused point, whose foot and normal go unchecked. The plane and cylinder cases give kind as
// false and true, which convert to 0 and 1.
struct PROJECTION_CASE {
  const char* what;
  // 0: the plane z = 1, normal +z; 1: the cylinder; 2: the sphere; 3: the
  // torus about z (major 3, minor 1); 4: the cone from (0, 0, -1) up z at 45
  // degrees; 5: that torus turned inward (minor -1)
  int kind;
  POSITION3 p;
  // Farthest accepted distance, and -1.0 sets none. Beyond it closest_point reports failure, yet
  // the limit cases still expect the distance and the foot to be filled in.
  double limit;
  bool ok;
  double distance;
  POSITION3 foot;
  UNITVEC3 normal;
};

class Projection : public ::testing::TestWithParam<PROJECTION_CASE> {};

TEST_P(Projection, FootDistanceAndNormal) {
  const PROJECTION_CASE& c = GetParam();
  surface* sf = c.kind == 1   ? static_cast<surface*>(new cylinder({0, 0, 0}, {0, 0, 1}, 2.0))
                 : c.kind == 2 ? static_cast<surface*>(new sphere({0, 0, 0}, 2.0))
                 : c.kind == 3 ? static_cast<surface*>(new torus({0, 0, 0}, {0, 0, 1}, 3.0, 1.0))
                 : c.kind == 4 ? static_cast<surface*>(new cone({0, 0, -1}, {0, 0, 1}, qo_pi / 4))
                 : c.kind == 5 ? static_cast<surface*>(new torus({0, 0, 0}, {0, 0, 1}, 3.0, -1.0))
                               : static_cast<surface*>(new plane({0, 0, 1}, {0, 0, 1}));
  // Counted once, so the release at the end deletes the surface.
  sf->add_ref();
  pt_on_sf foot;
  // Starts as NaN so that a refused point can be shown to leave d untouched.
  double d = qo_nan;
  MOD_INFO* status = sf->closest_point(c.p, foot, d, c.limit, nullptr, nullptr);
  EXPECT_EQ(status == nullptr, c.ok) << c.what;
  if (std::isfinite(c.distance)) {
    EXPECT_NEAR(d, c.distance, 1e-12) << c.what;
    EXPECT_NEAR(dist(foot.position(), c.foot), 0.0, 1e-12) << c.what;
    // Filled with 9s so that a normal never written cannot match the expected one.
    UNITVEC3 n{9, 9, 9};
    EXPECT_EQ(foot.evaluate_nor(n), nullptr) << c.what;
    EXPECT_NEAR(len(n - c.normal), 0.0, 1e-12) << c.what;
  } else {
    EXPECT_TRUE(std::isnan(d)) << c.what << ": a refused point leaves the distance alone";
  }
  sf->release();
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, Projection,
    ::testing::Values(
        PROJECTION_CASE{"point above the plane", false, {3, 4, 6}, -1.0, true, 5.0, {3, 4, 1}, {0, 0, 1}},
        PROJECTION_CASE{"point below: unsigned distance", false, {0, 0, -1}, -1.0, true, 2.0, {0, 0, 1}, {0, 0, 1}},
        PROJECTION_CASE{"beyond the limit fails but fills", false, {0, 0, 3}, 1.5, false, 2.0, {0, 0, 1}, {0, 0, 1}},
        PROJECTION_CASE{"within the limit", false, {0, 0, 3}, 2.0, true, 2.0, {0, 0, 1}, {0, 0, 1}},
        PROJECTION_CASE{"NaN point is refused", false, {qo_nan, 0, 0}, -1.0, false, qo_nan, {}, {}},
        PROJECTION_CASE{"outside the cylinder", true, {5, 0, 7}, -1.0, true, 3.0, {2, 0, 7}, {1, 0, 0}},
        PROJECTION_CASE{"inside the cylinder", true, {0, -0.5, 1}, -1.0, true, 1.5, {0, -2, 1}, {0, -1, 0}},
        PROJECTION_CASE{"infinite point is refused", true, {qo_plus_infinity, 0, 0}, -1.0, false, qo_nan, {}, {}},
        PROJECTION_CASE{"outside the sphere", 2, {0, 0, 5}, -1.0, true, 3.0, {0, 0, 2}, {0, 0, 1}},
        PROJECTION_CASE{"inside the sphere", 2, {0, 1, 0}, -1.0, true, 1.0, {0, 2, 0}, {0, 1, 0}},
        PROJECTION_CASE{"sphere beyond the limit", 2, {0, 0, -3}, 0.5, false, 1.0, {0, 0, -2}, {0, 0, -1}},
        PROJECTION_CASE{"sphere centre: a chosen foot", 2, {0, 0, 0}, -1.0, true, 2.0, {2, 0, 0}, {1, 0, 0}},
        PROJECTION_CASE{"NaN point off the sphere", 2, {0, qo_nan, 0}, -1.0, false, qo_nan, {}, {}},
        PROJECTION_CASE{"outside the torus", 3, {0, 6, 0}, -1.0, true, 2.0, {0, 4, 0}, {0, 1, 0}},
        PROJECTION_CASE{"above the torus' tube", 3, {0, -3, 4}, -1.0, true, 3.0, {0, -3, 1}, {0, 0, 1}},
        PROJECTION_CASE{"in the torus' hole", 3, {1, 0, 0}, -1.0, true, 1.0, {2, 0, 0}, {-1, 0, 0}},
        PROJECTION_CASE{"torus centre: a chosen side", 3, {0, 0, 0}, -1.0, true, 2.0, {2, 0, 0}, {-1, 0, 0}},
        PROJECTION_CASE{"on the spine: outward", 3, {3, 0, 0}, -1.0, true, 1.0, {4, 0, 0}, {1, 0, 0}},
        PROJECTION_CASE{"inward torus: normal to the spine", 5, {0, 6, 0}, -1.0, true, 2.0, {0, 4, 0}, {0, -1, 0}},
        PROJECTION_CASE{"outside the cone", 4, {2, 0, 0}, -1.0, true, std::sqrt(0.5), {1.5, 0, 0.5},
                        {std::sqrt(0.5), 0, -std::sqrt(0.5)}},
        PROJECTION_CASE{"inside the cone", 4, {0, 0, 1}, -1.0, true, std::sqrt(2.0), {1, 0, 0},
                        {std::sqrt(0.5), 0, -std::sqrt(0.5)}}),
    case_name<PROJECTION_CASE>);

// (0.5, 0, −3) lies behind the apex (0, 0, −1), so its foot is the apex itself, √(0.25 + 4) =
// √4.25 away, and evaluate_nor fails there.
TEST(Surface, PointsBehindTheConesApexProjectOntoItWhereNoNormalIs) {
  cone* k = new cone({0, 0, -1}, {0, 0, 1}, qo_pi / 4);
  k->add_ref();
  pt_on_sf foot;
  double d = 0;
  ASSERT_EQ(k->closest_point({0.5, 0, -3}, foot, d), nullptr);
  EXPECT_EQ(foot.position(), (POSITION3{0, 0, -1}));
  EXPECT_NEAR(d, std::sqrt(4.25), 1e-12);
  UNITVEC3 n;
  EXPECT_NE(foot.evaluate_nor(n), nullptr);
  k->release();
}

// Every point of the circle is 2 from an axis point, so some foot is chosen and a normal exists
// there, while normal_at on the axis itself fails.
TEST(Surface, PointOnTheAxisProjectsOntoTheCylinderButHasNoNormalThere) {
  cylinder* c = new cylinder({1, 1, 0}, {0, 0, 1}, 2.0);
  c->add_ref();
  pt_on_sf foot;
  double d = 0;
  ASSERT_EQ(c->closest_point({1, 1, 5}, foot, d), nullptr);
  EXPECT_NEAR(d, 2.0, 1e-12);
  UNITVEC3 n;
  EXPECT_EQ(foot.evaluate_nor(n), nullptr);  // the foot lies on the surface
  EXPECT_NE(c->normal_at({1, 1, 3}, n), nullptr);
  c->release();
}

// normal_at fails at the centre. At (1, 2, 9), straight above the centre, the normal is +z for
// radius 2 and −z for radius −2.
TEST(Surface, SphereHasNoNormalAtItsCentreAndANegativeRadiusTurnsItInward) {
  for (double r : {2.0, -2.0}) {
    sphere* s = new sphere({1, 2, 3}, r);
    s->add_ref();
    UNITVEC3 n;
    EXPECT_NE(s->normal_at({1, 2, 3}, n), nullptr) << r;
    ASSERT_EQ(s->normal_at({1, 2, 9}, n), nullptr) << r;
    EXPECT_NEAR(n.z, r > 0 ? 1.0 : -1.0, 1e-12) << r;
    EXPECT_TRUE(s->is_a(surface::type));
    s->release();
  }
}

// (4, 0, 5) is 5 from the x axis, and the radius's magnitude of 3 leaves a distance of 2. The
// negative radius gives the normal −z where a positive one would give +z.
TEST(Surface, NegativeRadiusTurnsTheNormalsInward) {
  cylinder* c = new cylinder({0, 0, 0}, {1, 0, 0}, -3.0);
  c->add_ref();
  pt_on_sf foot;
  double d = 0;
  ASSERT_EQ(c->closest_point({4, 0, 5}, foot, d), nullptr);
  EXPECT_NEAR(d, 2.0, 1e-12);
  UNITVEC3 n;
  ASSERT_EQ(foot.evaluate_nor(n), nullptr);
  EXPECT_NEAR(n.z, -1.0, 1e-12);
  c->release();
}

// live_count rises at construction, before any add_ref, and falls when a release takes the count
// to zero. A surface never referenced is deleted by its first release.
TEST(Surface, ReferencesBalanceAndTheLastReleaseDeletes) {
  const std::size_t before = surface::live_count();
  plane* p = new plane({0, 0, 0}, {0, 0, 1});
  EXPECT_EQ(surface::live_count(), before + 1);
  p->add_ref();
  p->add_ref();
  EXPECT_EQ(p->ref_count(), 2u);
  p->release();
  EXPECT_EQ(surface::live_count(), before + 1);
  EXPECT_TRUE(ENTITY::is_live(p));
  p->release();
  EXPECT_EQ(surface::live_count(), before);
  EXPECT_FALSE(ENTITY::is_live(p));

  // A surface nobody kept is dropped by one release.
  (new cylinder({0, 0, 0}, {0, 0, 1}, 1.0))->release();
  EXPECT_EQ(surface::live_count(), before);
}

// Types are ordered by <=, which holds from a type to its base: straight lies under curve, not
// under surface.
TEST(Surface, TypesFollowTheClasses) {
  plane* p = new plane({0, 0, 0}, {0, 0, 1});
  EXPECT_TRUE(p->is_a(surface::type));
  EXPECT_TRUE(p->is_a(ENTITY::type));
  EXPECT_FALSE(p->is_a(cylinder::type));
  EXPECT_TRUE(straight::type <= curve::type);
  EXPECT_FALSE(straight::type <= surface::type);
  p->release();
}

// The straight line is the x axis, so (7, 3, 4) is √(3² + 4²) = 5 from it. Curves keep a live
// count apart from the surfaces' count.
TEST(Curve, StraightDistanceAndCount) {
  const std::size_t before = curve::live_count();
  straight* s = new straight({0, 0, 0}, {1, 0, 0});
  EXPECT_NEAR(s->distance({7, 3, 4}), 5.0, 1e-12);
  EXPECT_EQ(curve::live_count(), before + 1);
  s->release();
  EXPECT_EQ(curve::live_count(), before);
}

}  // namespace
