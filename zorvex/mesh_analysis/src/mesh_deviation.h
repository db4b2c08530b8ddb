// mesh_deviation.h: the deviation of a mesh body from a model body as new
// bodies: one copy per reported model face, the facets of each class as
// connected pieces with their largest distance, the facets and model faces
// that found no partner, and the counts. The plain answer behind
// MEASURE-MESH-DEVIATION (measure_mesh_deviation_lisp.cpp).
// Callers: that Lisp function; tests and benchmarks.
// Not here: Lisp, argument checks, catching failures (they pass to the
// caller, and the bodies made so far are deleted on the way; the caller holds
// a GLOBAL_RESOLUTION_GUARD, as the measurement changes the resolution). The
// user's break is such a failure: MSG_CANCELLED, polled per model face, per
// thousand facets and between the bodies made.
//
// Classes: a facet whose nearest model face is known is an error at a
// distance of at least the error threshold, else a warning at least at the
// warning threshold. A model face is reported when a facet that took it has
// at least the warning threshold; only facets of reported faces are counted.
// Order: entries follow the model body's face scan; facet sets follow the
// facet tree's order. Nothing depends on addresses.
#pragma once

#include "zorvex/core/src/owned_body.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/mesh_analysis/src/mesh_quality.h"

#include <unordered_map>
#include <vector>

class PROGRESS;

struct DEVIATION_REQUEST {
  BODY* model_body = nullptr;
  TRANSFORM3 model_tm;  // the model body's world placement (its own, then its part's)
  BODY* mesh_body = nullptr;
  TRANSFORM3 mesh_tm;
  double warning_threshold = 0.05;
  double error_threshold = 0.1;
  PROGRESS* progress = nullptr;  // may be null
  bool optimized = true;         // MESH_QUALITY::set_optimized
  // Worker threads beside the calling one for the facet boxes and the faster
  // way's passes (FACET_BOXES, MESH_QUALITY::set_workers); the answer is the
  // same with any number.
  unsigned workers = zvx_default_workers();
};

// A connected piece of copied facets and the largest distance among them.
struct FACET_GROUP {
  OWNED_BODY body;
  double max_distance = 0.0;
};

// In each list the body of the last shell comes first, the first shell's last.
struct MEASUREMENT_ENTRY {
  OWNED_BODY model_face;  // one copied model face
  std::vector<FACET_GROUP> warning_facets;
  std::vector<FACET_GROUP> error_facets;
};

struct DEVIATION_RESULT {
  std::vector<MEASUREMENT_ENTRY> measurements;
  OWNED_BODY orphaned_mesh_facets;  // null when none
  OWNED_BODY orphaned_model_faces;  // null when none
  int orphaned_mesh_facet_count = 0;
  int orphaned_model_face_count = 0;
  int warning_mesh_facet_count = 0;
  int error_mesh_facet_count = 0;
  MESH_QUALITY_STATS stats;
};

DEVIATION_RESULT measure_mesh_deviation(const DEVIATION_REQUEST& request);

// How far each model face's box grows before the facet tree is asked: a
// tenth of the mesh box's smallest side, never less than the error threshold.
double deviation_slack(BODY* mesh_body, double error_threshold);
// The same from the mesh body's bound (BODY::bound) when it is known.
double deviation_slack(const BOX3& mesh_bound, double error_threshold);

// Faces of one body in a fixed order, each with its copy once copied.
struct FACE_SET {
  std::vector<FACE*> faces;
  std::vector<FACE*> copies;  // parallel to faces once copied
};

// Largest value of the map over the faces offered (a face not in the map
// enters it with 0.0).
struct FACE_DIST_DATA {
  explicit FACE_DIST_DATA(std::unordered_map<FACE*, double>& distances) : distances(distances) {}
  void update_dist(FACE* face);

  std::unordered_map<FACE*, double>& distances;
  double max_distance = 0.0;
};

// For every reported model face, in model_body's face-scan order, a body
// holding its copy, marked as a face part; reported maps the face to its copy
// (a face whose copy fails keeps itself). The bodies in the order made.
std::vector<OWNED_BODY> copy_model_faces_to_bodies(BODY* model_body, std::unordered_map<FACE*, FACE*>& reported);

// A face-part body with copies of the set's faces (of source), regrouped into
// connected shells; null for an empty set or a failed copy. Fills set.copies.
OWNED_BODY copy_faces_to_body(BODY* source, FACE_SET& set);

// One group per shell of body (null: none): the body split by shells, each
// piece's largest distance taken over its faces' facets.
std::vector<FACET_GROUP> make_facet_groups(OWNED_BODY body, const FACE_SET& set,
                                           const std::unordered_map<FACE*, double>& facet_distances);

// Every shell but the first into a body of its own (the source's resolution,
// placement and face-part mark), from the last shell backwards. The source
// first, then the new bodies in the order of their shells.
std::vector<OWNED_BODY> split_shells_to_bodies(OWNED_BODY source);

// Regroups the body's faces into one shell per group of faces connected
// through shared vertices (type 2, as shells built from meshes), by a walk on
// an explicit stack that visits faces as a depth-first recursion would.
void regroup_connected_shells(BODY* body);
