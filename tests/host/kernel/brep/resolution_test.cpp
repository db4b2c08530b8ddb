// resolution_test.cpp: what equal and zero mean at their boundary, refused
// resolutions, and restoring the global resolution from a copy.
#include "host/kernel/brep/resolution.h"

#include "host/kernel/services/qrm_errno.h"
#include "tests/fixtures/case_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// One boundary case. `equal` is the answer expected from all four checks of
// MeansDistanceAtMostTheResolution, so the point form and the vector form must agree.
struct EQUAL_CASE { const char* what; POSITION3 a, b; double r; bool equal; };

class ResolutionEqual : public ::testing::TestWithParam<EQUAL_CASE> {};

// Two points count as equal when their distance is at most r, and zero of b − a must give the same
// verdict. The diagonal case traces it: 0.375² + 0.5² = 0.390625 = 0.625², exact in binary, so the
// distance sits right on the boundary.
TEST_P(ResolutionEqual, MeansDistanceAtMostTheResolution) {
  const EQUAL_CASE& c = GetParam();
  EXPECT_EQ(resolution::equal(c.a, c.b, c.r), c.equal) << c.what;
  // The -1.0 leaves resnor to be derived, as DerivedValuesAndSnapGridModes expects, so only
  // resabs, here r, decides.
  EXPECT_EQ(resolution(c.r, -1.0).equal(c.a, c.b), c.equal) << c.what;
  EXPECT_EQ(resolution::zero(c.b - c.a, c.r), c.equal) << c.what;
  EXPECT_EQ(resolution(c.r, -1.0).zero(c.b - c.a), c.equal) << c.what;
}

// Lets gtest show a failing case by its description.
void PrintTo(const EQUAL_CASE& c, std::ostream* os) { *os << c.what; }

INSTANTIATE_TEST_SUITE_P(Boundary, ResolutionEqual, ::testing::Values(
  EQUAL_CASE{"distance exactly r", {0, 0, 0}, {0.5, 0, 0}, 0.5, true},
  EQUAL_CASE{"diagonal exactly r", {0, 0, 0}, {0.375, 0.5, 0}, 0.625, true},
  EQUAL_CASE{"just beyond r", {0, 0, 0}, {0.5000001, 0, 0}, 0.5, false},
  EQUAL_CASE{"r = 0 and the same point", {1, 2, 3}, {1, 2, 3}, 0.0, true},
  EQUAL_CASE{"negative zero is zero", {-0.0, 0, 0}, {0.0, 0, 0}, 0.0, true},
  EQUAL_CASE{"r = 0 and another point", {1, 2, 3}, {1, 2, 3.0000000001}, 0.0, false},
  EQUAL_CASE{"NaN is equal to nothing", {qo_nan, 0, 0}, {qo_nan, 0, 0}, 1e9, false}),
    case_name<EQUAL_CASE>);

// For a scalar, zero compares the magnitude with the resolution, so -0.5 and 0.5 pass at 0.5 while
// NaN fails.
TEST(ResolutionZero, MeansMagnitudeAtMostTheResolution) {
  EXPECT_TRUE(resolution::zero(-0.5, 0.5));
  EXPECT_TRUE(resolution::zero(0.5, 0.5));
  EXPECT_FALSE(resolution::zero(0.50000001, 0.5));
  EXPECT_FALSE(resolution::zero(qo_nan, 0.5));
  EXPECT_TRUE(resolution(1e-3, -1.0).zero(-1e-3));
}

TEST(ResolutionSet, RefusedValuesLeaveItUnchangedAndReportTheGenericError) {
  resolution r(1e-3, -1.0);
  const resolution before = r;
  for (double bad : {qo_nan, 0.0, -1.0, resolution::_min_resabs / 2, resolution::_max_resabs * 2,
                     qo_plus_infinity}) {
    // Cleared first, so the 2 checked next can only come from this refused call.
    get_qrm_errno() = 0;
    EXPECT_EQ(r.set_resolution(bad, SNAP_GRID_FOLLOW), qrm_info_ptr) << bad;
    EXPECT_EQ(get_qrm_errno(), 2);
    EXPECT_TRUE(r == before) << bad;
  }
  // The lower bound itself is accepted, so the range is inclusive.
  EXPECT_EQ(r.set_resolution(resolution::_min_resabs, SNAP_GRID_KEEP), nullptr);
  EXPECT_EQ(r.resabs(), resolution::_min_resabs);
}

// KEEP leaves the grid as it was, FOLLOW sets it to resabs, and TEN_TIMES sets it to ten times
// resabs, so 0.01 gives 0.1. resabs_sqr is resabs squared: 0.25² = 0.0625.
TEST(ResolutionSet, DerivedValuesAndSnapGridModes) {
  resolution r(1e-3, -1.0);
  const double grid = r.snap_grid();
  ASSERT_EQ(r.set_resolution(0.25, SNAP_GRID_KEEP), nullptr);
  EXPECT_EQ(r.resabs(), 0.25);
  EXPECT_EQ(r.resabs_sqr(), 0.0625);
  EXPECT_EQ(r.snap_grid(), grid);
  r.set_resolution(0.5, SNAP_GRID_FOLLOW);
  EXPECT_EQ(r.snap_grid(), 0.5);
  r.set_resolution(0.01, SNAP_GRID_TEN_TIMES);
  EXPECT_EQ(r.snap_grid(), 0.1);
  EXPECT_EQ(resolution(1e-3, 1e-7).resnor(), 1e-7);
  EXPECT_GT(resolution(1e-3, -1.0).resnor(), 0.0) << "negative resnor is derived";
}

TEST(ResolutionGlobal, AssigningACopyTakenBeforeRestoresEverything) {
  resolution& global = get_g5_geores();
  // A copy by value of every setting, compared with == after the restore.
  const resolution saved = global;
  ASSERT_EQ(global.set_resolution(0.125, SNAP_GRID_TEN_TIMES), nullptr);
  EXPECT_EQ(get_g5_geores().resabs(), 0.125);
  global = saved;
  EXPECT_TRUE(get_g5_geores() == saved);
  // Assignment restores the values in place: get_g5_geores still returns the same object.
  EXPECT_EQ(&get_g5_geores(), &global);
}
