// A face's region of its surface: its box, where a point lies (inside, on the
// boundary, outside) and a point strictly inside, for planar faces with holes,
// cylinder patches and bands, and faces without loops; containment asked of
// the face (the prepared chart answers the same table: face_chart_test.cpp).
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/face_area.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"
#include "tests/fixtures/face_region_drafts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace face_region_drafts;

TEST(FaceRegion, BoxEnclosesTheFacesRegionOfItsSurface) {
  const double inf = qo_plus_infinity;
  const double c30 = 2 * std::cos(30 * deg);
  struct Case {
    KIND kind;
    POSITION3 low, high;
  } cases[] = {
      {SQUARE_WITH_HOLE, {0, 0, 0}, {4, 4, 0}},           // exactly the corners
      {PATCH_ACROSS_ZERO, {c30, -1, 0}, {2, 1, 5}},       // the bulge at angle 0
      {PATCH_AT_90, {-1, c30, 0}, {1, 2, 5}},             // the bulge at 90 degrees
      {BAND, {-2, -2, 0}, {2, 2, 5}},                     // whole circles, not the corners'
      {BRIDGED_RING, {-2, -2, 0}, {2, 2, 5}},
      {BARE_SPHERE, {-1, 0, 1}, {3, 4, 5}},
      {BARE_CYLINDER, {-2, -2, -inf}, {2, 2, inf}},
      {BARE_PLANE, {-inf, -inf, -inf}, {inf, inf, inf}},
      {BARE_TORUS, {-3, -3, 0}, {5, 5, 2}},  // the minor radius' magnitude
      {TILTED_TORUS, {-std::sqrt(2.0) - 0.5, -2.5, -std::sqrt(2.0) - 0.5}, {std::sqrt(2.0) + 0.5, 2.5, std::sqrt(2.0) + 0.5}},
      {BARE_CONE, {-inf, -inf, -inf}, {inf, inf, inf}},
      {CONE_PATCH, {-2, -2, 1}, {2, 2, 2}},    // held by the frustum of its heights
      {TORUS_PATCH, {-4, -4, -1}, {4, 4, 1}},  // held by the whole torus
  };
  const LIVE_COUNTS before;
  for (const Case& c : cases) {
    FACE* f = make(c.kind);
    const BOX3 b = f->bounding_box();
    for (auto [got, want] : {std::pair{b.low(), c.low}, std::pair{b.high(), c.high}}) {
      for (auto [g, w] : {std::pair{got.x, want.x}, std::pair{got.y, want.y}, std::pair{got.z, want.z}}) {
        if (std::isinf(w)) EXPECT_EQ(g, w) << c.kind;
        else EXPECT_NEAR(g, w, 1e-12) << c.kind;
      }
    }
    delete f;
  }
  expect_back_to(before);
}

TEST(FaceRegion, ContainsPointInsideOnTheBoundaryAndOutside) {
  for (const CONTAINMENT_CASE& c : containment_cases) {
    FACE* f = make(c.kind);
    EXPECT_EQ(f->contains_point(c.p, 0, 0), c.want) << c.kind << " at " << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_EQ(test_point_face(c.p, f, 0, true, nullptr), c.want) << c.kind;
    delete f;
  }
}

TEST(FaceRegion, InnerPointLiesStrictlyInsideAndIsAlwaysTheSame) {
  const LIVE_COUNTS before;
  for (KIND k : {SQUARE_WITH_HOLE, PATCH_ACROSS_ZERO, PATCH_AT_90, BAND, BRIDGED_RING, BARE_SPHERE, BARE_CYLINDER,
                 BARE_PLANE}) {
    FACE* f = make(k);
    pt_on_sf a, b;
    ASSERT_EQ(f->innerPoint(a, nullptr), nullptr) << k;
    ASSERT_EQ(f->innerPoint(b, nullptr), nullptr) << k;
    EXPECT_EQ(a.get_surface(), f->get_surface()) << k;
    EXPECT_EQ(dist(a.position(), b.position()), 0.0) << k;
    EXPECT_EQ(f->contains_point(a.position(), 0, 0), 1) << k;
    pt_on_sf foot;
    double d = 1;
    ASSERT_EQ(f->get_surface()->closest_point(a.position(), foot, d), nullptr) << k;
    EXPECT_NEAR(d, 0.0, 1e-12) << k << ": on the surface";
    delete f;
  }
  expect_back_to(before);
}

TEST(FaceRegion, AreaOfPlanarFacesWithHolesAndOfCylinderPatchesAndBands) {
  const double pi = 3.14159265358979323846;
  struct Case {
    KIND kind;
    double want;
  } cases[] = {
      {SQUARE_WITH_HOLE, 16.0 - 4.0},
      {PATCH_ACROSS_ZERO, 2.0 * (60 * deg) * 5.0},  // radius times the angle times the height
      {PATCH_AT_90, 2.0 * (60 * deg) * 5.0},
      {BAND, 2.0 * pi * 2.0 * 5.0},  // rings around the axis
      {BRIDGED_RING, 2.0 * pi * 2.0 * 5.0},  // the bridge, run both ways, adds nothing
      {BARE_SPHERE, 0.0},
      {BARE_CYLINDER, 0.0},
      {BARE_PLANE, 0.0},
  };
  for (const Case& c : cases) {
    FACE* f = make(c.kind);
    EXPECT_NEAR(face_area(*f), c.want, 1e-9 * c.want) << c.kind;
    delete f;
  }
}
