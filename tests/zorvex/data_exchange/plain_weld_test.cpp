// plain_weld_test.cpp: the weld of a plain solid with its corners' exact
// numbers found by threads beside (most corners then take their vertices
// without the merging grid) makes the very solid the grid alone makes, and
// the mesh it hands over is the one the mesh's own merge makes.
// Without Lisp, so that it runs under the thread sanitizer too.
#include "../../fixtures/case_name.h"
#include "plain_shapes.h"
#include "test_files.h"

#include "host/kernel/brep/resolution.h"
#include "host/kernel/services/break_status.h"
#include "host/kernel/services/errors.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/exact_weld.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/plain_solid.h"
#include "zorvex/data_exchange/src/stl_reader.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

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

// The triangles as the builder hands them on, in runs of 64, from first.
std::vector<MESH::TRIANGLE_INPUT> inputs(const std::vector<TRIANGLE>& triangles, std::size_t first,
                                         std::size_t count) {
  std::vector<MESH::TRIANGLE_INPUT> run;
  for (std::size_t i = first; i < std::min(triangles.size(), first + count); ++i) {
    const TRIANGLE& t = triangles[i];
    MESH::TRIANGLE_INPUT in;
    in.normal = norm(VECTOR3(t.normal[0], t.normal[1], t.normal[2]));
    for (int k = 0; k < 3; ++k) in.corner[k] = POSITION3(t.corner[k][0], t.corner[k][1], t.corner[k][2]);
    run.push_back(in);
  }
  return run;
}

// Welds the triangles into solid up to the first it refuses; how many it took.
std::size_t weld_into(PLAIN_SOLID& solid, const std::vector<TRIANGLE>& triangles, const std::string& path,
                      std::optional<unsigned> workers) {
  solid.reserve_vertices(triangles.size() / 2);
  if (workers) solid.weld_beside(std::make_unique<EXACT_CORNER_NUMBERS>(wide(path), triangles.size(), *workers));
  std::size_t taken = 0;
  for (std::size_t first = 0; first < triangles.size(); first += 64) {
    const std::vector<MESH::TRIANGLE_INPUT> run = inputs(triangles, first, 64);
    const std::size_t now = solid.add(run.data(), run.size());
    taken += now;
    if (now < run.size()) break;
  }
  return taken;
}

resolution import_resolution() { return MESH_BUILDER(resolution::_min_resabs).get_mesh_import_resolution(); }

WELDED weld_plainly(const std::vector<TRIANGLE>& triangles, const std::string& path,
                    std::optional<unsigned> workers) {
  PLAIN_SOLID solid(import_resolution());
  WELDED out;
  out.taken = weld_into(solid, triangles, path, workers);
  for (std::uint32_t v = 0; v < solid.vertex_count(); ++v) out.vertices.push_back(solid.location(v));
  for (std::size_t i = 0; i < solid.facet_count(); ++i) out.facets.push_back(solid.facet(i));
  return out;
}

// A mesh to the bit: its vertices in the order it holds them (made order
// until the octree links them) with their locations, each polygon in list
// order with its normal and its ring of vertex numbers; then its counts.
std::string mesh_dump(const MESH& mesh) {
  struct SEEN {
    std::vector<const STL_OCTREE_NODE*> order;
    std::string bytes;
  } seen;
  mesh.scan_vertices(
      [](STL_OCTREE_NODE* n, void* data) {
        auto& s = *static_cast<SEEN*>(data);
        s.order.push_back(n);
        const POSITION3& p = static_cast<MESH_VERTEX*>(n)->location();
        s.bytes.append(reinterpret_cast<const char*>(&p), sizeof p);
        return SCAN_CONTINUE;
      },
      &seen);
  std::string out = seen.bytes;
  std::vector<std::pair<const STL_OCTREE_NODE*, std::uint32_t>> number;
  for (std::uint32_t i = 0; i < seen.order.size(); ++i) number.emplace_back(seen.order[i], i);
  std::sort(number.begin(), number.end());
  const auto number_of = [&](const MESH_VERTEX& v) {
    const auto it = std::lower_bound(number.begin(), number.end(), std::make_pair<const STL_OCTREE_NODE*>(&v, 0u));
    return it != number.end() && it->first == &v ? it->second : ~0u;
  };
  for (const MESH_POLYGON* p : mesh.get_polygons()) {
    out += "|";
    out.append(reinterpret_cast<const char*>(&p->get_normal()), sizeof(UNITVEC3));
    const MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    const MESH_POLYGON_COEDGE* c = start;
    if (c) do {
        const std::uint32_t n = number_of(c->get_start_vertex());
        out.append(reinterpret_cast<const char*>(&n), sizeof n);
        c = c->get_next();
      } while (c != start);
  }
  out += "|" + std::to_string(mesh.get_polygon_count()) + " " + std::to_string(mesh.get_repaired_polygon_count()) +
         " " + std::to_string(mesh.get_degenerate_polygon_count());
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

// A solid handed over to a mesh (recognition after all, or refused
// part-way) makes its vertices and polygons directly; the mesh must be the
// one its corners welded again at their vertices made, then take the
// refused rest the same way and repair it the same way.
TEST_P(PlainWeldBeside, HandsOverTheMeshASecondWeldMakes) {
  const BESIDE_CASE& c = GetParam();
  const std::string path = scratch_path("hand_over.stl");
  write_file(path, binary_file(c.triangles));
  for (const std::optional<unsigned> workers : {std::optional<unsigned>(), std::optional<unsigned>(2u)}) {
    SCOPED_TRACE(workers ? int(*workers) : -1);
    PLAIN_SOLID direct_solid(import_resolution()), welded_solid(import_resolution());
    const std::size_t taken = weld_into(direct_solid, c.triangles, path, workers);
    ASSERT_EQ(weld_into(welded_solid, c.triangles, path, workers), taken);
    std::unique_ptr<MESH> direct = direct_solid.make_mesh();
    auto welded = std::make_unique<MESH>(welded_solid.get_resolution());
    welded->reserve_vertices(welded_solid.vertex_count());
    for (std::size_t i = 0; i < welded_solid.facet_count(); ++i) {
      const PLAIN_FACET& f = welded_solid.facet(i);
      MESH::TRIANGLE_INPUT t;
      for (int k = 0; k < 3; ++k) t.corner[k] = welded_solid.location(f.corner[k]);
      t.normal = f.normal;
      welded->add_triangles(&t, 1);
    }
    EXPECT_EQ(direct_solid.facet_count(), 0u);
    ASSERT_TRUE(mesh_dump(*direct) == mesh_dump(*welded)) << "as handed over";
    // The rest as the builder goes on: the grid's later answers must not
    // differ either.
    const std::vector<MESH::TRIANGLE_INPUT> rest = inputs(c.triangles, taken, c.triangles.size());
    for (MESH* m : {direct.get(), welded.get()}) {
      m->reserve_vertices(c.triangles.size() / 2);
      m->add_triangles(rest.data(), rest.size());
    }
    ASSERT_TRUE(mesh_dump(*direct) == mesh_dump(*welded)) << "with the rest";
    for (MESH* m : {direct.get(), welded.get()}) m->optimize(import_resolution());
    EXPECT_TRUE(mesh_dump(*direct) == mesh_dump(*welded)) << "repaired";
  }
}

// The meshes of a file's solids as the mesh merges the facets itself
// (MESH::add_triangles in the reader's runs of 64, its tables reserved as
// the builder reserves them), each repaired.
MESH_LIST merged_by_the_mesh(const std::string& path) {
  const std::unique_ptr<STL_READER> reader = STL_READER::make_stl_reader(wide(path), nullptr);
  MESH_LIST meshes;
  do {
    auto mesh = std::make_unique<MESH>(import_resolution());
    mesh->reserve_vertices(reader->facets_announced() / 2);
    std::array<TRIANGLULAR_FACET, 64> read;
    std::array<MESH::TRIANGLE_INPUT, 64> batch;
    for (std::size_t count = read.size(); count == read.size();) {
      count = reader->read_facets(read.data(), read.size());
      for (std::size_t i = 0; i < count; ++i) {
        const TRIANGLULAR_FACET& f = read[i];
        batch[i].normal = norm(VECTOR3(f.normal[0], f.normal[1], f.normal[2]));
        for (int k = 0; k < 3; ++k)
          batch[i].corner[k] = POSITION3(f.corner[k][0], f.corner[k][1], f.corner[k][2]);
      }
      mesh->add_triangles(batch.data(), count);
    }
    if (mesh->get_polygon_count() == 0) continue;
    mesh->optimize(import_resolution());
    meshes.push_back(std::move(mesh));
  } while (!reader->end_of_input());
  return meshes;
}

// A file read without recognition and recognized after all (its mode
// widened, or a solid past the face-count limit) takes the mesh each
// solid's plain weld hands over, repaired, or for a solid the weld refused
// part-way the mesh that took the rest; read with recognition, the mesh
// the builder merges. Both must be the mesh the mesh's own merge of the
// file's facets makes, with threads beside the weld or not, from a binary
// file or from text solids.
TEST_P(PlainWeldBeside, BothRoadsTakeTheMeshTheMeshMergesItself) {
  const BESIDE_CASE& c = GetParam();
  const std::string binary = scratch_path("both_roads.stl"), text = scratch_path("both_roads_text.stl");
  write_file(binary, binary_file(c.triangles));
  write_file(text, text_solid(c.triangles, "a") + text_solid(scrambled(c.triangles, 3), "b"));
  for (const std::string& path : {binary, text}) {
    const MESH_LIST merged = merged_by_the_mesh(path);
    MESH_BUILDER builder(resolution::_min_resabs);
    MESH_LIST recognized;
    builder.import_stl(wide(path).c_str(), recognized, nullptr);
    ASSERT_EQ(recognized.size(), merged.size()) << path;
    for (std::size_t i = 0; i < merged.size(); ++i)
      EXPECT_TRUE(mesh_dump(*recognized[i]) == mesh_dump(*merged[i])) << path << ", solid " << i;
    for (unsigned workers : {0u, 2u}) {
      SCOPED_TRACE(path + ", " + std::to_string(workers) + " threads beside");
      builder.set_plain_weld_workers(workers);
      STL_SOLID_LIST solids;
      builder.import_stl(wide(path).c_str(), solids, nullptr, 1u << 30);
      ASSERT_EQ(solids.size(), merged.size());
      for (std::size_t i = 0; i < merged.size(); ++i) {
        std::unique_ptr<MESH> mesh = std::move(solids[i].mesh);
        if (solids[i].plain) {
          mesh = solids[i].plain->make_mesh();
          mesh->optimize(solids[i].plain->get_resolution());
        }
        EXPECT_TRUE(mesh_dump(*mesh) == mesh_dump(*merged[i])) << "solid " << i;
      }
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
