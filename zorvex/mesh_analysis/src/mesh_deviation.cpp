// mesh_deviation.cpp: the deviation result (mesh_deviation.h).
#include "zorvex/mesh_analysis/src/mesh_deviation.h"

#include "host/kernel/brep/copy_faces.h"
#include "zorvex/core/src/break_poll.h"

#include <algorithm>
#include <forward_list>

namespace {

// Copies faces (in order) out of their body; null when the copy fails.
OWNED_BODY copy_out(const std::vector<FACE*>& faces, ANYPTR_DICTIONARY& dict) {
  ENTITY_TABLE<FACE> table;
  for (FACE* f : faces) table.add(f);
  BODY* copy = nullptr;
  MOD_INFO* failed = copy_faces(table, dict, copy);
  OWNED_BODY owned(copy);
  if (failed) owned.reset();
  return owned;
}

void mark_face_part(BODY* body) { new FACE_PART_ATT(body, nullptr); }

bool belongs_to(const FACE* face, const BODY* body) { return face->shell() && face->shell()->body() == body; }

// The faces met around one face, in the order of the written walk: for each
// loop, each coedge's start vertex; for each edge at the vertex; for each
// coedge of the edge's ring from its first coedge: that coedge's face.
class NEIGHBOURS {
public:
  explicit NEIGHBOURS(FACE* face) : m_face(face) {}

  FACE* next() {
    for (;;) {
      if (m_ring) {
        COEDGE* c = m_ring;
        m_ring = c->partner() == m_ring_first ? nullptr : c->partner();
        if (FACE* f = c->face()) return f;
        continue;
      }
      if (m_vertex_pending) {
        m_vertex_pending = false;
        m_edge = m_vertex->get_edge(0);
      } else if (m_edge) {
        m_edge = m_edge->next_edge_at(m_vertex);
      } else {
        if (!next_vertex()) return nullptr;
        m_vertex_pending = true;
        continue;
      }
      if (m_edge) m_ring = m_ring_first = m_edge->coedge();
    }
  }

private:
  // The next coedge's start vertex, loop by loop; a coedge without one is
  // passed over, as the face's vertex scan does.
  bool next_vertex() {
    for (;;) {
      if (m_at) {
        m_at = m_at->next();
        if (!m_at || m_at == m_loop->start()) {
          m_at = nullptr;
          m_loop = m_loop->next();
        }
      } else if (!m_started) {
        m_started = true;
        m_loop = m_face->loop();
      } else if (!m_loop) {
        return false;
      }
      if (!m_at) {
        while (m_loop && !m_loop->start()) m_loop = m_loop->next();
        if (!m_loop) return false;
        m_at = m_loop->start();
      }
      if ((m_vertex = m_at->start())) return true;
    }
  }

  FACE* m_face;
  bool m_started = false;
  LOOP* m_loop = nullptr;
  COEDGE* m_at = nullptr;
  VERTEX* m_vertex = nullptr;
  bool m_vertex_pending = false;
  EDGE* m_edge = nullptr;
  COEDGE* m_ring_first = nullptr;
  COEDGE* m_ring = nullptr;
};

}  // namespace

void FACE_DIST_DATA::update_dist(FACE* face) {
  const double d = distances.try_emplace(face, 0.0).first->second;
  if (d > max_distance) max_distance = d;
}

double deviation_slack(BODY* mesh_body, double error_threshold) {
  return deviation_slack(mesh_body->bound(), error_threshold);
}

double deviation_slack(const BOX3& box, double error_threshold) {
  const double e = std::min({box.x_range().length(), box.y_range().length(), box.z_range().length()});
  return 0.1 * e > error_threshold ? 0.1 * e : error_threshold;
}

std::vector<OWNED_BODY> copy_model_faces_to_bodies(BODY* model_body, std::unordered_map<FACE*, FACE*>& reported) {
  struct SCAN {
    std::unordered_map<FACE*, FACE*>& reported;
    std::vector<FACE*> order;
  } scan{reported, {}};
  model_body->scan_faces(
      [](FACE* face, void* d) {
        auto* s = static_cast<SCAN*>(d);
        if (s->reported.count(face)) s->order.push_back(face);
        return SCAN_CONTINUE;
      },
      &scan);
  std::vector<OWNED_BODY> bodies;
  for (FACE* face : scan.order) {
    zvx_poll_break();
    ANYPTR_DICTIONARY dict(111);
    OWNED_BODY body = copy_out({face}, dict);
    if (!body) continue;
    mark_face_part(body.get());
    reported[face] = static_cast<FACE*>(dict.lookup(face));
    bodies.push_back(std::move(body));
  }
  return bodies;
}

OWNED_BODY copy_faces_to_body(BODY* source, FACE_SET& set) {
  static_cast<void>(source);  // the faces name their body
  if (set.faces.empty()) return nullptr;
  // Before the copy and the regrouping: a regrouping broken off would leave
  // faces in shells that no body holds.
  zvx_poll_break();
  ANYPTR_DICTIONARY dict(111);
  OWNED_BODY body = copy_out(set.faces, dict);
  if (!body) return nullptr;
  set.copies.clear();
  set.copies.reserve(set.faces.size());
  for (FACE* f : set.faces) set.copies.push_back(static_cast<FACE*>(dict.lookup(f)));
  mark_face_part(body.get());
  regroup_connected_shells(body.get());
  return body;
}

std::vector<OWNED_BODY> split_shells_to_bodies(OWNED_BODY source) {
  std::vector<OWNED_BODY> pieces;
  for (int i = source->number_of_shells() - 1; i >= 1; --i) {
    OWNED_BODY piece(new BODY(source->shell(i), source->resabs()));
    piece->set_transform(source->transform());
    mark_face_part(piece.get());
    pieces.push_back(std::move(piece));
  }
  std::vector<OWNED_BODY> listed;
  listed.reserve(pieces.size() + 1);
  listed.push_back(std::move(source));
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) listed.push_back(std::move(*p));
  return listed;
}

std::vector<FACET_GROUP> make_facet_groups(OWNED_BODY body, const FACE_SET& set,
                                           const std::unordered_map<FACE*, double>& facet_distances) {
  std::unordered_map<FACE*, double> copy_distances;
  copy_distances.reserve(set.copies.size());
  for (std::size_t i = 0; i < set.copies.size(); ++i) {
    auto d = facet_distances.find(set.faces[i]);
    if (d != facet_distances.end()) copy_distances[set.copies[i]] = d->second;
  }
  std::vector<FACET_GROUP> groups;
  if (!body) return groups;
  std::vector<OWNED_BODY> listed = split_shells_to_bodies(std::move(body));
  // Pushed at the front one by one: the last listed body comes first.
  for (auto b = listed.rbegin(); b != listed.rend(); ++b) {
    FACE_DIST_DATA data(copy_distances);
    (*b)->scan_faces(
        [](FACE* face, void* d) {
          static_cast<FACE_DIST_DATA*>(d)->update_dist(face);
          return SCAN_CONTINUE;
        },
        &data);
    groups.push_back({std::move(*b), data.max_distance});
  }
  return groups;
}

void regroup_connected_shells(BODY* body) {
  std::vector<FACE*> faces;
  body->scan_faces(
      [](FACE* face, void* d) {
        static_cast<std::vector<FACE*>*>(d)->push_back(face);
        return SCAN_CONTINUE;
      },
      &faces);
  std::forward_list<SHELL*> shells;
  std::vector<NEIGHBOURS> stack;
  // The faces were pushed at the front of a list: reverse scan order.
  for (auto f = faces.rbegin(); f != faces.rend(); ++f) {
    if (!belongs_to(*f, body)) continue;
    SHELL* shell = new SHELL;
    shell->set_shell_type(2);
    shells.push_front(shell);
    shell->add_face(*f);
    stack.emplace_back(*f);
    while (!stack.empty()) {
      FACE* next = stack.back().next();
      if (!next) {
        stack.pop_back();
      } else if (belongs_to(next, body)) {
        shell->add_face(next);
        stack.emplace_back(next);
      }
    }
  }
  while (body->number_of_shells() > 0) delete body->shell(0);
  for (SHELL* s : shells) body->add_shell(s);
}

namespace {

// Measures the request's facets: the facets an answer is made of (without a
// face, or at a threshold or beyond) in the facet tree's order, and the
// model faces no facet took, in reverse face-scan order. The faster way
// reads the facets where they are and keeps only those answers; the plain
// way asks the facet tree, and those answers are picked out on the workers.
std::vector<KEPT_FACET> measured(const DEVIATION_REQUEST& request, DEVIATION_RESULT& result,
                                 std::forward_list<FACE*>& orphaned_faces) {
  const resolution mesh_resolution(request.mesh_body->resabs(), -1.0);
  const double warning = request.warning_threshold, error = request.error_threshold;
  if (request.optimized) {
    const BODY_FACE_LIST facets(request.mesh_body, request.workers);
    MESH_QUALITY quality(facets, request.mesh_tm, mesh_resolution, deviation_slack(facets.bound(), error), warning,
                         error);
    quality.set_workers(request.workers);
    quality.measure(request.model_body, request.model_tm, request.progress);
    result.stats = quality.stats();
    orphaned_faces.swap(quality.get_orphaned_faces());
    return std::move(quality.kept_facets());
  }
  FACET_BOXES facets(request.mesh_body, request.workers);
  const double slack = deviation_slack(facets.get_superbox(), error);
  MESH_QUALITY quality(facets, request.mesh_tm, mesh_resolution, slack);
  quality.set_optimized(false);
  quality.set_workers(request.workers);
  quality.measure(request.model_body, request.model_tm, request.progress);
  result.stats = quality.stats();
  orphaned_faces.swap(quality.get_orphaned_faces());
  const std::vector<BOXED_FACET>& all = quality.facets();
  constexpr std::size_t chunk = std::size_t{1} << 14;
  std::vector<std::vector<KEPT_FACET>> kept_in((all.size() + chunk - 1) / chunk);
  zvx_parallel_chunks(
      all.size(), chunk, zvx_workers_for(all.size(), request.workers),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
          const BOXED_FACET& f = all[k];
          if (MESH_QUALITY::kept(f.get_model_face(), f.get_distance_to_model_face(), warning, error))
            kept_in[begin / chunk].push_back({f.get_facet(), f.get_model_face(), f.get_distance_to_model_face()});
        }
      },
      [] {});
  std::vector<KEPT_FACET> kept;
  for (const auto& in : kept_in) kept.insert(kept.end(), in.begin(), in.end());
  return kept;
}

}  // namespace

DEVIATION_RESULT measure_mesh_deviation(const DEVIATION_REQUEST& request) {
  DEVIATION_RESULT result;
  std::forward_list<FACE*> orphaned_model_faces;
  std::vector<KEPT_FACET> far = measured(request, result, orphaned_model_faces);
  FACE_SET orphaned_facets;
  for (const KEPT_FACET& f : far)
    if (!f.model_face) orphaned_facets.faces.push_back(f.facet);
  far.erase(std::remove_if(far.begin(), far.end(), [](const KEPT_FACET& f) { return !f.model_face; }), far.end());

  // First pass: the orphaned facets and the reported faces.
  std::unordered_map<FACE*, FACE*> reported;
  for (const KEPT_FACET& f : far)
    if (f.distance >= request.warning_threshold) reported.emplace(f.model_face, f.model_face);
  std::vector<OWNED_BODY> face_bodies = copy_model_faces_to_bodies(request.model_body, reported);

  result.orphaned_mesh_facet_count = static_cast<int>(orphaned_facets.faces.size());
  result.orphaned_mesh_facets = copy_faces_to_body(request.mesh_body, orphaned_facets);

  // The orphaned list runs in reverse scan order; copied in scan order.
  FACE_SET orphaned_faces;
  for (FACE* f : orphaned_model_faces) orphaned_faces.faces.push_back(f);
  orphaned_model_faces.clear();
  std::reverse(orphaned_faces.faces.begin(), orphaned_faces.faces.end());
  result.orphaned_model_face_count = static_cast<int>(orphaned_faces.faces.size());
  result.orphaned_model_faces = copy_faces_to_body(request.model_body, orphaned_faces);

  // Second pass: the classified facets of reported faces, by face body.
  std::unordered_map<BODY*, FACE_SET> errors, warnings;
  std::unordered_map<FACE*, double> distances;
  // Neighbours in the tree's order mostly share their face: its entry is
  // looked up once per run of them.
  FACE* last_face = nullptr;
  FACE* last_entry = nullptr;
  for (const KEPT_FACET& f : far) {
    FACE* face = f.model_face;
    if (face != last_face) {
      last_face = face;
      last_entry = reported.try_emplace(face, nullptr).first->second;
    }
    FACE* entry = last_entry;
    if (!entry) continue;
    BODY* face_body = entry->body();
    const double d = f.distance;
    if (d >= request.error_threshold) {
      errors[face_body].faces.push_back(f.facet);
      ++result.error_mesh_facet_count;
      distances[f.facet] = d;
    } else if (d >= request.warning_threshold) {
      warnings[face_body].faces.push_back(f.facet);
      ++result.warning_mesh_facet_count;
      distances[f.facet] = d;
    }
  }

  // From the front of the face-body list (the last made), each entry pushed
  // at the front: the entries end in the order the faces were copied.
  for (auto b = face_bodies.rbegin(); b != face_bodies.rend(); ++b) {
    zvx_poll_break();
    MEASUREMENT_ENTRY entry;
    FACE_SET& error_set = errors[b->get()];
    OWNED_BODY error_body = copy_faces_to_body(request.mesh_body, error_set);
    entry.error_facets = make_facet_groups(std::move(error_body), error_set, distances);
    FACE_SET& warning_set = warnings[b->get()];
    OWNED_BODY warning_body = copy_faces_to_body(request.mesh_body, warning_set);
    entry.warning_facets = make_facet_groups(std::move(warning_body), warning_set, distances);
    entry.model_face = std::move(*b);
    result.measurements.push_back(std::move(entry));
  }
  std::reverse(result.measurements.begin(), result.measurements.end());
  return result;
}
