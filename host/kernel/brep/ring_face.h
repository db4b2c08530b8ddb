// ring_face.h: faces built from rings of corners on a given surface, and a
// body of such faces: how the host makes bodies that no mesh or import gives
// (a face on each kind of surface, for a user's script or a test).
// Callers: the Lisp body construction (G5::MAKE-SURFACE-BODY) and the kernel
// tests' drafts. Not here: checks that the corners lie on the surface or that
// the rings are simple (the callers check what they need).
#pragma once

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/geometry.h"

#include <vector>

class surface;

// A face on sf (which gets a reference; no shell) with one loop per ring of
// positions in the order given, each a ring of straight edges of its own (no
// edge shared between rings or faces), every loop of the given type. No ring
// gives a face covering its whole surface. Consecutive corners must differ.
FACE* ring_face(surface* sf, const std::vector<std::vector<POSITION3>>& rings, bool sense = false,
                LOOP_TYPE type = LOOP_OUTER);

// A body of one shell holding faces (taken over, in this order) at the
// absolute resolution resabs.
BODY* body_of_faces(const std::vector<FACE*>& faces, double resabs);
