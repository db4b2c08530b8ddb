// face_corners.h: a face's corners read in place, in the order the host's
// box of a face and its vertex scan take them (FACE::bounding_box,
// FACE::scan_vertices): loop by loop, each coedge's start vertex. For passes
// over every facet of a large mesh body, where a call per corner and per
// side of a box would cost more than the reading.
// Callers: the body's bound (boxtree.cpp), the deviation's facet poses
// (mesh_quality.cpp).
#pragma once

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/geo/src/box_union.h"

// Calls f with the position of each corner until f answers false.
template <class F>
void zvx_for_each_corner(const FACE* face, F&& f) {
  for (LOOP* l = face->loop(); l; l = l->next()) {
    COEDGE* c = l->start();
    if (!c) continue;
    do {
      if (VERTEX* v = c->start())
        if (!f(v->position())) return;
      c = c->next();
    } while (c && c != l->start());
  }
}

// Whether the face's box is the box of its corners: a face of loops on a
// plane (or without a surface), as FACE::bounding_box makes it.
inline bool zvx_box_of_corners(const FACE* face) {
  const surface* sf = face->get_surface();
  return face->loop() && (!sf || sf->entity_type() <= plane::type);
}

// FACE::bounding_box's box, the box of the corners worked out in place when
// that is what it is.
inline BOX3 zvx_face_box(const FACE* face) {
  if (!zvx_box_of_corners(face)) return face->bounding_box();
  CORNER_BOX box;
  zvx_for_each_corner(face, [&](const POSITION3& p) {
    box.add(p);
    return true;
  });
  return box.box();
}
