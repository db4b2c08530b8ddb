// reverse_engineering_lisp.h: the native Lisp functions of facet sets that
// other native code may call with a facet-set handle on the value stack.
#pragma once

// GET-FACETS-OF-FACETSET: the set's face handles, last face first.
void Lget_facets_of_facetset();
// GET-POINTS-OF-FACETSET: the set's distinct vertices, or with :boundary
// the end of every boundary coedge, as 3D points.
void Lget_points_of_facetset();
