// stl_export.h: the host's STL export: tessellates a part's body in the
// part's own frame and writes it as binary (little-endian) or text STL.
// Callers: STL-PRIM::PRIM-STL-STORE (host/lisp/stl_export_lisp.cpp), which the
// module's 3MF save uses to mesh each part; tests.
// Planar faces are triangulated exactly, holes included (ear clipping with
// the holes bridged to the outer loop). Cylindrical faces are developed into
// the plane (arc length, height) and cut there along rulings into slabs
// narrow enough that every facet is within the part's distance accuracy of
// the cylinder and its normal within the angle accuracy; each slab's piece is
// triangulated from its corners, so the facets of a face number about its
// loop corners plus a few per slab, however far its boundary (mesh chords on
// a fitted face) stands off the cylinder. The straight boundary edges stay
// straight (cut where a ruling crosses them), so they meet the neighbouring
// faces without gaps; points inside the face lie on the cylinder. A face that
// goes around the whole cylinder (a band between two loops around it) is cut
// at a seam first.
// Not here: other surfaces and other faces around the cylinder (counted as
// skipped), curved edges, the Lisp side.
#pragma once

#include "host/kernel/geometry.h"
#include "host/kernel/model.h"
#include "host/kernel/part_graphics.h"

#include <array>
#include <string>
#include <vector>

class BODY;
class FACE;

// A 2D point of a triangulation.
struct PLANE_POINT {
  double x = 0.0, y = 0.0;
};

// Triangulates a polygon with holes: rings[0] is the outer ring, the others
// holes, in either orientation. Answers index triples into the rings' points
// numbered in ring order (ring 0 first), counter-clockwise; a corner on a
// straight run that no ear takes comes as a flat triangle (callers whose
// points come off a surface keep it, the others skip it). Degenerate input
// (self-touching rings) gives the triangles found so far and sets ok to false.
std::vector<std::array<int, 3>> triangulate_polygon(const std::vector<std::vector<PLANE_POINT>>& rings, bool& ok);

struct STL_TESSELLATION {
  std::vector<STL_FACET> facets;
  int skipped_faces = 0;  // faces on surfaces the export does not know
  int degenerate_faces = 0;  // faces whose triangulation was incomplete
};

STL_TESSELLATION tessellate_face(const FACE& face, const TESSELLATION_ACCURACY& accuracy);
// Every face of every shell, in the body's frame placed by its transform.
STL_TESSELLATION tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy);

// Writes the facets; throws std::runtime_error on failure (the file may then
// be incomplete: callers write into their own temporary files).
void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets);
void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name);
