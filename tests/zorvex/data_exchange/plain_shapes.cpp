// plain_shapes.cpp: the shapes of plain_shapes.h.
#include "plain_shapes.h"

#include "test_files.h"

#include "host/kernel/brep/resolution.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_vertex.h"

#include <algorithm>
#include <cstdio>
#include <random>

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

std::vector<TRIANGLE> with_turned_normals(std::vector<TRIANGLE> t, std::size_t n) {
  t = with_normals(std::move(t));
  for (std::size_t i = 0; i < t.size(); i += n)
    for (float& c : t[i].normal) c = -c;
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

