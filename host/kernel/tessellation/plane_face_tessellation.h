// plane_face_tessellation.h: the facets of a planar face: its loops mapped
// into the plane and triangulated exactly, holes included.
// Callers: the STL export (stl_export.h).
// The loops are the points of their edges (edge_discretization.h), so the
// facets meet those of the neighbouring faces point for point.
// Not here: points inside the face (a planar face needs none).
#pragma once

#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_tessellation.h"

class FACE;
class plane;

// The face's facets, facing along the face's normal (sense applied); an
// incomplete triangulation counts the face as degenerate.
STL_TESSELLATION tessellate_plane(const FACE& face, const plane& pl, const TESSELLATION_ACCURACY& acc);

// A face of one loop of three edges that no cylindrical face uses is its own
// facet: appends what tessellate_plane gives for it, without allocating, and
// answers true. Answers false, appending nothing, for any other face. Meshes
// imported without reconstruction are made of such faces only.
// cylinders_in_body false: no face of the body lies on a cylinder, so the
// edges need not be asked.
bool append_triangle_face(const FACE& face, const plane& pl, FACET_SINK& out, bool cylinders_in_body);
