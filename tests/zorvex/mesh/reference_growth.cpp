// reference_growth.cpp: the reference flat and cylinder region growth.
#include "reference_growth.h"

#include "host/kernel/brep/surface.h"
#include "zorvex/mesh/src/flat_region_boundary.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// The candidate heap: one entry per queued coedge, the whole heap made
// again before the first pop after every change of the reference normal.
class QUEUE {
public:
  // Queues the partner of each seed side whose polygon lies outside the region. The keys computed
  // here are replaced at the first pop, because m_rebuild starts true and the vector is not yet a
  // heap.
  explicit QUEUE(MESH_POLYGON* seed) : m_normal(seed->get_normal()) {
    MESH_POLYGON_COEDGE* start = seed->get_start_coedge();
    MESH_POLYGON_COEDGE* c = start;
    do {
      MESH_POLYGON_COEDGE* p = c->get_partner_coedge();
      if (p && !p->get_owner_polygon().member_of_region()) m_heap.push_back(entry(p));
      c = c->get_next();
    } while (c != start);
  }
  void set_reference_normal(const UNITVEC3& n) {
    m_normal = n;
    m_rebuild = true;
  }
  const UNITVEC3& get_reference_normal() const { return m_normal; }
  bool empty() const { return m_heap.empty(); }
  // Walks c's ring from its next side round to the side before c, so c's own shared side is
  // skipped. A polygon may be queued once per side it shares, and pop's caller drops the repeats.
  // While a rebuild is pending, no push_heap is done because the next pop orders the whole vector
  // anyway.
  void extend_to_partner_polygon(MESH_POLYGON_COEDGE* c) {
    for (MESH_POLYGON_COEDGE* s = c->get_next(); s != c; s = s->get_next()) {
      MESH_POLYGON_COEDGE* p = s->get_partner_coedge();
      if (p && !p->get_owner_polygon().member_of_region()) {
        m_heap.push_back(entry(p));
        if (!m_rebuild) std::push_heap(m_heap.begin(), m_heap.end(), ORDER());
      }
    }
  }
  // Precondition: not empty. After a change of normal, every key is recomputed from the normal
  // stored in its entry before the heap is made again.
  MESH_POLYGON_COEDGE* pop() {
    if (m_rebuild) {
      for (ENTRY& e : m_heap) e.key = dot(m_normal, e.normal);
      std::make_heap(m_heap.begin(), m_heap.end(), ORDER());
      m_rebuild = false;
    }
    std::pop_heap(m_heap.begin(), m_heap.end(), ORDER());
    MESH_POLYGON_COEDGE* top = m_heap.back().coedge;
    m_heap.pop_back();
    return top;
  }

private:
  struct ENTRY {
    double key;
    // Kept so that keys can be recomputed against a new reference normal without asking the
    // polygon again.
    UNITVEC3 normal;
    MESH_POLYGON_COEDGE* coedge;
  };
  // Used with the std heap functions, this greater-than comparison keeps the entry of smallest key
  // at the heap's front.
  struct ORDER {
    bool operator()(const ENTRY& a, const ENTRY& b) const { return a.key > b.key; }
  };
  ENTRY entry(MESH_POLYGON_COEDGE* c) const {
    const UNITVEC3& n = c->get_owner_polygon().get_normal();
    return {dot(m_normal, n), n, c};
  }
  std::vector<ENTRY> m_heap;
  bool m_rebuild = true;
  UNITVEC3 m_normal;
};

constexpr double pairing_cosine = 0.8;
using BOUNDARY_PTR = std::shared_ptr<FLAT_REGION_BOUNDARY>;

// Compares squared secant lengths first; equal lengths fall back to the start vertex's x, y, z, so
// the order never rests on pointers. Used as a std heap's less-than, it makes pop take the longest
// chord first.
bool shorter_chord(const BOUNDARY_PTR& a, const BOUNDARY_PTR& b) {
  const double la = a->measure_secant_length2(), lb = b->measure_secant_length2();
  if (la != lb) return la < lb;
  const POSITION3 pa = a->get_start().get_start_vertex().location(), pb = b->get_start().get_start_vertex().location();
  return std::tie(pa.x, pa.y, pa.z) < std::tie(pb.x, pb.y, pb.z);
}

}  // namespace

bool REFERENCE_FLAT_REGION::extend_region() {
  MESH_POLYGON* seed = m_polygons.empty() ? nullptr : *m_polygons.begin();
  // With no seed, or a seed without sides, nothing grows; the answer only says whether the region
  // already holds more than one polygon.
  if (!seed || !seed->get_start_coedge()) return m_polygons.size() > 1;
  QUEUE queue(seed);
  std::unordered_set<MESH_POLYGON*> rejected;
  PLANE_FITTER fitter;
  queue.set_reference_normal(seed->get_normal());
  // The seed's vertices start both the region and the plane fit that every candidate must keep.
  seed->for_each_vertex([&](MESH_VERTEX& v) {
    add_vertex(&v);
    fitter.add_point(v.location());
  });
  fitter.fit_surface();

  const double resabs = m_resolution.resabs();
  std::vector<MESH_VERTEX*> fresh;
  while (!queue.empty()) {
    MESH_POLYGON_COEDGE* c = queue.pop();
    MESH_POLYGON* p = &c->get_owner_polygon();
    // Members and polygons already rejected are skipped. Every polygon that fails a test lands in
    // rejected for reference_convexify.
    if (p->member_of_region() || rejected.count(p) ||
        !reasonably_parallel(p->get_normal(), queue.get_reference_normal())) {
      rejected.insert(p);
      continue;
    }
    fresh.clear();
    // The loop advances before reading, so it takes the start vertices of c.next.next through
    // c.previous; c's two ends lie on the shared edge and are already in the region. A triangle
    // reads only its apex, and a two-sided ring reads none.
    for (MESH_POLYGON_COEDGE* x = c->get_next(); x != c->get_previous();) {
      x = x->get_next();
      MESH_VERTEX* v = &x->get_start_vertex();
      if (!contains_vertex(v)) {
        fitter.add_point(v->location());
        fresh.push_back(v);
      }
    }
    // A polygon is accepted only if the plane through all the points still fits within resabs;
    // otherwise undo is called and the polygon is rejected.
    if (!(fitter.fit_surface() && resolution::zero(fitter.get_fitting_precision(), resabs))) {
      fitter.undo();
      rejected.insert(p);
      continue;
    }
    const UNITVEC3& m = static_cast<const plane*>(fitter.get_fitted_surface())->nor();
    // The fitted normal's sign is free, so it is turned to agree with the current reference and
    // keys keep their sign between fits. Setting it marks the heap for a rebuild.
    queue.set_reference_normal(dot(m, queue.get_reference_normal()) >= 0.0 ? m : UNITVEC3(-m.x, -m.y, -m.z));
    set_surface(fitter.get_fitted_surface(), fitter.get_fitting_precision());
    add_polygon(p);
    queue.extend_to_partner_polygon(c);
    // Fresh vertices join the region only on acceptance, so a rejected polygon leaves
    // contains_vertex unchanged for later candidates.
    for (MESH_VERTEX* v : fresh) add_vertex(v);
  }
  reference_convexify(rejected);
  return m_polygons.size() > 1;
}

// A rejected polygon whose vertices all lie in the region and whose normal is parallel to
// m_reference_normal is added. Polygons without sides are skipped.
void REFERENCE_FLAT_REGION::reference_convexify(const std::unordered_set<MESH_POLYGON*>& rejected) {
  for (MESH_POLYGON* p : rejected) {
    if (!p->get_start_coedge()) continue;
    bool inside = true;
    p->for_each_vertex([&](MESH_VERTEX& v) { inside = inside && contains_vertex(&v); });
    if (inside && reasonably_parallel(p->get_normal(), m_reference_normal)) add_polygon(p);
  }
}

bool REFERENCE_CYLINDER_REGION::extend_region() {
  // Precondition: at least one aggregated region. The first in set order is the start region S.
  FLAT_MESH_REGION* S = *get_aggregated_regions().begin();
  const UNITVEC3 nS = S->get_normal();
  const double resabs = m_resolution.resabs();
  auto add_new_points = [this](CYLINDER_FITTER& fitter, FLAT_MESH_REGION& F) {
    F.for_each_polygon_vertex([&](MESH_VERTEX& v) {
      if (!contains_vertex(&v)) fitter.add_point(v.location());
    });
  };

  std::vector<BOUNDARY_PTR> boundaries;
  boundaries.reserve(100);
  std::unordered_set<const MESH_REGION*> visited;
  // Here visited serves only the gathering; it is cleared before the second phase.
  FLAT_REGION_BOUNDARY::gather_manifold_boundaries(*S, boundaries, visited);
  std::make_heap(boundaries.begin(), boundaries.end(), shorter_chord);

  std::unique_ptr<CYLINDER_FITTER> fitter;
  FLAT_MESH_REGION* N = nullptr;
  while (!boundaries.empty()) {
    std::pop_heap(boundaries.begin(), boundaries.end(), shorter_chord);
    FLAT_MESH_REGION* candidate = &boundaries.back()->get_flat_neighbor_region();
    boundaries.pop_back();
    const UNITVEC3 nN = candidate->get_normal();
    // If the normals are parallel, the cross is zero and its normalisation gives NaN, which the
    // next check catches.
    if (dot(nN, nS) <= pairing_cosine) continue;
    const UNITVEC3 axis = uvec3(cross(nS, nN));
    if (qo_is_nan(axis.x) || qo_is_nan(axis.y) || qo_is_nan(axis.z)) continue;
    // Each trial starts afresh from S's points, with note_state taken before the candidate's new
    // points and the starting axis taken from the cross of the two normals. The first trial within
    // resabs becomes the cylinder and ends the pairing.
    auto trial = std::make_unique<CYLINDER_FITTER>();
    S->for_each_polygon_vertex([&](MESH_VERTEX& v) { trial->add_point(v.location()); });
    trial->note_state();
    add_new_points(*trial, *candidate);
    trial->set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(axis));
    if (trial->fit_surface() && trial->get_fitting_precision() <= resabs) {
      set_surface(trial->get_fitted_surface(), trial->get_fitting_precision());
      add_flat_region(candidate);
      fitter = std::move(trial);
      N = candidate;
      break;
    }
  }
  if (!N) return get_aggregation_count() > 1;

  visited.clear();
  // Runs breadth-first over neighbouring flat regions from the pair. A region is handled once, at
  // its first pop, even if it was queued several times.
  std::deque<FLAT_MESH_REGION*> queue{S, N};
  const std::unordered_set<FLAT_MESH_REGION*> pair = get_aggregated_regions();
  auto expand = [&](FLAT_MESH_REGION& F) {
    boundaries.clear();
    FLAT_REGION_BOUNDARY::gather_manifold_boundaries(F, boundaries, visited);
    for (const BOUNDARY_PTR& b : boundaries)
      if (!visited.count(&b->get_flat_neighbor_region())) queue.push_back(&b->get_flat_neighbor_region());
  };
  while (!queue.empty()) {
    FLAT_MESH_REGION* F = queue.front();
    queue.pop_front();
    if (!visited.insert(F).second) continue;
    // S and N are already in the cylinder, so they only spread the walk.
    if (pair.count(F)) {
      expand(*F);
      continue;
    }
    // A region whose maximum distance, halved, is not zero at resabs is skipped without a fit. A
    // region skipped or undone stays visited and is never tried again, even after the cylinder
    // grows.
    const double d = fitter->measure_max_distance(F->get_vertices());
    if (!resolution::zero(d * 0.5, resabs)) continue;
    add_new_points(*fitter, *F);
    // The refit starts from the current cylinder's parameters.
    fitter->set_initial_fitting_parameters(fitter->get_fitting_parameters());
    if (fitter->fit_surface() && resolution::zero(fitter->get_fitting_precision(), resabs)) {
      set_surface(fitter->get_fitted_surface(), fitter->get_fitting_precision());
      add_flat_region(F);
      expand(*F);
    } else {
      fitter->undo();
    }
  }
  return get_aggregation_count() > 1;
}
