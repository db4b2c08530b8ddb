// box_ops_test.cpp: the box operations of the Lisp box functions (in-place
// transform, growth, intersection, containment) and the frame transform that
// GET-VIEWPORT-XFORM inverts.
#include "host/kernel/brep/geometry.h"

#include <gtest/gtest.h>

namespace {
void expect_near(const POSITION3& a, const POSITION3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}
}  // namespace

TEST(Box3Ops, InPlaceFormsAgreeWithTheValueForms) {
  const BOX3 unit({0, 0, 0}, {1, 1, 1});
  BOX3 b = unit;
  b.grow_abs(0.5);
  EXPECT_EQ(b, BOX3({-0.5, -0.5, -0.5}, {1.5, 1.5, 1.5}));
  b.grow_abs(-1.5);
  EXPECT_TRUE(b.is_empty()) << "shrinking past the centre empties the box";

  b = unit;
  b &= BOX3({1, 0, 0}, {2, 1, 1});
  EXPECT_EQ(b, BOX3({1, 0, 0}, {1, 1, 1})) << "touching boxes share their common face";
  b &= BOX3({3, 3, 3}, {4, 4, 4});
  EXPECT_TRUE(b.is_empty());

  b = unit;
  const TRANSFORM3 t = TRANSFORM3::rotation({0, 0, 1}, qo_pi / 4) * TRANSFORM3::translation({10, 0, 0});
  b *= t;
  EXPECT_EQ(b, unit * t);
  EXPECT_NEAR(b.x_range().length(), std::sqrt(2.0), 1e-12);

  EXPECT_TRUE(unit.contains(unit));
  EXPECT_TRUE(unit.contains(BOX3::nil()));
  EXPECT_FALSE(unit.contains(BOX3({0, 0, 0}, {1, 1, 1.0000001})));
}

TEST(Transform3Frame, MapsFrameAxesAndItsInverseTakesModelIntoTheFrame) {
  // A frame whose x axis is model y and whose y axis is model -x: z stays z.
  const TRANSFORM3 f({5, 6, 7}, {0, 2, 0}, {-3, 0.5, 0}, true);
  expect_near(POSITION3(1, 0, 0) * f, {5, 7, 7});
  // y is made perpendicular to x and unit.
  expect_near(POSITION3(0, 1, 0) * f, {4, 6, 7});
  expect_near(POSITION3(0, 0, 1) * f, {5, 6, 8});
  expect_near(POSITION3(5, 7, 7) * f.inverse(), {1, 0, 0});
  EXPECT_NEAR(f.determinant(), 1.0, 1e-12);

  const TRANSFORM3 raw(origin3, {2, 0, 0}, {0, 3, 0}, false);
  // Without orthonormalizing, z = x × y as given.
  expect_near(POSITION3(1, 1, 1) * raw, {2, 3, 6});

  const TRANSFORM3 parallel(origin3, {1, 0, 0}, {2, 0, 0}, true);
  EXPECT_TRUE(qo_is_nan((POSITION3(1, 1, 1) * parallel).x));
}
