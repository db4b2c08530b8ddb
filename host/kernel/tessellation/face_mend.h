// face_mend.h: the facets of a face whose surface tessellation failed (a
// loop its development cannot follow, rings that cross where it lays them
// out), made from its rings' points alone, without the surface. The rings
// are the points its neighbours share (face_rings.h), so the mended face
// closes against them: every ring side is used once, in the ring's
// direction (the coedges'), and every side inside once each way.
// First the constrained Delaunay triangulation of the rings in their
// best-fitting plane; where that plane lays rings across each other, a
// triangulation that only has to be topologically right: two rings are
// zipped together (a band around a cylinder, a face with one hole), any
// other ring is closed by a fan to a point of its own.
// Callers: the STL export (stl_export.h); tests.
// Not here: the surface; the fan's facets may fold, the price of a closed
// file where the face's own shape could not be followed.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_tessellation.h"

#include <vector>

class FACE;

// How mend_rings closed its rings.
enum class RING_MEND { none, plane, topological };

// Facets covering rings (each closed, in coedge order) as above, into t.
// Answers how; none when there are no rings.
RING_MEND mend_rings(const std::vector<std::vector<POSITION3>>& rings, STL_TESSELLATION& t);

// The face's rings (face_rings.h) mended; counts the face in mended_faces.
STL_TESSELLATION mend_face(const FACE& face, const TESSELLATION_ACCURACY& acc);
