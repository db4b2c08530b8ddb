// cylinder_region.cpp: pairing of the seed strip with a neighbour and the
// breadth-first growth over further strips, each refitting the cylinder.
#include "zorvex/mesh/src/cylinder_region.h"

#include "zorvex/core/src/break_poll.h"

#include "host/kernel/brep/surface.h"
#include "support/huge_pages.h"
#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/flat_region_boundary.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/pairing_descents.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The area-weighted normal of a flat region's polygons from their corners
// (Newell's method), not the normal it was seeded with: a facet's normal
// from a file may be off its corners' plane, and then strips of one plane
// look turned against each other.
VECTOR3 corner_normal(FLAT_MESH_REGION& F) {
  VECTOR3 n(0, 0, 0);
  for (MESH_POLYGON* p : F.get_polygons()) {
    if (p->get_polygon_type() == MERGED) continue;
    const MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    const MESH_POLYGON_COEDGE* c = start;
    do {
      const POSITION3 a = c->get_start_vertex().location(), b = c->get_next()->get_start_vertex().location();
      n += cross(to_vector(a), to_vector(b));
      c = c->get_next();
    } while (c && c != start);
  }
  return n;
}

// The least turn (radians) of the strips' normals about the axis of a kept
// cylinder. Three strips of the coarsest cylinders that pair (36.87 degrees
// apart) turn by 74 degrees, a fillet of a few fine strips by a few degrees;
// a flat strip or a nearly flat sheet taken for a cylinder turns by less
// than 0.2 degrees (noise and sag of the mesh).
constexpr double kMinNormalTurn = 1.0 * qo_pi / 180.0;

// The largest radius of a kept cylinder, in extents of its corners (the
// diagonal of their box). A whole or half cylinder has a radius below its
// extent, an arc of 10 degrees about 6 times its chord; a sagging flat
// bottom taken for a cylinder had a hundred times.
constexpr double kMaxRadiusPerExtent = 20.0;

// The largest share of a strip's normal along the axis of a kept cylinder:
// a strip of the cylinder faces away from its axis, up to the tilt of a
// facet across a coarse strip. A flat cap's normal runs along the axis, and
// its sideways part, noise alone, points anywhere about it.
constexpr double kMaxAxialNormal = 0.5;

// The largest turn about the axis of a side of a kept cylinder's polygons.
// A mesh chord of a cylinder spans a facet, a sixth of a turn on the
// coarsest that pair; a side across a hole's wall or a cap, taken for a chord
// of a cylinder lying across them, spans half a turn.
constexpr double kMaxSideTurn = 0.5 * qo_pi;

// How many times the widest strip beside it the widest strip of a kept
// cylinder may turn about its axis. A mesher cuts a cylinder into strips of
// one turn each, cut short only where the face ends; a wide flat face whose
// corners happen to lie on a large cylinder with a narrow chamfer or draft
// beside it turns hundreds of times as far as its neighbours, and a face
// on that cylinder would bulge far off its facets.
constexpr double kMaxSpanRatio = 4.0;

// How far a strip's normal of a kept cylinder may point off the radius
// through the middle of the strip, beyond half the strip's own turn. A
// strip of the cylinder faces straight away from (or towards) the axis; a
// chamfer whose corners happen to lie on the cylinder faces elsewhere.
constexpr double kMaxNormalOffRadius = 10.0 * qo_pi / 180.0;

// How many times as deep below a kept cylinder as its deepest side across
// the axis (the mesh's own chords) its sides along the axis may lie before
// their kinks are measured (passes_over_deeper): the sag of a chord four
// times as wide, as kMaxSpanRatio lets a strip turn.
constexpr double kMaxAlongSagRatio = kMaxSpanRatio * kMaxSpanRatio;

// The turn of directions about an axis: the circle less the widest gap
// between neighbouring directions.
double normal_turn(std::vector<double> angles) {
  if (angles.empty()) return 0.0;
  std::sort(angles.begin(), angles.end());
  double widest_gap = 2 * qo_pi - (angles.back() - angles.front());
  for (size_t i = 1; i < angles.size(); ++i) widest_gap = std::max(widest_gap, angles[i] - angles[i - 1]);
  return 2 * qo_pi - widest_gap;
}

// A point in the plane across a cylinder's axis: its offsets along e1 and
// e2 from the axis point.
struct ACROSS {
  double x, y;
};

// How far below the line between its ends' distances from the axis the
// side from a to b (across the axis) lies where it crosses the ruling at
// angle u.
double sag_at_ruling(const ACROSS& a, const ACROSS& b, double u) {
  const double ex = std::cos(u), ey = std::sin(u), dx = b.x - a.x, dy = b.y - a.y;
  const double t = (a.y * ex - a.x * ey) / (dx * ey - dy * ex);
  const double r = std::hypot(a.x + t * dx, a.y + t * dy);
  return (1 - t) * std::hypot(a.x, a.y) + t * std::hypot(b.x, b.y) - r;
}

// How far the faces on a region's cylinder, which the export rules along
// the axis between the region's corners, may miss the facets between them,
// beyond the mesh's own sag: the deepest a side lies below the line between
// its ends' radii where it passes over another corner's ruling (the facets
// kink along that ruling there, while the face runs straight), less the sag
// of a chord across twice the widest gap between the rulings it passes over.
// A cylinder mesh's sides run between neighbouring rulings, and over a hole's
// or a junction's corners within a column no deeper than that; the sides of
// a pointed cone's fan pass over the rulings of every base corner between
// their own. True at the first side that misses by more than limit.
// angle_of gives a corner's angle about the axis, across its place in the
// plane across it; rulings nearer than resabs at the radius are one.
template <class ANGLE, class PLACE>
bool passes_over_deeper(COMPOSITE_MESH_REGION& region, double radius, double resabs, double limit,
                        const ANGLE& angle_of, const PLACE& across) {
  std::vector<double> rulings;
  for (MESH_VERTEX* v : region.get_vertices()) rulings.push_back(angle_of(v->location()));
  std::sort(rulings.begin(), rulings.end());
  const double apart = resabs / radius;
  for (MESH_POLYGON* p : region.get_polygons()) {
    const MESH_POLYGON_COEDGE* start = p->get_polygon_type() == MERGED ? nullptr : p->get_start_coedge();
    for (const MESH_POLYGON_COEDGE* s = start; s;) {
      const POSITION3 pa = s->get_start_vertex().location(), pb = s->get_next()->get_start_vertex().location();
      const double ua = angle_of(pa), turn = std::remainder(angle_of(pb) - ua, 2 * qo_pi);
      if (std::fabs(turn) > 2 * apart) {
        const ACROSS a = across(pa), b = across(pb);
        const double from = std::remainder(turn > 0 ? ua : ua + turn, 2 * qo_pi), span = std::fabs(turn);
        double sag = 0.0, gap = 0.0, last = 0.0;
        auto it = std::upper_bound(rulings.begin(), rulings.end(), from);
        for (std::size_t n = 0; n < rulings.size(); ++n, ++it) {
          if (it == rulings.end()) it = rulings.begin();
          double off = std::remainder(*it - from, 2 * qo_pi);
          if (off < 0) off += 2 * qo_pi;
          if (!(off < span - apart)) break;
          if (!(off > apart)) continue;
          gap = std::max(gap, off - last);
          last = off;
          sag = std::max(sag, sag_at_ruling(a, b, *it));
        }
        gap = std::max(gap, span - last);
        if (sag - 0.5 * radius * gap * gap > limit) return true;
      }
      s = s->get_next();
      if (s == start) break;
    }
  }
  return false;
}

using BOUNDARY_PTR = std::shared_ptr<FLAT_REGION_BOUNDARY>;
}  // namespace

struct CYLINDER_REGION::GROWTH_PARTS {
  PAIRING_TRIALS trials;
  // The seed whose trials may_pair left in trials, if any.
  const FLAT_MESH_REGION* trials_of = nullptr;
  SURFACE_FITTER::MEMORY fitter;
  // The energy evaluations and descent steps of each rejected trial's fit.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
  std::vector<BOUNDARY_PTR> boundaries;
  std::unordered_set<const MESH_REGION*> visited;
  std::deque<FLAT_MESH_REGION*> queue;
  // The strips the growth starts from.
  std::vector<FLAT_MESH_REGION*> start;
  // The corners the last add_new_points found new to the region.
  std::vector<MESH_VERTEX*> new_corners;
  // The corners of the strip add_new_points looks up, in walk order, and
  // the sides they start, as gather_manifold_boundaries takes them.
  std::vector<MESH_VERTEX*> strip_corners;
  std::vector<MESH_POLYGON_COEDGE*> strip_sides;
  const FLAT_MESH_REGION* sides_of = nullptr;
};

template class WORKING_MEMORY<CYLINDER_REGION, CYLINDER_REGION::GROWTH_PARTS>;

CYLINDER_REGION::GROWTH_MEMORY::GROWTH_MEMORY() { m_parts = std::make_unique<GROWTH_PARTS>(); }

void CYLINDER_REGION::GROWTH_MEMORY::expect_points(std::size_t n) {
  SURFACE_FITTER::MEMORY& f = m_parts->fitter;
  f.points.reserve(n);
  f.centred.reserve(n);
  f.distances.reserve(n);
  // Every step of a refit's descent reads the points from end to end:
  // lists of tens of MB in small pages outgrow the TLB's reach.
  hx_advise_huge_pages(f.points.data(), f.points.capacity() * sizeof(POSITION3));
  hx_advise_huge_pages(f.centred.data(), f.centred.capacity() * sizeof(POSITION3));
  hx_advise_huge_pages(f.distances.data(), f.distances.capacity() * sizeof(double));
}

bool CYLINDER_REGION::extend_region() {
  GROWTH_MEMORY memory;
  return extend_region(memory);
}

bool CYLINDER_REGION::may_pair(FLAT_MESH_REGION& seed, GROWTH_MEMORY& memory) {
  GROWTH_PARTS& m = *memory.m_parts;
  const bool any = !m.trials.of(seed).empty();
  // Only a seed that grows next keeps its trials for the growth.
  m.trials_of = any ? &seed : nullptr;
  return any;
}

bool CYLINDER_REGION::extend_region(GROWTH_MEMORY& memory, PAIRING_DESCENTS* ahead, double tolerance, bool closing,
                                    bool fan) {
  GROWTH_PARTS& m = *memory.m_parts;
  // Listed sides are read only while the mesh stands as this call found it.
  m.sides_of = nullptr;
  FLAT_MESH_REGION* S = *get_aggregated_regions().begin();
  const double resabs = std::min(m_resolution.resabs(), tolerance);

  // Points of F's polygons whose corners this region does not list yet (a
  // corner shared by several such polygons once per polygon); the corners
  // are kept for add_flat_region, should F be taken.
  // A large cylinder's corner set outgrows the caches: its lookups, not the
  // walk, wait for memory, so the corners are walked first and each lookup's
  // lines fetched some corners ahead.
  std::vector<MESH_VERTEX*>& new_corners = m.new_corners;
  std::vector<MESH_VERTEX*>& corners = m.strip_corners;
  std::vector<MESH_POLYGON_COEDGE*>& sides = m.strip_sides;
  auto add_new_points = [this, &m, &new_corners, &corners, &sides](CYLINDER_FITTER& fitter, FLAT_MESH_REGION& F) {
    new_corners.clear();
    corners.clear();
    sides.clear();
    for (MESH_POLYGON* p : F.get_polygons()) {
      MESH_POLYGON_COEDGE* const start = p->get_start_coedge();
      if (p->get_polygon_type() == MERGED || !start) continue;
      MESH_POLYGON_COEDGE* c = start;
      do {
        corners.push_back(&c->get_start_vertex());
        sides.push_back(c);
        c = c->get_next();
      } while (c != start);
      sides.push_back(nullptr);
    }
    m.sides_of = &F;
    get_vertices().each_fetched_ahead(corners, [&](MESH_VERTEX* v) {
      if (!contains_vertex(v)) {
        fitter.add_point(v->location());
        new_corners.push_back(v);
      }
    });
  };

  // Each pairing trial gets a fitter of its own, holding the seed's points
  // alone: a rejected neighbour's points must not weigh on the next trial.
  std::unique_ptr<CYLINDER_FITTER> fitter;
  FLAT_MESH_REGION* N = nullptr;
  const std::vector<PAIRING_TRIAL>& trials = m.trials_of == S ? m.trials.last() : m.trials.of(*S);
  m.trials_of = nullptr;
  // The regions the growth starts from: the seed and its pair, or its fan.
  std::vector<FLAT_MESH_REGION*>& start = m.start;
  start.assign(1, S);
  if (fan) {
    // Two facets' four corners lie on a cylinder about any axis near the
    // start, and nS x nN is their shared side, a ruling only where a mesher
    // cut the cylinder into strips along it: facets cut across it (a
    // finite-element mesh) pair on a cylinder that takes no third one. The
    // seed with every neighbour it may pair with holds enough corners to
    // settle the cylinder, started from the axis their normals all cross
    // (the least eigenvector of the normals' scatter).
    double scatter[3][3] = {};
    auto add_normal = [&scatter](const UNITVEC3& n) {
      const double v[3] = {n.x, n.y, n.z};
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) scatter[a][b] += v[a] * v[b];
    };
    add_normal(S->get_normal());
    for (std::uint32_t i = 0; i < trials.size(); ++i)
      if (trials[i].first == i) add_normal(trials[i].candidate->get_normal());
    ENERGY_MATRIX3x3 matrix(scatter);
    const EIGENSYSTEM3x3 eigen = matrix.compute_eigensystem();
    if (!eigen.IsValid()) return false;
    fitter = std::make_unique<CYLINDER_FITTER>();
    fitter->trade_memory(m.fitter);
    S->for_each_polygon_vertex([&](MESH_VERTEX& v) { fitter->add_point(v.location()); });
    for (std::uint32_t i = 0; i < trials.size(); ++i) {
      if (trials[i].first != i) continue;
      add_new_points(*fitter, *trials[i].candidate);
      add_flat_region(trials[i].candidate, new_corners);
      start.push_back(trials[i].candidate);
    }
    const UNITVEC3 axis = eigen[smallest_eigenvalue_index(eigen)].vector;
    fitter->set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(axis));
    fitter->note_state();
    // With one neighbour the axis is the pair's again.
    if (start.size() < 3 || !fitter->fit_surface() || !(fitter->get_fitting_precision() <= resabs)) {
      m.sides_of = nullptr;
      fitter->trade_memory(m.fitter);
      return false;
    }
    set_surface(fitter->get_fitted_surface(), fitter->get_fitting_precision());
    N = start[1];
  }
  m.counts.resize(trials.size());
  for (std::uint32_t i = 0; i < trials.size() && !fan; ++i) {
    zvx_poll_break();
    const PAIRING_TRIAL& t = trials[i];
    if (t.first != i) {
      // The same points and start as the rejected first trial of this
      // candidate (the region still holds the seed alone), so the same
      // rejected fit.
      GRADIENT_DESCENT_FITTER::count_repeated_fit(m.counts[t.first].first, m.counts[t.first].second);
      continue;
    }
    auto trial = std::make_unique<CYLINDER_FITTER>();
    trial->trade_memory(m.fitter);
    S->for_each_polygon_vertex([&](MESH_VERTEX& v) { trial->add_point(v.location()); });
    trial->note_state();
    add_new_points(*trial, *t.candidate);
    trial->set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(t.axis));
    if (ahead) {
      double precision = qo_nan;
      const GRADIENT_DESCENT_FITTER::DESCENT* d = ahead->find(S, t.candidate, &precision);
      if (d && precision > resabs && trial->would_take(*d)) {
        // Rejected: the worker measured the fit this trial would make to
        // the bit. Counted as that fit.
        SURFACE_FITTER::count_fit();
        GRADIENT_DESCENT_FITTER::count_repeated_fit(d->evaluations, d->steps);
        m.counts[i] = {d->evaluations, d->steps};
        trial->trade_memory(m.fitter);
        continue;
      }
      trial->offer_descent(d);
    }
    if (trial->fit_surface() && trial->get_fitting_precision() <= resabs) {
      set_surface(trial->get_fitted_surface(), trial->get_fitting_precision());
      add_flat_region(t.candidate, new_corners);
      fitter = std::move(trial);
      N = t.candidate;
      start.push_back(N);
      break;
    }
    m.counts[i] = {trial->get_energy_evaluation_count(), trial->get_gradient_descent_step_count()};
    trial->trade_memory(m.fitter);
  }
  if (!N) return get_aggregation_count() > 1;
  // Each strip the growth tries refits the whole region: from its moments,
  // so a large cylinder's refits do not read all of its points each time.
  fitter->keep_moments();
  // Nor do they measure all of its points while the points measured before
  // cannot have moved past the resolution.
  fitter->settle_precision_below(resabs);

  // Growth, breadth first from the pair; a strip that fails once is not
  // tried again (it is in visited).
  std::vector<BOUNDARY_PTR>& boundaries = m.boundaries;
  std::unordered_set<const MESH_REGION*>& visited = m.visited;
  std::deque<FLAT_MESH_REGION*>& queue = m.queue;
  visited.clear();
  queue.clear();
  for (FLAT_MESH_REGION* F : start) queue.push_back(F);
  auto expand = [&](FLAT_MESH_REGION& F) {
    boundaries.clear();
    FLAT_REGION_BOUNDARY::gather_manifold_boundaries(F, boundaries, visited, m.sides_of == &F ? &sides : nullptr);
    for (const BOUNDARY_PTR& b : boundaries)
      if (!visited.count(&b->get_flat_neighbor_region())) queue.push_back(&b->get_flat_neighbor_region());
  };
  while (!queue.empty()) {
    // A large cylinder refits for seconds; broken off, the region is
    // dropped as one that did not grow.
    zvx_poll_break();
    FLAT_MESH_REGION* F = queue.front();
    queue.pop_front();
    if (!visited.insert(F).second) continue;
    if (std::find(start.begin(), start.end(), F) != start.end()) {
      expand(*F);
      continue;
    }
    const double d = fitter->measure_max_distance(F->get_vertices());
    if (!resolution::zero(d * 0.5, resabs)) continue;
    // A flat cap whose corners all lie on the rim is as near the cylinder
    // as a strip, but a face on the cylinder through it would have no area:
    // where the body must close, the cap stays a plane.
    if (const auto* cy = closing ? dynamic_cast<const cylinder*>(get_surface()) : nullptr) {
      const VECTOR3 n = corner_normal(*F);
      if (!(std::fabs(dot(n, cy->axis())) <= kMaxAxialNormal * len(n))) continue;
    }
    add_new_points(*fitter, *F);
    fitter->set_initial_fitting_parameters(fitter->get_fitting_parameters());
    if (fitter->fit_surface() && resolution::zero(fitter->get_fitting_precision(), resabs)) {
      set_surface(fitter->get_fitted_surface(), fitter->get_fitting_precision());
      add_flat_region(F, new_corners);
      expand(*F);
    } else {
      fitter->undo();
    }
  }
  // A fan that took no strip beyond itself shows nothing a pair would not:
  // a few strips of a cone or a fillet's corner fit some cylinder too.
  if (fan && get_aggregation_count() <= start.size()) {
    boundaries.clear();
    m.sides_of = nullptr;
    fitter->trade_memory(m.fitter);
    return false;
  }
  // The last fit's precision measured, not bounded: the region's deviation.
  if (fitter->measure_precision()) set_surface(fitter->get_fitted_surface(), fitter->get_fitting_precision());
  // Boundaries hold shared counts of the mesh's strips: none kept past the
  // growth.
  boundaries.clear();
  m.sides_of = nullptr;
  fitter->trade_memory(m.fitter);
  return get_aggregation_count() > 1;
}

namespace {
// Two directions across the axis, from the axis alone.
std::pair<UNITVEC3, VECTOR3> axis_frame(const UNITVEC3& axis) {
  const VECTOR3 helper = std::fabs(axis.x) < 0.6 ? VECTOR3(1, 0, 0) : VECTOR3(0, 1, 0);
  const UNITVEC3 e1 = uvec3(cross(helper, axis));
  return {e1, cross(axis, e1)};
}
}  // namespace

bool CYLINDER_REGION::is_a_cylinder() {
  const auto* cy = dynamic_cast<const cylinder*>(get_surface());
  if (!cy) return false;
  const UNITVEC3& axis = cy->axis();
  const auto [e1, e2] = axis_frame(axis);
  // The normals' directions about the axis; their turn is the circle less
  // the widest gap between neighbouring directions.
  std::vector<double> angles;
  for (FLAT_MESH_REGION* F : get_aggregated_regions()) {
    const VECTOR3 n = corner_normal(*F);
    angles.push_back(std::atan2(dot(n, e2), dot(n, e1)));
  }
  const double turn = normal_turn(angles);
  BOX3 box;
  for (MESH_VERTEX* v : get_vertices()) box |= v->location();
  const double extent = len(box.high() - box.low());
  return turn >= kMinNormalTurn && std::fabs(cy->radius()) <= kMaxRadiusPerExtent * extent;
}

bool CYLINDER_REGION::makes_closing_faces(double tolerance) {
  const auto* cy = dynamic_cast<const cylinder*>(get_surface());
  if (!cy) return false;
  const UNITVEC3& axis = cy->axis();
  const auto [e1, e2] = axis_frame(axis);
  const POSITION3 c = cy->axis_point();
  const double radius = std::fabs(cy->radius());
  auto angle_of = [&, &e1 = e1, &e2 = e2](const POSITION3& p) { return std::atan2(dot(p - c, e2), dot(p - c, e1)); };
  auto across_of = [&, &e1 = e1, &e2 = e2](const POSITION3& p) { return ACROSS{dot(p - c, e1), dot(p - c, e2)}; };
  // The deepest middle below (or above) the cylinder of the sides that run
  // along the axis, and of those that run across it.
  double along = 0.0, across = 0.0;
  // Each strip's turn about the axis and the direction of its middle.
  std::vector<std::pair<double, double>> strips;
  for (FLAT_MESH_REGION* F : get_aggregated_regions()) {
    const VECTOR3 n = corner_normal(*F);
    if (!(std::fabs(dot(n, axis)) <= kMaxAxialNormal * len(n))) return false;
    bool first = true;
    double from = 0.0, lo = 0.0, hi = 0.0;
    for (MESH_POLYGON* p : F->get_polygons()) {
      const MESH_POLYGON_COEDGE* start = p->get_polygon_type() == MERGED ? nullptr : p->get_start_coedge();
      for (const MESH_POLYGON_COEDGE* s = start; s;) {
        const POSITION3 pa = s->get_start_vertex().location(), pb = s->get_next()->get_start_vertex().location();
        const double at = angle_of(pa);
        const double turn = angle_of(pb) - at;
        if (!(std::fabs(std::remainder(turn, 2 * qo_pi)) <= kMaxSideTurn)) return false;
        const ACROSS a = across_of(pa), b = across_of(pb);
        const double sag = std::fabs(std::hypot(0.5 * (a.x + b.x), 0.5 * (a.y + b.y)) - radius);
        double& deepest = std::fabs(dot(pb - pa, axis)) >= std::hypot(b.x - a.x, b.y - a.y) ? along : across;
        deepest = std::max(deepest, sag);
        if (first) from = at, first = false;
        const double off = std::remainder(at - from, 2 * qo_pi);
        lo = std::min(lo, off), hi = std::max(hi, off);
        s = s->get_next();
        if (s == start) break;
      }
    }
    const double span = hi - lo;
    const double off = std::remainder(std::atan2(dot(n, e2), dot(n, e1)) - (from + 0.5 * (lo + hi)), qo_pi);
    if (!(std::fabs(off) <= 0.5 * span + kMaxNormalOffRadius)) return false;
    strips.push_back({span, from + 0.5 * (lo + hi)});
  }
  // The widest strip against the widest one beside it (not the same part
  // of the cylinder cut along the axis: coplanar faces are that too).
  const auto widest = std::max_element(strips.begin(), strips.end());
  if (widest == strips.end()) return true;
  double beside = 0.0;
  for (const auto& [span, middle] : strips)
    if (std::fabs(std::remainder(middle - widest->second, 2 * qo_pi)) > 0.5 * widest->first) beside = std::max(beside, span);
  if (!(widest->first <= kMaxSpanRatio * beside)) return false;
  // Sides along the axis far deeper than the mesh's chords across it sag by
  // more than the mesh's own where they pass over other corners' rulings.
  if (along <= tolerance + kMaxAlongSagRatio * across) return true;
  return !passes_over_deeper(*this, radius, m_resolution.resabs(), std::min(m_resolution.resabs(), tolerance), angle_of,
                             across_of);
}
