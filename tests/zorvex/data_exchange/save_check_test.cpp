// save_check_test.cpp: the check of a part's mesh against its body before
// the save writes it: the body's volume from its faces, open loops filled,
// an open body left as it is, a volume that is not the body's found.
#include "tests/zorvex/data_exchange/exact_mesh_checks.h"
#include "zorvex/data_exchange/src/save_check.h"

#include "tests/fixtures/brep_drafts.h"
#include "tests/fixtures/case_name.h"

#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

// The body's tessellation as the save reads it back: welded where corners
// are the same floats.
EXACT_MESH tessellated(const BODY& body, const TESSELLATION_ACCURACY& acc) {
  EXACT_MESH m;
  std::map<std::array<float, 3>, uint32_t> index;
  for (const STL_FACET& f : tessellate_body(body, acc).facets) {
    std::array<uint32_t, 3> t{};
    for (int k = 0; k < 3; ++k) {
      const std::array<float, 3> p{float(f.corner[k].x), float(f.corner[k].y), float(f.corner[k].z)};
      auto [it, fresh] = index.emplace(p, uint32_t(m.vertices.size()));
      if (fresh) m.vertices.push_back(p);
      t[size_t(k)] = it->second;
    }
    m.triangles.push_back(t);
  }
  return m;
}

// The unit cube cut into n x n squares a side, without the faces listed.
BODY* cube_without(int n, const std::vector<int>& left_out) {
  BOX_DRAFT d = box_draft(n, false);
  std::vector<FACE_DRAFT> faces;
  for (int k = 0; k < int(d.faces.size()); ++k)
    if (std::find(left_out.begin(), left_out.end(), k) == left_out.end()) faces.push_back(d.faces[size_t(k)]);
  return build(d.pts, faces, OWN_PLANES);
}

constexpr int kSides = 96;

// The pin of the tests: 96 corners a rim, radius 5, height 10. sphere_cap:
// the top cap lies on a sphere, which the export does not know (it leaves
// the cap out).
BODY* pin(bool sphere_cap = false) {
  return pin(kSides, 5, 10, sphere_cap ? new sphere({0, 0, 0}, std::hypot(5.0, 10.0)) : nullptr);
}

const double kPrism = 10 * 0.5 * kSides * 25 * std::sin(2 * qo_pi / kSides);  // flat sides
const double kCylinder = 10 * qo_pi * 25;

struct MEASURE_CASE {
  const char* shape;
  BODY* (*make)();
  bool closed;
  double low, high;  // the volume's bounds; equal for an exact one
};

void PrintTo(const MEASURE_CASE& c, std::ostream* os) { *os << c.shape; }

class MeasureBody : public ::testing::TestWithParam<MEASURE_CASE> {};

// From the faces, not from a tessellation: the same figure at any accuracy,
// and a tessellation at the accuracy within the tolerance of it.
TEST_P(MeasureBody, VolumeFromTheFacesAndTheTessellationWithinTolerance) {
  const MEASURE_CASE& c = GetParam();
  std::unique_ptr<BODY> body(c.make());
  const TESSELLATION_ACCURACY coarse{0.05, 0.26}, fine{0.002, 0.05};
  const BODY_MEASURE m = measure_body(*body, coarse);
  EXPECT_EQ(m.closed, c.closed) << c.shape;
  if (!c.closed) return;
  EXPECT_GE(m.volume, c.low - 1e-9) << c.shape;
  EXPECT_LE(m.volume, c.high + 1e-9) << c.shape;
  EXPECT_EQ(measure_body(*body, fine).volume, m.volume) << c.shape;
  for (const TESSELLATION_ACCURACY& acc : {coarse, fine}) {
    const BODY_MEASURE at = measure_body(*body, acc);
    EXPECT_NEAR(mesh_volume(tessellated(*body, acc)), at.volume, at.tolerance) << c.shape << " at " << acc.distance;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MeasureBody,
    ::testing::Values(MEASURE_CASE{"a cube of squares", [] { return cube_without(3, {}); }, true, 27, 27},
                      MEASURE_CASE{"a cube of triangles", [] { return build(box_draft(2, true).pts, box_draft(2, true).faces, SHARED_PLANES); },
                                   true, 8, 8},
                      MEASURE_CASE{"a pin: quarters of a cylinder, flat caps", [] { return pin(); }, true, kPrism, kCylinder},
                      MEASURE_CASE{"a cube with a square left out", [] { return cube_without(2, {5}); }, false, 0, 0}),
    case_name<MEASURE_CASE>);

// A body placed by a transform is measured where the export puts it.
TEST(MeasureBody, FollowsTheBodysTransform) {
  std::unique_ptr<BODY> body(cube_without(2, {}));
  const double before = measure_body(*body, TESSELLATION_ACCURACY{}).volume;
  body->set_transform(TRANSFORM3::translation({100, -50, 7}) * TRANSFORM3::rotation(uvec3(VECTOR3(1, 2, 3)), 0.7));
  EXPECT_NEAR(measure_body(*body, TESSELLATION_ACCURACY{}).volume, before, 1e-9);
  EXPECT_NEAR(mesh_volume(tessellated(*body, TESSELLATION_ACCURACY{})), before, 1e-4);
}

// A cylinder's tolerance is its area times how far the facets may stand off
// it, whatever its radius: a small pin's tessellation stays within it, and a
// large pin's tolerance stays a band of the accuracy over its faces.
TEST(MeasureBody, CylinderToleranceFollowsTheAreaWhateverTheRadius) {
  const TESSELLATION_ACCURACY acc{0.05, 0.26};
  for (const double r : {0.2, 5.0, 50.0}) {
    std::unique_ptr<BODY> body(::pin(kSides, r, 2 * r));
    const BODY_MEASURE m = measure_body(*body, acc);
    const double area = 2 * qo_pi * r * (2 * r) + 2 * qo_pi * r * r;
    EXPECT_NEAR(mesh_volume(tessellated(*body, acc)), m.volume, m.tolerance) << "radius " << r;
    EXPECT_GT(m.tolerance, 0.0) << "radius " << r;
    EXPECT_LT(m.tolerance, 1.5 * area * acc.distance) << "radius " << r;
  }
}

// A face on a cylinder that is no patch of it (a flat cap around it, what a
// recognizer makes of a cap joined to the cylinder) is written as the
// export mends it, from its rim: measured as that.
TEST(MeasureBody, FaceTheCylinderCannotLayOutIsMeasuredAsMended) {
  std::unique_ptr<BODY> body(::pin(kSides, 5, 10, nullptr, true));
  for (const TESSELLATION_ACCURACY& acc : {TESSELLATION_ACCURACY{0.05, 0.26}, TESSELLATION_ACCURACY{0.002, 0.05}}) {
    const BODY_MEASURE m = measure_body(*body, acc);
    ASSERT_TRUE(m.closed);
    EXPECT_GE(m.volume, kPrism - 1e-9);
    EXPECT_LE(m.volume, kCylinder + 1e-9);
    EXPECT_NEAR(mesh_volume(tessellated(*body, acc)), m.volume, m.tolerance) << "at " << acc.distance;
  }
}

// A flat face whose loop does not lie in one plane (a fitted face's corners
// on a mesh stand off its plane): whatever the export spans it with is
// within the tolerance, and the figure does not depend on the corner the
// loop starts at.
TEST(MeasureBody, FlatFacesWithCornersOffTheirPlaneAreWithinTolerance) {
  const TESSELLATION_ACCURACY acc{};
  double figure = 0.0;
  for (const int start : {0, 1, 2, 3}) {
    BOX_DRAFT d = box_draft(1, false);
    // The corner at (1, 1, 1) lifted: its three faces are no longer flat.
    for (POSITION3& p : d.pts)
      if (p.x == 1 && p.y == 1 && p.z == 1) p = POSITION3(1.02, 1.03, 1.05);
    for (FACE_DRAFT& f : d.faces) std::rotate(f.ring.begin(), f.ring.begin() + start, f.ring.end());
    std::unique_ptr<BODY> body(build(d.pts, d.faces, OWN_PLANES));
    const BODY_MEASURE m = measure_body(*body, acc);
    ASSERT_TRUE(m.closed);
    EXPECT_NEAR(mesh_volume(tessellated(*body, acc)), m.volume, m.tolerance) << "loops from corner " << start;
    EXPECT_LT(m.tolerance, 0.1) << "loops from corner " << start;
    if (start == 0) figure = m.volume;
    EXPECT_NEAR(m.volume, figure, 1e-12) << "loops from corner " << start;
  }
}

struct HOLE_CASE {
  const char* fault;
  std::vector<int> left_out;  // squares of the 2 x 2 x 2 cube's sides
  uint32_t loops;
};

void PrintTo(const HOLE_CASE& c, std::ostream* os) { *os << c.fault; }

class FillOpenLoops : public ::testing::TestWithParam<HOLE_CASE> {};

// Squares left out of a cube's tessellation: each loop of open sides is
// filled, the mesh closed, the cube's volume back (the holes are flat).
TEST_P(FillOpenLoops, ClosesEachLoopWithTheVolumeBack) {
  const HOLE_CASE& c = GetParam();
  std::unique_ptr<BODY> whole(cube_without(2, {})), holed(cube_without(2, c.left_out));
  EXACT_MESH m = tessellated(*holed, TESSELLATION_ACCURACY{});
  ASSERT_GT(unpaired_sides(m), 0) << c.fault;
  EXPECT_EQ(fill_open_loops(m), c.loops) << c.fault;
  EXPECT_EQ(unpaired_sides(m), 0) << c.fault;
  EXPECT_NEAR(mesh_volume(m), 8.0, 1e-5) << c.fault;
}

// box_draft's sides: x low 0-3, x high 4-7, y low 8-11, y high 12-15, z low
// 16-19, z high 20-23; 20 is the top square at the origin.
INSTANTIATE_TEST_SUITE_P(
    Holes, FillOpenLoops,
    ::testing::Values(HOLE_CASE{"one square", {20}, 1}, HOLE_CASE{"a whole side of four squares", {20, 21, 22, 23}, 1},
                      HOLE_CASE{"squares on two sides", {20, 0}, 2},
                      // Two squares meeting at one corner only: the walk meets
                      // the corner again and fills two loops, not one with the
                      // corner twice (a fan over it would use a side twice).
                      HOLE_CASE{"two squares touching at a corner", {20, 23}, 2}),
    case_name<HOLE_CASE>);

// Shells of one closed mesh, each a box given by its low corner, side and
// the way its facets turn.
struct SHELL_BOX {
  std::array<float, 3> low;
  float side;
  bool inwards;
};

EXACT_MESH boxes(const std::vector<SHELL_BOX>& shells) {
  EXACT_MESH m;
  for (const SHELL_BOX& b : shells) {
    const auto first = uint32_t(m.vertices.size());
    for (int k = 0; k < 8; ++k)
      m.vertices.push_back({b.low[0] + (k & 1 ? b.side : 0.0f), b.low[1] + (k & 2 ? b.side : 0.0f),
                            b.low[2] + (k & 4 ? b.side : 0.0f)});
    const uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                   {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : faces)
      m.triangles.push_back(b.inwards ? std::array<uint32_t, 3>{first + f[0], first + f[2], first + f[1]}
                                      : std::array<uint32_t, 3>{first + f[0], first + f[1], first + f[2]});
  }
  return m;
}

struct TURNED_CASE {
  const char* name;
  std::vector<SHELL_BOX> shells;
  uint32_t turned;
  double outwards;
};

void PrintTo(const TURNED_CASE& c, std::ostream* os) { *os << c.name; }

class TurnedShells : public ::testing::TestWithParam<TURNED_CASE> {};

// A void lies inside a shell turned outwards; a shell turned inwards with
// nothing around it was wound the wrong way.
TEST_P(TurnedShells, FindsTheShellsWoundInwardsThatNoShellHolds) {
  const TURNED_CASE& c = GetParam();
  const EXACT_MESH m = boxes(c.shells);
  ASSERT_EQ(unpaired_sides(m), 0) << c.name;
  const TURNED_SHELLS t = turned_shells(m);
  EXPECT_EQ(t.shells, c.turned) << c.name;
  EXPECT_NEAR(t.volume_outwards, c.outwards, 1e-6 * c.outwards) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Shells, TurnedShells,
    ::testing::Values(
        TURNED_CASE{"one box", {{{0, 0, 0}, 10, false}}, 0, 1000},
        TURNED_CASE{"two boxes", {{{0, 0, 0}, 10, false}, {{20, 0, 0}, 10, false}}, 0, 2000},
        TURNED_CASE{"a box with a void", {{{0, 0, 0}, 10, false}, {{3, 3, 3}, 4, true}}, 0, 936},
        TURNED_CASE{"the second box turned", {{{0, 0, 0}, 10, false}, {{20, 0, 0}, 10, true}}, 1, 2000},
        TURNED_CASE{"a small box turned beside", {{{0, 0, 0}, 10, false}, {{20, 0, 0}, 4, true}}, 1, 1064},
        // Far from the origin, where a corner's float rounding is coarse.
        TURNED_CASE{"a void far away", {{{1e5f, 1e5f, 1e5f}, 10, false}, {{1e5f + 3, 1e5f + 3, 1e5f + 3}, 4, true}}, 0, 936}),
    case_name<TURNED_CASE>);

// The check as the save runs it.
TEST(CheckSaveMesh, MendsAClosedBodyLeavesAnOpenOneAndFindsAWrongVolume) {
  const TESSELLATION_ACCURACY acc;
  // The save stops writing the mesh as it was once told of a change: told
  // of every mend, and of nothing else.
  int told = 0;
  const auto changing = [&told] { ++told; };
  {
    // The export leaves out the cap on a sphere: filled, volume within tolerance.
    std::unique_ptr<BODY> body(pin(true));
    EXACT_MESH m = tessellated(*body, acc);
    const SAVE_CHECK r = check_save_mesh(m, *body, acc, changing);
    EXPECT_GT(told, 0);
    EXPECT_TRUE(r.body_closed);
    EXPECT_EQ(r.filled_loops, 1u);
    EXPECT_EQ(r.unpaired, 0u);
    EXPECT_EQ(unpaired_sides(m), 0);
    EXPECT_FALSE(r.volume_off()) << r.mesh_volume << " " << r.body_volume << " " << r.tolerance;
  }
  {
    // An open body's holes are its own: nothing filled, no volume judged.
    std::unique_ptr<BODY> body(cube_without(2, {20}));
    EXACT_MESH m = tessellated(*body, acc);
    const size_t triangles = m.triangles.size();
    told = 0;
    const SAVE_CHECK r = check_save_mesh(m, *body, acc, changing);
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(r.body_closed);
    EXPECT_EQ(r.filled_loops, 0u);
    EXPECT_EQ(m.triangles.size(), triangles);
    EXPECT_FALSE(r.volume_off());
  }
  {
    // A mesh that is not the body's (a cube of 3 for a cube of 2): found.
    std::unique_ptr<BODY> body(cube_without(2, {})), other(cube_without(3, {}));
    EXACT_MESH m = tessellated(*other, acc);
    const SAVE_CHECK r = check_save_mesh(m, *body, acc, changing);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(r.volume_off());
    EXPECT_NEAR(r.mesh_volume, 27.0, 1e-5);
    EXPECT_NEAR(r.body_volume, 8.0, 1e-9);
  }
  {
    // Two faces that both cut a corner off along one chord: a triangle and
    // its reverse over the same corners, sides used twice each way. Dropped
    // in pairs, the mesh is closed with its volume; a fin out to a corner
    // no other triangle has goes the same way.
    std::unique_ptr<BODY> body(cube_without(2, {}));
    for (const bool fin : {false, true}) {
      EXACT_MESH m = tessellated(*body, acc);
      const size_t triangles = m.triangles.size();
      const auto t = m.triangles[0];
      std::uint32_t third = t[2];
      if (fin) {
        third = std::uint32_t(m.vertices.size());
        m.vertices.push_back({m.vertices[t[2]][0] + 0.5f, m.vertices[t[2]][1] + 0.25f, m.vertices[t[2]][2]});
      }
      m.triangles.push_back({t[0], t[1], third});
      m.triangles.push_back({t[0], third, t[1]});
      ASSERT_GT(unpaired_sides(m), 0) << fin;
      told = 0;
      const SAVE_CHECK r = check_save_mesh(m, *body, acc, changing);
      EXPECT_GT(told, 0) << fin;
      EXPECT_EQ(r.folded_pairs, 1u) << fin;
      EXPECT_EQ(r.unpaired, 0u) << fin;
      EXPECT_EQ(unpaired_sides(m), 0) << fin;
      EXPECT_EQ(m.triangles.size(), triangles) << fin;
      EXPECT_EQ(r.filled_loops, 0u) << fin;
      EXPECT_NEAR(r.mesh_volume, 8.0, 1e-5) << fin;
    }
  }
  {
    // Two faces that both cut two corners off along one chord, each laying
    // the piece out across its own diagonal: no triangle is another's
    // reverse, and the chord is used twice each way. Dropped as two pairs,
    // the mesh is closed with its volume.
    std::unique_ptr<BODY> body(cube_without(2, {}));
    EXACT_MESH m = tessellated(*body, acc);
    const size_t triangles = m.triangles.size();
    const std::uint32_t p = m.triangles[0][0], q = m.triangles[0][1];
    const std::uint32_t r = std::uint32_t(m.vertices.size()), s = r + 1;
    for (const float off : {0.25f, 0.5f})
      m.vertices.push_back({m.vertices[q][0] + off, m.vertices[q][1] + 0.5f, m.vertices[p][2] + 0.125f});
    // The piece p, q, r, s across p-r one way, across q-s the other.
    m.triangles.push_back({p, q, r});
    m.triangles.push_back({p, r, s});
    m.triangles.push_back({p, s, q});
    m.triangles.push_back({s, r, q});
    ASSERT_GT(unpaired_sides(m), 0);
    const SAVE_CHECK check = check_save_mesh(m, *body, acc);
    EXPECT_EQ(check.folded_pairs, 1u);
    EXPECT_EQ(check.unpaired, 0u);
    EXPECT_EQ(unpaired_sides(m), 0);
    EXPECT_EQ(m.triangles.size(), triangles);
    EXPECT_EQ(check.filled_loops, 0u);
    EXPECT_NEAR(check.mesh_volume, 8.0, 1e-5);
  }
}

}  // namespace
