// seam_closing_test.cpp: close_seams on small meshes: a face that left out a
// point its neighbour has on their shared side is split there, and nothing
// else changes.
#include "tests/zorvex/data_exchange/exact_mesh_checks.h"
#include "zorvex/data_exchange/src/seam_closing.h"

#include "tests/fixtures/case_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  if (c.split == 0) EXPECT_EQ(m.triangles, before.triangles) << c.fault;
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
        SEAM_CASE{"a point well off the side is another face's corner, no seam", {{0.5f, 0.2f, 0}}, 0, false}),
    case_name<SEAM_CASE>);

}  // namespace
