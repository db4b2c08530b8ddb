// facet_index.cpp: building, classifying and reading the facet index (see the
// header). Every walk of the octree is the octree's own loop.
#include "zorvex/reverse_engineering/src/facet_index.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"

void FACET_CENTER::add(const POSITION3& p) {
  const double n = m_count;
  m_center = POSITION3{(m_center.x * n + p.x) / (n + 1.0), (m_center.y * n + p.y) / (n + 1.0),
                       (m_center.z * n + p.z) / (n + 1.0)};
  ++m_count;
}

bool FACET_FACE_NODE::is_facet(const FACE* face) {
  const surface* sf = face ? face->get_surface() : nullptr;
  return sf && sf->entity_type() <= plane::type;
}

POSITION3 FACET_FACE_NODE::placed_centre(const FACE* facet, const TRANSFORM3& placement) {
  FACET_CENTER centre;
  facet->scan_vertices(
      [](VERTEX* v, void* data) {
        if (const point3* p = v ? v->pt3() : nullptr) static_cast<FACET_CENTER*>(data)->add(p->position());
        return SCAN_CONTINUE;
      },
      &centre);
  return centre.get_center() * placement;
}

FACET_FACE_NODE::FACET_FACE_NODE(FACE* facet, const TRANSFORM3& placement)
    : STL_OCTREE_NODE(placed_centre(facet, placement)), m_facet(facet), m_distance(qo_plus_infinity) {
  const plane* pl = static_cast<const plane*>(facet->get_surface());
  const UNITVEC3 n = facet->sense() ? UNITVEC3(-pl->nor().x, -pl->nor().y, -pl->nor().z) : pl->nor();
  m_normal = n * placement;
}

FACET_FACE_NODE::FACET_FACE_NODE(FACE* facet, const TRANSFORM3& placement, FACET_FACE_NODE*& root)
    : FACET_FACE_NODE(facet, placement) {
  // Every node of an index is a FACET_FACE_NODE, so the root stays one.
  STL_OCTREE_NODE* top = root;
  insert(top);
  root = static_cast<FACET_FACE_NODE*>(top);
}

FACET_FACE_NODE::~FACET_FACE_NODE() = default;

double FACET_FACE_NODE::measure_face_distance(FACE* model_face, const resolution& precision) {
  const surface* sf = model_face->get_surface();
  if (!sf) return m_distance;
  pt_on_sf foot;
  double d = qo_nan;
  if (sf->closest_point(location(), foot, d, precision.resabs())) return m_distance;
  // Not nearer (NaN never is): the face classified first keeps a tie.
  if (!(m_distance > d)) return m_distance;
  UNITVEC3 n(1.0, 0.0, 0.0);
  if (model_face->normal(foot.position(), n)) return m_distance;
  if (!(dot(n, m_normal) > 0.5)) return m_distance;
  if (test_point_face(foot.position(), model_face, 0, true, nullptr) != 1) return m_distance;
  m_distance = d;
  m_model_face = model_face;
  return m_distance;
}

SCAN_CNTRL FACE_MESH::facet_tree_builder(FACE* facet, void* index) {
  if (!FACET_FACE_NODE::is_facet(facet)) return SCAN_CONTINUE;
  FACE_MESH* mesh = static_cast<FACE_MESH*>(index);
  new FACET_FACE_NODE(facet, mesh->m_placement, mesh->m_root);
  return SCAN_CONTINUE;
}

FACE_MESH::FACE_MESH(BODY* mesh_body, const TRANSFORM3& placement, const resolution& precision)
    : m_placement(placement), m_precision(precision) {
  if (mesh_body) mesh_body->scan_faces(facet_tree_builder, this);
}

FACE_MESH::~FACE_MESH() { delete m_root; }

SCAN_CNTRL facet_node_classifier(STL_OCTREE_NODE* node, void* data) {
  const FACET_DISTANCE_DATA& d = *static_cast<FACET_DISTANCE_DATA*>(data);
  static_cast<FACET_FACE_NODE*>(node)->measure_face_distance(d.model_face, d.precision);
  return SCAN_CONTINUE;
}

void FACE_MESH::collect_facets_of_face(FACE* model_face) {
  if (!m_root || !model_face) return;
  BOX3 box = model_face->bounding_box();
  box.grow_abs(m_precision.resabs());
  FACET_DISTANCE_DATA data{model_face, m_precision};
  m_root->scan(facet_node_classifier, &data, box);
}

SCAN_CNTRL facet_collector(STL_OCTREE_NODE* node, void* data) {
  const FACETS_OF_FACE& f = *static_cast<FACETS_OF_FACE*>(data);
  const FACET_FACE_NODE* n = static_cast<FACET_FACE_NODE*>(node);
  if (n->get_model_face() != f.model_face) return SCAN_CONTINUE;
  return f.callback(n->get_facet(), f.data);
}

MOD_INFO* FACE_MESH::scan_facets_of_face(FACE* model_face, FACET_CALLBACK callback, void* data) {
  if (!m_root) return nullptr;
  FACETS_OF_FACE f{model_face, callback, data};
  return m_root->scan(facet_collector, &f);
}
