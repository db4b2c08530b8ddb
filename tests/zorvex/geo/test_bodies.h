// test_bodies.h: small host bodies for the box-tree tests: every face a
// triangle of its own (own vertices and straight edges), so a face's box is
// the box of its three corners.
#pragma once

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"

#include <array>
#include <vector>

inline FACE* make_triangle(const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  const POSITION3 corners[3] = {a, b, c};
  VERTEX* v[3];
  for (int i = 0; i < 3; ++i) v[i] = new VERTEX(new point3(corners[i]));
  FACE* face = new FACE(new plane(a, uvec3(cross(b - a, c - a))), false);
  COEDGE* first = nullptr;
  COEDGE* last = nullptr;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    MOD_INFO* error = nullptr;
    EDGE* e = new EDGE(v[i], v[j], new straight(corners[i], uvec3(corners[j] - corners[i])), error);
    last = new COEDGE(e, false, last, nullptr);
    if (!first) first = last;
  }
  last->set_next(first);
  first->set_previous(last);
  new LOOP(first, face, LOOP_OUTER, true, true);
  return face;
}

// A body of one shell with one face per corner triple, in the given order.
inline BODY* make_triangle_body(const std::vector<std::array<POSITION3, 3>>& triangles) {
  SHELL* shell = new SHELL;
  for (const auto& t : triangles) shell->add_face(make_triangle(t[0], t[1], t[2]));
  return new BODY(shell, 1e-6);
}
