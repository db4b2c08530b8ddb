// edge_discretization.h: the points of an edge that both faces at it use
// when they are tessellated, so that their facets meet without gaps or
// T-junctions. Edges are straight. A cylinder has rulings (lines along its
// axis) at fixed angles about it, one facet span apart (CYLINDER_RULINGS):
// an edge of a cylindrical face gets a point where it crosses a ruling of
// that face's cylinder, and the face is cut along the same rulings, so its
// cuts end on points its neighbours have too. An edge of planar faces only
// keeps its ends.
// Callers: face_rings (the loops of a face as rings of these points), the
// cylinder-face tessellation (the rulings).
// Not here: curved edges (the kernel has none).
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/model.h"

#include <vector>

class EDGE;
class FACE;
class cylinder;

// A cylinder's frame and rulings. The frame comes from the axis alone, so
// every face on the cylinder and every edge of such a face sees the same
// rulings: angles about the axis count from e1 towards e2, and ruling k
// stands at angle k * step (count of them around a whole turn).
struct CYLINDER_RULINGS {
  POSITION3 c;
  UNITVEC3 a;
  double r = 0.0;
  UNITVEC3 e1;
  VECTOR3 e2;
  int count = 1;
  double step = 2 * qo_pi;

  double angle_of(const POSITION3& p) const { return std::atan2(dot(p - c, e2), dot(p - c, e1)); }
};

// The rulings of cy at the accuracy: as many around a turn as needed that
// one facet between neighbouring rulings keeps its chord within the
// distance accuracy and its normals within the angle accuracy; never more
// than 4096 (a tiny or unset accuracy). r is 0 for a cylinder without radius.
CYLINDER_RULINGS cylinder_rulings(const cylinder& cy, const TESSELLATION_ACCURACY& acc);

// A ruling this close to an edge's end (in parts of the step) passes through
// that end: a point beside it would leave a sliver.
constexpr double kRulingSnap = 1e-3;

// How far apart two points of face's body must lie to stay two once the
// STL export writes them as floats in the frame the body's transform places
// them in: two float steps at the largest coordinate of points there (no
// body: as they are), so neither point's rounding can reach the other's.
// Far from the origin (a float steps by 0.0078 at 1e5) that is more than the
// rulings' snap, and points nearer fall together in the file, folding the
// facets between them. 0 for points at the origin or not finite.
double float_apart(const FACE* face, const std::vector<POSITION3>& points);

// Whether a cylindrical face uses the edge: only then can it have points
// between its ends.
bool next_to_cylinder(const EDGE& edge);

// Appends the edge's points from the start of its coedge (reversed: the
// edge's end) up to but without the coedge's end, which the next coedge
// brings. The points depend on the edge alone (its ends and the surfaces of
// the faces at it), never on which face asks, so both faces at the edge get
// the same points.
void append_coedge_points(const EDGE& edge, bool reversed, const TESSELLATION_ACCURACY& acc,
                          std::vector<POSITION3>& out);
