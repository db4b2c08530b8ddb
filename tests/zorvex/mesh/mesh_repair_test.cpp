// mesh_repair_test.cpp: classification of triangles and the repair of a mesh:
// collapses, sliver splits without T-junctions, counts, and a second repair
// that changes nothing.
#include "zorvex/mesh/src/mesh.h"

#include "mesh_invariants.h"
#include "../../fixtures/case_name.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include <cmath>
#include <random>
#include <vector>

namespace {

// All three components are NaN, so add_triangle works out each triangle's normal from its corners
// instead of taking a given one.
const UNITVEC3 no_normal(qo_nan, qo_nan, qo_nan);

// Collects corner positions in ring order, starting at the start coedge's vertex, so comparing
// against an expected list also checks where the ring starts.
std::vector<POSITION3> corner_locations(const MESH_POLYGON& p) {
  std::vector<POSITION3> out;
  p.for_each_vertex([&](MESH_VERTEX& v) { out.push_back(v.location()); });
  return out;
}

// Uses a 1e-12 distance rather than exact equality, because repaired corners such as a centre of
// gravity come out of divisions that can round, e.g. 0.3 / 3 need not equal 0.1 exactly.
bool has_corner(const MESH_POLYGON& p, const POSITION3& at) {
  for (const POSITION3& q : corner_locations(p))
    if (dist(q, at) < 1e-12) return true;
  return false;
}

// Coedges without an opposite partner: the open boundary. A T-junction shows
// up as extra unpaired sides.
int unpaired_sides(const MESH& m) {
  // Each coedge is counted once, so every boundary side counts once. The do-while needs every
  // listed polygon to have a non-null start coedge.
  int n = 0;
  for (MESH_POLYGON* p : m.get_polygons()) {
    MESH_POLYGON_COEDGE* c = p->get_start_coedge();
    do {
      std::vector<MESH_POLYGON_COEDGE*> opposite;
      c->get_partner_coedges(opposite, MESH_POLYGON_COEDGE::OPPOSITE_DIRECTION);
      if (opposite.empty()) ++n;
      c = c->get_next();
    } while (c != p->get_start_coedge());
  }
  return n;
}

// A triangle fed to classify, the type expected at resolution `resabs`, and the start vertex
// expected once classify has moved the ring's start. A NaN start.x means that start vertex must
// itself be NaN.
struct CLASSIFY_CASE {
  const char* what;
  POSITION3 p, q, r;
  double resabs;
  MESH_POLYGON_TYPE type;
  POSITION3 start;  // where the chosen side starts
};

// The two equal sides are 10 and the base is 19.99, so the height is sqrt(100 - 99.900025) ≈
// 0.316. That is below 0.5 and above 0.1, which is why the same triangle flips between SLIVER and
// REGULAR below.
const double sliver_h = std::sqrt(100.0 - 9.995 * 9.995);  // sides 10, 10, 19.99
// The legs are 0.9 and the base is 1.5, so the height is sqrt(0.2475) ≈ 0.497. The two shortest
// sides tie.
const double short_h = std::sqrt(0.81 - 0.5625);           // sides 0.9, 0.9, 1.5

class Classify : public ::testing::TestWithParam<CLASSIFY_CASE> {};

}  // namespace

TEST_P(Classify, TypeAndTheSideTheRepairWorksOn) {
  const CLASSIFY_CASE& c = GetParam();
  // A merging resolution of 1e-9 keeps distinct corners as separate vertices, while identical
  // corners still share one.
  MESH m(resolution(1e-9, -1.0));
  m.add_triangle(c.p, c.q, c.r, no_normal);
  MESH_POLYGON& poly = *m.get_polygons().front();
  const resolution res(c.resabs, -1.0);
  // classify both returns the type and stores it on the polygon, as the next check confirms.
  EXPECT_EQ(poly.classify(res), c.type) << c.what;
  EXPECT_EQ(poly.get_polygon_type(), c.type) << c.what;
  const POSITION3 s = poly.get_start_coedge()->get_start_vertex().location();
  if (qo_is_nan(c.start.x))
    EXPECT_TRUE(qo_is_nan(s.x)) << c.what;
  else
    EXPECT_EQ(s, c.start) << c.what;
  // A second classify at a much finer resolution must return the stored type, not reclassify.
  EXPECT_EQ(poly.classify(resolution(1e-9, -1.0)), c.type) << "classified once: " << c.what;
}

namespace {
// Lets gtest print a failing case as its description rather than as raw bytes.
void PrintTo(const CLASSIFY_CASE& c, std::ostream* os) { *os << c.what; }
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Triangles, Classify,
    ::testing::Values(
        CLASSIFY_CASE{"sliver 10/10/19.99 at resolution 0.5", {0, 0, 0}, {19.99, 0, 0}, {9.995, sliver_h, 0},
                      0.5, SLIVER, {0, 0, 0}},
        CLASSIFY_CASE{"same sliver, corners rotated: same longest side", {19.99, 0, 0}, {9.995, sliver_h, 0},
                      {0, 0, 0}, 0.5, SLIVER, {0, 0, 0}},
        CLASSIFY_CASE{"same triangle at resolution 0.1 is regular", {0, 0, 0}, {19.99, 0, 0},
                      {9.995, sliver_h, 0}, 0.1, REGULAR, {0, 0, 0}},
        CLASSIFY_CASE{"longest side exactly twice the resolution is tiny", {0, 0, 0}, {1, 0, 0},
                      {0.5, 0.5, 0}, 0.5, TINY, {0, 0, 0}},
        CLASSIFY_CASE{"just longer: its shortest side makes it short-edged", {0, 0, 0}, {1.0000001, 0, 0},
                      {0.5, 0.5, 0}, 0.5, SHORT_EDGE, {0.5, 0.5, 0}},
        CLASSIFY_CASE{"two equal shortest sides: the earlier wins", {0, 0, 0}, {1.5, 0, 0},
                      {0.75, short_h, 0}, 0.5, SHORT_EDGE, {1.5, 0, 0}},
        CLASSIFY_CASE{"two equal longest sides: the earlier wins", {0, 0, 0}, {1, 0, 0}, {0.5, 10, 0}, 0.1,
                      REGULAR, {1, 0, 0}},
        CLASSIFY_CASE{"three corners in one vertex: tiny, no crash", {2, 2, 2}, {2, 2, 2}, {2, 2, 2}, 1e-6,
                      TINY, {2, 2, 2}},
        CLASSIFY_CASE{"one NaN corner: the finite side leads, NaN height is no sliver", {qo_nan, 0, 0},
                      {1, 0, 0}, {0, 1, 0}, 0.5, REGULAR, {1, 0, 0}},
        CLASSIFY_CASE{"all sides NaN: tiny, no crash", {qo_nan, 0, 0}, {qo_nan, 1, 0}, {qo_nan, 0, 1}, 0.5,
                      TINY, {qo_nan, 0, 0}}),
    case_name<CLASSIFY_CASE>);

// Sides of 1e-3 at resolution 1.0 would make a triangle TINY. With a fourth coedge inserted, the
// ring is no longer a triangle and stays REGULAR.
TEST(ClassifyPolygon, FourCoedgesAreRegular) {
  MESH m(resolution(1e-9, -1.0));
  m.add_triangle({0, 0, 0}, {1e-3, 0, 0}, {0, 1e-3, 0}, no_normal);
  MESH_POLYGON& p = *m.get_polygons().front();
  p.insert_coedge_after(p.get_start_coedge(), *m.get_mesh_vertex({5e-4, 0, 0}));
  EXPECT_EQ(p.classify(resolution(1.0, -1.0)), REGULAR);
}

namespace {

// Checks that each degenerate polygon counted was repaired, that everything left in the list is
// REGULAR, and that check_mesh finds no inconsistency (an empty string).
void expect_counts_consistent(const MESH& m) {
  EXPECT_EQ(m.get_polygon_count(), m.get_polygons().size());
  EXPECT_EQ(m.get_degenerate_polygon_count(), m.get_repaired_polygon_count());
  for (MESH_POLYGON* p : m.get_polygons()) EXPECT_EQ(p->get_polygon_type(), REGULAR);
  EXPECT_EQ(check_mesh(m), "");
}

}  // namespace

// One good triangle, one with a repeated corner, one with all three corners in one point and one
// with all NaN corners. The last three must go, and the good one keeps its corners.
TEST(MeshOptimize, TriangleWithMergedCornersIsDeletedAndNothingMoves) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, no_normal);
  m.add_triangle({1, 0, 0}, {0, 1, 0}, {1, 0, 0}, no_normal);
  m.add_triangle({3, 3, 3}, {3, 3, 3}, {3, 3, 3}, no_normal);
  m.add_triangle({qo_nan, 0, 0}, {qo_nan, 1, 0}, {qo_nan, 0, 1}, no_normal);
  m.optimize(resolution(1e-3, -1.0));
  EXPECT_EQ(m.get_polygon_count(), 1u);
  EXPECT_EQ(m.get_degenerate_polygon_count(), 3u);
  EXPECT_EQ(m.get_repaired_polygon_count(), 3u);
  // Kept, its start now on its longest side.
  EXPECT_EQ(corner_locations(*m.get_polygons().front()),
            (std::vector<POSITION3>{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
  // optimize adopts the resolution it was given as the mesh's own.
  EXPECT_EQ(m.get_mesh_resolution().resabs(), 1e-3);
  expect_counts_consistent(m);
}

// The longest side is 0.3·√2 ≈ 0.424, no more than twice 0.25, so the triangle is TINY. Its
// corners meet at (0.1, 0.1, 0), dragging the neighbour's corner (0.3, 0, 0) there too.
TEST(MeshOptimize, TinyTriangleCollapsesIntoItsCentreOfGravity) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0.3, 0, 0}, {1, 0, 0}, {0.3, 1, 0}, no_normal);  // neighbour on corner (0.3,0,0)
  m.add_triangle({0, 0, 0}, {0.3, 0, 0}, {0, 0.3, 0}, no_normal);  // tiny at resolution 0.25
  m.optimize(resolution(0.25, -1.0));
  ASSERT_EQ(m.get_polygons().size(), 1u);
  EXPECT_TRUE(has_corner(*m.get_polygons().front(), {0.1, 0.1, 0}));
  EXPECT_EQ(m.get_degenerate_polygon_count(), 1u);
  expect_counts_consistent(m);
}

// Each outer triangle touches only one end of the short side, so after A and B meet at (0.05, 0,
// 0) both survivors must hold that point.
TEST(MeshOptimize, ShortEdgeCollapsesIntoItsMidpoint) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {-5, 1, 0}, {-5, -1, 0}, no_normal);   // on A only
  m.add_triangle({0.1, 0, 0}, {5, -1, 0}, {5, 1, 0}, no_normal);   // on B only
  m.add_triangle({0, 0, 0}, {0.1, 0, 0}, {0.05, 3, 0}, no_normal);  // short side A-B at 0.1
  m.optimize(resolution(0.1, -1.0));
  // A and B both move into the vertex at their midpoint.
  EXPECT_EQ(m.get_polygon_count(), 2u);
  EXPECT_EQ(m.get_degenerate_polygon_count(), 1u);
  for (MESH_POLYGON* p : m.get_polygons()) EXPECT_TRUE(has_corner(*p, {0.05, 0, 0}));
  expect_counts_consistent(m);
}

// Sliver A-B-C with C 0.05 above the middle of A-B (resolution 0.1), a
// neighbour across A-B and two triangles on C. The split puts the foot of C
// into the neighbour, so dropping the sliver leaves no T-junction.
TEST(MeshOptimize, SliverSplitsItsNeighbourAcrossTheLongestSide) {
  // Runs the repair with the sliver both first and last in the polygon list, so the outcome cannot
  // depend on list order.
  for (bool sliver_first : {true, false}) {
    MESH m(resolution(1e-6, -1.0));
    // c sits 0.05 above the middle of a-b, so its foot on a-b is (5, 0, 0). Triangle bad lies
    // across a-b, and ace and cbe share c.
    const POSITION3 a{0, 0, 0}, b{10, 0, 0}, c{5, 0.05, 0}, d{5, -5, 0}, e{5, 5, 0};
    if (sliver_first) m.add_triangle(a, b, c, no_normal);
    m.add_triangle(b, a, d, no_normal);
    m.add_triangle(a, c, e, no_normal);
    m.add_triangle(c, b, e, no_normal);
    if (!sliver_first) m.add_triangle(a, b, c, no_normal);
    // Before repair, the open sides are a-d, d-b, b-e and e-a; every other side has an opposite
    // partner.
    ASSERT_EQ(unpaired_sides(m), 4);
    m.optimize(resolution(0.1, -1.0));
    EXPECT_EQ(m.get_polygon_count(), 3u);
    EXPECT_EQ(m.get_degenerate_polygon_count(), 1u);
    int quads = 0;
    for (MESH_POLYGON* p : m.get_polygons()) {
      EXPECT_FALSE(has_corner(*p, c)) << "the apex moved into the foot";
      if (corner_locations(*p).size() == 4) {
        ++quads;
        // The neighbour bad gains the foot as a fourth corner. That is the split that keeps ace
        // and cbe closed against it.
        EXPECT_TRUE(has_corner(*p, {5, 0, 0}));
      }
    }
    EXPECT_EQ(quads, 1);
    EXPECT_EQ(unpaired_sides(m), 4) << "no T-junction, sliver first: " << sliver_first;
    expect_counts_consistent(m);
  }
}

TEST(MeshOptimize, SliverWhoseApexProjectsNearAnEndMergesIntoIt) {
  MESH m(resolution(1e-6, -1.0));
  // c's foot on a-b lies 0.19 from a, and c is 0.0995 above it, just under the 0.1 resolution. The
  // expected outcome is that c joins a and no neighbour is split.
  const POSITION3 a{0, 0, 0}, b{10, 0, 0}, c{0.19, 0.0995, 0}, d{5, -5, 0}, e{0, 5, 0};
  m.add_triangle(b, a, d, no_normal);
  m.add_triangle(c, b, e, no_normal);
  m.add_triangle(a, b, c, no_normal);
  m.optimize(resolution(0.1, -1.0));
  EXPECT_EQ(m.get_polygon_count(), 2u);
  for (MESH_POLYGON* p : m.get_polygons()) {
    EXPECT_EQ(corner_locations(*p).size(), 3u) << "nothing split";
    EXPECT_FALSE(has_corner(*p, c));
  }
  EXPECT_TRUE(has_corner(*m.get_polygons().front(), a));
  expect_counts_consistent(m);
}

// A jittered grid with every kind of defect mixed in: the repair keeps the
// mesh consistent, its counts agree, and a second repair changes nothing.
TEST(MeshOptimize, SecondOptimizeChangesNothing) {
  // A fixed seed makes the jitter, and so the set of defects, the same on every run.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  MESH m(resolution(1e-6, -1.0));
  const int n = 30;
  std::vector<POSITION3> grid;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) grid.push_back({i + jitter(rng), j + jitter(rng), 0.1 * std::sin(i * j)});
  auto at = [&](int i, int j) { return grid[i * (n + 1) + j]; };
  int defects = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      m.add_triangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), no_normal);
      m.add_triangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), no_normal);
      // Every seventh cell by index adds one defect. Case 0 repeats a corner. Case 1 is a tiny
      // triangle with 0.05 legs at resolution 0.1. Case 2 is a sliver over the cell's lower edge,
      // with its apex 0.01 off the midpoint.
      switch ((i * n + j) % 7) {
        case 0: m.add_triangle(at(i, j), at(i, j), at(i + 1, j), no_normal); ++defects; break;
        case 1: {
          const POSITION3 p = at(i, j);
          m.add_triangle(p, {p.x + 0.05, p.y, p.z}, {p.x, p.y + 0.05, p.z}, no_normal);
          ++defects;
          break;
        }
        case 2: {
          const POSITION3 p = at(i, j), q = at(i + 1, j);
          m.add_triangle(q, p, interpolate(0.5, p, q) + VECTOR3(0, 0.01, 0), no_normal);
          ++defects;
          break;
        }
        default: break;
      }
    }
  }
  m.optimize(resolution(0.1, -1.0));
  // At least the added defects must be found. Jitter and the surface's slope can make further
  // triangles degenerate too.
  EXPECT_GE(m.get_degenerate_polygon_count(), static_cast<std::uint64_t>(defects));
  expect_counts_consistent(m);

  // Records polygon pointers, their order and their corner lists, so the second optimize can be
  // shown to leave the same objects untouched.
  std::vector<MESH_POLYGON*> before(m.get_polygons().begin(), m.get_polygons().end());
  std::vector<std::vector<POSITION3>> shapes;
  for (MESH_POLYGON* p : before) shapes.push_back(corner_locations(*p));
  const auto vertices = mesh_vertices(m).size();
  const auto degenerate = m.get_degenerate_polygon_count();
  const auto repaired = m.get_repaired_polygon_count();

  m.optimize(resolution(0.1, -1.0));
  std::vector<MESH_POLYGON*> after(m.get_polygons().begin(), m.get_polygons().end());
  EXPECT_EQ(after, before);
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(corner_locations(*after[i]), shapes[i]);
  EXPECT_EQ(mesh_vertices(m).size(), vertices);
  EXPECT_EQ(m.get_degenerate_polygon_count(), degenerate);
  EXPECT_EQ(m.get_repaired_polygon_count(), repaired);
  expect_counts_consistent(m);
}
