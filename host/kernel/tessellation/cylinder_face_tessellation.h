// cylinder_face_tessellation.h: the facets of a cylindrical face.
// The face is developed into the plane (arc length, height) and cut there
// along the cylinder's rulings (edge_discretization.h) into slabs narrow
// enough that every facet is within the part's distance accuracy of the
// cylinder and its normal within the angle accuracy; each slab's piece is
// triangulated from its corners, so the facets of a face number about its
// loop points plus a few per slab, however far its boundary (mesh chords on a
// fitted face) stands off the cylinder. The loops are the points of their
// edges, which are cut at the same rulings, so the slabs end on points the
// neighbouring faces have too and the facets meet theirs without gaps;
// points inside the face lie on the cylinder; where its loop bends between
// two rulings, the rulings get such points near the loop, so that no facet
// of loop corners alone leaves the cylinder for the bend's plane (which a
// neighbour bending the same way fills too). A face that goes around the
// whole cylinder (a band between two loops around it) is cut at a seam on a
// ruling first.
// Callers: the STL export (stl_export.h).
// Not here: other faces around the cylinder (counted as skipped), curved edges.
#pragma once

#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_tessellation.h"

class FACE;
class cylinder;

STL_TESSELLATION tessellate_cylinder(const FACE& face, const cylinder& cy, const TESSELLATION_ACCURACY& acc);
