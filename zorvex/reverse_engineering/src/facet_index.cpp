// facet_index.cpp: building, classifying and reading the facet index (see the
// header). Every walk of the octree is the octree's own loop.
#include "zorvex/reverse_engineering/src/facet_index.h"

#include "host/kernel/brep/brep.h"
#include "zorvex/geo/src/face_chart.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/services/qrm_errno.h"
#include "zorvex/core/src/break_poll.h"

#include <algorithm>
#include <array>
#include <utility>

void FACET_CENTER::add(const POSITION3& p) {
  const double n = m_count;
  m_center = POSITION3{(m_center.x * n + p.x) / (n + 1.0), (m_center.y * n + p.y) / (n + 1.0),
                       (m_center.z * n + p.z) / (n + 1.0)};
  ++m_count;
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

double FACET_FACE_NODE::measure_face_distance(FACE* model_face, const resolution& precision,
                                              const FACE_CHART* chart) {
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
  const int where = chart ? chart->contains_point(foot.position())
                          : test_point_face(foot.position(), model_face, 0, true, nullptr);
  // On the border within the resolution counts as on the face: every facet
  // along an edge has its centre near it, and with a coarse model's
  // resolution a whole band of them would be left in no set. The nearer face
  // wins where two faces meet.
  if (where != 1 && where != 2) return m_distance;
  m_distance = d;
  m_model_face = model_face;
  return m_distance;
}

SCAN_CNTRL FACE_MESH::facet_tree_builder(FACE* facet, void* index) {
  if (!is_facet(facet)) return SCAN_CONTINUE;
  FACE_MESH* mesh = static_cast<FACE_MESH*>(index);
  // Every node made is listed, so the constructor deletes them all.
  if ((mesh->m_made->size() & 1023) == 0) zvx_poll_break();
  mesh->m_made->push_back(new FACET_FACE_NODE(facet, mesh->m_placement));
  return SCAN_CONTINUE;
}

// The octree does not balance itself, and a body's faces come in the order of
// its file, where neighbours follow each other: inserted so, the tree grows
// as deep as a strip is long. What the index answers does not depend on the
// tree's shape (each node is classified on its own), so the nodes go in top
// down: each group's node is its median along its widest axis, whose octants
// then hold at most about half of the group each, and the tree's depth stays
// near log2 of the facet count.
void FACE_MESH::link_nodes(std::vector<FACET_FACE_NODE*>& nodes) {
  // The groups are sorted as copies of the locations beside their nodes, so
  // the passes over a level read contiguous memory, not the scattered nodes.
  struct ITEM {
    POSITION3 at;
    FACET_FACE_NODE* node;
  };
  std::vector<ITEM> items(nodes.size()), spare(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) items[i] = {nodes[i]->location(), nodes[i]};
  // [begin, end) of items, and the node whose octant they fill (its child
  // slot is where the group's own node goes: inserting from there is one step).
  struct GROUP {
    std::size_t b, e;
    STL_OCTREE_NODE* parent;
  };
  std::vector<GROUP> groups;
  if (!items.empty()) groups.push_back({0, items.size(), nullptr});
  STL_OCTREE_NODE* root = nullptr;
  while (!groups.empty()) {
    const auto [b, e, parent] = groups.back();
    groups.pop_back();
    POSITION3 lo = items[b].at, hi = lo;
    for (std::size_t i = b + 1; i < e; ++i) {
      const POSITION3& p = items[i].at;
      for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
    }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
    const std::size_t mid = b + (e - b) / 2;
    std::nth_element(items.begin() + std::ptrdiff_t(b), items.begin() + std::ptrdiff_t(mid),
                     items.begin() + std::ptrdiff_t(e),
                     [axis](const ITEM& x, const ITEM& y) { return x.at[axis] < y.at[axis]; });
    FACET_FACE_NODE* node = items[mid].node;
    if (parent) {
      STL_OCTREE_NODE* from = parent;
      node->insert(from);
    } else {
      node->insert(root);
    }
    // The others by their octant about the node, in the order they had.
    std::array<std::size_t, 9> start{};
    for (std::size_t i = b; i < e; ++i)
      if (i != mid) ++start[node->get_octant(items[i].at) + 1];
    for (int o = 0; o < 8; ++o) start[o + 1] += start[o];
    std::array<std::size_t, 8> at{};
    for (int o = 0; o < 8; ++o) at[o] = b + start[o];
    for (std::size_t i = b; i < e; ++i)
      if (i != mid) spare[at[node->get_octant(items[i].at)]++] = items[i];
    std::copy(spare.begin() + std::ptrdiff_t(b), spare.begin() + std::ptrdiff_t(e - 1),
              items.begin() + std::ptrdiff_t(b));
    for (int o = 8; o-- > 0;)
      if (start[o + 1] > start[o]) groups.push_back({b + start[o], b + start[o + 1], node});
  }
  m_root = static_cast<FACET_FACE_NODE*>(root);
}

FACE_MESH::FACE_MESH(BODY* mesh_body, const TRANSFORM3& placement, const resolution& precision)
    : m_placement(placement), m_precision(precision) {
  if (!mesh_body) return;
  std::vector<FACET_FACE_NODE*> made;
  m_made = &made;
  try {
    mesh_body->scan_faces(facet_tree_builder, this);
  } catch (...) {
    for (FACET_FACE_NODE* n : made) delete n;
    m_made = nullptr;
    throw;
  }
  m_made = nullptr;
  link_nodes(made);
}

FACE_MESH::~FACE_MESH() { delete m_root; }

SCAN_CNTRL facet_node_classifier(STL_OCTREE_NODE* node, void* data) {
  const FACET_DISTANCE_DATA& d = *static_cast<FACET_DISTANCE_DATA*>(data);
  static_cast<FACET_FACE_NODE*>(node)->measure_face_distance(d.model_face, d.precision, d.chart);
  return SCAN_CONTINUE;
}

void FACE_MESH::collect_facets_of_face(FACE* model_face) {
  if (!m_root || !model_face) return;
  zvx_poll_break();
  m_sorted_valid = false;
  BOX3 box = model_face->bounding_box();
  box.grow_abs(m_precision.resabs());
  const FACE_CHART chart(model_face);
  FACET_DISTANCE_DATA data{model_face, m_precision, &chart};
  m_root->scan(facet_node_classifier, &data, box);
}

SCAN_CNTRL facet_collector(STL_OCTREE_NODE* node, void* data) {
  const FACETS_OF_FACE& f = *static_cast<FACETS_OF_FACE*>(data);
  const FACET_FACE_NODE* n = static_cast<FACET_FACE_NODE*>(node);
  if (n->get_model_face() != f.model_face) return SCAN_CONTINUE;
  return f.callback(n->get_facet(), f.data);
}

// One pre-order walk (the octree scan's order: a node, then its children 0
// to 7) numbers the nodes and notes where each subtree ends; a counting sort
// by model face keeps that order within each face.
void FACE_MESH::sort_by_model_face() {
  m_face_number.clear();
  m_first.clear();
  m_sorted.clear();
  m_subtree_end.clear();
  std::vector<FACET_FACE_NODE*> order;
  std::vector<std::uint32_t> face_of;  // per pre-order number
  std::vector<std::pair<STL_OCTREE_NODE*, std::uint32_t>> stack;  // node, depth
  std::vector<std::uint32_t> open;  // pre-order numbers of the current path
  stack.push_back({m_root, 0});
  while (!stack.empty()) {
    const auto [n, depth] = stack.back();
    stack.pop_back();
    const std::uint32_t p = static_cast<std::uint32_t>(order.size());
    while (open.size() > depth) {
      m_subtree_end[open.back()] = p - 1;
      open.pop_back();
    }
    open.push_back(p);
    FACET_FACE_NODE* node = static_cast<FACET_FACE_NODE*>(n);
    order.push_back(node);
    m_subtree_end.push_back(p);
    auto [it, fresh] = m_face_number.try_emplace(node->get_model_face(), std::uint32_t(m_face_number.size()));
    face_of.push_back(it->second);
    for (unsigned j = 8; j-- > 0;)
      if (STL_OCTREE_NODE* c = n->child(j)) stack.push_back({c, depth + 1});
  }
  const std::uint32_t last = static_cast<std::uint32_t>(order.size()) - 1;
  for (std::uint32_t p : open) m_subtree_end[p] = last;
  m_first.assign(m_face_number.size() + 1, 0);
  for (std::uint32_t k : face_of) ++m_first[k + 1];
  for (std::size_t k = 1; k < m_first.size(); ++k) m_first[k] += m_first[k - 1];
  m_sorted.resize(order.size());
  std::vector<std::uint32_t> at(m_first.begin(), m_first.end() - 1);
  for (std::uint32_t p = 0; p < order.size(); ++p) m_sorted[at[face_of[p]]++] = {order[p], p};
  m_sorted_valid = true;
}

MOD_INFO* FACE_MESH::scan_facets_of_face(FACE* model_face, FACET_CALLBACK callback, void* data) {
  if (!m_root) return nullptr;
  if (!m_sorted_valid) sort_by_model_face();
  const auto it = m_face_number.find(model_face);
  if (it == m_face_number.end()) return nullptr;
  // A node skipped by an answer 1 takes its subtree with it.
  std::uint32_t skip_to = 0;
  bool skipping = false;
  for (std::uint32_t i = m_first[it->second]; i < m_first[it->second + 1]; ++i) {
    const SORTED_NODE& s = m_sorted[i];
    if (skipping && s.preorder <= skip_to) continue;
    skipping = false;
    const SCAN_CNTRL answer = callback(s.node->get_facet(), data);
    if (answer == SCAN_STOP) {
      skipping = true;
      skip_to = m_subtree_end[s.preorder];
    } else if (answer == SCAN_ABORT) {
      get_qrm_errno() = 1;
      return qrm_info_ptr;
    }
  }
  return nullptr;
}

SCAN_CNTRL facet_collector(FACE* facet, void* facets) {
  static_cast<FACET_COLLECTION*>(facets)->insert(facet);
  return SCAN_CONTINUE;
}

MODEL_FACE_FACETSET::MODEL_FACE_FACETSET(FACE* model_face, FACE_MESH& index)
    : BASIC_FACETSET(nullptr), m_index(index), m_model_face(model_face) {}

MOD_INFO* MODEL_FACE_FACETSET::collect_facets(FACET_COLLECTION& facets) {
  // Before anything moves: a set is made whole or not at all.
  zvx_poll_break();
  return m_index.scan_facets_of_face(m_model_face, facet_collector, &facets);
}
