// geometry_test.cpp: the transform convention, unbounded boxes and unit
// vectors of the kernel's geometric values.
#include "host/kernel/brep/geometry.h"

#include <gtest/gtest.h>

namespace {

// Absolute tolerance per component: the quarter turn built from qo_pi / 2 leaves rounding residue
// where exact zeros are expected, so exact equality would fail.
void expect_near(const POSITION3& a, const POSITION3& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Turns +x onto +y: the product test below takes (2, 0, 0) to (0, 2, 0).
const TRANSFORM3 quarter_turn_z = TRANSFORM3::rotation({0, 0, 1}, qo_pi / 2);

}  // namespace

TEST(Transform3, MatrixLayoutIsLinearPartThenTranslationColumn) {
  // Row-major 3 x 4, with columns 0 to 2 the linear part and column 3 the translation. Tracing (1,
  // 2, 3): x = -2 + 10 = 8, y = 1 + 20 = 21, z = 6 + 30 = 36.
  const double m[3][4] = {{0, -1, 0, 10}, {1, 0, 0, 20}, {0, 0, 2, 30}};
  const TRANSFORM3 t(m);
  expect_near(POSITION3(1, 2, 3) * t, {8, 21, 36});
  EXPECT_EQ(VECTOR3(1, 2, 3) * t, VECTOR3(-2, 1, 6)) << "vectors ignore the translation";
  double back[3][4];
  // to_3x4 must give back every entry exactly, so the layout read in is the layout written out.
  t.to_3x4(back);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(back[r][c], m[r][c]);
}

// p * (T1 * T2) == (p * T1) * T2: the left factor acts first.
TEST(Transform3, ProductAppliesTheLeftFactorFirst) {
  const TRANSFORM3 move = TRANSFORM3::translation({1, 0, 0});
  const POSITION3 p(1, 0, 0);
  // (1, 0, 0) is moved to (2, 0, 0), then turned to (0, 2, 0); turned first it reaches (0, 1, 0),
  // then moved (1, 1, 0).
  expect_near(p * (move * quarter_turn_z), {0, 2, 0});  // move, then turn
  expect_near(p * (quarter_turn_z * move), {1, 1, 0});  // turn, then move
  expect_near(p * (move * quarter_turn_z), (p * move) * quarter_turn_z);
  const TRANSFORM3 s = TRANSFORM3::scaling(2, 3, 4);
  expect_near(p * (s * move * quarter_turn_z), ((p * s) * move) * quarter_turn_z);
}

TEST(Transform3, InverseUndoesAndSingularGivesNaNWithoutThrowing) {
  const TRANSFORM3 t = TRANSFORM3::scaling(2, 3, 4) * quarter_turn_z * TRANSFORM3::translation({5, -6, 7});
  const POSITION3 p(0.3, -1.7, 2.5);
  expect_near((p * t) * t.inverse(), p);
  // Scaling z by zero has no inverse; inverse() still returns, and a point's image through it is
  // NaN.
  const TRANSFORM3 flat = TRANSFORM3::scaling(1, 1, 0);
  const TRANSFORM3 inv = flat.inverse();
  EXPECT_TRUE(qo_is_nan((p * inv).x));
}

TEST(UnitVector, ZeroVectorGivesNaNAndOthersLengthOne) {
  const UNITVEC3 u = uvec3(VECTOR3(3, 4, 0));
  EXPECT_NEAR(u.x, 0.6, 1e-15);
  EXPECT_NEAR(u.y, 0.8, 1e-15);
  for (const UNITVEC3& z : {uvec3(VECTOR3(0, 0, 0)), norm(null_vector3), uvec3(qo_nan, 0, 0)}) {
    EXPECT_TRUE(qo_is_nan(z.x) && qo_is_nan(z.y) && qo_is_nan(z.z));
  }
  // The UNITVEC3 constructor does not normalise; length one comes only through uvec3 or norm.
  EXPECT_EQ(UNITVEC3(0, 0, -2), VECTOR3(0, 0, -2)) << "components are stored as given";
}

TEST(Box3, CornersInAnyOrderAndHalfInfiniteBoxes) {
  // Each axis is sorted on its own: x from 2 and 0, y from 0 and 3, z from 5 and 1.
  const BOX3 b({2, 0, 5}, {0, 3, 1});
  EXPECT_EQ(b.low(), POSITION3(0, 0, 1));
  EXPECT_EQ(b.high(), POSITION3(2, 3, 5));
  const BOX3 octant({1, 1, 1}, {qo_minus_infinity, qo_plus_infinity, qo_minus_infinity});
  EXPECT_TRUE(octant.contains({1, 1, 1})) << "boundary included";
  EXPECT_TRUE(octant.contains({-1e300, 1e300, -5}));
  // An x of 1.0000001 passes the bound of 1 by 1e-7, and no tolerance is applied.
  EXPECT_FALSE(octant.contains({1.0000001, 2, 0}));
  EXPECT_TRUE(octant.overlaps(BOX3({1, 0, 0}, {2, 1, 1}))) << "touching counts";
  EXPECT_FALSE(octant.overlaps(BOX3({1.5, 0, 0}, {2, 1, 1})));
  EXPECT_FALSE(octant.is_finite());
  EXPECT_TRUE(BOX3({1, 1, 1}, 0.5).contains({1.5, 0.5, 1}));
}

TEST(Box3, EmptyBoxIsNeutralAndMeetsNothing) {
  const BOX3 nil = BOX3::nil();
  const BOX3 b({0, 0, 0}, {1, 1, 1});
  EXPECT_TRUE(nil.is_empty());
  EXPECT_FALSE(nil.overlaps(b));
  EXPECT_FALSE(b.overlaps(nil));
  EXPECT_FALSE(nil.contains({0, 0, 0}));
  EXPECT_EQ(nil | b, b);
  EXPECT_TRUE((b & BOX3({2, 2, 2}, {3, 3, 3})).is_empty());
  // The overlap is taken per axis: x [0.5, 1], y [0, 0.5], z [0.5, 1].
  EXPECT_EQ(b & BOX3({0.5, -1, 0.5}, {3, 0.5, 3}), BOX3({0.5, 0, 0.5}, {1, 0.5, 1}));
  EXPECT_TRUE(b >= nil);
  EXPECT_TRUE(b >= BOX3({0, 0.5, 0}, {1, 1, 1}));
  EXPECT_FALSE(BOX3({0, 0.5, 0}, {1, 1, 1}) >= b);
  EXPECT_EQ(b.grow(1), BOX3({-1, -1, -1}, {2, 2, 2}));
  // Shrinking by 0.6 a side leaves low 0.6 above high 0.4 on each axis, which reads as empty.
  EXPECT_TRUE(b.grow(-0.6).is_empty());
}

TEST(Box3, TransformedBoxHoldsTheImageAndKeepsUnboundedSidesWithoutNaN) {
  const BOX3 b({0, 0, 0}, {1, 2, 3});
  const TRANSFORM3 t = quarter_turn_z * TRANSFORM3::translation({10, 0, 0});
  const BOX3 image = b * t;
  // x [0, 1] and y [0, 2] turn to x [-2, 0] and y [0, 1]; the move then adds 10 to x.
  expect_near(image.low(), {8, 0, 0});
  expect_near(image.high(), {10, 1, 3});
  const BOX3 half({0, 0, 0}, {qo_plus_infinity, 1, 1});
  const BOX3 turned = half * quarter_turn_z;
  // A plain matrix product would form 0 times infinity here, which is NaN; the infinite x side
  // must come out as an infinite y side instead.
  EXPECT_FALSE(qo_is_nan(turned.low().x) || qo_is_nan(turned.high().y));
  EXPECT_EQ(turned.high().y, qo_plus_infinity);
  EXPECT_NEAR(turned.low().x, -1, 1e-12);
  EXPECT_TRUE((BOX3::nil() * t).is_empty());
}

TEST(Interval, ClosedEndsAndEmptiness) {
  // Ends are sorted as for boxes and both are closed, so intervals touching at 3 overlap.
  const INTERVAL i(3, 1);
  EXPECT_EQ(i.low, 1);
  EXPECT_TRUE(i.contains(1) && i.contains(3));
  EXPECT_TRUE(i.overlaps(INTERVAL(3, 4)));
  EXPECT_FALSE(i.overlaps(INTERVAL::nil()));
  EXPECT_TRUE((i & INTERVAL(4, 5)).is_empty());
  EXPECT_EQ((i | INTERVAL(4, 5)).high, 5);
  EXPECT_EQ(INTERVAL::nil().length(), 0);
}
