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
#include "test_files.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/services/break_status.h"
#include "host/kernel/services/errors.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/exact_weld.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/mf_import.h"
#include "zorvex/mesh/src/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

struct TRIANGLE {
  float corner[3][3];
  float normal[3] = {0, 0, 0};
};

std::vector<TRIANGLE> triangles_of(void (*fill)(MESH&)) {
  MESH source(resolution(1e-6, -1.0));
  fill(source);
  std::vector<TRIANGLE> out;
  for (MESH_POLYGON* p : source.get_polygons()) {
    TRIANGLE t;
    int i = 0;
    p->for_each_vertex([&](MESH_VERTEX& v) {
      for (int k = 0; k < 3; ++k) t.corner[i][k] = float(v.location()[k]);
      ++i;
    });
    out.push_back(t);
  }
  // The mesh lists its polygons last first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Shuffled, a few left out (open sides) and a few doubled the other way
// round (edges of four sides).
std::vector<TRIANGLE> scrambled(std::vector<TRIANGLE> t, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::shuffle(t.begin(), t.end(), random);
  std::vector<TRIANGLE> out;
  for (const TRIANGLE& x : t) {
    const unsigned roll = random() % 100;
    if (roll < 4) continue;
    out.push_back(x);
    if (roll >= 97) {
      TRIANGLE turned = x;
      std::copy(x.corner[2], x.corner[2] + 3, turned.corner[1]);
      std::copy(x.corner[1], x.corner[1] + 3, turned.corner[2]);
      out.push_back(turned);
    }
  }
  return out;
}

// Each facet's normal written as the corners give it (a writer's normal).
std::vector<TRIANGLE> with_normals(std::vector<TRIANGLE> t) {
  for (TRIANGLE& x : t) {
    const VECTOR3 a(x.corner[1][0] - x.corner[0][0], x.corner[1][1] - x.corner[0][1], x.corner[1][2] - x.corner[0][2]);
    const VECTOR3 b(x.corner[2][0] - x.corner[0][0], x.corner[2][1] - x.corner[0][1], x.corner[2][2] - x.corner[0][2]);
    const UNITVEC3 n = uvec3(cross(a, b));
    for (int k = 0; k < 3; ++k) x.normal[k] = float(n[k]);
  }
  return t;
}

std::string binary_file(const std::vector<TRIANGLE>& triangles) {
  std::vector<BIN_FACET> facets;
  for (const TRIANGLE& t : triangles) {
    BIN_FACET f{{0}, ""};
    for (int k = 0; k < 3; ++k) f.values[k] = t.normal[k];
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) f.values[3 + 3 * c + k] = t.corner[c][k];
    facets.push_back(f);
  }
  return binary_stl(facets, std::uint32_t(facets.size()));
}

std::string text_solid(const std::vector<TRIANGLE>& triangles, const std::string& name) {
  std::string s = "solid " + name + "\n";
  char line[160];
  for (const TRIANGLE& t : triangles) {
    std::snprintf(line, sizeof line, "facet normal %.9g %.9g %.9g\nouter loop\n", t.normal[0], t.normal[1], t.normal[2]);
    s += line;
    for (const auto& p : t.corner) {
      std::snprintf(line, sizeof line, "vertex %.9g %.9g %.9g\n", p[0], p[1], p[2]);
      s += line;
    }
    s += "endloop\nendfacet\n";
  }
  return s + "endsolid " + name + "\n";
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

std::vector<TRIANGLE> box() {
  return triangles_of([](MESH& m) { fixtures::add_box(m, 5, 10.0); });
}
std::vector<TRIANGLE> fan_tube() {
  return triangles_of([](MESH& m) { fixtures::add_tube(m, 40, 12, 10.0, 30.0, true); });
}
std::vector<TRIANGLE> plate() {
  return triangles_of([](MESH& m) { fixtures::add_plate_with_hole(m, 12, 4); });
}
std::vector<TRIANGLE> sheet() {
  return triangles_of([](MESH& m) { fixtures::add_noisy_sheet(m, 20, 15, 0.2, 7); });
}

// The box with facets the repair changes part-way: a sliver on a side
// (its apex on the side, which gets a corner), then apart from the box a
// facet with a corner twice (a side of length 0) and one whose corners are
// all one point.
std::vector<TRIANGLE> box_with_repairs() {
  std::vector<TRIANGLE> t = box();
  const std::size_t middle = t.size() / 2;
  const TRIANGLE& m = t[middle];
  TRIANGLE sliver{};
  for (int k = 0; k < 3; ++k) {
    sliver.corner[0][k] = m.corner[0][k];
    sliver.corner[1][k] = m.corner[1][k];
    sliver.corner[2][k] = 0.5f * (m.corner[0][k] + m.corner[1][k]);
  }
  TRIANGLE short_side{{{20, 20, 20}, {20, 20, 20}, {21, 20, 20}}};
  TRIANGLE tiny{{{30, 30, 30}, {30, 30, 30}, {30, 30, 30}}};
  t.insert(t.begin() + std::ptrdiff_t(middle), sliver);
  t.insert(t.begin() + std::ptrdiff_t(middle) + 7, short_side);
  t.push_back(tiny);
  return t;
}

// The box and, part-way, a facet far beyond what the merging grid holds
// (the octree alone welds such corners).
std::vector<TRIANGLE> box_with_far_facet() {
  std::vector<TRIANGLE> t = box();
  TRIANGLE far{{{2e9f, 0, 0}, {2e9f, 1000, 0}, {2e9f, 0, 1000}}};
  t.insert(t.begin() + std::ptrdiff_t(t.size() / 3), far);
  return t;
}

// Corners near the origin (where floats are dense) a little apart: within
// the merging resolution of one vertex (they merge), or of two (the octree
// decides).
std::vector<TRIANGLE> near_corners(bool two) {
  std::vector<TRIANGLE> t = triangles_of([](MESH& m) { fixtures::add_grid_plate(m, 6, 6, 0.25); });
  for (TRIANGLE& x : t)
    for (auto& p : x.corner)
      for (float& c : p) c -= 0.75f;
  // Every corner at the origin moves a little, each facet its own way: by
  // turns 3 nanometres left and right (all within the import's resolution
  // of 10 nanometres of the first), or 6 left, right and not at all (the
  // last within the resolution of the first two, which are not of each
  // other).
  const float one[] = {-3e-9f, 3e-9f};
  const float two_apart[] = {-6e-9f, 6e-9f, 0.0f};
  int n = 0;
  for (TRIANGLE& x : t)
    for (auto& p : x.corner)
      if (p[0] == 0 && p[1] == 0) {
        p[0] = two ? two_apart[n % 3] : one[n % 2];
        ++n;
      }
  return t;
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
        PLAIN_CASE{"corners near two vertices", binary_file(near_corners(true)), {false}},
        PLAIN_CASE{"text solids, one repaired, one shuffled",
                   text_solid(box(), "a") + text_solid(box_with_repairs(), "b") +
                       text_solid(with_normals(scrambled(plate(), 5)), "c"),
                   {true, false, true}},
        PLAIN_CASE{"a solid at the limit widens the later ones' mode",
                   text_solid(plate(), "a") + text_solid(box(), "b") + text_solid(scrambled(plate(), 6), "c"),
                   {true, false, true}, 300}),
    case_name<PLAIN_CASE>);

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

// The weld with the corners' exact numbers found by threads beside takes
// most corners' vertices without the grid; it must make the very solid the
// grid alone makes (vertices, their locations and numbers, facets, starts,
// normals) and refuse at the same facet, whatever the threads' number (0:
// none start, nothing is ever ready) and wherever the threads stop early.
struct WELDED {
  std::size_t taken = 0;
  std::vector<POSITION3> vertices;
  std::vector<PLAIN_FACET> facets;
};

WELDED weld_plainly(const std::vector<TRIANGLE>& triangles, const std::string& path,
                    std::optional<unsigned> workers) {
  const resolution res = MESH_BUILDER(resolution::_min_resabs).get_mesh_import_resolution();
  PLAIN_SOLID solid(res);
  solid.reserve_vertices(triangles.size() / 2);
  if (workers) solid.weld_beside(std::make_unique<EXACT_CORNER_NUMBERS>(wide(path), triangles.size(), *workers));
  WELDED out;
  // Runs of 64, as the builder hands them on.
  std::vector<MESH::TRIANGLE_INPUT> run;
  for (std::size_t first = 0; first < triangles.size(); first += 64) {
    run.clear();
    for (std::size_t i = first; i < std::min(triangles.size(), first + 64); ++i) {
      const TRIANGLE& t = triangles[i];
      MESH::TRIANGLE_INPUT in;
      in.normal = norm(VECTOR3(t.normal[0], t.normal[1], t.normal[2]));
      for (int k = 0; k < 3; ++k) in.corner[k] = POSITION3(t.corner[k][0], t.corner[k][1], t.corner[k][2]);
      run.push_back(in);
    }
    const std::size_t taken = solid.add(run.data(), run.size());
    out.taken += taken;
    if (taken < run.size()) break;
  }
  for (std::uint32_t v = 0; v < solid.vertex_count(); ++v) out.vertices.push_back(solid.location(v));
  for (std::size_t i = 0; i < solid.facet_count(); ++i) out.facets.push_back(solid.facet(i));
  return out;
}

// A grid of n by n points a quarter apart around the origin, two facets a
// square, in rows or shuffled. The corners on the column x = 0 are moved at
// random within the import's resolution: to -0, or 3 nanometres either way
// (all of them welded to the vertex their first corner made), and with
// apart also 6 nanometres either way (two vertices a corner may be within).
std::vector<TRIANGLE> random_grid(int n, std::uint32_t seed, bool shuffled, bool apart) {
  std::mt19937 random(seed);
  const auto at = [&](int i, int j, float* p) {
    p[0] = 0.25f * float(i - n / 2);
    p[1] = 0.25f * float(j - n / 2);
    p[2] = 0.01f * float((i * 7 + j * 3) % 5);
    if (i != n / 2) return;
    const float moves[] = {0.0f, -0.0f, 3e-9f, -3e-9f, 6e-9f, -6e-9f};
    p[0] = moves[random() % (apart ? 6 : 4)];
  };
  std::vector<TRIANGLE> t;
  for (int i = 0; i + 1 < n; ++i)
    for (int j = 0; j + 1 < n; ++j) {
      TRIANGLE a{}, b{};
      at(i, j, a.corner[0]);
      at(i + 1, j, a.corner[1]);
      at(i + 1, j + 1, a.corner[2]);
      at(i, j, b.corner[0]);
      at(i + 1, j + 1, b.corner[1]);
      at(i, j + 1, b.corner[2]);
      t.push_back(a);
      t.push_back(b);
    }
  if (shuffled) std::shuffle(t.begin(), t.end(), random);
  return t;
}

// The grid with, at a random facet (in any chunk of the threads), one the
// solid refuses: a facet with a corner twice, or one beyond the grid.
std::vector<TRIANGLE> grid_refused_at(std::uint32_t seed, bool far) {
  std::vector<TRIANGLE> t = random_grid(110, seed, false, false);
  std::mt19937 random(seed);
  const std::size_t at = random() % t.size();
  const TRIANGLE twice{{{20, 20, 20}, {20, 20, 20}, {21, 20, 20}}};
  const TRIANGLE beyond{{{2e9f, 0, 0}, {2e9f, 1000, 0}, {2e9f, 0, 1000}}};
  t.insert(t.begin() + std::ptrdiff_t(at), far ? beyond : twice);
  return t;
}

// Facets apart from each other: three positions a facet, more than the
// threads' table takes (it is sized for a closed mesh's), so they stop
// part-way and the grid alone goes on.
std::vector<TRIANGLE> soup(std::size_t n) {
  std::vector<TRIANGLE> t(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = float(i % 300), y = float(i / 300);
    t[i] = TRIANGLE{{{x, y, 0}, {x + 0.5f, y, 0}, {x, y + 0.5f, 0.25f}}};
  }
  return t;
}

struct BESIDE_CASE {
  const char* shape;
  std::vector<TRIANGLE> triangles;
};

void PrintTo(const BESIDE_CASE& c, std::ostream* os) { *os << c.shape; }

class PlainWeldBeside : public ::testing::TestWithParam<BESIDE_CASE> {};

TEST_P(PlainWeldBeside, MakesTheSolidTheGridAloneMakes) {
  const BESIDE_CASE& c = GetParam();
  const std::string path = scratch_path("beside.stl");
  write_file(path, binary_file(c.triangles));
  const WELDED alone = weld_plainly(c.triangles, path, std::nullopt);
  for (unsigned workers : {0u, 1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const WELDED beside = weld_plainly(c.triangles, path, workers);
    EXPECT_EQ(beside.taken, alone.taken);
    ASSERT_EQ(beside.vertices.size(), alone.vertices.size());
    ASSERT_EQ(beside.facets.size(), alone.facets.size());
    for (std::size_t v = 0; v < alone.vertices.size(); ++v)
      ASSERT_EQ(std::memcmp(&beside.vertices[v], &alone.vertices[v], sizeof(POSITION3)), 0) << "vertex " << v;
    for (std::size_t i = 0; i < alone.facets.size(); ++i) {
      const PLAIN_FACET& a = beside.facets[i];
      const PLAIN_FACET& b = alone.facets[i];
      ASSERT_TRUE(std::equal(a.corner, a.corner + 3, b.corner) && a.start == b.start &&
                  std::memcmp(&a.normal, &b.normal, sizeof a.normal) == 0)
          << "facet " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainWeldBeside,
    ::testing::Values(BESIDE_CASE{"box of grids", box()}, BESIDE_CASE{"tube with fan caps", with_normals(fan_tube())},
                      BESIDE_CASE{"shuffled plate with hole", scrambled(plate(), 14)},
                      BESIDE_CASE{"noisy sheet", sheet()},
                      BESIDE_CASE{"box with facets the repair changes", box_with_repairs()},
                      BESIDE_CASE{"a facet beyond the merging grid", box_with_far_facet()},
                      BESIDE_CASE{"corners merged without being equal", near_corners(false)},
                      BESIDE_CASE{"corners near two vertices", near_corners(true)},
                      BESIDE_CASE{"grid with corners a hair apart, in rows", random_grid(110, 1, false, false)},
                      BESIDE_CASE{"grid with corners a hair apart, shuffled", random_grid(110, 2, true, false)},
                      BESIDE_CASE{"grid with corners near two vertices, in rows", random_grid(110, 3, false, true)},
                      BESIDE_CASE{"grid with corners near two vertices, shuffled", random_grid(110, 4, true, true)},
                      BESIDE_CASE{"grid refused at a corner twice", grid_refused_at(5, false)},
                      BESIDE_CASE{"grid refused at another corner twice", grid_refused_at(6, false)},
                      BESIDE_CASE{"grid refused beyond the merging grid", grid_refused_at(7, true)},
                      BESIDE_CASE{"facets apart, more positions than the threads take", soup(30000)}),
    case_name<BESIDE_CASE>);

// Through the builder (the threads started for the file it reads): the same
// solid as without them, the same refusal of a corner not finite in a later
// chunk, and a pending break heeded, the threads ended each time.
TEST(PlainWeldBesideImport, ReadsFailsAndBreaksAsWithoutThreads) {
  struct OUTCOME {
    int message = 0;
    std::size_t facets = 0, vertices = 0;
    bool operator==(const OUTCOME&) const = default;
  };
  const auto import = [](const std::vector<TRIANGLE>& t, unsigned workers, bool requested) {
    const std::string path = scratch_path("beside_import.stl");
    write_file(path, binary_file(t));
    MESH_BUILDER builder(resolution::_min_resabs);
    builder.set_plain_weld_workers(workers);
    STL_SOLID_LIST solids;
    OUTCOME out;
    if (requested) BREAK_STATUS::request_break();
    try {
      builder.import_stl(wide(path).c_str(), solids, nullptr, 1u << 30);
    } catch (const HX_EXCEPTION&) {
      out.message = sModule.current_id();
    }
    BREAK_STATUS::clear();
    for (const STL_SOLID& s : solids) {
      EXPECT_TRUE(s.plain);
      if (!s.plain) continue;
      out.facets += s.plain->facet_count();
      out.vertices += s.plain->vertex_count();
    }
    return out;
  };
  const std::vector<TRIANGLE> grid = random_grid(110, 8, true, false);
  std::vector<TRIANGLE> bad = grid;
  bad[17000].corner[1][2] = std::numeric_limits<float>::quiet_NaN();
  const OUTCOME whole = import(grid, 0, false), refused = import(bad, 0, false), stopped = import(grid, 0, true);
  EXPECT_EQ(whole.facets, grid.size());
  EXPECT_EQ(refused.message, MSG_FILE_UNKNOWN_FORMAT);
  EXPECT_EQ(stopped.message, MSG_CANCELLED);
  for (unsigned workers : {1u, 3u, 8u}) {
    EXPECT_TRUE(import(grid, workers, false) == whole) << workers;
    EXPECT_TRUE(import(bad, workers, false) == refused) << workers;
    EXPECT_TRUE(import(grid, workers, true) == stopped) << workers;
  }
}

}  // namespace
