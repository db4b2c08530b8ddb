// plain_solid_test.cpp: an STL import without recognition makes its bodies
// straight from the weld where no facet needs repair; the import must report
// and build exactly what the mesh made before: the same bodies face for face
// (surfaces, loops, edge directions, vertex positions, face order), the same
// counts, modes and warnings, on fixture shapes in file order and shuffled,
// with facets doubled and turned (edges of four sides) or left out (open
// sides), with facets the repair changes part-way through the file, corners
// that merge without being equal, corners the grid leaves to the octree,
// zero normals, and solids whose mode an earlier solid widened.
#include "../../fixtures/case_name.h"
#include "plain_shapes.h"
#include "test_files.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/services/break_status.h"
#include "host/kernel/services/errors.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/mf_import.h"
#include "zorvex/mesh/src/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// The volume the triangles enclose, about the first corner.
double signed_volume(const std::vector<TRIANGLE>& triangles) {
  const POSITION3 o(triangles[0].corner[0][0], triangles[0].corner[0][1], triangles[0].corner[0][2]);
  double v = 0.0;
  for (const TRIANGLE& t : triangles) {
    VECTOR3 p[3];
    for (int k = 0; k < 3; ++k) p[k] = POSITION3(t.corner[k][0], t.corner[k][1], t.corner[k][2]) - o;
    v += dot(p[0], cross(p[1], p[2])) / 6.0;
  }
  return v;
}

// The volume the export's facets of the body enclose, at the body's
// resolution.
double written_volume(const BODY& body, double resolution) {
  const STL_TESSELLATION t = tessellate_body(body, TESSELLATION_ACCURACY{resolution, std::numbers::pi / 12});
  double v = 0.0;
  for (const STL_FACET& f : t.facets) v += dot(to_vector(f.corner[0]), cross(to_vector(f.corner[1]), to_vector(f.corner[2]))) / 6.0;
  return v;
}

// What the import made before bodies came straight from the weld: every
// solid a repaired mesh, each made a body by the body factory.
IMPORT_RESULT through_meshes(const IMPORT_OPTIONS& o) {
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(o.path.c_str(), meshes, nullptr);
  IMPORT_RESULT r;
  r.mode = o.mode;
  IMPORT_BODY_MAKER maker(o, meshes.size(), r);
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    maker.add(*meshes[i], std::int64_t(i), L"Mesh");
    meshes[i].reset();
  }
  return r;
}

// Which solids the builder keeps plain, without recognition below limit.
std::vector<bool> plain_solids(const std::string& path, std::uint64_t limit) {
  MESH_BUILDER builder(resolution::_min_resabs);
  STL_SOLID_LIST solids;
  builder.import_stl(wide(path).c_str(), solids, nullptr, limit);
  std::vector<bool> out;
  for (const STL_SOLID& s : solids) out.push_back(s.plain != nullptr);
  return out;
}

struct PLAIN_CASE {
  const char* shape;
  std::string bytes;
  std::vector<bool> plain;  // per solid: the builder keeps it plain
  std::uint64_t limit = 1u << 30;
};

void PrintTo(const PLAIN_CASE& c, std::ostream* os) { *os << c.shape; }

class PlainSolid : public ::testing::TestWithParam<PLAIN_CASE> {};

TEST_P(PlainSolid, ImportMakesWhatTheMeshMade) {
  const PLAIN_CASE& c = GetParam();
  const std::string path = scratch_path("plain.stl");
  write_file(path, c.bytes);
  EXPECT_EQ(plain_solids(path, c.limit), c.plain);

  const std::size_t entities = ENTITY::live_count();
  const std::size_t surfaces = surface::live_count();
  const resolution global = get_g5_geores();
  {
    IMPORT_OPTIONS o;
    o.path = wide(path);
    o.facecount_limit = c.limit;
    const IMPORT_RESULT before = through_meshes(o);
    const std::optional<IMPORT_RESULT> now = import_stl_file(o);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->mode, before.mode);
    EXPECT_EQ(now->warnings, before.warnings);
    ASSERT_EQ(now->bodies.size(), before.bodies.size());
    for (std::size_t i = 0; i < before.bodies.size(); ++i) {
      const IMPORT_BODY& a = now->bodies[i];
      const IMPORT_BODY& b = before.bodies[i];
      EXPECT_EQ(a.facet_count, b.facet_count) << i;
      EXPECT_EQ(a.face_count, b.face_count) << i;
      EXPECT_EQ(a.repaired_count, b.repaired_count) << i;
      EXPECT_EQ(a.degenerate_count, b.degenerate_count) << i;
      EXPECT_EQ(a.mode, b.mode) << i;
      EXPECT_EQ(a.resolution, b.resolution) << i;
      ASSERT_TRUE(a.body && b.body);
      EXPECT_EQ(a.body->find_attribute(FACE_PART_ATT::type) != nullptr,
                b.body->find_attribute(FACE_PART_ATT::type) != nullptr)
          << i;
      const std::string dump_now = topology_dump(*a.body);
      const std::string dump_before = topology_dump(*b.body);
      EXPECT_TRUE(dump_now == dump_before) << i << " now:\n"
                                           << dump_now.substr(0, 3000) << "\nbefore:\n"
                                           << dump_before.substr(0, 3000);
    }
  }
  EXPECT_EQ(ENTITY::live_count(), entities);
  EXPECT_EQ(surface::live_count(), surfaces);
  EXPECT_TRUE(get_g5_geores() == global);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainSolid,
    ::testing::Values(
        PLAIN_CASE{"box of grids", binary_file(box()), {true}},
        PLAIN_CASE{"box with normals", binary_file(with_normals(box())), {true}},
        PLAIN_CASE{"tube with fan caps", binary_file(fan_tube()), {true}},
        PLAIN_CASE{"plate with hole", binary_file(plate()), {true}},
        PLAIN_CASE{"noisy sheet", binary_file(sheet()), {true}},
        PLAIN_CASE{"shuffled box with doubled and missing facets", binary_file(scrambled(box(), 11)), {true}},
        PLAIN_CASE{"shuffled tube with fan caps", binary_file(with_normals(scrambled(fan_tube(), 13))), {true}},
        PLAIN_CASE{"shuffled plate with hole", binary_file(scrambled(plate(), 14)), {true}},
        PLAIN_CASE{"box with facets the repair changes", binary_file(box_with_repairs()), {false}},
        PLAIN_CASE{"a facet beyond the merging grid", binary_file(box_with_far_facet()), {false}},
        PLAIN_CASE{"corners merged without being equal", binary_file(near_corners(false)), {true}},
        PLAIN_CASE{"box with every third normal against its corners' turn", binary_file(with_turned_normals(box(), 3)),
                   {true}},
        PLAIN_CASE{"corners near two vertices", binary_file(near_corners(true)), {false}},
        PLAIN_CASE{"text solids, one repaired, one shuffled",
                   text_solid(box(), "a") + text_solid(box_with_repairs(), "b") +
                       text_solid(with_normals(scrambled(plate(), 5)), "c"),
                   {true, false, true}},
        PLAIN_CASE{"a solid at the limit widens the later ones' mode",
                   text_solid(plate(), "a") + text_solid(box(), "b") + text_solid(scrambled(plate(), 6), "c"),
                   {true, false, true}, 300}),
    case_name<PLAIN_CASE>);

// A facet's stored normal against the way its corners turn (a writer that
// confused the sides): the plane keeps the file's normal, but the face's
// outside is the side its loop turns about, as every edge pairs it with its
// neighbours. Each face's loop must run counter-clockwise about the face's
// normal, and the body must hold the facets' volume; before, such faces stood
// inside out, and the save wrote them so (a cube's file at -1000 of volume,
// or open where some were turned). With recognition a region took its side
// from its seed's stored normal: a tube's body at minus its volume, a box
// with one side turned at a third of it.
TEST(TurnedNormals, FacesRunAsTheirCornersTurn) {
  struct TURNED_CASE {
    const char* fault;
    std::vector<TRIANGLE> shape;      // with every normal as its corners give it
    std::vector<TRIANGLE> triangles;  // as the file stores them
    bool plain;  // made straight from the weld, else through the repaired mesh
    MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  };
  // The normals of the facets facing up (along z) turned.
  const auto top_turned = [](std::vector<TRIANGLE> t) {
    t = with_normals(std::move(t));
    for (TRIANGLE& x : t)
      if (x.normal[2] > 0.5f)
        for (float& c : x.normal) c = -c;
    return t;
  };
  const TURNED_CASE cases[] = {
      {"every normal turned", box(), with_turned_normals(box(), 1), true},
      {"every third normal turned", box(), with_turned_normals(box(), 3), true},
      {"every other normal turned, a facet repaired", box(), with_turned_normals(box_with_repairs(), 2), false},
      {"every normal turned, planes", box(), with_turned_normals(box(), 1), true, MESH::RECONSTRUCT_PLANES},
      {"one side's normals turned, planes", box(), top_turned(box()), true, MESH::RECONSTRUCT_PLANES},
      {"every normal turned, cylinders", fan_tube(), with_turned_normals(fan_tube(), 1), true,
       MESH::RECONSTRUCT_CYLINDERS},
      {"every seventh normal turned, cylinders", fan_tube(), with_turned_normals(fan_tube(), 7), true,
       MESH::RECONSTRUCT_CYLINDERS},
      {"a cap's normals turned, cylinders", fan_tube(), top_turned(fan_tube()), true, MESH::RECONSTRUCT_CYLINDERS},
  };
  const std::string path = scratch_path("turned.stl");
  for (const TURNED_CASE& c : cases) {
    write_file(path, binary_file(c.triangles));
    EXPECT_EQ(plain_solids(path, 1u << 30), std::vector<bool>{c.plain}) << c.fault;
    IMPORT_OPTIONS o;
    o.path = wide(path);
    o.mode = c.mode;
    const std::optional<IMPORT_RESULT> r = import_stl_file(o);
    ASSERT_TRUE(r && r->bodies.size() == 1 && r->bodies[0].body) << c.fault;
    const BODY& body = *r->bodies[0].body;
    const BODY_CHECK t = check_body(body, true);
    EXPECT_TRUE(t.faults.empty()) << c.fault << ": " << t.text();
    EXPECT_EQ(body.find_attribute(FACE_PART_ATT::type), nullptr) << c.fault << ": closed";
    // Cylinders come with planes; planes alone would mean the recognized
    // faces did not close the body.
    const int asked = c.mode == MESH::RECONSTRUCT_CYLINDERS ? MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS : c.mode;
    EXPECT_EQ(int(r->bodies[0].mode), asked) << c.fault << ": made with what was asked";
    // The export writes a face's facets about its outward normal; a face
    // inside out gives them, and the volume, the other sign.
    const double volume = written_volume(body, r->bodies[0].resolution);
    const double want = signed_volume(c.shape);
    EXPECT_NEAR(volume, want, 0.01 * want) << c.fault;
  }
}

// The user's break found at each poll of a plain solid's body in turn: the
// call raises MSG_CANCELLED and leaves no entity or surface behind (host
// vertices made for every weld vertex at the start, faces and edges made
// so far); past the last poll the body is made as without a break.
TEST(PlainSolidBreak, StopsAtEveryPollAndLeavesNothingBehind) {
  const std::string path = scratch_path("plain_break.stl");
  write_file(path, binary_file(triangles_of([](MESH& m) { fixtures::add_grid_plate(m, 40, 40); })));
  int stopped = 0;
  for (std::uint64_t k = 1;; ++k) {
    const std::size_t entities = ENTITY::live_count();
    const std::size_t surfaces = surface::live_count();
    MESH_BUILDER builder(resolution::_min_resabs);
    STL_SOLID_LIST solids;
    builder.import_stl(wide(path).c_str(), solids, nullptr, 1u << 30);
    ASSERT_EQ(solids.size(), 1u);
    ASSERT_TRUE(solids[0].plain);
    BODY_FACTORY factory(nullptr, 100);
    std::uint64_t faces = 0;
    std::unique_ptr<BODY> body;
    zvx_polls_before_break() = k;
    try {
      body.reset(factory.make_body(*solids[0].plain, faces));
    } catch (const HX_EXCEPTION&) {
      EXPECT_EQ(sModule.current_id(), MSG_CANCELLED) << "poll " << k;
    }
    const bool requested = BREAK_STATUS::mState != 0;
    zvx_polls_before_break() = 0;
    BREAK_STATUS::clear();
    solids.clear();
    if (body) {
      EXPECT_FALSE(requested) << "a break found at poll " << k << " was not heeded";
      const BODY_CHECK t = check_body(*body, false);
      EXPECT_TRUE(t.faults.empty()) << t.text();
      body.reset();
      EXPECT_EQ(ENTITY::live_count(), entities);
      EXPECT_EQ(surface::live_count(), surfaces);
      break;
    }
    EXPECT_EQ(ENTITY::live_count(), entities) << "poll " << k;
    EXPECT_EQ(surface::live_count(), surfaces) << "poll " << k;
    ++stopped;
  }
  EXPECT_GT(stopped, 0);
}

}  // namespace
