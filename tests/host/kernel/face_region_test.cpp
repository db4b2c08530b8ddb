// A face's region of its surface: its box, where a point lies (inside, on the
// boundary, outside) and a point strictly inside, for planar faces with holes,
// cylinder patches and bands, and faces without loops; containment asked of
// the face and of its prepared chart.
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/face_area.h"
#include "host/kernel/brep/face_chart.h"
#include "host/kernel/brep/surface.h"
#include "live_counts.h"
#include "tests/fixtures/brep_drafts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using RING = std::vector<POSITION3>;

constexpr double deg = 3.14159265358979323846 / 180.0;

// On the cylinder of radius 2 around the z axis.
POSITION3 on_cyl(double angle_deg, double z) { return {2 * std::cos(angle_deg * deg), 2 * std::sin(angle_deg * deg), z}; }

RING circle(double z, bool reversed) {
  RING r;
  for (int k = 0; k < 8; ++k) r.push_back(on_cyl((reversed ? -k : k) * 45.0 + 22.5, z));
  return r;
}

enum KIND {
  SQUARE_WITH_HOLE, PATCH_ACROSS_ZERO, PATCH_AT_90, BAND, BRIDGED_RING, BARE_SPHERE, BARE_CYLINDER, BARE_PLANE,
  BARE_TORUS, TILTED_TORUS, BARE_CONE, CONE_PATCH, TORUS_PATCH
};

// On the cone from the origin up z at 45 degrees.
POSITION3 on_cone(double angle_deg, double z) { return {z * std::cos(angle_deg * deg), z * std::sin(angle_deg * deg), z}; }

FACE* make(KIND k) {
  cylinder* cyl = new cylinder({0, 0, 0}, {0, 0, 1}, 2.0);
  switch (k) {
    case SQUARE_WITH_HOLE:
      cyl->release();
      return ring_face(new plane({0, 0, 0}, {0, 0, 1}),
                       {{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}}, {{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}}});
    case PATCH_ACROSS_ZERO:
      return ring_face(cyl, {{on_cyl(-30, 0), on_cyl(30, 0), on_cyl(30, 5), on_cyl(-30, 5)}});
    case PATCH_AT_90:
      return ring_face(cyl, {{on_cyl(60, 0), on_cyl(120, 0), on_cyl(120, 5), on_cyl(60, 5)}});
    case BAND:
      return ring_face(cyl, {circle(0, false), circle(5, true)});
    case BRIDGED_RING: {
      // Around the bottom, up a bridge edge, back around the top, down again.
      RING r = circle(0, false);
      r.push_back(on_cyl(22.5, 0));
      for (const POSITION3& p : circle(5, true)) r.push_back(p);
      r.push_back(on_cyl(22.5, 5));
      return ring_face(cyl, {r});
    }
    case BARE_SPHERE:
      cyl->release();
      return ring_face(new sphere({1, 2, 3}, 2.0), {});
    case BARE_CYLINDER:
      return ring_face(cyl, {});
    case BARE_PLANE:
      cyl->release();
      return ring_face(new plane({0, 0, 0}, {0, 0, 1}), {});
    case BARE_TORUS:
      cyl->release();
      return ring_face(new torus({1, 1, 1}, {0, 0, 1}, 3.0, -1.0), {});
    case TILTED_TORUS:
      cyl->release();
      return ring_face(new torus({0, 0, 0}, uvec3(1, 0, 1), 2.0, 0.5), {});
    case BARE_CONE:
      cyl->release();
      return ring_face(new cone({0, 0, 0}, {0, 0, 1}, 45 * deg), {});
    case CONE_PATCH:
      cyl->release();
      return ring_face(new cone({0, 0, 0}, {0, 0, 1}, 45 * deg),
                       {{on_cone(-30, 1), on_cone(30, 1), on_cone(30, 2), on_cone(-30, 2)}});
    case TORUS_PATCH:
      cyl->release();
      return ring_face(new torus({0, 0, 0}, {0, 0, 1}, 3.0, 1.0), {{{4, 0, 0}, {0, 4, 0}, {0, 3, 1}}});
  }
  return nullptr;
}

}  // namespace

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
  struct Case {
    KIND kind;
    POSITION3 p;
    int want;
  } cases[] = {
      {SQUARE_WITH_HOLE, {0.5, 0.5, 0}, 1},
      {SQUARE_WITH_HOLE, {1, 0.5, 0}, 1},  // in line with the hole's corners
      {SQUARE_WITH_HOLE, {2, 2, 0}, 0},    // in the hole
      {SQUARE_WITH_HOLE, {5, 2, 0}, 0},
      {SQUARE_WITH_HOLE, {4, 2, 0}, 2},
      {SQUARE_WITH_HOLE, {3, 2 + 1e-9, 0}, 2},  // on the hole's side
      {SQUARE_WITH_HOLE, {0, 0, 0}, 2},
      {PATCH_ACROSS_ZERO, {2, 0, 2.5}, 1},
      {PATCH_ACROSS_ZERO, {3, 0, 2.5}, 1},  // off the surface: its foot counts
      {PATCH_ACROSS_ZERO, on_cyl(350, 1), 1},
      {PATCH_ACROSS_ZERO, on_cyl(45, 2.5), 0},
      {PATCH_ACROSS_ZERO, on_cyl(180, 2.5), 0},
      {PATCH_ACROSS_ZERO, {2, 0, 6}, 0},
      {PATCH_ACROSS_ZERO, on_cyl(30, 2.5), 2},
      {PATCH_AT_90, {0, 2, 1}, 1},
      {PATCH_AT_90, {0, -2, 1}, 0},  // the opposite side
      {BAND, {2, 0, 2.5}, 1},
      {BAND, on_cyl(22.5, 2.5), 1},  // in line with the rings' corners
      {BAND, {0, -2, 4.9}, 1},
      {BAND, {2, 0, 6}, 0},
      {BAND, {2, 0, -1}, 0},
      {BAND, on_cyl(22.5, 5), 2},
      {BRIDGED_RING, {2, 0, 2.5}, 1},
      {BRIDGED_RING, on_cyl(22.5, 2.5), 2},  // on the bridge
      {BRIDGED_RING, {0, -2, 4.9}, 1},
      {BRIDGED_RING, {2, 0, 6}, 0},
      {BRIDGED_RING, {2, 0, -1}, 0},
      {BARE_SPHERE, {1, 2, 5}, 1},
      {BARE_PLANE, {1e9, -1e9, 0}, 1},
  };
  for (const Case& c : cases) {
    FACE* f = make(c.kind);
    EXPECT_EQ(f->contains_point(c.p, 0, 0), c.want) << c.kind << " at " << c.p.x << " " << c.p.y << " " << c.p.z;
    EXPECT_EQ(test_point_face(c.p, f, 0, true, nullptr), c.want) << c.kind;
    EXPECT_EQ(FACE_CHART(f).contains_point(c.p), c.want) << c.kind << ", prepared";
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
