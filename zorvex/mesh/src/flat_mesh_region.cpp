// flat_mesh_region.cpp: growth of a flat region by refitting its plane
// candidate by candidate, least parallel candidate first.
#include "zorvex/mesh/src/flat_mesh_region.h"

#include "host/kernel/surface.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <vector>

FLAT_MESH_REGION::FLAT_MESH_REGION(MESH_POLYGON* seed, const resolution& mesh_resolution)
    : MESH_REGION(seed->get_center_of_gravity(), seed->get_normal(), mesh_resolution) {
  add_polygon(seed);
  set_surface(new plane(m_reference_position, m_reference_normal), 0.0);
}

bool FLAT_MESH_REGION::extend_region() {
  MESH_POLYGON* seed = get_seed();
  if (!seed || !seed->get_start_coedge()) return m_polygons.size() > 1;
  PERIMETER_QUEUE queue(seed);
  std::unordered_set<MESH_POLYGON*> rejected;
  PLANE_FITTER fitter;
  queue.set_reference_normal(seed->get_normal());

  seed->for_each_vertex([&](MESH_VERTEX& v) {
    add_vertex(&v);
    fitter.add_point(v.location());
  });
  fitter.fit_surface();

  const double resabs = m_resolution.resabs();
  std::vector<MESH_VERTEX*> fresh;
  while (!queue.empty()) {
    MESH_POLYGON_COEDGE* c = queue.pop_flattest_perimeter_coedge();
    MESH_POLYGON* p = &c->get_owner_polygon();
    if (p->member_of_region() || rejected.count(p) ||
        !reasonably_parallel(p->get_normal(), queue.get_reference_normal())) {
      rejected.insert(p);
      continue;
    }
    fresh.clear();
    for (MESH_POLYGON_COEDGE* x = c->get_next(); x != c->get_previous();) {
      x = x->get_next();
      MESH_VERTEX* v = &x->get_start_vertex();
      if (!contains_vertex(v)) {
        fitter.add_point(v->location());
        fresh.push_back(v);
      }
    }
    if (!(fitter.fit_surface() && resolution::zero(fitter.get_fitting_precision(), resabs))) {
      fitter.undo();
      rejected.insert(p);
      continue;
    }
    const UNITVEC3& m = static_cast<const plane*>(fitter.get_fitted_surface())->nor();
    queue.set_reference_normal(dot(m, queue.get_reference_normal()) >= 0.0 ? m : UNITVEC3(-m.x, -m.y, -m.z));
    set_surface(fitter.get_fitted_surface(), fitter.get_fitting_precision());
    add_polygon(p);
    queue.extend_to_partner_polygon(c);
    for (MESH_VERTEX* v : fresh) add_vertex(v);
  }
  convexify(rejected);
  return m_polygons.size() > 1;
}

void FLAT_MESH_REGION::convexify(const std::unordered_set<MESH_POLYGON*>& rejected) {
  for (MESH_POLYGON* p : rejected) {
    if (!p->get_start_coedge()) continue;
    bool inside = true;
    p->for_each_vertex([&](MESH_VERTEX& v) { inside = inside && contains_vertex(&v); });
    if (inside && reasonably_parallel(p->get_normal(), m_reference_normal)) add_polygon(p);
  }
}

void FLAT_MESH_REGION::set_merged() {
  if (m_surface) set_surface(nullptr, qo_nan);
  m_polygons.clear();
  m_vertices.clear();
}

UNITVEC3 FLAT_MESH_REGION::get_normal() const {
  const UNITVEC3& n = static_cast<const plane*>(m_surface)->nor();
  return get_face_sense() ? UNITVEC3(-n.x, -n.y, -n.z) : n;
}
