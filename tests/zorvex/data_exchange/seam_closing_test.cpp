// seam_closing_test.cpp: close_seams on small meshes: a face that left out a
// point its neighbour has on their shared side is split there, and nothing
// else changes.
#include "tests/zorvex/data_exchange/exact_mesh_checks.h"
#include "zorvex/data_exchange/src/seam_closing.h"

#include "tests/fixtures/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using POINT = std::array<float, 3>;
using TRIANGLE = std::array<uint32_t, 3>;

double volume(const EXACT_MESH& m) {
  double v = 0.0;
  for (const auto& t : m.triangles) {
    const POINT &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
          double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
  }
  return v;
}

// A tetrahedron A, B, X, Y (vertices 0 to 3) whose face A, B, Y is cut at the
// points given on (or near) its side A-B, from A on; the face A, X, B keeps
// the side whole.
EXACT_MESH tetrahedron_cut_at(const std::vector<POINT>& on_ab) {
  EXACT_MESH m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.triangles = {{0, 2, 1}, {0, 3, 2}, {1, 2, 3}};
  std::vector<uint32_t> run{0};
  for (const POINT& p : on_ab) {
    run.push_back(uint32_t(m.vertices.size()));
    m.vertices.push_back(p);
  }
  run.push_back(1);
  for (size_t i = 0; i + 1 < run.size(); ++i) m.triangles.push_back({run[i], run[i + 1], 3});
  return m;
}

struct SEAM_CASE {
  const char* fault;
  std::vector<POINT> on_ab;
  uint32_t split;
  bool closed;
};

void PrintTo(const SEAM_CASE& c, std::ostream* os) { *os << c.fault; }

// A fitted face's long straight edge may meet the short mesh sides of many
// faces along it.
std::vector<POINT> hundred_on_ab() {
  std::vector<POINT> on;
  for (int k = 1; k <= 100; ++k) on.push_back({float(k) / 101.0f, 0, 0});
  return on;
}

class CloseSeams : public ::testing::TestWithParam<SEAM_CASE> {};

TEST_P(CloseSeams, SplitsAtTheLeftOutPointsOnly) {
  const SEAM_CASE& c = GetParam();
  EXACT_MESH m = tetrahedron_cut_at(c.on_ab);
  const EXACT_MESH before = m;
  const SEAM_CLOSING r = close_seams(m);
  EXPECT_EQ(r.split, c.split) << c.fault;
  EXPECT_EQ(r.open_edges == 0, c.closed) << c.fault;
  EXPECT_EQ(unpaired_sides(m) == 0, c.closed) << c.fault;
  EXPECT_EQ(m.vertices, before.vertices) << c.fault << ": no corner moves or is made";
  if (c.split == 0) {
    EXPECT_EQ(m.triangles, before.triangles) << c.fault;
  }
  // Splitting a triangle at points of its side keeps the volume.
  EXPECT_NEAR(volume(m), volume(before), 1e-6) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Seams, CloseSeams,
    ::testing::Values(
        SEAM_CASE{"a closed mesh stays as it was", {}, 0, true},
        SEAM_CASE{"the middle of a shared side left out by one face", {{0.5f, 0, 0}}, 1, true},
        SEAM_CASE{"three points of a shared side left out", {{0.2f, 0, 0}, {0.45f, 0, 0}, {0.9f, 0, 0}}, 1, true},
        SEAM_CASE{"a point a float's rounding off the side", {{0.3f, 1e-8f, -1e-8f}}, 1, true},
        SEAM_CASE{"a point well off the side is another face's corner, no seam", {{0.5f, 0.2f, 0}}, 0, false},
        SEAM_CASE{"a long side against a chain of a hundred short ones", hundred_on_ab(), 1, true}),
    case_name<SEAM_CASE>);

// A facet whose sides all stay open (corners a hair from their neighbours'
// in the file, so none were welded) may be a sliver whose apex lies within
// a float's rounding of its long side: the way back from the long side's
// end then runs through the apex along the sliver's own sides. No seam: a
// split there made triangles with a corner twice, and lib3mf refused the
// whole save.
TEST(CloseSeams, LeavesALoneSliverWhole) {
  const float apex = 2e-4f;  // within the seam's tolerance of a side of length 1
  EXACT_MESH m;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0.5f, apex, 0}, {3, 0, 0}, {4, 0, 0}, {3, 1, 0}};
  m.triangles = {{0, 1, 2}, {3, 4, 5}};
  const EXACT_MESH before = m;
  const SEAM_CLOSING r = close_seams(m);
  EXPECT_EQ(r.split, 0u);
  EXPECT_EQ(r.open_edges, 6u);
  EXPECT_EQ(m.triangles, before.triangles);
  for (const TRIANGLE& t : m.triangles) EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[2] != t[0]) << "a corner twice";
}

// The sides as a hash map of directed sides, as the save first kept them:
// the reference the flat table must follow split for split.
namespace by_map {
using KEY = std::uint64_t;
KEY key(std::uint32_t a, std::uint32_t b) { return (KEY(a) << 32) | b; }

struct SIDES {
  std::unordered_map<KEY, std::pair<std::uint32_t, std::uint32_t>> uses;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> open_from;

  explicit SIDES(const EXACT_MESH& m) {
    for (std::uint32_t t = 0; t < m.triangles.size(); ++t)
      for (int k = 0; k < 3; ++k) {
        auto& u = uses[key(m.triangles[t][k], m.triangles[t][(k + 1) % 3])];
        if (u.first++ == 0) u.second = t;
      }
    for (const auto& [k, u] : uses)
      if (open(k)) open_from[std::uint32_t(k >> 32)].push_back(std::uint32_t(k));
    for (auto& [v, ends] : open_from) std::sort(ends.begin(), ends.end());
  }
  bool open(KEY k) const { return uses.at(k).first == 1 && uses.find((k << 32) | (k >> 32)) == uses.end(); }
};

std::vector<std::uint32_t> chain_back(const EXACT_MESH& m, const SIDES& sides, std::uint32_t a, std::uint32_t b) {
  const auto& p = m.vertices[a];
  const auto& q = m.vertices[b];
  double d[3], scale = 0.0;
  for (int i = 0; i < 3; ++i) d[i] = double(q[i]) - p[i], scale = std::max({scale, std::fabs(double(p[i])), std::fabs(double(q[i]))});
  const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  const double tol = 1e-3 * std::sqrt(len2) + 1e-6 * scale;
  auto at_of = [&](const POINT& r) {
    double v[3];
    for (int i = 0; i < 3; ++i) v[i] = double(r[i]) - p[i];
    const double s = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2;
    double off2 = 0.0;
    for (int i = 0; i < 3; ++i) off2 += (v[i] - s * d[i]) * (v[i] - s * d[i]);
    return off2 <= tol * tol ? s : -1.0;
  };
  if (!(len2 > 0.0)) return {};
  std::vector<std::uint32_t> chain;
  std::uint32_t at = b;
  double s_at = 1.0;
  for (int step = 0; step < 64; ++step) {
    const auto out = sides.open_from.find(at);
    if (out == sides.open_from.end()) return {};
    std::uint32_t next = a;
    double s_next = -1.0;
    bool found_a = false;
    for (std::uint32_t y : out->second) {
      if (y == a) {
        found_a = true;
        break;
      }
      const double s = at_of(m.vertices[y]);
      if (s > 0.0 && s < s_at && s > s_next) next = y, s_next = s;
    }
    if (found_a) return chain;
    if (s_next < 0.0) return {};
    chain.push_back(next);
    at = next;
    s_at = s_next;
  }
  return {};
}

SEAM_CLOSING close_seams(EXACT_MESH& mesh) {
  SEAM_CLOSING r;
  for (int pass = 0; pass < 8; ++pass) {
    const SIDES sides(mesh);
    std::vector<std::pair<KEY, std::uint32_t>> open;
    r.overused = 0;
    for (const auto& [k, u] : sides.uses) {
      if (sides.open(k)) open.push_back({k, u.second});
      r.overused += u.first > 1;
    }
    std::sort(open.begin(), open.end());
    r.open_edges = std::uint32_t(open.size());
    std::vector<char> taken(mesh.triangles.size(), 0);
    std::uint32_t split = 0;
    for (const auto& [k, t] : open) {
      if (taken[t]) continue;
      const std::uint32_t a = std::uint32_t(k >> 32), b = std::uint32_t(k);
      const std::vector<std::uint32_t> chain = chain_back(mesh, sides, a, b);
      if (chain.empty()) continue;
      auto tri = mesh.triangles[t];
      int i = 0;
      while (tri[size_t(i)] != a) ++i;
      const std::uint32_t x = tri[size_t((i + 2) % 3)];
      std::vector<std::uint32_t> run{a};
      run.insert(run.end(), chain.rbegin(), chain.rend());
      run.push_back(b);
      mesh.triangles[t] = {run[0], run[1], x};
      for (size_t j = 1; j + 1 < run.size(); ++j) mesh.triangles.push_back({run[j], run[j + 1], x});
      taken[t] = 1;
      ++split;
    }
    r.split += split;
    if (split == 0) break;
  }
  if (r.split > 0) {
    const SIDES sides(mesh);
    r.open_edges = 0;
    r.overused = 0;
    for (const auto& [k, u] : sides.uses) r.open_edges += sides.open(k), r.overused += u.first > 1;
  }
  return r;
}
}  // namespace by_map

// A grid of squares, two triangles each, some of whose inner sides one
// triangle splits at up to three points on the side (a seam), some triangles
// used twice (overused sides) and some left out (holes).
EXACT_MESH grid_with_seams(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const int n = 40;
  EXACT_MESH m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.vertices.push_back({float(i), float(j), float((i * 7 + j * 3) % 5) * 0.25f});
  auto at = [&](int i, int j) { return uint32_t(j * (n + 1) + i); };
  std::uniform_int_distribution<int> pick(0, 99), points(1, 3);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      const int r = pick(rng);
      if (r < 3) continue;  // a hole
      m.triangles.push_back({a, b, c});
      if (r < 6) m.triangles.push_back({a, b, c});
      if (r < 25) {
        // The diagonal a-c split on the second triangle's side at points
        // on it: the first triangle keeps it whole.
        std::vector<uint32_t> run{a};
        const int k = points(rng);
        for (int p = 1; p <= k; ++p) {
          const float s = float(p) / float(k + 1);
          const POINT pa = m.vertices[a], pc = m.vertices[c];
          run.push_back(uint32_t(m.vertices.size()));
          m.vertices.push_back({pa[0] + s * (pc[0] - pa[0]), pa[1] + s * (pc[1] - pa[1]), pa[2] + s * (pc[2] - pa[2])});
        }
        run.push_back(c);
        for (size_t q = 0; q + 1 < run.size(); ++q) m.triangles.push_back({run[q], run[q + 1], d});
      } else {
        m.triangles.push_back({a, c, d});
      }
    }
  std::shuffle(m.triangles.begin(), m.triangles.end(), rng);
  return m;
}

}  // namespace

TEST(CloseSeams, FlatSideTableSplitsAsTheMapOfSidesDid) {
  std::vector<EXACT_MESH> meshes;
  for (const std::vector<POINT>& cut : std::vector<std::vector<POINT>>{
           {}, {{0.5f, 0, 0}}, {{0.2f, 0, 0}, {0.45f, 0, 0}, {0.9f, 0, 0}}, {{0.5f, 0.2f, 0}}})
    meshes.push_back(tetrahedron_cut_at(cut));
  for (std::uint32_t seed = 1; seed <= 6; ++seed) meshes.push_back(grid_with_seams(seed));
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "mesh " << i);
    EXACT_MESH flat = meshes[i], mapped = meshes[i];
    const SEAM_CLOSING a = close_seams(flat), b = by_map::close_seams(mapped);
    EXPECT_EQ(a.split, b.split);
    EXPECT_EQ(a.open_edges, b.open_edges);
    EXPECT_EQ(a.overused, b.overused);
    EXPECT_EQ(flat.triangles, mapped.triangles);
    if (i >= 4) {
      EXPECT_GT(a.split, 0u);
      EXPECT_GT(a.overused, 0u);
      EXPECT_GT(a.open_edges, 0u) << "the holes stay open";
    }
  }
}
