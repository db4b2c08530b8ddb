// mesh_quality.h: the deviation measurement: for every facet of a mesh body
// the nearest model face whose region holds the facet's projected centre, at
// a normal that agrees with the facet's, and the model faces no facet chose.
// Callers: measure_mesh_deviation (mesh_deviation.h); tests and benchmarks.
// Not here: classification by thresholds, copies of faces, Lisp. Nothing in
// either body changes; the host's global resolution is left as the last pair
// set it, and putting it back is the caller's (GLOBAL_RESOLUTION_GUARD).
//
// Distance: the Euclidean distance (model units) from the facet's centre (the
// mean of its corners, or an inner point of a facet with four corners or
// more), carried into model coordinates, to its foot on the model face's
// surface. A pair matches only when the facet is planar, the projection
// succeeds, the unit normals (facet, sense applied; surface at the foot,
// sense applied) have a dot product of at least 0.9 and the face holds the
// foot strictly inside (containment answer 1). Of equal distances the face
// earlier in the model body's face scan keeps the facet.
#pragma once

#include "zorvex/geo/src/boxtree.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/copy_faces.h"
#include "zorvex/geo/src/face_chart.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/scan.h"

#include <cstdint>
#include <forward_list>
#include <optional>
#include <utility>
#include <vector>

class PROGRESS;
class FACET_FACE_DISTANCE;

// What a measurement did, for benchmarks and for tests that compare the
// plain and the faster way.
struct MESH_QUALITY_STATS {
  std::uint64_t candidate_pairs = 0;  // facet boxes met by a grown face box (the faster way: those it reached)
  std::uint64_t projections = 0;      // closest-point projections made
  std::uint64_t skipped_pairs = 0;    // pairs reached that a face box ruled out before projecting
};

// Centre, normal (model coordinates) and planarity of a facet, as one pair's
// measurement computes them and the faster way keeps them.
struct FACET_POSE {
  POSITION3 centre;
  UNITVEC3 normal;
  bool planar = false;
};

// A facet an answer is made of (measure_mesh_deviation): one without a face,
// or at a threshold or beyond.
struct KEPT_FACET {
  FACE* facet;
  FACE* model_face;  // null when none
  double distance;   // +infinity when none
};

class MESH_QUALITY {
public:
  // Builds the facet tree from facets (which this empties): the facets'
  // order; the faster way never queries the tree, so its superboxes are made
  // when the plain way first asks. mesh_resolution is referenced: it must
  // outlive this object.
  MESH_QUALITY(FACET_BOXES& facets, const TRANSFORM3& mesh_tm, const resolution& mesh_resolution, double slack);
  // The faster way over facets read where they are, in the list's order,
  // with no boxes kept and no tree: of the answers only those of the facets
  // without a face and of those at warning or error or beyond are kept
  // (kept_facets), in the order the facet tree would hold them; for_each
  // and facets() see none. facets must outlive this object.
  MESH_QUALITY(const BODY_FACE_LIST& facets, const TRANSFORM3& mesh_tm, const resolution& mesh_resolution,
               double slack, double warning, double error);
  ~MESH_QUALITY() = default;
  MESH_QUALITY(const MESH_QUALITY&) = delete;
  MESH_QUALITY& operator=(const MESH_QUALITY&) = delete;

  // Measures every face of model_body against the facets (progress may be
  // null: with a bar, its total becomes the model's face count and every face
  // ticks it once) and fills the orphaned faces. Called once.
  void measure(BODY* model_body, const TRANSFORM3& model_tm, PROGRESS* progress);

  template <class F>
  void for_each(F f) {
    m_tree.for_each(f);
  }
  // The facets in the order for_each takes them.
  std::vector<BOXED_FACET>& facets() { return m_tree.get_root()->objects(); }
  // The facets kept by a measurement over facets read where they are.
  std::vector<KEPT_FACET>& kept_facets() { return m_kept; }
  // Whether a facet with this face (null: none) and distance is kept.
  static bool kept(const FACE* model_face, double distance, double warning, double error) {
    return !model_face || distance >= warning || distance >= error;
  }
  // The model faces no facet took, in reverse face-scan order.
  std::forward_list<FACE*>& get_orphaned_faces() { return m_orphaned; }
  double get_slack() const { return m_slack; }
  const resolution& get_mesh_resolution() const { return m_mesh_resolution; }
  const TRANSFORM3& get_mesh_tm() const { return m_mesh_tm; }

  // The faster way (on by default): each facet's pose computed once; each
  // facet then tries its candidate faces nearest box first and stops at the
  // first box farther than its best distance (a foot a face accepts lies in
  // the face's box grown by its corners' reach off the surface); no normal or
  // containment test for a foot that cannot win; containment prepared once
  // per face (FACE_CHART). Equal distances go to the face first in the face
  // scan, as in the plain way, and the candidates are the same pairs. Every facet ends with the same face and
  // distance either way.
  void set_optimized(bool on) { m_optimized = on; }
  bool optimized() const { return m_optimized; }
  // Worker threads the faster way shares its facets with, beside the calling
  // thread (worker_threads.h): each facet's pose and nearest face are its
  // own, so the answers are those of one thread. By default the machine's
  // workers, for meshes of zvx_min_shared_items facets and more.
  void set_workers(unsigned workers) { m_workers = workers; }
  const MESH_QUALITY_STATS& stats() const { return m_stats; }

private:
  friend class FACET_FACE_DISTANCE_MEASURE;
  static SCAN_CNTRL measure_face(FACE* face, void* data);

  // The faster way asks per facet, nearest face box first.
  struct MODEL_FACE {
    FACE* face;
    BOX3 box;       // model coordinates
    double margin;  // the model resolution plus the corners' reach off the surface
    BOX3 query;     // mesh coordinates, grown by the slack
  };
  void measure_nearest_first(const FACET_FACE_DISTANCE& data);
  std::vector<MODEL_FACE> m_faces;  // in face-scan order
  bool faster() const { return m_optimized || m_read; }

  // Facets read where they are (the second constructor), the thresholds
  // they are kept at, those kept and the faces any facet took.
  const BODY_FACE_LIST* m_read = nullptr;
  double m_keep_at[2] = {0.0, 0.0};
  std::vector<KEPT_FACET> m_kept;
  std::vector<FACE*> m_taken;

  TRANSFORM3 m_mesh_tm;
  std::forward_list<FACE*> m_orphaned;
  OBJECT_BOXTREE<BOXED_FACET> m_tree;
  double m_slack;
  const resolution& m_mesh_resolution;
  bool m_optimized = true;
  unsigned m_workers;
  MESH_QUALITY_STATS m_stats;
};

class FACET_FACE_DISTANCE {
public:
  FACET_FACE_DISTANCE(const TRANSFORM3& model_tm, const TRANSFORM3& mesh_tm, const resolution& mesh_resolution,
                      const resolution& model_resolution);

  // The distance from facet to model_face, NaN when the pair does not match.
  // Sets the global resolution: the mesh's, then the model's.
  double measure_distance(FACE* facet, FACE* model_face) const;
  // The model face's box carried into mesh coordinates.
  BOX3 get_face_box(FACE* model_face) const;
  // The facet's centre and normal in model coordinates (planar false for a
  // facet not on a plane), under the global resolution as it stands.
  FACET_POSE facet_pose(FACE* facet) const;
  // The same pose without the resolution: false (pose untouched) for a
  // planar facet of four corners or more, whose centre is an inner point
  // that the resolution decides.
  bool facet_pose_of_few_corners(FACE* facet, FACET_POSE& pose) const;
  // The same, and for a planar facet answered true also its box
  // (FACE::bounding_box), in one walk of its corners.
  bool facet_pose_and_box_of_few_corners(FACE* facet, FACET_POSE& pose, BOX3& box) const;
  // The rest of a pair's measurement from the facet's pose, under the model
  // resolution: the distance, or NaN. A foot not nearer than `beat` is not
  // tested further (NaN): it could not replace the stored face. With a chart
  // slot, containment asks the face's chart, made there at first need.
  double match(const FACET_POSE& pose, FACE* model_face, double beat = qo_plus_infinity,
               std::optional<FACE_CHART>* chart = nullptr) const;

  const TRANSFORM3& model_to_mesh() const { return m_model_to_mesh; }
  const TRANSFORM3& mesh_to_model() const { return m_mesh_to_model; }
  const resolution& mesh_resolution() const { return m_mesh_resolution; }
  const resolution& model_resolution() const { return m_model_resolution; }

  // Projections made through this object.
  mutable std::uint64_t projections = 0;

private:
  FACET_POSE planar_pose(FACE* facet, const POSITION3& centre) const;

  TRANSFORM3 m_model_to_mesh;
  TRANSFORM3 m_mesh_to_model;
  const resolution& m_mesh_resolution;
  const resolution& m_model_resolution;
};

// The data block of the per-face scan.
class FACET_FACE_DISTANCE_MEASURE : public FACET_FACE_DISTANCE {
public:
  FACET_FACE_DISTANCE_MEASURE(MESH_QUALITY& quality, const TRANSFORM3& model_tm, const resolution& model_resolution,
                              PROGRESS* progress);

  MESH_QUALITY& quality;
  PROGRESS* progress;
};

// The centre of a facet: the mean of its corners, or for four corners and
// more an inner point (the mean of the first four corners when there is none).
class FACE_CENTER_OF_GRAVITY {
public:
  explicit FACE_CENTER_OF_GRAVITY(FACE* face) : FACE_CENTER_OF_GRAVITY(face, true) {}
  // Without the inner point: for four corners and more only has_many_corners
  // is known (the centre is then the first four corners' mean).
  static FACE_CENTER_OF_GRAVITY of_corners(FACE* face) { return FACE_CENTER_OF_GRAVITY(face, false); }
  POSITION3 get_center_of_gravity() const;
  bool has_many_corners() const { return m_many; }

  static SCAN_CNTRL vertex_accumulator(VERTEX* vertex, void* data);

private:
  FACE_CENTER_OF_GRAVITY(FACE* face, bool inner_point);
  double m_sum[3] = {0.0, 0.0, 0.0};
  int m_count = 0;
  bool m_many = false;
};

// The data block of the scan that finds the orphaned model faces.
struct UNASSIGNED_FACES_DATA {
  UNASSIGNED_FACES_DATA(ENTITY_TABLE<FACE>& assigned, std::forward_list<FACE*>& orphaned)
      : assigned(assigned), orphaned(orphaned) {}
  ENTITY_TABLE<FACE>& assigned;
  std::forward_list<FACE*>& orphaned;
};
