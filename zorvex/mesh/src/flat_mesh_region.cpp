// flat_mesh_region.cpp: growth of a flat region by refitting its plane
// candidate by candidate, least parallel candidate first.
#include "zorvex/mesh/src/flat_mesh_region.h"

#include "host/kernel/brep/surface.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "support/object_pool.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <vector>

namespace {

// Below this many points a refit centres every point as PLANE_FITTER does,
// which gives its plane to the last bit; from here on the scatter matrix
// comes from running sums about the first point, so that a refit costs the
// same whatever the region's size (the plane then agrees within rounding).
constexpr std::size_t running_sums_from = 1000;

// The plane fit of a growing region, deciding as PLANE_FITTER's fit and
// precision test would: the precision that decides is the largest distance
// of any point from the refitted plane. The old points are not measured
// again when a bound settles it: a point within P of the old plane (centre
// c, normal m) lies within P + |(m' -+ m) . (p - c)| + |(c' - c) . m'| of the
// new one (c', m'). The middle term is at most |m' -+ m| times the points'
// radius about the first point plus |c - first|, and at most what it is
// over the points' bounding box: a strip along a curved surface turns its
// plane about its own length, so the box's long side barely counts, where
// the radius counts it whole. Only when the smaller bound, with a margin for
// rounding, exceeds the resolution are all points measured. The decisions are
// those of measuring every time; only the cost differs.
class GROWING_PLANE_FIT {
public:
  // The state of a new fit, keeping the memory of the point lists.
  void reset() {
    BLOCK_VECTOR<POSITION3> points = std::move(m_points);
    BLOCK_VECTOR<POINT_BOX> boxes = std::move(m_boxes);
    *this = GROWING_PLANE_FIT();
    m_points = std::move(points);
    m_points.clear();
    m_boxes = std::move(boxes);
    m_boxes.clear();
  }

  void add_point(const POSITION3& p) {
    if (m_points.empty()) m_origin = p;
    m_points.push_back(p);
    if (m_points.size() % points_per_box == 0)
      m_boxes.push_back(point_box(m_points.data() + m_points.size() - points_per_box, points_per_box));
    m_sum += to_vector(p);
    const VECTOR3 d = p - m_origin;
    m_s1 += d;
    m_s2[0] += d.x * d.x;
    m_s2[1] += d.y * d.y;
    m_s2[2] += d.z * d.z;
    m_s2[3] += d.x * d.y;
    m_s2[4] += d.x * d.z;
    m_s2[5] += d.y * d.z;
    m_radius = std::max(m_radius, len(d));
    m_low = VECTOR3(std::min(m_low.x, d.x), std::min(m_low.y, d.y), std::min(m_low.z, d.z));
    m_high = VECTOR3(std::max(m_high.x, d.x), std::max(m_high.y, d.y), std::max(m_high.z, d.z));
  }

  // Marks the state a rejected trial returns to.
  void note_state() { m_saved = state(); }
  void undo() {
    m_points.resize(m_saved.count);
    m_boxes.resize(m_saved.count / points_per_box);
    m_sum = m_saved.sum;
    m_s1 = m_saved.s1;
    std::copy(m_saved.s2, m_saved.s2 + 6, m_s2);
    m_radius = m_saved.radius;
    m_low = m_saved.low;
    m_high = m_saved.high;
  }

  // Fits the seed's points; the precision is measured.
  void fit_first() {
    PLANE p;
    if (compute_plane(p)) {
      const double d = measure_all(p);
      if (!qo_is_nan(d)) {
        m_plane = p;
        m_has_plane = true;
        m_precision = d;
        m_exact = true;
      }
    }
    m_fitted = m_points.size();
  }

  // Refits with the points added since the last fit (those from index
  // `first_new`) and keeps the new plane when every point lies within
  // resabs of it and every new point within newest_limit; false (nothing
  // changed) otherwise. Without new points the
  // last plane stands and its precision decides.
  bool refit_within(double resabs, double newest_limit) {
    m_newest = 0.0;
    if (m_points.size() == m_fitted) return m_has_plane && resolution::zero(m_precision, resabs);
    PLANE p;
    if (!compute_plane(p)) return false;
    double newest = 0.0;
    for (std::size_t i = m_fitted; i < m_points.size(); ++i) {
      const double d = plane_point_distance(p.centre, p.normal, m_points[i]);
      if (qo_is_nan(d) || !resolution::zero(d, resabs) || d > newest_limit) return false;
      newest = std::max(newest, d);
    }
    double precision = qo_plus_infinity;
    bool exact = false;
    if (m_has_plane) {
      const VECTOR3 m = m_plane.normal, m1 = p.normal;
      const VECTOR3 dm = len(m1 - m) <= len(m1 + m) ? VECTOR3(m1 - m) : VECTOR3(m1 + m);
      const double turn = len(dm);
      const double reach = m_radius + len(m_plane.centre - m_origin);
      // The box about the first point: its middle relative to the old centre
      // and its half extents.
      const VECTOR3 middle = 0.5 * (m_low + m_high) - (m_plane.centre - m_origin);
      const VECTOR3 half = 0.5 * (m_high - m_low);
      const double boxed = std::fabs(dot(dm, middle)) + std::fabs(dm.x) * half.x + std::fabs(dm.y) * half.y +
                           std::fabs(dm.z) * half.z;
      const double shift = std::fabs(dot(p.centre - m_plane.centre, m1));
      const double scale = len(to_vector(m_origin)) + len(to_vector(m_plane.centre)) + len(to_vector(p.centre)) + reach;
      precision =
          std::max(newest, m_precision + std::min(reach * turn, boxed) + shift + 64.0 * DBL_EPSILON * scale);
    }
    if (!resolution::zero(precision, resabs)) {
      // The point farthest at the last measure, measured first, rejects
      // most candidates that fail.
      if (m_far < m_fitted) {
        const double d = plane_point_distance(p.centre, p.normal, m_points[m_far]);
        if (!resolution::zero(d, resabs)) return false;
      }
      precision = measure_all(p);
      if (qo_is_nan(precision) || !resolution::zero(precision, resabs)) return false;
      exact = true;
    }
    m_plane = p;
    m_has_plane = true;
    m_precision = precision;
    m_exact = exact;
    m_fitted = m_points.size();
    m_newest = newest;
    return true;
  }
  // The largest distance of the last accepted refit's new points from its
  // plane (0 when it brought none).
  double newest() const { return m_newest; }

  bool has_plane() const { return m_has_plane; }
  const UNITVEC3& normal() const { return m_plane.normal; }
  const POSITION3& centre() const { return m_plane.centre; }
  // The largest distance of a point from the plane, measured.
  double precision() {
    if (!m_exact) {
      m_precision = measure_all(m_plane);
      m_exact = true;
    }
    return m_precision;
  }

private:
  struct PLANE {
    POSITION3 centre;
    UNITVEC3 normal;
  };
  // Two doubles, added and multiplied lane by lane.
  typedef double PAIR __attribute__((vector_size(16)));
  struct STATE {
    std::size_t count = 0;
    VECTOR3 sum;
    VECTOR3 s1;
    double s2[6] = {};
    double radius = 0.0;
    VECTOR3 low, high;
  };
  STATE state() const {
    STATE s;
    s.count = m_points.size();
    s.sum = m_sum;
    s.s1 = m_s1;
    std::copy(m_s2, m_s2 + 6, s.s2);
    s.radius = m_radius;
    s.low = m_low;
    s.high = m_high;
    return s;
  }

  bool compute_plane(PLANE& out) {
    const std::size_t n = m_points.size();
    SURFACE_FITTER::count_fit();
    if (n < 3) return false;
    // The centre as PLANE_FITTER computes it: the sum in the order added.
    out.centre = to_position(m_sum / static_cast<double>(n));
    if (n < running_sums_from) {
      // The scatter about the centre as ENERGY_MATRIX3x3 sums it over the
      // centred points, term by term in the same order, without keeping
      // the centred points. Two of the six sums share a register, each
      // lane taking its own terms in order: the same roundings in about
      // two thirds of the instructions.
      const POSITION3 c = out.centre;
      const PAIR cxy = {c.x, c.y};
      PAIR xx_yy = {0.0, 0.0}, zz_xy = {0.0, 0.0}, xz_yz = {0.0, 0.0};
      for (const POSITION3& p : m_points) {
        const PAIR xy = PAIR{p.x, p.y} - cxy;
        const double z = p.z - c.z;
        xx_yy += xy * xy;
        zz_xy += PAIR{z, xy[0]} * PAIR{z, xy[1]};
        xz_yz += xy * PAIR{z, z};
      }
      double M[3][3];
      M[0][0] = xx_yy[0];
      M[1][1] = xx_yy[1];
      M[2][2] = zz_xy[0];
      M[0][1] = M[1][0] = zz_xy[1];
      M[0][2] = M[2][0] = xz_yz[0];
      M[1][2] = M[2][1] = xz_yz[1];
      ENERGY_MATRIX3x3 energy(M);
      return choose_normal(energy, out);
    }
    const VECTOR3 a = m_s1 / static_cast<double>(n);
    double M[3][3];
    M[0][0] = m_s2[0] - m_s1.x * a.x;
    M[1][1] = m_s2[1] - m_s1.y * a.y;
    M[2][2] = m_s2[2] - m_s1.z * a.z;
    M[0][1] = M[1][0] = m_s2[3] - m_s1.x * a.y;
    M[0][2] = M[2][0] = m_s2[4] - m_s1.x * a.z;
    M[1][2] = M[2][1] = m_s2[5] - m_s1.y * a.z;
    ENERGY_MATRIX3x3 energy(M);
    return choose_normal(energy, out);
  }

  static bool choose_normal(ENERGY_MATRIX3x3& energy, PLANE& out) {
    const EIGENSYSTEM3x3 eigen = energy.compute_eigensystem();
    if (!eigen.IsValid()) return false;
    out.normal = eigen[smallest_eigenvalue_index(eigen)].vector;
    return true;
  }

  // NaN when some point cannot be measured.
  double measure_all(const PLANE& p) {
    return plane_farthest_distance(p.centre, p.normal, m_points.data(), m_points.size(), m_far, m_boxes.data());
  }

  BLOCK_VECTOR<POSITION3> m_points;
  // Of each whole run of points_per_box points: the measuring passes over
  // the runs that lie clearly nearer the plane than some point.
  BLOCK_VECTOR<POINT_BOX> m_boxes;
  POSITION3 m_origin;
  VECTOR3 m_sum{0.0, 0.0, 0.0};
  VECTOR3 m_s1{0.0, 0.0, 0.0};
  double m_s2[6] = {};
  double m_radius = 0.0;
  // The points' bounding box, about the first point.
  VECTOR3 m_low{0.0, 0.0, 0.0};
  VECTOR3 m_high{0.0, 0.0, 0.0};
  STATE m_saved;
  std::size_t m_fitted = 0;
  std::size_t m_far = 0;
  PLANE m_plane;
  bool m_has_plane = false;
  bool m_exact = false;
  double m_precision = qo_plus_infinity;
  double m_newest = 0.0;
};

// By Newell's method, from the corners.
double polygon_area(const MESH_POLYGON& p) {
  VECTOR3 n(0, 0, 0);
  const MESH_POLYGON_COEDGE* start = p.get_start_coedge();
  const MESH_POLYGON_COEDGE* c = start;
  do {
    n += cross(to_vector(c->get_start_vertex().location()), to_vector(c->get_next()->get_start_vertex().location()));
    c = c->get_next();
  } while (c && c != start);
  return 0.5 * len(n);
}

// A noisy mesh makes a region for nearly every facet; on a large mesh the
// fresh memory they take costs more than growing them.
static_assert(sizeof(FLAT_MESH_REGION) <= 20 * sizeof(void*));
using POOL = OBJECT_POOL<sizeof(FLAT_MESH_REGION)>;

}  // namespace

void* FLAT_MESH_REGION::operator new(std::size_t size) { return POOL::allocate(size); }
void FLAT_MESH_REGION::operator delete(void* p, std::size_t size) noexcept { POOL::release(p, size); }

FLAT_MESH_REGION::FLAT_MESH_REGION(MESH_POLYGON* seed, const resolution& mesh_resolution)
    : MESH_REGION(seed->get_center_of_gravity(), seed->get_normal(), mesh_resolution) {
  // Most regions keep their seed's corners alone, or take one neighbour's
  // far corner. A triangle's corners fit in the set itself (and four in the
  // block it moves to); a larger seed's take one block, as large as the
  // block size it takes anyway.
  std::size_t corners = 0;
  seed->for_each_vertex([&](MESH_VERTEX&) { ++corners; });
  if (corners > VERTEX_SET::local_capacity) m_vertices.reserve(std::bit_ceil(corners));
  add_polygon(seed);
  set_surface(new plane(m_reference_position, m_reference_normal), 0.0);
}

struct FLAT_MESH_REGION::GROWTH_PARTS {
  explicit GROWTH_PARTS(MESH_POLYGON* seed) : queue(seed) {
    // A candidate of the growing region, of another region or rejected
    // already is only rejected (again) when it pops, and such entries may
    // leave the queue unpopped. The rejected set is what convexify walks; a
    // polygon of the region would change nothing there and stays out of it.
    queue.set_stale_test([this](MESH_POLYGON* p) {
      if (p->member_of_region()) {
        reject(p);
        return true;
      }
      return rejected.contains(p);
    });
  }
  void reject(MESH_POLYGON* p) {
    if (p->get_region() != region) rejected.insert(p);
  }

  const FLAT_MESH_REGION* region = nullptr;
  PERIMETER_QUEUE queue;
  // Walked by convexify in the order of rejection, so the order in which
  // taken-back polygons join the region does not depend on addresses.
  POLYGON_SET rejected;
  GROWING_PLANE_FIT fit;
  std::vector<MESH_VERTEX*> fresh;
};

template class WORKING_MEMORY<FLAT_MESH_REGION, FLAT_MESH_REGION::GROWTH_PARTS>;

bool FLAT_MESH_REGION::extend_region() {
  GROWTH_MEMORY memory;
  return extend_region(memory);
}

bool FLAT_MESH_REGION::extend_region(GROWTH_MEMORY& memory, double flatness) {
  MESH_POLYGON* seed = get_seed();
  if (!seed || !seed->get_start_coedge()) return m_polygons.size() > 1;
  if (!memory.m_parts)
    memory.m_parts = std::make_unique<GROWTH_PARTS>(seed);
  else
    memory.m_parts->queue.restart(seed);
  GROWTH_PARTS& g = *memory.m_parts;
  g.region = this;
  g.rejected.reset();
  g.fit.reset();
  PERIMETER_QUEUE& queue = g.queue;
  POLYGON_SET& rejected = g.rejected;
  GROWING_PLANE_FIT& fit = g.fit;
  std::vector<MESH_VERTEX*>& fresh = g.fresh;
  queue.set_reference_normal(seed->get_normal());

  seed->for_each_vertex([&](MESH_VERTEX& v) {
    add_vertex(&v);
    fit.add_point(v.location());
  });
  fit.fit_first();
  // While its corners are at hand.
  const VECTOR3 seed_turn = seed->get_corner_turn();

  const double resabs = m_resolution.resabs();
  double region_area = std::isfinite(flatness) ? polygon_area(*seed) : 0.0, spent = 0.0;
  bool accepted = false;
  while (!queue.empty()) {
    MESH_POLYGON_COEDGE* c = queue.pop_flattest_perimeter_coedge();
    if (!c) break;  // only stale entries were left
    // The next candidate's far corner, its fan and the probes that will
    // ask for it, fetched while this candidate is fitted.
    if (const MESH_POLYGON_COEDGE* next = queue.next_candidate()) {
      const MESH_VERTEX* far = &next->get_previous()->get_start_vertex();
      __builtin_prefetch(&far->location());
      const COEDGE_SET& fan = far->get_outgoing_coedges();
      __builtin_prefetch(&fan);
      __builtin_prefetch(reinterpret_cast<const char*>(&fan + 1) - 1);
      m_vertices.fetch_probe(far);
      m_polygons.fetch_probe(&next->get_owner_polygon());
      rejected.fetch_probe(&next->get_owner_polygon());
    }
    MESH_POLYGON* p = &c->get_owner_polygon();
    if (p->member_of_region() || rejected.contains(p) ||
        !reasonably_parallel(p->get_normal(), queue.get_reference_normal())) {
      g.reject(p);
      continue;
    }
    fit.note_state();
    fresh.clear();
    for (MESH_POLYGON_COEDGE* x = c->get_next(); x != c->get_previous();) {
      x = x->get_next();
      MESH_VERTEX* v = &x->get_start_vertex();
      if (!contains_vertex(v)) {
        fit.add_point(v->location());
        fresh.push_back(v);
      }
    }
    // The volume the joined face may lose against the facets, each
    // polygon's area times its new corners' distance from the plane, stays
    // within flatness times the region's area.
    const double area = std::isfinite(flatness) ? polygon_area(*p) : 0.0;
    const double newest_limit = area > 0.0 ? (flatness * (region_area + area) - spent) / area : qo_plus_infinity;
    if (!fit.refit_within(resabs, newest_limit)) {
      fit.undo();
      rejected.insert(p);
      continue;
    }
    accepted = true;
    spent += area * fit.newest();
    region_area += area;
    const UNITVEC3& m = fit.normal();
    queue.set_reference_normal(dot(m, queue.get_reference_normal()) >= 0.0 ? m : UNITVEC3(-m.x, -m.y, -m.z));
    take_candidate(p, fresh);
    queue.extend_to_partner_polygon(c);
  }
  if (accepted) set_surface(new plane(fit.centre(), fit.normal()), fit.precision());
  convexify(rejected, flatness, region_area, spent);
  // The polygons grew by their stored normals, so a writer that confused the
  // sides gave the whole region normals against the way its corners turn;
  // the corners are what pair its sides with its neighbours', and its faces
  // must face as they turn, as a lone polygon's face does. A seed that
  // turns clearly about its normal says so for all (the corners of a large
  // region lie far apart in memory); one that does not, a sliver's turn
  // lost in rounding among them, leaves it to the sum of all their turns.
  if (!(dot(seed_turn, m_reference_normal) > 0.5 * len(seed_turn))) {
    VECTOR3 turn(0, 0, 0);
    for (MESH_POLYGON* p : m_polygons) turn += p->get_corner_turn();
    if (dot(turn, m_reference_normal) < 0.0)
      m_reference_normal = UNITVEC3(-m_reference_normal.x, -m_reference_normal.y, -m_reference_normal.z);
  }
  return m_polygons.size() > 1;
}

void FLAT_MESH_REGION::take_candidate(MESH_POLYGON* p, const std::vector<MESH_VERTEX*>& fresh) {
  // What add_polygon and adding fresh would do. p has no region, so it is no
  // member; the corners of the side it was reached through are the region's,
  // and so is every corner not in fresh. A lone fresh corner is then the only
  // one add_polygon would append: only the probes that find nothing new are
  // spared (each one a line of the list far from the last in a large region).
  if (fresh.size() > 1) {
    add_polygon(p);
    return;
  }
  m_polygons.insert_new(p);
  if (!fresh.empty()) m_vertices.insert_new(fresh.front());
  p->set_region(this);
}

void FLAT_MESH_REGION::convexify(const POLYGON_SET& rejected, double flatness, double region_area, double spent) {
  // A notch's corners are the region's, but not its facet: one of a strip
  // beside it whose normal the tilt of a fine chamfer's rows in the region
  // brought within the parallel test was joined across the ridge between
  // them, and the ridge's corner, inside the face, was lost with the volume
  // over it.
  const auto* surface = std::isfinite(flatness) ? static_cast<const plane*>(m_surface) : nullptr;
  for (MESH_POLYGON* p : rejected) {
    if (!p->get_start_coedge()) continue;
    bool inside = true;
    p->for_each_vertex([&](MESH_VERTEX& v) { inside = inside && contains_vertex(&v); });
    if (!inside || !reasonably_parallel(p->get_normal(), m_reference_normal)) continue;
    if (surface) {
      double off = 0.0;
      p->for_each_vertex([&](MESH_VERTEX& v) { off = std::max(off, std::fabs(surface->signed_distance(v.location()))); });
      const double area = polygon_area(*p);
      if (!(area * off <= flatness * (region_area + area) - spent)) continue;
      spent += area * off;
      region_area += area;
    }
    add_polygon(p);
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
