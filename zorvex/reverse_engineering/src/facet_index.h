// facet_index.h: the facet index, which finds for every facet of a mesh body
// the face of a CAD model that it approximates: a point octree over the facet
// centres, placed into the model body's frame, whose nodes remember the best
// model face found so far and its distance.
// Callers: MODEL_FACE_FACETSET (the facets of one model face) and the Lisp
// function that makes facet sets from model faces.
// Order of use: build the index, classify it against every model face of the
// request (collect_facets_of_face), only then collect per model face (a later
// model face can take facets from an earlier one), destroy it.
// Not here: the facet sets themselves (facetsets.h), Lisp objects. A face of
// the mesh body whose surface is not a plane (a face of a reconstructed
// cylinder) is left out: it has no plane normal to compare.
#pragma once

#include "zorvex/geo/src/stl_octree_node.h"
#include "zorvex/reverse_engineering/src/facetsets.h"

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/scan.h"
#include "host/kernel/services/errors.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class BODY;
class FACE;
class FACE_CHART;

// A facet's node: its location is the facet centre in the model frame.
class FACET_FACE_NODE : public STL_OCTREE_NODE {
public:
  // The node of facet (a face on a plane), not yet linked into a tree.
  FACET_FACE_NODE(FACE* facet, const TRANSFORM3& placement);
  // The same, then linked into the tree below root.
  FACET_FACE_NODE(FACE* facet, const TRANSFORM3& placement, FACET_FACE_NODE*& root);
  ~FACET_FACE_NODE() override;

  // Tests the facet against model_face and keeps the face when it is nearer
  // than the one kept so far, the normals are less than 60 degrees apart and
  // the centre's foot lies inside the face. A projection, normal or
  // containment that fails changes nothing. Answers the stored distance.
  // chart, when given, is model_face's prepared containment (the same answers).
  double measure_face_distance(FACE* model_face, const resolution& precision, const FACE_CHART* chart = nullptr);

  FACE* get_facet() const { return m_facet; }
  FACE* get_model_face() const { return m_model_face; }
  double get_distance() const { return m_distance; }
  const UNITVEC3& get_normal() const { return m_normal; }

private:
  static POSITION3 placed_centre(const FACE* facet, const TRANSFORM3& placement);

  FACE* m_facet;
  UNITVEC3 m_normal;
  double m_distance;
  FACE* m_model_face = nullptr;
};

// The data a classification scan hands to each node. The chart prepares the
// model face's containment once for all its candidates: a face with many
// edges would otherwise walk them all for each.
struct FACET_DISTANCE_DATA {
  FACE* model_face;
  const resolution& precision;
  const FACE_CHART* chart;
};

using FACET_CALLBACK = SCAN_CNTRL (*)(FACE*, void*);

// The data of a collection scan.
struct FACETS_OF_FACE {
  FACE* model_face;
  FACET_CALLBACK callback;
  void* data;
};

// Running mean of points.
class FACET_CENTER {
public:
  void add(const POSITION3& p);
  const POSITION3& get_center() const { return m_center; }

private:
  POSITION3 m_center{0.0, 0.0, 0.0};
  int m_count = 0;
};

class FACE_MESH {
public:
  // Indexes every planar face of mesh_body, its centre and normal placed by
  // placement (mesh frame to model frame). precision is held by reference:
  // the caller keeps it alive as long as the index.
  FACE_MESH(BODY* mesh_body, const TRANSFORM3& placement, const resolution& precision);
  ~FACE_MESH();
  FACE_MESH(const FACE_MESH&) = delete;
  FACE_MESH& operator=(const FACE_MESH&) = delete;

  // Classifies the facets whose centre lies in the model face's box, grown by
  // the absolute resolution, against that face.
  void collect_facets_of_face(FACE* model_face);
  // Calls callback(facet, data) for every facet whose model face is the given
  // one, in the octree's pre-order; its answer 1 skips the facets below that
  // node in the tree, 3 ends the scan, which then answers the host's generic
  // error record. Null when the scan ran to its end.
  // The first scan after a classification sorts all facets by model face in
  // one walk of the tree, so each later scan costs only its own facets.
  MOD_INFO* scan_facets_of_face(FACE* model_face, FACET_CALLBACK callback, void* data);

  FACET_FACE_NODE* root() const { return m_root; }
  const TRANSFORM3& placement() const { return m_placement; }
  const resolution& precision() const { return m_precision; }

private:
  // Makes the node of a planar face in the index given as data; continue
  // always (a face on another surface is passed over).
  static SCAN_CNTRL facet_tree_builder(FACE* facet, void* index);
  // Links the nodes made by the builder into the tree, in an order that keeps
  // it shallow whatever order the body holds its faces in.
  void link_nodes(std::vector<FACET_FACE_NODE*>& nodes);
  void sort_by_model_face();

  FACET_FACE_NODE* m_root = nullptr;
  TRANSFORM3 m_placement;
  const resolution& m_precision;
  std::vector<FACET_FACE_NODE*>* m_made = nullptr;  // while building

  // The facets sorted by model face, valid until the next classification:
  // entries of face k are m_sorted[m_first[k] .. m_first[k + 1]), each in
  // pre-order; m_subtree_end[p] is the last pre-order number below the node
  // numbered p.
  struct SORTED_NODE {
    FACET_FACE_NODE* node;
    std::uint32_t preorder;
  };
  bool m_sorted_valid = false;
  std::unordered_map<const FACE*, std::uint32_t> m_face_number;
  std::vector<std::uint32_t> m_first;
  std::vector<SORTED_NODE> m_sorted;
  std::vector<std::uint32_t> m_subtree_end;
};

// The facets whose model face, among all those an index was classified
// against, is the given one. Its subshell is always made from them.
class MODEL_FACE_FACETSET final : public BASIC_FACETSET {
public:
  MODEL_FACE_FACETSET(FACE* model_face, FACE_MESH& index);

protected:
  // Fails only when the index's scan does.
  MOD_INFO* collect_facets(FACET_COLLECTION& facets) override;

private:
  FACE_MESH& m_index;
  FACE* m_model_face;
};

// Scan callbacks of the octree.
// Runs measure_face_distance on the node with a FACET_DISTANCE_DATA; continue.
SCAN_CNTRL facet_node_classifier(STL_OCTREE_NODE* node, void* data);
// With a FACETS_OF_FACE: the callback's answer for a node of its model face,
// continue for the others.
SCAN_CNTRL facet_collector(STL_OCTREE_NODE* node, void* data);
// Adds the facet to the FACET_COLLECTION given as data; continue.
SCAN_CNTRL facet_collector(FACE* facet, void* facets);
