// body_factory_test.cpp: meshes into host bodies: closed meshes give closed
// bodies with the right topology, open ones face parts, regions give faces on
// their surfaces with outward normals, the reconstruction mode and the
// resolution are settled as the import needs them, and nothing made is left
// unreachable, neither after deleting the body nor after a failure.
#include "../../fixtures/case_name.h"
#include "host/kernel/services/assert.h"
#include "host/kernel/services/break_status.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/mesh_copy.h"
#include "zorvex/mesh/src/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>

namespace {

using MODE = MESH::SURFACE_RECONSTRUCTION;

std::unique_ptr<MESH> repaired(void (*fill)(MESH&)) {
  auto mesh = std::make_unique<MESH>(resolution(1e-6, -1.0));
  fill(*mesh);
  mesh->optimize(mesh->get_mesh_resolution());
  return mesh;
}

bool is_face_part(const BODY& body) { return body.find_attribute(FACE_PART_ATT::type) != nullptr; }

struct STATE_BEFORE {
  std::size_t entities = ENTITY::live_count();
  std::size_t surfaces = surface::live_count();
  resolution global = get_g5_geores();
};

void expect_nothing_left(const STATE_BEFORE& before) {
  EXPECT_EQ(ENTITY::live_count(), before.entities);
  EXPECT_EQ(surface::live_count(), before.surfaces);
  EXPECT_TRUE(get_g5_geores() == before.global);
}

TEST(BodyFactory, ClosedBoxGivesClosedBodyOfOneFacePerFacetAndLeavesNothingBehind) {
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_box(m, 2); });
  const std::uint64_t facets = mesh->get_polygon_count();
  PROGRESS bar(205);
  BODY_FACTORY factory(&bar, 50);
  MODE mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  mesh.reset();

  EXPECT_EQ(mode, MESH::RECONSTRUCT_NONE);
  EXPECT_EQ(faces, facets);
  EXPECT_EQ(bar.ticks(), 50);
  EXPECT_DOUBLE_EQ(body->resabs(), before.global.resabs());
  const BODY_CHECK t = check_body(*body, true);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_EQ(std::uint64_t(t.faces), facets);
  EXPECT_EQ(t.vertices - t.edges + t.faces, 2);  // a sphere's Euler characteristic
  EXPECT_EQ(t.open_coedges, 0);
  EXPECT_FALSE(is_face_part(*body));
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    const FACE* f = body->shell(0)->face(i);
    ASSERT_TRUE(f->get_surface()->is_a(plane::type));
    EXPECT_FALSE(f->sense());
  }
  body.reset();
  expect_nothing_left(before);
}

TEST(BodyFactory, LProfileGivesAClosedBodyWithOneConcaveEdge) {
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_l_profile(m, 10.0, 5.0); });
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  mesh.reset();
  EXPECT_EQ(faces, 28u);
  const BODY_CHECK t = check_body(*body, true);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_EQ(t.vertices - t.edges + t.faces, 2);
  EXPECT_FALSE(is_face_part(*body));
  // Concave: the neighbour's far corner lies in front of the face.
  std::set<const EDGE*> concave;
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    const FACE* f = body->shell(0)->face(i);
    const auto* pl = static_cast<const plane*>(f->get_surface());
    const double side = f->sense() ? -1.0 : 1.0;
    const COEDGE* c = f->loop()->start();
    do {
      const COEDGE* p = c->partner();
      const POSITION3 far = p->next()->end()->position();
      if (side * pl->signed_distance(far) > 1e-9) concave.insert(c->edge());
      c = c->next();
    } while (c != f->loop()->start());
  }
  ASSERT_EQ(concave.size(), 1u);
  const EDGE* e = *concave.begin();
  EXPECT_EQ(e->start()->position().x, 10.0);
  EXPECT_EQ(e->start()->position().y, 10.0);
  EXPECT_EQ(e->end()->position().x, 10.0);
  EXPECT_EQ(e->end()->position().y, 10.0);
  body.reset();
  expect_nothing_left(before);
}

TEST(BodyFactory, MeshWithAFreeSideGivesAFacePart) {
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_grid_plate(m, 3, 2); });
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  EXPECT_EQ(faces, 12u);
  EXPECT_TRUE(is_face_part(*body));
  body.reset();
  mesh.reset();
  expect_nothing_left(before);
}

TEST(BodyFactory, SideWithoutEdgeDropsItsPolygonInsteadOfLeavingAGap) {
  STATE_BEFORE before;
  // The last square's facets lie on the plate's border: the free sides of the
  // broken one get edges that no face uses.
  auto mesh = repaired([](MESH& m) { fixtures::add_grid_plate(m, 3, 2); });
  // A side from a corner to itself can get no host edge.
  MESH_POLYGON* broken = mesh->get_polygons().front();
  MESH_POLYGON_COEDGE* c = broken->get_start_coedge();
  broken->insert_coedge_after(c, c->get_next()->get_start_vertex());
  ASSERT_EQ(broken->get_polygon_type(), REGULAR);

  const bool checks = __rrt;
  __rrt = true;
  qrm_assert_clear_reports();
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  __rrt = checks;

  EXPECT_EQ(faces, 11u);
  const BODY_CHECK t = check_body(*body, false);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_TRUE(is_face_part(*body));
  ASSERT_FALSE(qrm_assert_reports().empty());
  EXPECT_EQ(qrm_assert_reports().back().message, "No edge could be generated");
  EXPECT_EQ(qrm_assert_reports().back().function, "SHELL_FACTORY::make_face");
  body.reset();
  mesh.reset();
  expect_nothing_left(before);
}

TEST(BodyFactory, RegionsGiveOneFacePerPolygonOnTheRegionSurfaceFacingOutward) {
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_box(m, 2, 10.0); });
  ASSERT_EQ(fixtures::grow_flat_regions(*mesh), 6u);
  for (MESH_REGION* r : mesh->get_regions()) r->merge_polygons();
  std::set<const surface*> region_surfaces;
  for (MESH_REGION* r : mesh->get_regions()) region_surfaces.insert(r->get_surface());

  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  mesh.reset();

  EXPECT_EQ(faces, 6u);
  const BODY_CHECK t = check_body(*body, true);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_EQ(t.open_coedges, 0);
  EXPECT_FALSE(is_face_part(*body));
  const POSITION3 centre(5, 5, 5);
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    const FACE* f = body->shell(0)->face(i);
    EXPECT_EQ(region_surfaces.count(f->get_surface()), 1u);
    const BOX3 box = f->bounding_box();
    const POSITION3 mid = box.centre();
    UNITVEC3 n;
    ASSERT_EQ(f->normal(mid, n), nullptr);
    EXPECT_GT(dot(n, mid - centre), 0.0) << "face " << i << " points inward";
  }
  body.reset();
  expect_nothing_left(before);
}

TEST(BodyFactory, CappedTubeWithCylindersGivesCapsOnPlanesAndFacesOnOneCylinder) {
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, true); });
  const std::uint64_t facets = mesh->get_polygon_count();
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_CYLINDERS;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  mesh.reset();

  EXPECT_EQ(int(mode), MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS);
  EXPECT_LT(faces, facets / 10);
  int on_planes = 0;
  std::set<const surface*> cylinders;
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    const surface* sf = body->shell(0)->face(i)->get_surface();
    if (sf->is_a(plane::type)) ++on_planes;
    if (sf->is_a(cylinder::type)) cylinders.insert(sf);
  }
  EXPECT_EQ(on_planes, 2);
  ASSERT_EQ(cylinders.size(), 1u);
  EXPECT_NEAR(std::fabs(static_cast<const cylinder*>(*cylinders.begin())->radius()), 10.0, 0.1);
  const BODY_CHECK t = check_body(*body, true);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_EQ(t.open_coedges, 0);
  EXPECT_FALSE(is_face_part(*body));
  body.reset();
  expect_nothing_left(before);
}

struct MODE_CASE {
  const char* fault;
  int mode_in;
  std::uint64_t limit;  // the box has 12 polygons
  double r;
  int mode_out;
  double resabs;  // of the body; 0: the global one, -1: the mesh's estimate
};

void PrintTo(const MODE_CASE& c, std::ostream* os) { *os << c.fault; }

class BodyFactoryMode : public ::testing::TestWithParam<MODE_CASE> {};

TEST_P(BodyFactoryMode, SettlesModeAndResolutionAndRestoresTheGlobalOne) {
  const MODE_CASE& c = GetParam();
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_box(m, 1, 10.0); });
  const double estimate = mesh->estimate_resolution();
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = static_cast<MODE>(c.mode_in);
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, c.r, c.limit, mode, faces));
  EXPECT_EQ(int(mode), c.mode_out);
  const double expected = c.resabs == 0 ? before.global.resabs() : c.resabs < 0 ? estimate : c.resabs;
  EXPECT_DOUBLE_EQ(body->resabs(), expected);
  EXPECT_TRUE(get_g5_geores() == before.global);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyFactoryMode,
    ::testing::Values(
        MODE_CASE{"cylinders bring planes", MESH::RECONSTRUCT_CYLINDERS, 150000, qo_nan, 3, -1},
        MODE_CASE{"limit reached forces planes at 0.001", MESH::RECONSTRUCT_NONE, 12, qo_nan, 1, 0.001},
        MODE_CASE{"limit reached keeps a given resolution", MESH::RECONSTRUCT_NONE, 12, 0.02, 1, 0.02},
        MODE_CASE{"planes below the limit estimate", MESH::RECONSTRUCT_PLANES, 150000, qo_nan, 1, -1},
        MODE_CASE{"no reconstruction leaves the global resolution", MESH::RECONSTRUCT_NONE, 13, 0.02, 0, 0}),
    case_name<MODE_CASE>);

TEST(BodyFactory, RefusedResolutionIsNamedWithTheRangeAndChangesNothing) {
  STATE_BEFORE before;
  auto mesh = repaired([](MESH& m) { fixtures::add_box(m, 1); });
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_PLANES;
  std::uint64_t faces = 0;
  try {
    factory.make_body(*mesh, 1e-12, 150000, mode, faces);
    ADD_FAILURE() << "made a body at a resolution the host refuses";
  } catch (const ZVX_INPUT_REFUSED& e) {
    EXPECT_STREQ(e.what(), "The resolution 1e-12 is outside the range the modeller works in, 1e-08 to 1000.");
  }
  mesh.reset();
  expect_nothing_left(before);
}

// The user's break found at each poll of recognition and body building in
// turn: the call raises MSG_CANCELLED and leaves no entity, surface or
// resolution changed, also when it stops half-way through the flat regions
// (a region's polygons are then listed in the mesh too); past the last poll
// the body is made as without a break.
struct BREAK_CASE {
  const char* fault;
  void (*fill)(MESH&);
  int mode;
  bool closed;
  bool closing_regions = true;
};

void add_tube_with_one_rim_cap(MESH& m);

class BodyFactoryBreak : public ::testing::TestWithParam<BREAK_CASE> {};

TEST_P(BodyFactoryBreak, StopsAtEveryPollAndLeavesNothingBehind) {
  const BREAK_CASE& c = GetParam();
  int stopped = 0;
  for (std::uint64_t k = 1;; ++k) {
    STATE_BEFORE before;
    auto mesh = repaired(c.fill);
    BODY_FACTORY factory(nullptr, 100);
    factory.set_closing_regions(c.closing_regions);
    MODE mode = static_cast<MODE>(c.mode);
    std::uint64_t faces = 0;
    std::unique_ptr<BODY> body;
    zvx_polls_before_break() = k;
    try {
      body.reset(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
    } catch (const HX_EXCEPTION&) {
      EXPECT_EQ(sModule.current_id(), MSG_CANCELLED) << "poll " << k;
    }
    const bool requested = BREAK_STATUS::mState != 0;
    zvx_polls_before_break() = 0;
    BREAK_STATUS::clear();
    mesh.reset();
    if (body) {
      EXPECT_FALSE(requested) << "a break found at poll " << k << " was not heeded";
      const BODY_CHECK t = check_body(*body, c.closed);
      EXPECT_TRUE(t.faults.empty()) << t.text();
      body.reset();
      expect_nothing_left(before);
      break;
    }
    expect_nothing_left(before);
    ++stopped;
  }
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyFactoryBreak,
    ::testing::Values(
        BREAK_CASE{"facets without recognition", [](MESH& m) { fixtures::add_grid_plate(m, 40, 40); },
                   MESH::RECONSTRUCT_NONE, false},
        BREAK_CASE{"planes of a finely meshed box", [](MESH& m) { fixtures::add_box(m, 16, 10.0); },
                   MESH::RECONSTRUCT_PLANES, true},
        BREAK_CASE{"cylinders of a capped tube", [](MESH& m) { fixtures::add_tube(m, 48, 12, 10.0, 30.0, true); },
                   MESH::RECONSTRUCT_CYLINDERS, true},
        BREAK_CASE{"a body made again with planes only after its cylinder did not close it", add_tube_with_one_rim_cap,
                   MESH::RECONSTRUCT_CYLINDERS, true, false}),
    case_name<BREAK_CASE>);

}  // namespace

// ---- the check of a recognized body against its mesh ----------------------------

struct CLOSURE_CASE {
  const char* fault;
  void (*fill)(MESH&);
  bool closed;  // the mesh
};

void PrintTo(const CLOSURE_CASE& c, std::ostream* os) { *os << c.fault; }

class BodyClosure : public ::testing::TestWithParam<CLOSURE_CASE> {};

// A closed mesh gives a body whose edges pair up and whose volume is the
// mesh's within the check's tolerance; an open one is measured as open and
// its body is a face part for its open edges, not for the check.
TEST_P(BodyClosure, RecognizedBodyKeepsWhatTheMeshWas) {
  const CLOSURE_CASE& c = GetParam();
  auto mesh = repaired(c.fill);
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_CYLINDERS;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  const CLOSURE_CHECK& check = factory.last_closure();
  ASSERT_TRUE(check.checked) << c.fault;
  EXPECT_EQ(check.mesh.closed, c.closed) << c.fault;
  EXPECT_TRUE(check.passed()) << c.fault << ": " << check.body.volume << " against " << check.mesh.volume
                              << (check.body.closed ? "" : ", open");
  EXPECT_GT(faces, 0u) << c.fault;
  if (c.closed) {
    EXPECT_TRUE(check.body.closed) << c.fault;
    EXPECT_GT(check.mesh.volume, 0.0) << c.fault;
  }
  EXPECT_EQ(is_face_part(*body), !c.closed) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, BodyClosure,
    ::testing::Values(CLOSURE_CASE{"box", [](MESH& m) { fixtures::add_box(m, 3, 10.0); }, true},
                      CLOSURE_CASE{"L profile with a concave edge", [](MESH& m) { fixtures::add_l_profile(m, 10.0, 5.0); },
                                   true},
                      CLOSURE_CASE{"capped tube: a cylinder face", [](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, true); },
                                   true},
                      CLOSURE_CASE{"grid tube: caps with every corner on the mantle's cylinder",
                                   [](MESH& m) { fixtures::add_grid_tube(m, 12, 50.0); }, true},
                      CLOSURE_CASE{"grid tube of 48 strips", [](MESH& m) { fixtures::add_grid_tube(m, 48, 50.0); }, true},
                      CLOSURE_CASE{"open plate with a hole", [](MESH& m) { fixtures::add_plate_with_hole(m, 8, 2); },
                                   false}),
    case_name<CLOSURE_CASE>);

// What the check is there for: a body that lost faces, or every face (as a
// region covering a closed surface once left it), is caught, not passed as a
// closed solid.
TEST(BodyClosure, CatchesLostFacesAndLostVolume) {
  for (const bool all : {false, true}) {
    auto mesh = repaired([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, true); });
    BODY_FACTORY factory(nullptr, 100);
    MODE mode = MESH::RECONSTRUCT_CYLINDERS;
    std::uint64_t faces = 0;
    std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
    CLOSURE_CHECK check = factory.last_closure();
    ASSERT_TRUE(check.passed());
    SHELL* shell = body->shell(0);
    const int before = shell->number_of_faces();
    for (int i = all ? before : 1; i > 0; --i) delete shell->face(shell->number_of_faces() - 1);
    check_against_mesh(check, *body, body->resabs());
    EXPECT_FALSE(check.passed()) << all;
    if (all) {
      EXPECT_EQ(check.body.volume, 0.0);
    } else {
      EXPECT_FALSE(check.body.closed);
    }
  }
}

// Two unit cubes, the second moved by shift; where its corners meet the
// first's they take the first's vertices but keep edges of their own. Every
// edge has two opposite coedges and the volume is right: only the pairs of
// vertices with two edges tell a body that pinches along a line.
TEST(BodyClosure, CatchesTwoEdgesBetweenOnePairOfVertices) {
  struct CASE {
    const char* how;
    VECTOR3 shift;
    std::uint64_t pinched;
  };
  for (const CASE& c : {CASE{"apart", VECTOR3(2, 2, 0), 0}, CASE{"on one corner", VECTOR3(1, 1, 1), 0},
                        CASE{"along an edge", VECTOR3(1, 1, 0), 1}, CASE{"along a side", VECTOR3(1, 0, 0), 4}}) {
    BOX_DRAFT draft = box_draft(1, false);
    const int n = int(draft.pts.size());
    std::vector<int> same_vertex;
    for (int i = 0; i < n; ++i) same_vertex.push_back(i);
    for (int i = 0; i < n; ++i) {
      const POSITION3 p = draft.pts[i] + c.shift;
      int at = n + i;
      for (int j = 0; j < n; ++j)
        if (len(draft.pts[j] - p) == 0.0) at = j;
      same_vertex.push_back(at);
      draft.pts.push_back(p);
    }
    for (int f = 0, faces = int(draft.faces.size()); f < faces; ++f) {
      FACE_DRAFT moved = draft.faces[f];
      for (int& i : moved.ring) i += n;
      draft.faces.push_back(moved);
    }
    std::unique_ptr<BODY> body(build(draft.pts, draft.faces, SHARED_PLANES, same_vertex));
    CLOSURE_CHECK check;
    check.checked = true;
    check.mesh.closed = true;
    check.mesh.volume = 2.0;
    check_against_mesh(check, *body, 1e-6);
    EXPECT_TRUE(check.body.closed) << c.how;
    EXPECT_NEAR(check.body.volume, 2.0, 1e-9) << c.how;
    EXPECT_EQ(check.pinched, c.pinched) << c.how;
    EXPECT_EQ(check.passed(), c.pinched == 0) << c.how;
  }
}

// A tube of 12 strips closed at the bottom by a fan from a rim corner (every
// corner on the rim) and at the top by a fan around its centre.
namespace {
void add_tube_with_one_rim_cap(MESH& m) {
  const int n = 12;
  const double r = 5.0, length = 10.0;
  fixtures::add_tube(m, n, 1, r, length, false);
  auto rim = [&](int i, double z) {
    const double a = 2.0 * qo_pi * (i % n) / n;
    return POSITION3(r * std::cos(a), r * std::sin(a), z);
  };
  const UNITVEC3 from_corners(qo_nan, qo_nan, qo_nan);
  for (int i = 1; i + 1 < n; ++i) m.add_triangle(rim(0, 0), rim(i + 1, 0), rim(i, 0), from_corners);
  for (int i = 0; i < n; ++i) m.add_triangle(POSITION3(0, 0, length), rim(i, length), rim(i + 1, length), from_corners);
}
}  // namespace

// The recognition on its own lets the bottom cap join the tube's cylinder
// (a fit every region check of the recognizer passes); the face made on the
// cylinder through it bounds nothing there, and the body lacks the cap's
// volume: the check catches it. The import's own recognition keeps the cap
// a plane, and that body passes.
TEST(BodyClosure, CatchesAFaceThatDoesNotCloseOnItsCylinder) {
  auto mesh = repaired(add_tube_with_one_rim_cap);
  CLOSURE_CHECK check;
  check.checked = true;
  check.mesh = measure_mesh(*mesh);
  ASSERT_TRUE(check.mesh.closed);
  const resolution res(1e-3, -1.0);
  mesh->recognize_surfaces(MESH::RECONSTRUCT_CYLINDERS, res, nullptr);
  // The cylinder with the bottom cap in it, and the top.
  ASSERT_EQ(mesh->get_regions().size(), 2u);
  ASSERT_TRUE(mesh->get_regions().front()->get_surface()->is_a(cylinder::type) ||
              mesh->get_regions().back()->get_surface()->is_a(cylinder::type));
  BODY_FACTORY factory(nullptr, 100);
  MODE mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  check_against_mesh(check, *body, res.resabs());
  EXPECT_FALSE(check.passed()) << check.body.volume << " against " << check.mesh.volume;
  // The import's own recognition keeps the cap a plane, and its body passes.
  auto again = repaired(add_tube_with_one_rim_cap);
  mode = MESH::RECONSTRUCT_CYLINDERS;
  body.reset(factory.make_body(*again, qo_nan, 150000, mode, faces));
  EXPECT_TRUE(factory.last_closure().passed());
  EXPECT_FALSE(is_face_part(*body));
}

// ---- a body made again with less recognition ------------------------------------

// The first recognition without its closing check joins the rim cap to the
// tube's cylinder, and that body does not close. The factory makes it again
// from the copy of the mesh with planes only: closed, with the mesh's volume,
// the faces of a planes-only body, no face part, and nothing left behind of
// the first body. With the check on the first body passes and is kept.
struct REMAKE_CASE {
  const char* fault;
  bool closing_regions;
  BODY_FACTORY::FALLBACK fallback;
  int mode;  // as the body was made
};

void PrintTo(const REMAKE_CASE& c, std::ostream* os) { *os << c.fault; }

class BodyRemade : public ::testing::TestWithParam<REMAKE_CASE> {};

TEST_P(BodyRemade, ClosedWithTheMeshsVolumeAndTheModeItWasMadeWith) {
  const REMAKE_CASE& c = GetParam();
  STATE_BEFORE before;
  std::uint64_t planes_faces = 0;
  {
    auto mesh = repaired(add_tube_with_one_rim_cap);
    BODY_FACTORY factory(nullptr, 100);
    MODE mode = MESH::RECONSTRUCT_PLANES;
    std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, planes_faces));
  }
  auto mesh = repaired(add_tube_with_one_rim_cap);
  BODY_FACTORY factory(nullptr, 100);
  factory.set_closing_regions(c.closing_regions);
  MODE mode = MESH::RECONSTRUCT_CYLINDERS;
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
  EXPECT_EQ(factory.last_fallback(), c.fallback);
  EXPECT_EQ(int(factory.last_mode()), c.mode);
  // The file's mode stays what was asked, for the meshes after this one.
  EXPECT_EQ(int(mode), MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS);
  const CLOSURE_CHECK& check = factory.last_closure();
  EXPECT_TRUE(check.passed()) << check.body.volume << " against " << check.mesh.volume;
  EXPECT_TRUE(check.body.closed);
  EXPECT_NEAR(check.body.volume, check.mesh.volume, check.tolerance);
  const BODY_CHECK t = check_body(*body, true);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_FALSE(is_face_part(*body));
  EXPECT_EQ(faces, std::uint64_t(body->shell(0)->number_of_faces()));
  if (c.fallback == BODY_FACTORY::FALLBACK_PLANES) {
    EXPECT_EQ(faces, planes_faces);
  }
  EXPECT_GT(factory.last_copy_bytes(), 0u);
  body.reset();
  mesh.reset();
  expect_nothing_left(before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyRemade,
    ::testing::Values(REMAKE_CASE{"cap joined to the cylinder: made again with planes", false,
                                  BODY_FACTORY::FALLBACK_PLANES, MESH::RECONSTRUCT_PLANES},
                      REMAKE_CASE{"cap kept a plane: the cylinder body is kept", true, BODY_FACTORY::FALLBACK_NONE,
                                  MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS}),
    case_name<REMAKE_CASE>);

// Nothing to make again from without recognition or from an open mesh: no
// copy is kept, and an open mesh's body stays a face part.
TEST(BodyRemade, NoCopyWithoutRecognitionOrOfAnOpenMesh) {
  struct {
    void (*fill)(MESH&);
    int mode;
    bool face_part;
  } const cases[] = {
      {[](MESH& m) { fixtures::add_box(m, 3, 10.0); }, MESH::RECONSTRUCT_NONE, false},
      {[](MESH& m) { fixtures::add_plate_with_hole(m, 8, 2); }, MESH::RECONSTRUCT_CYLINDERS, true},
  };
  for (const auto& c : cases) {
    auto mesh = repaired(c.fill);
    BODY_FACTORY factory(nullptr, 100);
    MODE mode = static_cast<MODE>(c.mode);
    std::uint64_t faces = 0;
    std::unique_ptr<BODY> body(factory.make_body(*mesh, qo_nan, 150000, mode, faces));
    EXPECT_EQ(factory.last_copy_bytes(), 0u) << c.mode;
    EXPECT_EQ(factory.last_fallback(), BODY_FACTORY::FALLBACK_NONE) << c.mode;
    EXPECT_EQ(is_face_part(*body), c.face_part) << c.mode;
  }
}

// ---- the copy of a repaired mesh -------------------------------------------------

// A closed box of side 10 whose top has a sliver A-B-M (M 0.05 inside the
// middle of A-B): at resolution 0.1 the repair splits the side face's
// triangle across A-B at M, a polygon of four corners.
void add_box_with_top_sliver(MESH& m) {
  const UNITVEC3 from_corners(qo_nan, qo_nan, qo_nan);
  auto P = [](double x, double y, double z) { return POSITION3(x, y, z); };
  const POSITION3 a = P(0, 0, 10), b = P(10, 0, 10), c = P(10, 10, 10), d = P(0, 10, 10), mid = P(5, 0.05, 10);
  const POSITION3 triangles[][3] = {
      {a, b, mid}, {a, mid, d}, {mid, b, c}, {mid, c, d},                        // top, the sliver first
      {P(0, 0, 0), P(0, 10, 0), P(10, 10, 0)}, {P(0, 0, 0), P(10, 10, 0), P(10, 0, 0)},  // bottom
      {P(0, 0, 0), P(10, 0, 0), b}, {P(0, 0, 0), b, a},                          // y = 0
      {P(0, 10, 0), d, c}, {P(0, 10, 0), c, P(10, 10, 0)},                      // y = 10
      {P(0, 0, 0), a, d}, {P(0, 0, 0), d, P(0, 10, 0)},                          // x = 0
      {P(10, 0, 0), P(10, 10, 0), c}, {P(10, 0, 0), c, b},                      // x = 10
  };
  for (const auto& t : triangles) m.add_triangle(t[0], t[1], t[2], from_corners);
}

std::vector<std::vector<POSITION3>> rings_of(const MESH& m) {
  std::vector<std::vector<POSITION3>> rings;
  for (const MESH_POLYGON* p : m.get_polygons()) {
    rings.emplace_back();
    p->for_each_vertex([&](const MESH_VERTEX& v) { rings.back().push_back(v.location()); });
  }
  return rings;
}

// The mesh made again from the copy is the repaired mesh: the same rings of
// the same corners in the same list order, every polygon REGULAR, the same
// measure; and nothing is repaired again.
TEST(MeshCopy, MakesTheRepairedMeshAgain) {
  struct {
    const char* fault;
    void (*fill)(MESH&);
    double resolution;
  } const cases[] = {
      {"box with a split side polygon", add_box_with_top_sliver, 0.1},
      {"tube with a rim cap", add_tube_with_one_rim_cap, 1e-6},
      {"open plate with a hole", [](MESH& m) { fixtures::add_plate_with_hole(m, 8, 2); }, 1e-6},
  };
  for (const auto& c : cases) {
    MESH mesh(resolution(c.resolution, -1.0));
    c.fill(mesh);
    mesh.optimize(mesh.get_mesh_resolution());
    const MESH_COPY copy(mesh);
    const std::unique_ptr<MESH> again = copy.make_mesh();
    EXPECT_EQ(again->get_polygon_count(), mesh.get_polygon_count()) << c.fault;
    EXPECT_EQ(again->get_repaired_polygon_count(), 0u) << c.fault;
    EXPECT_EQ(again->get_mesh_resolution().resabs(), mesh.get_mesh_resolution().resabs()) << c.fault;
    const auto rings = rings_of(mesh);
    EXPECT_EQ(rings_of(*again), rings) << c.fault;
    for (const MESH_POLYGON* p : again->get_polygons()) EXPECT_EQ(p->get_polygon_type(), REGULAR) << c.fault;
    const MESH_MEASURE before = measure_mesh(mesh), after = measure_mesh(*again);
    EXPECT_EQ(after.closed, before.closed) << c.fault;
    EXPECT_DOUBLE_EQ(after.volume, before.volume) << c.fault;
    if (c.fill == add_box_with_top_sliver) {
      EXPECT_TRUE(before.closed);
      EXPECT_TRUE(std::any_of(rings.begin(), rings.end(), [](const auto& r) { return r.size() == 4; }))
          << "the repair split no polygon: the fixture does not test the copy of larger rings";
      // Made again with recognition off it is a closed body of one face
      // per polygon: the last resort of the factory.
      BODY_FACTORY factory(nullptr, 100);
      MODE mode = MESH::RECONSTRUCT_NONE;
      std::uint64_t faces = 0;
      std::unique_ptr<BODY> body(factory.make_body(*again, qo_nan, 150000, mode, faces));
      EXPECT_EQ(faces, mesh.get_polygon_count());
      const BODY_CHECK t = check_body(*body, true);
      EXPECT_TRUE(t.faults.empty()) << t.text();
    }
  }
}
