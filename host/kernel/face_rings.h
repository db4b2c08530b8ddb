// face_rings.h: the loops of a face as rings of points, for the face
// tessellations of the STL export.
// Not here: which loop is outer (a face's loop order says nothing of it; the
// tessellations find the outer ring by its area in their own plane).
#pragma once

#include "host/kernel/geometry.h"
#include "host/kernel/polygon_triangulation.h"

#include <vector>

class FACE;

// The start points of the coedges of each loop of face, in ring order.
std::vector<std::vector<POSITION3>> face_rings(const FACE& face);

// Puts the ring of largest area (in the plane coordinates rings2) first, in
// both rings2 and the matching rings3.
void outer_first(std::vector<std::vector<PLANE_POINT>>& rings2, std::vector<std::vector<POSITION3>>& rings3);
