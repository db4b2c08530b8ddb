// measure_mesh_deviation_lisp.h: MEASURE-MESH-DEVIATION, the Lisp function
// through which a quality study measures a mesh part against a model part:
//   (model-part &key :mesh-part :warning-threshold :error-threshold :progress)
// -> (:MEASUREMENTS entries :ORPHANED-MESH-FACETS body :ORPHANED-MODEL-FACES
//     body :ORPHANED-MESH-FACET-COUNT n :ORPHANED-MODEL-FACE-COUNT n
//     :WARNING-MESH-FACET-COUNT n :ERROR-MESH-FACET-COUNT n), each entry
//    (:MODEL-FACE body :WARNING-MESH-FACETS groups :ERROR-MESH-FACETS groups),
//    each group (body . largest distance); or NIL after a failure the host
//    was told of.
// Callers: mesh_analysis_lisp_initialize (registration), the quality study.
// Not here: the measurement (mesh_deviation.h, Lisp-free). This file checks
// the arguments before anything is built, runs the measurement in the
// catching region and turns its bodies into handles the host keeps.
#pragma once

#include "host/lisp/runtime/lisp.h"

// The result's keywords, made by mesh_analysis_lisp_initialize.
extern LAOBJ* Kmesh_part;
extern LAOBJ* Korphaned_mesh_facets;
extern LAOBJ* Korphaned_mesh_facet_count;
extern LAOBJ* Korphaned_model_faces;
extern LAOBJ* Korphaned_model_face_count;
extern LAOBJ* Kmodel_face;
extern LAOBJ* Kerror_mesh_facets;
extern LAOBJ* Kwarning_mesh_facets;
extern LAOBJ* Kwarning_mesh_facet_count;
extern LAOBJ* Kerror_mesh_facet_count;
extern LAOBJ* Kwarning_threshold;
extern LAOBJ* Kerror_threshold;
extern LAOBJ* Kmeasurements;

void Lmeasure_mesh_deviation();
