// Face merging (merge_faces.h): bodies whose planar and cylindrical regions
// are split into many faces come out with one face per surface, valid rings
// (partners, closure, outer loop first), the right Euler characteristic and
// every removed entity, surface and curve freed, and a merged cylinder band
// still exported whole; faces that are not on one surface, or kept apart by
// their subshell, stay.
#include "tests/fixtures/case_name.h"
#include "host/kernel/brep/merge_faces.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/tessellation/stl_export.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The unit box with a vertex halfway along one edge, in both faces' loops.
BODY* box_with_edge_midpoint() {
  // Index 8 sits on the edge from 0 to 1. The bottom loop 0, 3, 2, 1, 8 and the front loop 0, 8,
  // 1, 5, 4 both pass through it, so that edge is built as two edges, which the merge joins back
  // into one.
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                                    {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0, 0}};
  return build(c, {{{0, 3, 2, 1, 8}}, {{4, 5, 6, 7}}, {{0, 8, 1, 5, 4}}, {{1, 2, 6, 5}}, {{2, 3, 7, 6}}, {{3, 0, 4, 7}}},
               OWN_PLANES);
}

// The unit box whose top loop runs out to a point inside the top and back
// (a spur edge, both its coedges in one loop).
BODY* box_with_spur() {
  // Index 8 is the top's centre. The top loop runs from 4 to 8 and straight back to 4, so edge 4–8
  // is used twice by one loop, and the merge must drop it together with vertex 8.
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                                    {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0.5, 1}};
  return build(c, {{{0, 3, 2, 1}}, {{4, 8, 4, 5, 6, 7}}, {{0, 1, 5, 4}}, {{1, 2, 6, 5}}, {{2, 3, 7, 6}}, {{3, 0, 4, 7}}},
               OWN_PLANES);
}

// An n-sided prism on the cylinder of radius 1 about the z axis (tilted by
// tilt towards x, corners turned by phase), height 1: its sides split into two triangles each on one shared cylinder, its caps
// fans of triangles about their centres, each on its own plane.
BODY* split_cylinder(int n, double tilt = 0.0, double phase = 0.0) {
  // Indices 0 to n - 1 are the bottom ring at z = 0 and n to 2n - 1 the top ring at z = 1,
  // followed by the two cap centres.
  std::vector<POSITION3> pts;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < n; ++i) {
      const double t = 2 * 3.14159265358979323846 * i / n + phase;
      pts.push_back({std::cos(t), std::sin(t), double(k)});
    }
  pts.push_back({0, 0, 0});
  pts.push_back({0, 0, 1});
  const int bottom_centre = 2 * n, top_centre = 2 * n + 1;
  // The corners lie on the untilted unit circle, so with a nonzero tilt they only sit near this
  // cylinder, off it by more as the tilt grows.
  cylinder* side = new cylinder({0, 0, 0.5}, uvec3(tilt, 0, 1), 1.0);
  std::vector<FACE_DRAFT> faces;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    // Both triangles of a side share the one cylinder; the cap triangles name no surface and are
    // left to build with OWN_PLANES.
    faces.push_back({{i, j, n + j}, side});
    faces.push_back({{i, n + j, n + i}, side});
    // Bottom triangles wind centre, j, i and top ones centre, i, j, the opposite way round, so the
    // two caps face opposite ways.
    faces.push_back({{bottom_centre, j, i}});
    faces.push_back({{top_centre, n + i, n + j}});
  }
  // The reference taken here and dropped after build keeps side referenced throughout build; after
  // release, side lives on only through whatever references build took.
  side->add_ref();
  BODY* body = build(pts, faces, OWN_PLANES);
  side->release();
  return body;
}

// An n x n grid of unit squares on z = 0, two triangles each, every triangle
// its own face on its own plane (an import without reconstruction).
BODY* flat_sheet(int n) {
  std::vector<POSITION3> pts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) pts.push_back({double(i), double(j), 0});
  std::vector<FACE_DRAFT> faces;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // For n = 5 and the first square, a = 0, b = 1, c = 7 and d = 6, so triangles 0-1-7 and
      // 0-7-6 split it along its diagonal.
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      faces.push_back({{a, b, c}});
      faces.push_back({{a, c, d}});
    }
  return build(pts, faces, OWN_PLANES);
}

// Returns the first face of shell 0 with that many loops, or nullptr. After a cylinder merge the
// band has 2 loops and each cap has 1.
const FACE* face_with_loops(const BODY& body, int loops) {
  for (int i = 0; i < body.shell(0)->number_of_faces(); ++i)
    if (body.shell(0)->face(i)->number_of_loops() == loops) return body.shell(0)->face(i);
  return nullptr;
}

// ---- bodies that merge ------------------------------------------------------------

struct MERGE_CASE {
  // Describes the case and is printed with each failed expectation.
  const char* fault;
  BODY* (*make)();
  // Passed to check_body as whether the body must be closed.
  bool closed;
  // These are the counts expected after the merge. The listed euler values agree with V − E + 2F −
  // L; for example, the plate gives 16 − 24 + 20 − 12 = 0, its two hole loops taking 2 from V − E
  // + F.
  int faces, edges, vertices, loops, euler;
};

class MergeFaces : public ::testing::TestWithParam<MERGE_CASE> {};

TEST_P(MergeFaces, LeavesOneValidFacePerSurfaceAndFreesTheRest) {
  const MERGE_CASE& m = GetParam();
  const LIVE_COUNTS before;
  BODY* body = m.make();
  const BODY_CHECK built = check_body(*body, m.closed);
  ASSERT_TRUE(built.faults.empty()) << "fixture: " << built.text();
  // These counts are taken after building, so the comparisons below measure only what the merge
  // freed.
  const std::size_t entities = ENTITY::live_count();
  const std::size_t surfaces = surface::live_count();

  // The second argument is the ignore-attributes flag of the subshell test below; false keeps
  // faces of different subshells apart.
  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, false);
  ASSERT_TRUE(r.ok) << m.fault;
  const BODY_CHECK t = check_body(*body, m.closed);
  EXPECT_TRUE(t.faults.empty()) << m.fault << ": " << t.text();
  EXPECT_EQ(t.faces, m.faces) << m.fault;
  EXPECT_EQ(t.edges, m.edges) << m.fault;
  EXPECT_EQ(t.vertices, m.vertices) << m.fault;
  EXPECT_EQ(t.loops, m.loops) << m.fault;
  EXPECT_EQ(t.euler(), m.euler) << m.fault;
  // Whatever the merge removes, the Euler characteristic must equal the built body's.
  EXPECT_EQ(t.euler(), built.euler()) << m.fault << ": merging changed the Euler characteristic";
  EXPECT_EQ(r.faces_removed, std::uint64_t(built.faces - t.faces)) << m.fault;
  EXPECT_EQ(r.edges_removed, std::uint64_t(built.edges - t.edges)) << m.fault;
  EXPECT_EQ(r.vertices_removed, std::uint64_t(built.vertices - t.vertices)) << m.fault;
  // Every case removes entities, so the count must be strictly lower. Surfaces are only required
  // to be no higher, since with shared planes no surface object need go.
  EXPECT_LT(ENTITY::live_count(), entities) << m.fault;
  EXPECT_LE(surface::live_count(), surfaces) << m.fault;

  // A second merge finds nothing left to do.
  const std::size_t merged = ENTITY::live_count();
  // Even with attributes ignored, the merged body must offer no pair of faces to join, and nothing
  // may be freed.
  const MERGE_FACES_RESULT again = merge_faces_on_same_surface(*body, true);
  EXPECT_TRUE(again.ok && again.faces_removed == 0 && again.edges_removed == 0 && again.vertices_removed == 0)
      << m.fault;
  EXPECT_EQ(ENTITY::live_count(), merged) << m.fault;

  delete body;
  expect_back_to(before);
}

// For split_cylinder(12), the band and two caps make 3 faces, and the two rings make 24 edges and
// 24 vertices, the cap centres being gone; loops are 2 + 1 + 1 = 4. For flat_sheet(5), 50
// triangles become one square with 4 corners, 4 edges and one loop.
INSTANTIATE_TEST_SUITE_P(
    Bodies, MergeFaces,
    ::testing::Values(
        MERGE_CASE{"box sides of 2 x 2 squares sharing a plane per side", [] { return split_box(2, false, SHARED_PLANES); },
                   true, 6, 12, 8, 6, 2},
        MERGE_CASE{"box sides of 3 x 3 x 2 triangles each on its own equal plane",
                   [] { return split_box(3, true, OWN_PLANES); }, true, 6, 12, 8, 6, 2},
        MERGE_CASE{"plate top of eight squares around the hole: one face, outer and hole loop",
                   [] { return plate_with_hole(false); }, true, 10, 24, 16, 12, 0},
        MERGE_CASE{"keyhole face: its slit edge splits the loop into outer and hole",
                   [] { return plate_with_hole(true); }, true, 10, 24, 16, 12, 0},
        MERGE_CASE{"cylinder band of triangles on one cylinder, fan caps", [] { return split_cylinder(12); }, true,
                   3, 24, 24, 4, 2},
        MERGE_CASE{"flat sheet of one face per facet: one face, corners only",
                   [] { return flat_sheet(5); }, false, 1, 4, 4, 1, 1},
        MERGE_CASE{"a vertex halfway along a box edge joins its two edges", box_with_edge_midpoint, true, 6, 12,
                   8, 6, 2},
        MERGE_CASE{"a spur into the top goes with its end vertex", box_with_spur, true, 6, 12, 8, 6, 2}),
    case_name<MERGE_CASE>);

TEST(MergeFaces, TopOfThePlateKeepsItsHoleAsSecondLoop) {
  for (bool keyhole : {false, true}) {
    BODY* body = plate_with_hole(keyhole);
    ASSERT_TRUE(merge_faces_on_same_surface(*body, false).ok);
    // Top and bottom: an outer loop of the 3 x 3 square, a hole of 1 x 1.
    int holed = 0;
    for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
      const FACE* f = body->shell(0)->face(i);
      if (f->number_of_loops() != 2) continue;
      ++holed;
      EXPECT_EQ(f->loop()->loop_type(), LOOP_OUTER);
      EXPECT_EQ(f->get_loop(1)->loop_type(), LOOP_INNER);
      const BOX3 box = f->bounding_box();
      EXPECT_DOUBLE_EQ(box.high().x - box.low().x, 3.0);
      int corners = 0;
      // Walk the hole once round from its start: it has four corners, each with x between 1 and 2,
      // the hole's 1 x 1 square.
      const COEDGE* c = f->get_loop(1)->start();
      do {
        ++corners;
        EXPECT_TRUE(c->start()->position().x >= 1 && c->start()->position().x <= 2);
        c = c->next();
      } while (c != f->get_loop(1)->start());
      EXPECT_EQ(corners, 4);
    }
    EXPECT_EQ(holed, 2) << (keyhole ? "keyhole" : "squares");
    delete body;
  }
}

TEST(MergeFaces, CylinderBandHasTwoLoopsAroundTheAxis) {
  BODY* body = split_cylinder(8);
  ASSERT_TRUE(merge_faces_on_same_surface(*body, false).ok);
  // The caps have one loop each, so the face with two loops is the band.
  const FACE* band = face_with_loops(*body, 2);
  ASSERT_NE(band, nullptr);
  EXPECT_TRUE(band->get_surface()->is_a(cylinder::type));
  for (int k = 0; k < 2; ++k) {
    int n = 0;
    double z = band->get_loop(k)->start()->start()->position().z;
    const COEDGE* c = band->get_loop(k)->start();
    do {
      ++n;
      // Exact comparison holds because each ring's z was built as exactly 0 or 1; a loop crossing
      // between the rings would fail it.
      EXPECT_EQ(c->start()->position().z, z) << "a loop that runs along the band, not around it";
      c = c->next();
    } while (c != band->get_loop(k)->start());
    EXPECT_EQ(n, 8);
  }
  delete body;
}

TEST(MergeFaces, MergedCylinderBandExportsTheVolumeOfItsFacets) {
  // A fitted axis is never exactly the mesh's: tilted, a band's loop start
  // sits a rounding error, or a sliver, off the seam the export cuts it at.
  const double prism = 0.5 * 48 * std::sin(2 * 3.14159265358979323846 / 48);
  // Tilts run from exact through values below and above the 1e-6 scale, each at twelve turns of
  // the corners, so that the band's loop start falls at varied places against the seam.
  for (double tilt : {0.0, 1e-9, -1e-9, 1.5e-8, 1e-6, -1e-4})
    for (int turn = 0; turn < 12; ++turn) {
      BODY* body = split_cylinder(48, tilt, turn * 0.5235987755982988);
      ASSERT_TRUE(merge_faces_on_same_surface(*body, false).ok);
      const STL_TESSELLATION t = tessellate_body(*body, TESSELLATION_ACCURACY{});
      // Each facet adds the signed volume of the tetrahedron from the origin to its corners.
      // Summed over a closed, consistently oriented mesh this is the enclosed volume, so a missing
      // or flipped facet shifts it.
      double volume = 0.0;
      for (const STL_FACET& f : t.facets)
        volume += dot(to_vector(f.corner[0]), cross(to_vector(f.corner[1]), to_vector(f.corner[2]))) / 6.0;
      // Between the 48-gon prism and the cylinder it approximates.
      EXPECT_GT(volume, prism - 1e-6) << "tilt " << tilt << " turn " << turn;
      EXPECT_LT(volume, 3.14159265358979323846 + 1e-6) << "tilt " << tilt << " turn " << turn;
      // Nothing may be skipped or left degenerate, since a dropped face could still leave the
      // volume between the bounds.
      EXPECT_EQ(t.skipped_faces + t.degenerate_faces, 0) << "tilt " << tilt << " turn " << turn;
      delete body;
    }
}

// ---- what stays ------------------------------------------------------------------

TEST(MergeFaces, AMinimalBodyIsLeftAsItIs) {
  const LIVE_COUNTS before;
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  // Six faces each lie on their own distinct plane, so no two share a surface and the merge must
  // find nothing, even when ignoring attributes.
  BODY* box = build(c, {{{0, 3, 2, 1}}, {{4, 5, 6, 7}}, {{0, 1, 5, 4}}, {{1, 2, 6, 5}}, {{2, 3, 7, 6}}, {{3, 0, 4, 7}}},
                    OWN_PLANES);
  const std::size_t entities = ENTITY::live_count();
  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*box, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.faces_removed + r.edges_removed + r.vertices_removed, 0u);
  EXPECT_EQ(ENTITY::live_count(), entities);
  delete box;
  expect_back_to(before);
}

// The 2 x 2 box: the square of its top at the origin on a plane 1e-4 above
// the others (the body's resolution is 1e-6), or in a subshell of its own.
enum TOP_SQUARE { LIFTED, IN_SUBSHELL };

BODY* box_with_odd_top_square(TOP_SQUARE how) {
  BOX_DRAFT draft = box_draft(2, false);
  // Index of the top square at the origin, the one made odd.
  const int k = draft.top_origin_square;
  plane* lifted = nullptr;
  // 1e-4 above the top is 100 times the body's 1e-6 resolution.
  if (how == LIFTED) draft.faces[k].sf = lifted = new plane({0, 0, 2 + 1e-4}, {0, 0, 1});
  BODY* body = build(draft.pts, draft.faces, SHARED_PLANES);
  if (how == IN_SUBSHELL) {
    SUBSHELL* sub = new SUBSHELL;
    // The face moves into a subshell of its own, while the rest of the box stays directly in the
    // shell.
    sub->add_face(body->shell(0)->face(k));
    body->shell(0)->attach_subshell(sub);
  }
  return body;
}

TEST(MergeFaces, FacesOnAnOffsetParallelPlaneOrInAnotherSubshellStay) {
  struct ROW {
    const char* fault;
    TOP_SQUARE how;
    bool ignore_attributes;
    int faces;
  };
  // The 2 x 2 box has 24 faces. Merged fully it has 6; with the odd square kept apart it has 7.
  const ROW rows[] = {
      {"a plane 100 resolutions above is another surface", LIFTED, true, 7},
      {"a face of another subshell stays apart", IN_SUBSHELL, false, 7},
      {"ignoring attributes, the subshell does not keep it apart", IN_SUBSHELL, true, 6},
  };
  for (const ROW& row : rows) {
    const LIVE_COUNTS before;
    BODY* body = box_with_odd_top_square(row.how);
    const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, row.ignore_attributes);
    ASSERT_TRUE(r.ok) << row.fault;
    const BODY_CHECK t = check_body(*body, true);
    EXPECT_TRUE(t.faults.empty()) << row.fault << ": " << t.text();
    EXPECT_EQ(t.faces, row.faces) << row.fault;
    EXPECT_EQ(t.euler(), 2) << row.fault;
    delete body;
    expect_back_to(before);
  }
}

TEST(MergeFaces, ARingThatDoesNotCloseIsRefusedAndNothingChanges) {
  const LIVE_COUNTS before;
  BODY* body = split_box(2, false, SHARED_PLANES);
  // Cutting the first coedge's next opens face 3's ring. The merge must refuse before changing
  // anything, as the unchanged live count shows.
  COEDGE* c = body->shell(0)->face(3)->loop()->start();
  COEDGE* next = c->next();
  c->set_next(nullptr);
  const std::size_t entities = ENTITY::live_count();
  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.faces_removed + r.edges_removed + r.vertices_removed, 0u);
  EXPECT_EQ(ENTITY::live_count(), entities);
  // The ring is closed again before the delete so the body can be walked and freed; all 24 faces
  // are still there.
  c->set_next(next);
  EXPECT_EQ(check_body(*body, true).faces, 24);
  delete body;
  expect_back_to(before);
}

// ---- which surfaces count as one -------------------------------------------------

TEST(IdenticalSurfaces, SameObjectOrEqualWithinResolutionAndFacingTheSameWay) {
  // Every row uses distance resolution 1e-6 and angular resolution 1e-10.
  const double resabs = 1e-6, resnor = 1e-10;
  plane* z0 = new plane({0, 0, 0}, {0, 0, 1});
  // A root 0.5e-6 above the first plane is within resabs, so the two count as the same plane.
  plane* z0_elsewhere = new plane({5, -3, 0.5e-6}, {0, 0, 1});
  plane* z0_down = new plane({1, 1, 0}, {0, 0, -1});
  plane* z_lifted = new plane({0, 0, 2e-6}, {0, 0, 1});
  // The normal is tilted by about 1e-9, ten times resnor.
  plane* z_tilted = new plane({0, 0, 0}, uvec3(1e-9, 0, 1));
  cylinder* c1 = new cylinder({0, 0, 0}, {0, 0, 1}, 2.0);
  cylinder* c1_reversed_axis = new cylinder({0, 0, 7}, {0, 0, -1}, 2.0);
  // A negative radius faces the cylinder inward, and a reversed sense turns it back outward, as
  // the rows show.
  cylinder* c1_inward = new cylinder({0, 0, 0}, {0, 0, 1}, -2.0);
  // 1e-5 is ten times resabs, both for this radius and for the axis shift below.
  cylinder* c_wider = new cylinder({0, 0, 0}, {0, 0, 1}, 2.0 + 1e-5);
  cylinder* c_shifted = new cylinder({1e-5, 0, 0}, {0, 0, 1}, 2.0);
  struct ROW {
    const char* what;
    const surface* a;
    bool sense_a;
    const surface* b;
    bool sense_b;
    bool identical;
  };
  const ROW rows[] = {
      {"one plane, one sense", z0, false, z0, false, true},
      {"one plane, faces facing apart", z0, false, z0, true, false},
      {"equal planes with other roots", z0, false, z0_elsewhere, false, true},
      {"opposite normals, opposite senses: same side out", z0, false, z0_down, true, true},
      {"opposite normals, same sense", z0, false, z0_down, false, false},
      {"parallel, two resolutions apart", z0, false, z_lifted, false, false},
      {"tilted beyond the angular resolution", z0, false, z_tilted, false, false},
      {"one cylinder, axis given the other way", c1, false, c1_reversed_axis, false, true},
      {"cylinder facing in against one facing out", c1, false, c1_inward, false, false},
      {"inward radius turned by the sense", c1, false, c1_inward, true, true},
      {"radius off by ten resolutions", c1, false, c_wider, false, false},
      {"axis moved by ten resolutions", c1, false, c_shifted, false, false},
      {"a plane is no cylinder", z0, false, c1, false, false},
      {"no surface", nullptr, false, nullptr, false, false},
  };
  for (const ROW& r : rows) {
    EXPECT_EQ(identical_surfaces(r.a, r.sense_a, r.b, r.sense_b, resabs, resnor), r.identical) << r.what;
    // Each row is also asked in swapped order, since the answer must not depend on which surface
    // comes first.
    EXPECT_EQ(identical_surfaces(r.b, r.sense_b, r.a, r.sense_a, resabs, resnor), r.identical) << r.what << " (swapped)";
  }
  // Surfaces are released rather than deleted, just as side is in split_cylinder.
  for (surface* s : std::initializer_list<surface*>{z0, z0_elsewhere, z0_down, z_lifted, z_tilted, c1, c1_reversed_axis,
                                                    c1_inward, c_wider, c_shifted})
    s->release();
}

}  // namespace
