// polygon_triangulation.h: triangulation of a polygon with holes in the
// plane, and the edge flips that make a triangulation constrained Delaunay.
// Callers: the planar- and cylinder-face tessellations of the STL export;
// tests.
// Not here: points off the plane (callers map their faces into it and back),
// points inside the polygon that are no corner of it.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// A 2D point of a triangulation.
struct PLANE_POINT {
  double x = 0.0, y = 0.0;
};

using TRIANGLES = std::vector<std::array<int, 3>>;

// Twice the signed area of the triangle o, a, b: positive counter-clockwise.
double cross2(const PLANE_POINT& o, const PLANE_POINT& a, const PLANE_POINT& b);
// The signed area of a ring: positive counter-clockwise.
double ring_area(std::span<const PLANE_POINT> r);

// Triangulates a polygon with holes: rings[0] is the outer ring, the others
// holes, in either orientation; a ring may also run into a hole and back
// along a slit (a side walked both ways bounds nothing). Answers index
// triples into the rings' points numbered in ring order (ring 0 first),
// counter-clockwise, the constrained Delaunay triangulation of the rings'
// sides: every corner, those on a straight run too, is a corner of
// triangles with area, so a face whose sides carry the points of its
// neighbours meets them point for point. Points in the same place are one
// (the first names it). A ring that runs out and back along a line over
// corners a rounding error off its long side (a spur or slit of no width)
// is split at them, where that makes it bound its region without a
// crossing or a triangle too thin to write; the sides along the line stay
// triangle sides. Rings that cross or overlap give the triangles inside an
// odd number of sides, without those at a crossing, and set ok to false.
TRIANGLES triangulate_polygon(const std::vector<std::vector<PLANE_POINT>>& rings, bool& ok);

// What triangulate_polygon answers for the one ring of three corners, decided
// by the same comparisons but without allocating: the corners in
// counter-clockwise order, or nothing for a triangle it would not give.
std::optional<std::array<int, 3>> triangulate_triangle(const std::array<PLANE_POINT, 3>& ring);

// Lawson's edge flips towards the constrained Delaunay triangulation of pts:
// a sliver of points on a curved surface is a facet whose normal can tilt
// far from the surface's. Edges for which
// is_fixed answers true (a face's boundary) are kept.
void make_delaunay(TRIANGLES& tris, const std::vector<PLANE_POINT>& pts, const std::function<bool(int, int)>& is_fixed);
