// surface_fitter.cpp: the fitting frame with its undo state, the Jacobi
// eigen decomposition of the scatter matrix and the plane fit.
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include "host/kernel/services/assert.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
// Reports keep the source line they have always carried, so that the host's
// assertion log stays comparable across releases.
constexpr int line_measure_distance = 44;
constexpr int max_rotations = 20;
constexpr double converged_below = 1e-12;

std::uint64_t g_fit_count = 0;
}  // namespace

// ---- EIGENSYSTEM3x3 ------------------------------------------------------------

EIGENSYSTEM3x3::EIGENSYSTEM3x3() {
  for (PAIR& p : m_pairs) p = {0.0, UNITVEC3(1.0, 0.0, 0.0)};
  m_pairs[0].value = qo_nan;
}

EIGENSYSTEM3x3::EIGENSYSTEM3x3(const double M[3][3], const double Q[3][3]) {
  for (int i = 0; i < 3; ++i) m_pairs[i] = {M[i][i], norm(VECTOR3(Q[0][i], Q[1][i], Q[2][i]))};
}

bool EIGENSYSTEM3x3::IsValid() const {
  return !qo_is_nan(m_pairs[0].value) && !qo_is_nan(m_pairs[1].value) && !qo_is_nan(m_pairs[2].value);
}

// ---- ENERGY_MATRIX3x3 ----------------------------------------------------------

ENERGY_MATRIX3x3::ENERGY_MATRIX3x3(const std::vector<POSITION3>& points) {
  zero(M);
  for (const POSITION3& p : points) {
    M[0][0] += p.x * p.x;
    M[1][1] += p.y * p.y;
    M[2][2] += p.z * p.z;
    M[0][1] += p.x * p.y;
    M[0][2] += p.x * p.z;
    M[1][2] += p.y * p.z;
  }
  M[1][0] = M[0][1];
  M[2][0] = M[0][2];
  M[2][1] = M[1][2];
  identity(Q);
}

ENERGY_MATRIX3x3::ENERGY_MATRIX3x3(const double scatter[3][3]) {
  copy(scatter, M);
  identity(Q);
}

namespace {
// The rotation's helpers are inlined with the pivot known, so the identity
// parts of R are constants: a product by one folds away and one by zero
// stays (its sign may reach a zero sum), the same operations as the general
// products in the same order, so the same bits.
[[gnu::always_inline]] inline void multiply(const double a[3][3], const double b[3][3], double out[3][3]) {
  double t[3][3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) t[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  std::memcpy(out, t, sizeof t);
}

template <int p, int q>
[[gnu::always_inline]] inline void rotate(double M[3][3], double Q[3][3]) {
  const double d = M[p][p] - M[q][q];
  const double e = M[p][q];
  const double t = std::fabs(d / std::sqrt(4.0 * e * e + d * d));
  const double c = std::sqrt((1.0 + t) / 2.0);
  const double s = std::sqrt((1.0 - t) / 2.0) * sgn(e) * sgn(d);
  double R[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  R[p][p] = R[q][q] = c;
  R[p][q] = -s;
  R[q][p] = s;
  double Rt[3][3];
#pragma GCC unroll 3
  for (int i = 0; i < 3; ++i)
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) Rt[i][j] = R[j][i];
  multiply(Q, R, Q);
  multiply(M, R, M);
  multiply(Rt, M, M);
  M[p][q] = M[q][p] = 0.0;
  // Keep M exactly symmetric: the smaller of each mirrored pair wins.
  auto mirror = [&](int i, int j) {
    if (std::fabs(M[i][j]) <= std::fabs(M[j][i]))
      M[j][i] = M[i][j];
    else
      M[i][j] = M[j][i];
  };
  if (p != 0 || q != 1) mirror(0, 1);
  if (p != 0 || q != 2) mirror(0, 2);
  if (p != 1 || q != 2) mirror(1, 2);
}
}  // namespace

EIGENSYSTEM3x3 ENERGY_MATRIX3x3::compute_eigensystem() {
  for (int r = 0; r < max_rotations; ++r) {
    const double a = std::fabs(M[0][1]), b = std::fabs(M[0][2]), c = std::fabs(M[1][2]);
    GIVENS_ROTATION pivot = ROTATE_01;
    double largest = a;
    if (b >= largest) pivot = ROTATE_02, largest = b;
    if (c >= largest) pivot = ROTATE_12, largest = c;
    if (largest < converged_below) return EIGENSYSTEM3x3(M, Q);
    switch (pivot) {
      case ROTATE_01: rotate<0, 1>(M, Q); break;
      case ROTATE_02: rotate<0, 2>(M, Q); break;
      case ROTATE_12: rotate<1, 2>(M, Q); break;
    }
  }
  return EIGENSYSTEM3x3();
}

void ENERGY_MATRIX3x3::identity(double out[3][3]) {
  zero(out);
  out[0][0] = out[1][1] = out[2][2] = 1.0;
}

void ENERGY_MATRIX3x3::zero(double out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = 0.0;
}

void ENERGY_MATRIX3x3::copy(const double a[3][3], double out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = a[i][j];
}

// ---- SURFACE_FITTER -----------------------------------------------------------

namespace {
// Written in place rather than appended: a large region's points are centred
// at every refit. The old contents are not worth copying when the list grows.
void centre_about(const std::vector<POSITION3>& points, const POSITION3& center, std::vector<POSITION3>& centred) {
  if (centred.capacity() < points.size()) {
    centred.clear();
    centred.reserve(std::max(points.size(), 2 * centred.capacity()));
  }
  centred.resize(points.size());
  POSITION3* out = centred.data();
  for (std::size_t i = 0; i < points.size(); ++i) out[i] = to_position(points[i] - center);
}
}  // namespace

SURFACE_FITTER::SURFACE_FITTER() { m_points.reserve(100); }

SURFACE_FITTER::~SURFACE_FITTER() {
  if (m_saved_surface) m_saved_surface->release();
  if (m_surface && m_surface != m_saved_surface) m_surface->release();
}

void SURFACE_FITTER::trade_memory(MEMORY& memory) {
  m_points.swap(memory.points);
  m_centred.swap(memory.centred);
  m_distances.swap(memory.distances);
  m_sum = m_saved_sum = VECTOR3();
  m_summed = m_saved_summed = 0;
  m_box = m_saved_box = BOX3();
  m_boxed = m_saved_boxed = 0;
  m_bounded = m_saved_bounded = 0;
  memory.points.clear();
  memory.centred.clear();
  memory.distances.clear();
}

std::uint64_t SURFACE_FITTER::fit_count() { return g_fit_count; }
void SURFACE_FITTER::count_fit() { ++g_fit_count; }

bool SURFACE_FITTER::fit_surface() {
  const std::uint64_t n = m_points.size();
  if (m_fitted_count >= n) return m_surface != nullptr;
  save_current_state();
  m_fitted_count = n;

  VECTOR3 sum = m_sum;
  for (std::size_t i = m_summed; i < n; ++i) sum += to_vector(m_points[i]);
  m_sum = sum;
  m_summed = n;
  m_center = to_position(sum / static_cast<double>(n));
  if (wants_centred_points()) centre_about(m_points, m_center, m_centred);
  std::vector<POSITION3>& centred = wants_centred_points() ? m_centred : m_points;

  ++g_fit_count;
  // The fitted surface's reference moved to the saved state; the new one is
  // this state's own.
  m_surface = compute_fitted_surface(centred);
  if (!m_surface) return false;
  m_surface->add_ref();

  if (m_tolerance > 0.0) {
    for (std::size_t i = m_boxed; i < n; ++i) m_box |= m_points[i];
    m_boxed = n;
    if (bound_precision()) return true;
  }
  if (measure_precision()) return true;
  // A point the surface cannot measure is not within any precision.
  m_surface->release();
  m_surface = nullptr;
  return false;
}

bool SURFACE_FITTER::measure_precision() {
  if (!m_surface) return false;
  double precision = 0.0;
  DISTANCE(*this).measure(m_points, m_distances);
  for (std::size_t i = 0; i < m_points.size(); ++i) {
    const double d = m_distances[i];
    if (qo_is_nan(d)) return false;
    if (d > precision) precision = d;
  }
  m_precision = precision;
  m_bound = precision;
  m_bounded = m_points.size();
  return true;
}

double SURFACE_FITTER::shift_bound(const surface&, const surface&, const BOX3&) const { return qo_plus_infinity; }

bool SURFACE_FITTER::bound_precision() {
  const std::size_t n = m_points.size();
  if (m_bounded == 0 || m_bounded > n || !m_saved_surface) return false;
  const double old_points = m_bound + shift_bound(*m_saved_surface, *m_surface, m_box);
  // The measured distances round: a bound this near the tolerance is measured.
  const double rounding = 1e-10 * (1.0 + len(to_vector(m_box.low())) + len(to_vector(m_box.high())));
  if (!(old_points + rounding <= m_tolerance)) return false;
  thread_local std::vector<POSITION3> fresh;
  fresh.assign(m_points.begin() + static_cast<std::ptrdiff_t>(m_bounded), m_points.end());
  DISTANCE(*this).measure(fresh, m_distances);
  double precision = old_points;
  for (const double d : m_distances) {
    // Measured in full, as a fit with such a point fails there.
    if (qo_is_nan(d)) return false;
    if (d > precision) precision = d;
  }
  m_precision = precision;
  m_bound = precision;
  m_bounded = n;
  return true;
}

POSITION3 SURFACE_FITTER::centre_points(const std::vector<POSITION3>& points, std::vector<POSITION3>& centred) {
  VECTOR3 sum = null_vector3;
  for (const POSITION3& p : points) sum += to_vector(p);
  const POSITION3 center = to_position(sum / static_cast<double>(points.size()));
  centre_about(points, center, centred);
  return center;
}

SURFACE_FITTER::DISTANCE::DISTANCE(const SURFACE_FITTER& fitter) : m_fitter(fitter) {
  const surface* sf = fitter.m_surface;
  if (!sf) return;
  const ENTITY_TYPE& type = sf->entity_type();
  if (&type == &plane::type) {
    const auto& pl = *static_cast<const plane*>(sf);
    m_kind = PLANE;
    m_root = pl.root_point();
    m_direction = pl.nor();
  } else if (&type == &cylinder::type) {
    const auto& cy = *static_cast<const cylinder*>(sf);
    m_kind = CYLINDER;
    m_root = cy.axis_point();
    m_direction = cy.axis();
    m_radius = cy.radius();
  } else {
    m_kind = OTHER;
  }
}

double SURFACE_FITTER::DISTANCE::operator()(const POSITION3& p) const {
  double d = qo_nan;
  switch (m_kind) {
    case NONE: return qo_nan;
    case PLANE: d = plane_point_distance(m_root, m_direction, p); break;
    case CYLINDER: d = cylinder_point_distance(m_root, m_direction, m_radius, p); break;
    case OTHER: break;
  }
  return qo_is_nan(d) ? m_fitter.measure_distance(p) : d;
}

namespace {
// A whole register of doubles where the processor has the widest ones.
constexpr std::size_t distance_lanes = 8;
typedef double DISTANCE_LANES __attribute__((vector_size(distance_lanes * sizeof(double))));

// The vectors never cross a call that is not inlined into one clone.
#pragma GCC diagnostic ignored "-Wpsabi"
// NaN in the lanes where x is not finite (x - x is 0 only for a finite x).
[[gnu::always_inline]] inline DISTANCE_LANES finite_or_nan(DISTANCE_LANES v, DISTANCE_LANES x) {
  return (x - x) == 0.0 ? v : v + qo_nan;
}

// A square root rounds correctly in any register width. The lanes stay in
// registers: taken apart through memory, a half-width reload of a full-width
// store waited for the store each time (twice the time of the whole pass).
// Without errno (this library is built without it) the lanes make one
// instruction.
[[gnu::always_inline]] inline DISTANCE_LANES square_root(DISTANCE_LANES v) {
  for (std::size_t l = 0; l < distance_lanes; ++l) v[l] = __builtin_sqrt(v[l]);
  return v;
}

// cylinder_point_distance of the first n - n % 8 points, eight side by side,
// each lane taking its operations in the same order (so the same bits); the
// rest is left to the caller. Wider registers where the processor has them.
__attribute__((target_clones("avx512f", "avx2", "default"))) std::size_t cylinder_distances(
    const POSITION3& axis_point, const UNITVEC3& axis, double radius, const POSITION3* p, std::size_t n, double* out) {
  const std::size_t whole = n - n % distance_lanes;
  const double r = std::fabs(radius);
  for (std::size_t i = 0; i < whole; i += distance_lanes) {
    DISTANCE_LANES px, py, pz;
    for (std::size_t l = 0; l < distance_lanes; ++l) px[l] = p[i + l].x, py[l] = p[i + l].y, pz[l] = p[i + l].z;
    const DISTANCE_LANES wx = px - axis_point.x, wy = py - axis_point.y, wz = pz - axis_point.z;
    const DISTANCE_LANES s = wx * axis.x + wy * axis.y + wz * axis.z;
    const DISTANCE_LANES rx = wx - axis.x * s, ry = wy - axis.y * s, rz = wz - axis.z * s;
    const DISTANCE_LANES l = square_root(rx * rx + ry * ry + rz * rz);
    const DISTANCE_LANES k = r / l - 1.0;
    const DISTANCE_LANES fx = px + rx * k, fy = py + ry * k, fz = pz + rz * k;
    const DISTANCE_LANES ex = px - fx, ey = py - fy, ez = pz - fz;
    DISTANCE_LANES d = square_root(ex * ex + ey * ey + ez * ez);
    d = l > 0.0 ? d : d + qo_nan;
    d = finite_or_nan(finite_or_nan(finite_or_nan(d, px), py), pz);
    d = finite_or_nan(finite_or_nan(finite_or_nan(d, fx), fy), fz);
    std::memcpy(out + i, &d, sizeof d);
  }
  return whole;
}
}  // namespace

namespace {
double plane_farthest_one_by_one(const POSITION3& root, const UNITVEC3& normal, const POSITION3* points,
                                 std::size_t n, std::size_t& far) {
  double worst = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = plane_point_distance(root, normal, points[i]);
    if (qo_is_nan(d)) return qo_nan;
    if (d > worst) {
      worst = d;
      far = i;
    }
  }
  return worst;
}
}  // namespace

POINT_BOX point_box(const POSITION3* points, std::size_t n) {
  POINT_BOX b{points[0], points[0]};
  bool finite = true;
  for (std::size_t i = 0; i < n; ++i) {
    const POSITION3& p = points[i];
    finite &= std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
    b.low = POSITION3(std::min(b.low.x, p.x), std::min(b.low.y, p.y), std::min(b.low.z, p.z));
    b.high = POSITION3(std::max(b.high.x, p.x), std::max(b.high.y, p.y), std::max(b.high.z, p.z));
  }
  if (!finite) b.low.x = qo_nan;
  return b;
}

double plane_farthest_distance(const POSITION3& root, const UNITVEC3& normal, const POSITION3* points,
                               std::size_t n, std::size_t& far, const POINT_BOX* boxes) {
  // A point's distance is |t| |normal|, t = (p - root) . normal, but for the
  // rounding of its foot and length: within 16 epsilons of |t| |normal|
  // plus |p|'s 1-norm (the slack below is four times that). Only the points
  // whose |t| |normal| comes within twice the slack of some point's can be
  // the farthest or tie with it; they alone are measured the host's way, the
  // others cost no foot and no square root. A box bounds |t| over its run
  // (widened by more than the rounding of t and of the bound), so whole runs
  // are passed over, the boxes farthest out looked at first. A point not
  // finite, or one so far out that a bound could overflow, has every point
  // measured.
  const std::size_t runs = boxes ? n / points_per_box : 0;
  const double scale = len(normal);
  bool bounded = scale <= 1e10;
  const double spread = std::fabs(normal.x) + std::fabs(normal.y) + std::fabs(normal.z);
  const double root_size = std::fabs(root.x) + std::fabs(root.y) + std::fabs(root.z);
  thread_local std::vector<std::pair<double, std::size_t>> order;
  order.clear();
  double most_t = 0.0, most_p = 0.0;
  for (std::size_t k = 0; k < runs; ++k) {
    const POINT_BOX& b = boxes[k];
    const VECTOR3 half = 0.5 * (b.high - b.low);
    const POSITION3 middle = b.low + half;
    const double size = std::fabs(b.low.x) + std::fabs(b.low.y) + std::fabs(b.low.z) + std::fabs(b.high.x) +
                        std::fabs(b.high.y) + std::fabs(b.high.z);
    const double bound = std::fabs(dot(middle - root, normal)) + std::fabs(normal.x) * half.x +
                         std::fabs(normal.y) * half.y + std::fabs(normal.z) * half.z +
                         16.0 * DBL_EPSILON * (size + root_size) * spread;
    bounded &= bound + size <= 1e280;
    most_t = std::max(most_t, bound);
    most_p = std::max(most_p, size);
    order.emplace_back(bound, k);
  }
  double best = 0.0;
  for (std::size_t i = runs * points_per_box; i < n; ++i) {
    const POSITION3& p = points[i];
    const double t = std::fabs(dot(p - root, normal));
    const double size = std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z);
    bounded &= t + size <= 1e280;
    most_t = std::max(most_t, t);
    most_p = std::max(most_p, size);
    best = std::max(best, t * scale);
  }
  if (!bounded) return plane_farthest_one_by_one(root, normal, points, n, far);
  const double slack = 64.0 * DBL_EPSILON * (most_t * scale + most_p) + 1e-290;
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first > b.first || (a.first == b.first && a.second < b.second);
  });
  // A run looked at keeps its own largest |t| |normal| in place of its bound.
  std::size_t looked = 0;
  for (; looked < order.size() && order[looked].first * scale >= best - 2.0 * slack; ++looked) {
    const POSITION3* run = points + order[looked].second * points_per_box;
    double own = 0.0;
    for (std::size_t i = 0; i < points_per_box; ++i) own = std::max(own, std::fabs(dot(run[i] - root, normal)) * scale);
    order[looked].first = own;
    best = std::max(best, own);
  }
  const double least = best - 2.0 * slack;
  std::sort(order.begin(), order.begin() + looked,
            [](const auto& a, const auto& b) { return a.second < b.second; });
  double worst = 0.0;
  const auto measure = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (std::fabs(dot(points[i] - root, normal)) * scale < least) continue;
      const double d = plane_point_distance(root, normal, points[i]);
      if (d > worst) {
        worst = d;
        far = i;
      }
    }
  };
  for (std::size_t j = 0; j < looked; ++j)
    if (order[j].first >= least)
      measure(order[j].second * points_per_box, (order[j].second + 1) * points_per_box);
  measure(runs * points_per_box, n);
  return worst;
}

void cylinder_point_distances(const POSITION3& axis_point, const UNITVEC3& axis, double radius,
                              const POSITION3* points, std::size_t n, double* out) {
  for (std::size_t i = cylinder_distances(axis_point, axis, radius, points, n, out); i < n; ++i)
    out[i] = cylinder_point_distance(axis_point, axis, radius, points[i]);
}

void SURFACE_FITTER::DISTANCE::measure(const std::vector<POSITION3>& points, std::vector<double>& out,
                                       bool every) const {
  out.resize(points.size());
  std::size_t i = 0;
  if (m_kind == CYLINDER) {
    cylinder_point_distances(m_root, m_direction, m_radius, points.data(), points.size(), out.data());
    for (; i < points.size(); ++i)
      if (qo_is_nan(out[i]) && qo_is_nan(out[i] = m_fitter.measure_distance(points[i])) && !every) return;
  }
  for (; i < points.size(); ++i)
    if (qo_is_nan(out[i] = (*this)(points[i])) && !every) return;
}

std::vector<POSITION3>& SURFACE_FITTER::locations_to_measure() {
  thread_local std::vector<POSITION3> locations;
  locations.clear();
  return locations;
}

double SURFACE_FITTER::measure_max_distance_of(const std::vector<POSITION3>& points) const {
  thread_local std::vector<double> distances;
  DISTANCE(*this).measure(points, distances, true);
  double m = 0.0;
  for (const double d : distances)
    if (d > m) m = d;
  return m;
}

bool points_span_plane(const std::vector<POSITION3>& points, double tolerance) {
  if (points.size() < 3) return false;
  const POSITION3& a = points.front();
  const POSITION3* far = &a;
  double far_distance = 0.0;
  for (const POSITION3& p : points) {
    const double d = dist(a, p);
    if (d > far_distance) {
      far_distance = d;
      far = &p;
    }
  }
  if (!(far_distance > tolerance)) return false;
  const VECTOR3 along = (*far - a) / far_distance;
  for (const POSITION3& p : points)
    if (len(cross(p - a, along)) > tolerance) return true;
  return false;
}

bool direction_of(const VECTOR3& v, UNITVEC3& direction) {
  if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) return false;
  const double largest = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
  if (!(largest > 0.0)) return false;
  direction = uvec3(v / largest);
  return true;
}

bool cylinder_distances_resolved(const POSITION3& axis_point, double radius, const std::vector<POSITION3>& points,
                                 double tolerance) {
  double reach = 0.0;
  for (const POSITION3& p : points) reach = std::max(reach, dist(p, axis_point));
  // Eight roundings of the largest length met, generously: the foot's offset,
  // its length and the difference from the radius each take two or three.
  const double rounding = 8.0 * DBL_EPSILON * (std::fabs(radius) + reach);
  return std::isfinite(rounding) && rounding <= tolerance;
}

double cylinder_point_distance(const POSITION3& axis_point, const UNITVEC3& axis, double radius, const POSITION3& p) {
  const VECTOR3 w = p - axis_point;
  const VECTOR3 r = w - dot(w, axis) * axis;
  const double l = len(r);
  if (!(l > 0.0)) return qo_nan;
  const POSITION3 foot = p + (std::fabs(radius) / l - 1.0) * r;
  if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(foot.x) &&
        std::isfinite(foot.y) && std::isfinite(foot.z)))
    return qo_nan;
  return dist(p, foot);
}

int smallest_eigenvalue_index(const EIGENSYSTEM3x3& eigen) {
  int chosen = 0;
  double bound = qo_plus_infinity;
  if (std::fabs(eigen[0].value) < bound) bound = std::fabs(eigen[0].value);
  for (int i = 1; i < 3; ++i)
    if (std::fabs(eigen[i].value) < bound) {
      chosen = i;
      bound = std::fabs(eigen[i].value);
    }
  return chosen;
}

double SURFACE_FITTER::measure_distance(const POSITION3& p) const {
  if (!m_surface) return qo_nan;
  pt_on_sf foot;
  double distance = qo_nan;
  MOD_INFO* status = m_surface->closest_point(p, foot, distance, -1.0, nullptr, nullptr);
  if (__rrt && !__rpt && status)
    qrm_assert("reverse_engineering/src/surface_fitter", line_measure_distance,
               "SURFACE_FITTER::measure_distance", "!status", "surface closest point failed", 2, 0);
  return distance;
}

void SURFACE_FITTER::save_current_state() {
  m_saved_count = m_fitted_count;
  m_saved_sum = m_sum;
  m_saved_summed = m_summed;
  m_saved_box = m_box;
  m_saved_boxed = m_boxed;
  m_saved_bound = m_bound;
  m_saved_bounded = m_bounded;
  if (m_saved_surface && m_saved_surface != m_surface) m_saved_surface->release();
  m_saved_center = m_center;
  m_saved_surface = m_surface;
  m_saved_precision = m_precision;
}

void SURFACE_FITTER::restore_saved_state() {
  m_fitted_count = m_saved_count;
  m_saved_count = 0;
  if (m_points.size() > m_fitted_count) m_points.resize(m_fitted_count);
  if (m_summed > m_points.size()) {
    m_sum = m_saved_sum;
    m_summed = m_saved_summed;
    if (m_summed > m_points.size()) {
      m_sum = VECTOR3();
      m_summed = 0;
    }
  }
  if (m_boxed > m_points.size()) {
    m_box = m_saved_box;
    m_boxed = m_saved_boxed;
    if (m_boxed > m_points.size()) m_box = BOX3(), m_boxed = 0;
  }
  m_bound = m_saved_bound;
  m_bounded = m_saved_bounded <= m_points.size() ? m_saved_bounded : 0;
  if (m_surface && m_surface != m_saved_surface) m_surface->release();
  m_surface = m_saved_surface;
  m_center = m_saved_center;
  m_precision = m_saved_precision;
  m_saved_surface = nullptr;
}

void SURFACE_FITTER::note_state() {
  save_current_state();
  m_saved_count = m_points.size();
}

bool SURFACE_FITTER::undo() {
  if (m_saved_count == 0) return false;
  restore_saved_state();
  return true;
}

// ---- PLANE_FITTER -------------------------------------------------------------

surface* PLANE_FITTER::compute_fitted_surface(std::vector<POSITION3>& centred_points) {
  if (centred_points.size() < 3) return nullptr;
  ENERGY_MATRIX3x3 energy(centred_points);
  const EIGENSYSTEM3x3 eigen = energy.compute_eigensystem();
  if (!eigen.IsValid()) return nullptr;
  m_normal = eigen[smallest_eigenvalue_index(eigen)].vector;
  return new plane(get_center_of_gravity(), m_normal);
}

void PLANE_FITTER::save_current_state() {
  m_saved_normal = m_normal;
  SURFACE_FITTER::save_current_state();
}

void PLANE_FITTER::restore_saved_state() {
  m_normal = m_saved_normal;
  SURFACE_FITTER::restore_saved_state();
}
