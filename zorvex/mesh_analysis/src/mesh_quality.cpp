// mesh_quality.cpp: the deviation measurement (mesh_quality.h).
#include "zorvex/mesh_analysis/src/mesh_quality.h"

#include "host/kernel/brep/surface.h"
#include "host/kernel/services/progress.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/geo/src/face_corners.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

UNITVEC3 reversed(const UNITVEC3& n) { return UNITVEC3(-n.x, -n.y, -n.z); }

// A box as the walk tests and measures it, its sides side by side: meets is
// BOX3::overlaps (an empty box meets nothing; touching boxes meet), and
// distance the distance from a point to the box's nearest point (0 inside;
// sides may be infinite), the same numbers.
struct SIDES {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  bool empty = true;

  SIDES() = default;
  explicit SIDES(const BOX3& b)
      : lo{b.x_range().low, b.y_range().low, b.z_range().low},
        hi{b.x_range().high, b.y_range().high, b.z_range().high},
        empty(b.is_empty()) {}
  bool meets(const SIDES& o) const {
    return !empty && !o.empty && lo[0] <= o.hi[0] && o.lo[0] <= hi[0] && lo[1] <= o.hi[1] && o.lo[1] <= hi[1] &&
           lo[2] <= o.hi[2] && o.lo[2] <= hi[2];
  }
  double distance(const POSITION3& p) const {
    const double dx = gap(0, p.x), dy = gap(1, p.y), dz = gap(2, p.z);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }

private:
  // The largest of the three, the first of equals (std::max over the list).
  double gap(int a, double v) const { return std::max(std::max(lo[a] - v, 0.0), v - hi[a]); }
};

// How far the face's corners stand off its surface: a foot that the face
// holds lies in the face's box grown by this much (a planar face's box is the
// box of its corners, which a fitted plane need not pass through exactly).
// Infinite for a surface of another kind: no pair of such a face is skipped.
struct REACH {
  const surface* sf;
  double reach = 0.0;
};

SCAN_CNTRL corner_reach(VERTEX* v, void* data) {
  REACH& r = *static_cast<REACH*>(data);
  const POSITION3 p = v->position();
  double off;
  if (r.sf->is_a(plane::type)) {
    off = std::fabs(static_cast<const plane*>(r.sf)->signed_distance(p));
  } else if (r.sf->is_a(cylinder::type)) {
    const auto* c = static_cast<const cylinder*>(r.sf);
    const VECTOR3 w = p - c->axis_point();
    off = std::fabs(len(w - dot(w, c->axis()) * c->axis()) - std::fabs(c->radius()));
  } else if (r.sf->is_a(sphere::type)) {
    const auto* s = static_cast<const sphere*>(r.sf);
    off = std::fabs(dist(p, s->centre()) - std::fabs(s->radius()));
  } else {
    off = qo_plus_infinity;
  }
  if (!(off <= r.reach)) r.reach = std::isnan(off) ? qo_plus_infinity : off;
  return SCAN_CONTINUE;
}

double surface_reach(FACE* face) {
  REACH r{face->get_surface()};
  face->scan_vertices(corner_reach, &r);
  return r.reach;
}

}  // namespace

// ---- MESH_QUALITY ------------------------------------------------------------------

MESH_QUALITY::MESH_QUALITY(FACET_BOXES& facets, const TRANSFORM3& mesh_tm, const resolution& mesh_resolution,
                           double slack)
    : m_mesh_tm(mesh_tm),
      m_tree(facets, false),
      m_slack(slack),
      m_mesh_resolution(mesh_resolution),
      m_workers(zvx_default_workers()) {}

MESH_QUALITY::MESH_QUALITY(const BODY_FACE_LIST& facets, const TRANSFORM3& mesh_tm,
                           const resolution& mesh_resolution, double slack, double warning, double error)
    : m_read(&facets),
      m_keep_at{warning, error},
      m_mesh_tm(mesh_tm),
      m_slack(slack),
      m_mesh_resolution(mesh_resolution),
      m_workers(zvx_default_workers()) {}

namespace {
// Facets per chunk of a shared pass: the calling thread polls the user's
// break before each of its chunks, as often as the loop alone polled.
constexpr std::size_t facets_per_chunk = 1024;
}  // namespace


void MESH_QUALITY::measure(BODY* model_body, const TRANSFORM3& model_tm, PROGRESS* progress) {
  if (progress) {
    std::uint64_t total = 0;
    model_body->scan_shells(
        [](SHELL* s, void* data) {
          *static_cast<std::uint64_t*>(data) += s->number_of_all_faces();
          return SCAN_CONTINUE;
        },
        &total);
    progress->set_max_ticks(static_cast<int>(total));
  }
  const resolution model_resolution(model_body->resabs(), -1.0);
  FACET_FACE_DISTANCE_MEASURE data(*this, model_tm, model_resolution, progress);
  // The faster way boxes the model faces under the mesh resolution, as it
  // always has.
  if (faster()) get_g5_geores() = m_mesh_resolution;
  model_body->scan_faces(measure_face, &data);
  if (faster()) measure_nearest_first(data);
  m_stats.projections += data.projections;

  // The faces the facets took, listed on the workers once per run of facets
  // (neighbours in the tree's order mostly share their face); facets read
  // where they are listed theirs as they were walked.
  ENTITY_TABLE<FACE> assigned;
  for (FACE* face : m_taken) assigned.add(face);
  m_taken = {};
  if (!m_read) {
    const std::vector<BOXED_FACET>& all = facets();
    constexpr std::size_t chunk = std::size_t{1} << 14;
    std::vector<std::vector<FACE*>> taken((all.size() + chunk - 1) / chunk);
    zvx_parallel_chunks(
        all.size(), chunk, zvx_workers_for(all.size(), m_workers),
        [&](std::size_t begin, std::size_t end) {
          const FACE* last = nullptr;
          for (std::size_t k = begin; k < end; ++k) {
            FACE* face = all[k].get_model_face();
            if (face && face != last) taken[begin / chunk].push_back(face);
            last = face;
          }
        },
        [] {});
    for (const auto& faces : taken)
      for (FACE* face : faces) assigned.add(face);
  }
  UNASSIGNED_FACES_DATA unassigned(assigned, m_orphaned);
  model_body->scan_faces(
      [](FACE* face, void* d) {
        auto* u = static_cast<UNASSIGNED_FACES_DATA*>(d);
        if (!u->assigned.contains(face)) u->orphaned.push_front(face);
        return SCAN_CONTINUE;
      },
      &unassigned);
  m_faces = {};
}

SCAN_CNTRL MESH_QUALITY::measure_face(FACE* face, void* d) {
  auto& data = *static_cast<FACET_FACE_DISTANCE_MEASURE*>(d);
  MESH_QUALITY& q = data.quality;
  zvx_poll_break();
  if (data.progress) data.progress->add_ticks(1);
  BOX3 query = data.get_face_box(face);
  query.grow_abs(q.m_slack);
  if (!q.faster()) {
    q.m_tree.collisions(query, [&](BOXED_FACET& f) {
      ++q.m_stats.candidate_pairs;
      const double distance = data.measure_distance(f.get_facet(), face);
      if (!qo_is_nan(distance)) f.update_model_face(face, distance);
    });
    return SCAN_CONTINUE;
  }
  q.m_faces.push_back({face, face->bounding_box(), data.model_resolution().resabs() + surface_reach(face), query});
  return SCAN_CONTINUE;
}

void MESH_QUALITY::measure_nearest_first(const FACET_FACE_DISTANCE& data) {
  // The faces' grown boxes in a tree of their own; a box the tree cannot
  // split (unbounded: a plane or cylinder face without loops) is tried
  // against every facet directly.
  OBJECT_BOXES<BOXED_FACE> boxed;
  std::vector<std::uint32_t> unbounded;
  std::unordered_map<const FACE*, std::uint32_t> index;
  for (std::uint32_t i = 0; i < m_faces.size(); ++i) {
    if (m_faces[i].query.is_finite()) {
      boxed.add_boxed_entity(BOXED_FACE(m_faces[i].face, m_faces[i].query));
      index.emplace(m_faces[i].face, i);
    } else if (!m_faces[i].query.is_empty()) {
      unbounded.push_back(i);
    }
  }
  OBJECT_BOXTREE<BOXED_FACE> tree(boxed);
  std::vector<std::uint32_t> face_of;  // by position in the tree's objects
  for (const BOXED_FACE& b : tree.get_root()->objects()) face_of.push_back(index.at(b.get_face()));
  const auto& nodes = tree.get_root()->nodes();
  const auto& objects = tree.get_root()->objects();

  // Per node, the model-coordinate box of its faces and their widest reach:
  // no face below lies nearer than that box less that reach. Children come
  // after their parents in the node vector.
  std::vector<BOX3> node_box(nodes.size());
  std::vector<double> node_margin(nodes.size(), 0.0);
  for (std::size_t n = nodes.size(); n-- > 0;) {
    const auto& node = nodes[n];
    if (node.leaf) {
      for (std::uint32_t o = node.first; o < node.first + node.count; ++o) {
        const MODEL_FACE& face = m_faces[face_of[o]];
        node_box[n] |= face.box;
        if (!(face.margin <= node_margin[n])) node_margin[n] = face.margin;
      }
      continue;
    }
    for (std::uint32_t c : node.child)
      if (c != BOXTREE_NODE<BOXED_FACE>::no_child) {
        node_box[n] |= node_box[c];
        if (!(node_margin[c] <= node_margin[n])) node_margin[n] = node_margin[c];
      }
  }
  // What the walk reads of the nodes, faces and leaves' boxes, packed.
  struct WALK_NODE {
    SIDES grown, model;  // the superbox of the grown face boxes; the model box
    double margin;
    std::uint32_t first, count;
    bool leaf;
    std::array<std::uint32_t, 8> child;
  };
  std::vector<WALK_NODE> walk_nodes(nodes.size());
  for (std::size_t n = 0; n < nodes.size(); ++n)
    walk_nodes[n] = {SIDES(nodes[n].superbox), SIDES(node_box[n]), node_margin[n], nodes[n].first, nodes[n].count,
                     nodes[n].leaf, nodes[n].child};
  std::vector<SIDES> leaf_box(objects.size()), face_box(m_faces.size()), face_query(m_faces.size());
  for (std::size_t o = 0; o < objects.size(); ++o) leaf_box[o] = SIDES(objects[o].get_box());
  for (std::size_t i = 0; i < m_faces.size(); ++i) {
    face_box[i] = SIDES(m_faces[i].box);
    face_query[i] = SIDES(m_faces[i].query);
  }

  get_g5_geores() = data.model_resolution();
  std::vector<std::optional<FACE_CHART>> charts(m_faces.size());
  // A face's chart is made by the first thread that needs it.
  const std::unique_ptr<std::once_flag[]> charted(new std::once_flag[m_faces.size()]);
  // Where the facets are and where their answers go: the tree's facets keep
  // theirs; facets read where they are keep only those of the facets kept,
  // and each chunk lists the faces its facets took, once per run of them.
  std::vector<BOXED_FACET>* tree_facets = m_read ? nullptr : &m_tree.get_root()->objects();
  const std::size_t n = m_read ? m_read->size() : tree_facets->size();
  auto facet_of = [&](std::size_t k) { return m_read ? (*m_read)[k] : (*tree_facets)[k].get_facet(); };
  auto box_of = [&](std::size_t k) { return m_read ? (*m_read)[k]->bounding_box() : (*tree_facets)[k].get_box(); };
  const unsigned workers = zvx_workers_for(n, m_workers);
  std::atomic<std::uint64_t> candidate_pairs{0}, skipped_pairs{0}, projections{0};
  // Best first: (lowest distance a foot may have, face or node | node_bit).
  constexpr std::uint32_t node_bit = 0x80000000u;
  struct ENTRY {
    double low;
    std::uint32_t id;
  };
  // The heap's order: the least entry on top, as std::greater over (low, id)
  // pairs orders them (low is never NaN).
  auto later = [](const ENTRY& a, const ENTRY& b) { return a.low > b.low || (a.low == b.low && a.id > b.id); };
  struct WALKER {
    explicit WALKER(const FACET_FACE_DISTANCE& data) : local(data) { local.projections = 0; }
    FACET_FACE_DISTANCE local;  // its projection count is the walker's
    std::uint64_t candidates = 0, skipped = 0;
    std::vector<ENTRY> heap;
  };
  // The nearest face of a facet (face index, distance), or none (UINT32_MAX).
  constexpr std::uint32_t none = UINT32_MAX;
  auto walk = [&](WALKER& w, const BOX3& box, const FACET_POSE& pose) -> std::pair<std::uint32_t, double> {
    if (!pose.planar) return {none, qo_plus_infinity};
    const SIDES facet_box(box);
    auto& heap = w.heap;
    heap.clear();
    auto push = [&](double low, std::uint32_t id) {
      heap.push_back({std::isnan(low) ? qo_minus_infinity : low, id});
      std::push_heap(heap.begin(), heap.end(), later);
    };
    auto offer = [&](std::uint32_t i) {
      ++w.candidates;
      push(face_box[i].distance(pose.centre) - m_faces[i].margin, i);
    };
    auto offer_node = [&](std::uint32_t n) {
      const WALK_NODE& node = walk_nodes[n];
      if (node.grown.meets(facet_box)) push(node.model.distance(pose.centre) - node.margin, n | node_bit);
    };
    if (!objects.empty()) offer_node(0);
    for (std::uint32_t i : unbounded)
      if (face_query[i].meets(facet_box)) offer(i);
    double best = qo_plus_infinity;
    std::uint32_t best_face = none;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), later);
      const auto [low, id] = heap.back();
      heap.pop_back();
      // Nothing left can come nearer than the best.
      if (low > best) break;
      if (id & node_bit) {
        const WALK_NODE& node = walk_nodes[id & ~node_bit];
        if (node.leaf) {
          for (std::uint32_t o = node.first; o < node.first + node.count; ++o)
            if (leaf_box[o].meets(facet_box)) offer(face_of[o]);
        } else {
          for (std::uint32_t c : node.child)
            if (c != BOXTREE_NODE<BOXED_FACE>::no_child) offer_node(c);
        }
        continue;
      }
      // A face earlier in the scan takes an equal distance too.
      const double beat = id < best_face ? std::nextafter(best, qo_plus_infinity) : best;
      std::call_once(charted[id], [&] { charts[id].emplace(m_faces[id].face); });
      const double distance = w.local.match(pose, m_faces[id].face, beat, &charts[id]);
      if (!qo_is_nan(distance)) {
        best = distance;
        best_face = id;
      }
    }
    for (const ENTRY& entry : heap)
      if (!(entry.id & node_bit)) ++w.skipped;
    return {best_face, best};
  };
  auto tally = [&](const WALKER& w) {
    candidate_pairs += w.candidates;
    skipped_pairs += w.skipped;
    projections += w.local.projections;
  };

  struct CHUNK {
    std::vector<std::pair<std::uint32_t, KEPT_FACET>> kept;  // with the facet's place in the list
    std::vector<FACE*> taken;
  };
  std::mutex chunks_mutex;
  std::vector<CHUNK> chunks;
  auto settle = [&](CHUNK& c, std::size_t k, std::pair<std::uint32_t, double> found) {
    FACE* face = found.first == none ? nullptr : m_faces[found.first].face;
    if (!m_read) {
      if (face) (*tree_facets)[k].update_model_face(face, found.second);
      return;
    }
    if (kept(face, found.second, m_keep_at[0], m_keep_at[1]))
      c.kept.push_back({static_cast<std::uint32_t>(k), {facet_of(k), face, found.second}});
    if (face && (c.taken.empty() || c.taken.back() != face)) c.taken.push_back(face);
  };
  auto hand_in = [&](CHUNK& c) {
    if (!m_read || (c.kept.empty() && c.taken.empty())) return;
    std::lock_guard<std::mutex> lock(chunks_mutex);
    chunks.push_back(std::move(c));
  };

  // Each facet's pose is taken as it is walked (no table of poses to fault
  // in): a pose needs no resolution, but for a facet of four corners or
  // more, whose centre is an inner point found under the mesh resolution;
  // those are put by and walked after all others, each facet's answer being
  // its own.
  std::vector<std::vector<std::uint32_t>> put_by((n + facets_per_chunk - 1) / facets_per_chunk);
  zvx_parallel_chunks(
      n, facets_per_chunk, workers,
      [&](std::size_t begin, std::size_t end) {
        WALKER w(data);
        CHUNK c;
        FACET_POSE pose;
        BOX3 box;
        for (std::size_t k = begin; k < end; ++k) {
          if ((k & 63) == 0 && zvx_pass_stopping()) return;
          const bool few = m_read ? data.facet_pose_and_box_of_few_corners(facet_of(k), pose, box)
                                  : data.facet_pose_of_few_corners(facet_of(k), pose);
          if (few)
            settle(c, k, pose.planar ? walk(w, m_read ? box : box_of(k), pose) : std::pair{none, qo_plus_infinity});
          else
            put_by[begin / facets_per_chunk].push_back(static_cast<std::uint32_t>(k));
        }
        tally(w);
        hand_in(c);
      },
      [] { zvx_poll_break(); });
  std::vector<std::uint32_t> many;
  for (const auto& p : put_by) many.insert(many.end(), p.begin(), p.end());
  put_by = {};
  if (!many.empty()) {
    const unsigned many_workers = zvx_workers_for(many.size(), m_workers);
    std::vector<FACET_POSE> poses(many.size());
    get_g5_geores() = data.mesh_resolution();
    zvx_parallel_chunks(
        many.size(), facets_per_chunk, many_workers,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) poses[i] = data.facet_pose(facet_of(many[i]));
        },
        [] { zvx_poll_break(); });
    get_g5_geores() = data.model_resolution();
    zvx_parallel_chunks(
        many.size(), facets_per_chunk, many_workers,
        [&](std::size_t begin, std::size_t end) {
          WALKER w(data);
          CHUNK c;
          for (std::size_t i = begin; i < end; ++i) {
            if ((i & 63) == 0 && zvx_pass_stopping()) return;
            settle(c, many[i], poses[i].planar ? walk(w, box_of(many[i]), poses[i]) : std::pair{none, qo_plus_infinity});
          }
          tally(w);
          hand_in(c);
        },
        [] { zvx_poll_break(); });
  }
  if (m_read) {
    // The kept facets in the facet tree's order, found from the facets'
    // boxes without the whole tree.
    std::vector<std::pair<std::uint32_t, KEPT_FACET>> kept;
    for (CHUNK& c : chunks) {
      kept.insert(kept.end(), c.kept.begin(), c.kept.end());
      m_taken.insert(m_taken.end(), c.taken.begin(), c.taken.end());
    }
    chunks = {};
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint32_t> wanted(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) wanted[i] = kept[i].first;
    const std::vector<std::uint32_t> order = boxtree_order_of(n, box_of, wanted, m_workers);
    m_kept.reserve(order.size());
    for (const std::uint32_t k : order)
      m_kept.push_back(kept[std::size_t(std::lower_bound(wanted.begin(), wanted.end(), k) - wanted.begin())].second);
  }
  m_stats.candidate_pairs += candidate_pairs;
  m_stats.skipped_pairs += skipped_pairs;
  data.projections += projections;
}

// ---- FACET_FACE_DISTANCE ---------------------------------------------------------

FACET_FACE_DISTANCE::FACET_FACE_DISTANCE(const TRANSFORM3& model_tm, const TRANSFORM3& mesh_tm,
                                         const resolution& mesh_resolution, const resolution& model_resolution)
    : m_model_to_mesh(model_tm * mesh_tm.inverse()),
      m_mesh_to_model(mesh_tm * model_tm.inverse()),
      m_mesh_resolution(mesh_resolution),
      m_model_resolution(model_resolution) {}

BOX3 FACET_FACE_DISTANCE::get_face_box(FACE* model_face) const { return model_face->bounding_box() * m_model_to_mesh; }

FACET_POSE FACET_FACE_DISTANCE::facet_pose(FACE* facet) const {
  if (!(facet->get_surface()->entity_type() <= plane::type)) return {};
  return planar_pose(facet, FACE_CENTER_OF_GRAVITY(facet).get_center_of_gravity());
}

bool FACET_FACE_DISTANCE::facet_pose_of_few_corners(FACE* facet, FACET_POSE& pose) const {
  if (!(facet->get_surface()->entity_type() <= plane::type)) {
    pose = {};
    return true;
  }
  const FACE_CENTER_OF_GRAVITY corners = FACE_CENTER_OF_GRAVITY::of_corners(facet);
  if (corners.has_many_corners()) return false;
  pose = planar_pose(facet, corners.get_center_of_gravity());
  return true;
}

bool FACET_FACE_DISTANCE::facet_pose_and_box_of_few_corners(FACE* facet, FACET_POSE& pose, BOX3& box) const {
  if (!(facet->get_surface()->entity_type() <= plane::type)) {
    pose = {};
    return true;
  }
  if (!facet->loop()) {
    box = facet->bounding_box();  // the whole plane's
    return facet_pose_of_few_corners(facet, pose);
  }
  // A planar face's box is that of its corners, which also make its centre.
  CORNER_BOX corners;
  double sum[3] = {0.0, 0.0, 0.0};
  int count = 0;
  bool many = false;
  zvx_for_each_corner(facet, [&](const POSITION3& p) {
    if (count == 3) return many = true, false;
    corners.add(p);
    sum[0] += p.x;
    sum[1] += p.y;
    sum[2] += p.z;
    ++count;
    return true;
  });
  if (many) return false;
  const double n = static_cast<double>(count);
  box = corners.box();
  pose = planar_pose(facet, {sum[0] / n, sum[1] / n, sum[2] / n});
  return true;
}

FACET_POSE FACET_FACE_DISTANCE::planar_pose(FACE* facet, const POSITION3& centre) const {
  FACET_POSE pose;
  pose.planar = true;
  pose.centre = centre * m_mesh_to_model;
  pose.normal = static_cast<const plane*>(facet->get_surface())->nor() * m_mesh_to_model;
  if (facet->sense()) pose.normal = reversed(pose.normal);
  return pose;
}

double FACET_FACE_DISTANCE::match(const FACET_POSE& pose, FACE* model_face, double beat,
                                  std::optional<FACE_CHART>* chart) const {
  ++projections;
  pt_on_sf foot;
  double distance = qo_nan;
  if (model_face->get_surface()->closest_point(pose.centre, foot, distance, -1.0)) return qo_nan;
  if (!(distance < beat)) return qo_nan;
  // Only a point on a cylinder's axis or a sphere's centre has no normal, and
  // a foot is never one: a failure there matches nothing.
  UNITVEC3 normal;
  if (foot.evaluate_nor(normal)) return qo_nan;
  double agreement = dot(normal, pose.normal);
  if (model_face->sense()) agreement = -agreement;
  if (!(agreement >= 0.9)) return qo_nan;
  if (chart && !*chart) chart->emplace(model_face);
  const int where =
      chart ? (*chart)->contains_point(foot.position()) : model_face->contains_point(foot.position(), 0, 0);
  if (where != 1) return qo_nan;
  return distance;
}

double FACET_FACE_DISTANCE::measure_distance(FACE* facet, FACE* model_face) const {
  get_g5_geores() = m_mesh_resolution;
  const FACET_POSE pose = facet_pose(facet);
  if (!pose.planar) return qo_nan;
  get_g5_geores() = m_model_resolution;
  return match(pose, model_face);
}

FACET_FACE_DISTANCE_MEASURE::FACET_FACE_DISTANCE_MEASURE(MESH_QUALITY& quality, const TRANSFORM3& model_tm,
                                                         const resolution& model_resolution, PROGRESS* progress)
    : FACET_FACE_DISTANCE(model_tm, quality.get_mesh_tm(), quality.get_mesh_resolution(), model_resolution),
      quality(quality),
      progress(progress) {}

// ---- FACE_CENTER_OF_GRAVITY ------------------------------------------------------

FACE_CENTER_OF_GRAVITY::FACE_CENTER_OF_GRAVITY(FACE* face, bool inner_point) {
  m_many = face->scan_vertices(vertex_accumulator, this) != nullptr;
  if (!m_many || !inner_point) return;
  // Four corners or more: a point inside the face stands for it.
  pt_on_sf inner;
  if (face->innerPoint(inner, nullptr)) return;
  POSITION3 p;
  if (inner.evaluate(p, 0)) return;
  m_sum[0] = p.x;
  m_sum[1] = p.y;
  m_sum[2] = p.z;
  m_count = 1;
}

SCAN_CNTRL FACE_CENTER_OF_GRAVITY::vertex_accumulator(VERTEX* vertex, void* data) {
  auto& c = *static_cast<FACE_CENTER_OF_GRAVITY*>(data);
  const POSITION3 p = vertex->position();
  c.m_sum[0] += p.x;
  c.m_sum[1] += p.y;
  c.m_sum[2] += p.z;
  return ++c.m_count < 4 ? SCAN_CONTINUE : SCAN_ABORT;
}

POSITION3 FACE_CENTER_OF_GRAVITY::get_center_of_gravity() const {
  const double n = static_cast<double>(m_count);
  return {m_sum[0] / n, m_sum[1] / n, m_sum[2] / n};
}
