// stl_export.h: the host's STL export: tessellates a part's body in the
// part's own frame; the files are written by stl_writer.h.
// Callers: STL-PRIM::PRIM-STL-STORE (host/lisp/bindings/stl_export_lisp.cpp), which the
// module's 3MF save uses to mesh each part; the lightweight conversion; tests.
// Each face goes to the tessellation of its surface: planar faces
// (plane_face_tessellation.h) and cylindrical ones
// (cylinder_face_tessellation.h). A face either leaves incomplete, or a
// cylindrical face its development cannot follow, is made from its rings'
// points instead (face_mend.h) and counted as mended.
// Not here: other surfaces (their faces are counted as skipped), the Lisp side.
#pragma once

#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/polygon_triangulation.h"
#include "host/kernel/tessellation/stl_tessellation.h"
#include "host/kernel/tessellation/stl_writer.h"

class BODY;
class FACE;

STL_TESSELLATION tessellate_face(const FACE& face, const TESSELLATION_ACCURACY& accuracy);
// Every face of every shell, in the body's frame placed by its transform,
// each facet into sink as it is made. A body of many faces shares the work
// with worker threads; the facets, their order and the counts are the same.
TESSELLATION_COUNTS tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy, FACET_SINK& sink);
// The same with workers threads beside the calling one, whatever the faces
// (none: the calling thread alone).
TESSELLATION_COUNTS tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy, FACET_SINK& sink,
                                    unsigned workers);
// The same into a list.
STL_TESSELLATION tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy);
