// test_bodies.h: small host bodies for the box-tree tests: every face a
// triangle of its own (own vertices and straight edges), so a face's box is
// the box of its three corners.
#pragma once

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/brep_drafts.h"

#include <array>
#include <vector>

inline FACE* make_triangle(const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  return ring_face(new plane(a, uvec3(cross(b - a, c - a))), {{a, b, c}});
}

// A body of one shell with one face per corner triple, in the given order.
inline BODY* make_triangle_body(const std::vector<std::array<POSITION3, 3>>& triangles) {
  SHELL* shell = new SHELL;
  for (const auto& t : triangles) shell->add_face(make_triangle(t[0], t[1], t[2]));
  return new BODY(shell, 1e-6);
}
