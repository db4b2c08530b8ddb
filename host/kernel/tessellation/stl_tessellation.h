// stl_tessellation.h: what tessellating faces collects: the facets, and the
// faces left out or left incomplete.
// Callers: the face tessellations, the STL export, the Lisp STL store and the
// lightweight conversion.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/part_graphics.h"

#include <vector>

struct STL_TESSELLATION {
  std::vector<STL_FACET> facets;
  int skipped_faces = 0;  // faces on surfaces the export does not know
  int degenerate_faces = 0;  // faces whose triangulation was incomplete
};

// Whether a facet is too thin to write: its height below what a float
// coordinate resolves along its longest edge. The triangulations give none
// with corners of their own; this guards against points that coincide in
// space though not in the plane of a face.
bool too_thin(const POSITION3& a, const POSITION3& b, const POSITION3& c);

// Adds the facet a, b, c with its own normal unless it is too thin.
void add_facet(STL_TESSELLATION& t, const POSITION3& a, const POSITION3& b, const POSITION3& c);

// Adds the facets and the counts of from to to.
void append(STL_TESSELLATION& to, const STL_TESSELLATION& from);
// The same, taking from's facets without a copy when to has none.
void append(STL_TESSELLATION& to, STL_TESSELLATION&& from);
