// deviation_drafts.h: small model and mesh bodies for the deviation tests,
// built from corner lists (brep_drafts.h): an exact box, meshes of it with
// lifted parts, a cylinder patch across angle 0 with a tube mesh inside it,
// and spheres (exact, polyhedral, a noisy mesh). Coordinates exact in binary
// where a distance is checked.
#pragma once

#include "tests/fixtures/brep_drafts.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"

#include <cmath>
#include <cstdint>
#include <vector>

struct DRAFT {
  std::vector<POSITION3> pts;
  std::vector<FACE_DRAFT> faces;

  int point(const POSITION3& p) {
    pts.push_back(p);
    return static_cast<int>(pts.size()) - 1;
  }
  void face(std::vector<int> ring, surface* sf = nullptr) { faces.push_back({std::move(ring), sf, false}); }
  // Two triangles a b c and a c d.
  void split_quad(int a, int b, int c, int d) {
    face({a, b, c});
    face({a, c, d});
  }
  // A triangle of its own corners.
  void triangle(const POSITION3& a, const POSITION3& b, const POSITION3& c) { face({point(a), point(b), point(c)}); }
  // A square of two triangles on its own corners, at height z, normal +z.
  void lifted_square(double x, double y, double side, double z) {
    const int a = point({x, y, z}), b = point({x + side, y, z}), c = point({x + side, y + side, z}),
              d = point({x, y + side, z});
    split_quad(a, b, c, d);
  }
  BODY* body() const { return build(pts, faces, OWN_PLANES); }
};

// Corners of the box [0, s] x [0, s] x [0, top]: 0..3 at z = 0, 4..7 at top.
inline void box_corners(DRAFT& d, double s, double top) {
  for (double z : {0.0, top}) {
    d.point({0, 0, z});
    d.point({s, 0, z});
    d.point({s, s, z});
    d.point({0, s, z});
  }
}

enum BOX_SIDE { BOTTOM, TOP, FRONT, RIGHT, BACK, LEFT };
inline const std::vector<std::vector<int>>& box_rings() {
  static const std::vector<std::vector<int>> rings = {
      {0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  return rings;
}

// The exact box [0, 10]^3: six faces, bottom, top, front, right, back, left.
inline BODY* exact_box() {
  DRAFT d;
  box_corners(d, 10, 10);
  for (const auto& r : box_rings()) d.face(r);
  return d.body();
}

// The box's 12-facet mesh with its top at `top`; without the bottom when asked.
inline void box_mesh(DRAFT& d, double top, bool bottom) {
  box_corners(d, 10, top);
  for (int side = bottom ? 0 : 1; side < 6; ++side) {
    const auto& r = box_rings()[side];
    d.split_quad(r[0], r[1], r[2], r[3]);
  }
}

// The sides of the 10-box from 0 to 10 (no top, no bottom), lifted squares
// on the top at 10.25, 10.5, 10.75 and 11 (none sharing a corner), a facet at
// 11.25 and one tilted by 45 degrees above the top.
inline BODY* patched_box_mesh() {
  DRAFT d;
  box_corners(d, 10, 10);
  for (int side = FRONT; side <= LEFT; ++side) {
    const auto& r = box_rings()[side];
    d.split_quad(r[0], r[1], r[2], r[3]);
  }
  for (int k = 0; k < 4; ++k) d.lifted_square(1 + 2 * k, 1, 1, 10.25 + 0.25 * k);
  d.triangle({1, 5, 11.25}, {2, 5, 11.25}, {2, 6, 11.25});
  d.triangle({5, 5, 10.125}, {6, 5, 10.125}, {6, 6, 11.125});
  return d.body();
}

// A patch of the cylinder of radius 8 about the z axis between -60 and 60
// degrees, 0 <= z <= 8 (crossing angle 0), and a mesh of its region at
// -45..45 degrees: 6 columns, 2 rows, facets as chords (normals outward).
inline BODY* cylinder_patch_model() {
  auto* sf = new cylinder({0, 0, 0}, {0, 0, 1}, 8.0);
  DRAFT d;
  const double a = qo_pi / 3;
  const int p0 = d.point({8 * std::cos(-a), 8 * std::sin(-a), 0}), p1 = d.point({8 * std::cos(a), 8 * std::sin(a), 0});
  const int p2 = d.point({8 * std::cos(a), 8 * std::sin(a), 8}), p3 = d.point({8 * std::cos(-a), 8 * std::sin(-a), 8});
  d.face({p0, p1, p2, p3}, sf);
  return d.body();
}

inline BODY* tube_mesh_in_patch() {
  DRAFT d;
  const int columns = 6, rows = 2;
  std::vector<int> grid;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= columns; ++i) {
      const double t = -qo_pi / 4 + (qo_pi / 2) * i / columns;
      grid.push_back(d.point({8 * std::cos(t), 8 * std::sin(t), 1.0 + 3.0 * j}));
    }
  auto at = [&](int i, int j) { return grid[static_cast<std::size_t>(j * (columns + 1) + i)]; };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) d.split_quad(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
  return d.body();
}

// A UV sphere about the origin: `rings` latitude bands, `segments` around;
// quads between the poles' fans. noise > 0 moves every corner radially by a
// pseudo-random amount in [-noise, noise] (fixed seed). quads: the bands as
// planar quads (a polyhedral model), else split into triangles (a mesh).
inline BODY* uv_sphere(double r, int rings, int segments, double noise, bool quads) {
  DRAFT d;
  std::uint32_t state = 12345u;
  auto jitter = [&] {
    state = state * 1664525u + 1013904223u;
    return noise * (2.0 * (state >> 8) / double(1u << 24) - 1.0);
  };
  auto on_sphere = [&](double lat, double lon) {
    const double rr = r + jitter();
    return POSITION3{rr * std::cos(lat) * std::cos(lon), rr * std::cos(lat) * std::sin(lon), rr * std::sin(lat)};
  };
  const int south = d.point({0, 0, -(r + jitter())});
  std::vector<std::vector<int>> band(static_cast<std::size_t>(rings - 1));
  for (int k = 1; k < rings; ++k)
    for (int s = 0; s < segments; ++s)
      band[k - 1].push_back(d.point(on_sphere(-qo_pi / 2 + qo_pi * k / rings, 2 * qo_pi * s / segments)));
  const int north = d.point({0, 0, r + jitter()});
  for (int s = 0; s < segments; ++s) {
    const int t = (s + 1) % segments;
    d.face({south, band[0][t], band[0][s]});
    for (int k = 0; k + 1 < rings - 1; ++k) {
      if (quads)
        d.face({band[k][s], band[k][t], band[k + 1][t], band[k + 1][s]});
      else
        d.split_quad(band[k][s], band[k][t], band[k + 1][t], band[k + 1][s]);
    }
    d.face({band[rings - 2][s], band[rings - 2][t], north});
  }
  return d.body();
}

// The exact sphere: one face without loops.
inline BODY* exact_sphere(double r) {
  auto* shell = new SHELL;
  shell->add_face(new FACE(new sphere({0, 0, 0}, r), false));
  return new BODY(shell, 1e-6);
}
