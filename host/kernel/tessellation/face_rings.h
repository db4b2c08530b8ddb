// face_rings.h: the loops of a face as rings of points, for the face
// tessellations of the STL export: each coedge gives the points of its edge
// (edge_discretization.h) in its own direction, so faces sharing an edge
// share its points.
// Not here: which loop is outer (a face's loop order says nothing of it; the
// tessellations find the outer ring by its area in their own plane).
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/polygon_triangulation.h"

#include <vector>

class FACE;

// The points of each loop of face in ring order, each point once.
std::vector<std::vector<POSITION3>> face_rings(const FACE& face, const TESSELLATION_ACCURACY& acc);

// As face_rings, but a side walked both ways within a loop (its edge's two
// coedges both in that loop: the slit a merge leaves between a hole and the
// ring around it, or along a band's seam) is left out, and what is left is
// walked into the rings it bounds: a band joined by its seam gives its two
// loops around, a hole joined by a slit its own ring.
std::vector<std::vector<POSITION3>> face_rings_without_slits(const FACE& face, const TESSELLATION_ACCURACY& acc);

// Puts the ring of largest area (in the plane coordinates rings2) first, in
// both rings2 and the matching rings3.
void outer_first(std::vector<std::vector<PLANE_POINT>>& rings2, std::vector<std::vector<POSITION3>>& rings3);
