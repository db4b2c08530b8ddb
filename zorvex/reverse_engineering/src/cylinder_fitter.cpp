// cylinder_fitter.cpp: the closed-form centre and radius of a cylinder for one
// axis direction, its energy and the energy's analytic gradient.
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"

#include "host/kernel/brep/surface.h"

#include <cmath>
#include <new>

namespace {
// A descent holds at most a current, a trial and a saved energy at a time.
constexpr std::size_t kept_blocks = 8;

struct FREE_BLOCKS {
  std::size_t count = 0;
  void* blocks[kept_blocks];
  ~FREE_BLOCKS() {
    while (count) ::operator delete(blocks[--count]);
  }
};
thread_local FREE_BLOCKS free_blocks;
}  // namespace

void* CYLINDER_ENERGY::operator new(std::size_t size) {
  if (size == sizeof(CYLINDER_ENERGY) && free_blocks.count) return free_blocks.blocks[--free_blocks.count];
  return ::operator new(size);
}

void CYLINDER_ENERGY::operator delete(void* block, std::size_t size) {
  if (size == sizeof(CYLINDER_ENERGY) && free_blocks.count < kept_blocks)
    free_blocks.blocks[free_blocks.count++] = block;
  else
    ::operator delete(block);
}

CYLINDER_ENERGY::CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points)
    : SURFACE_ENERGY(parameters, points), m_angles(parameters), m_u(m_angles.U()), m_v(m_angles.V()) {
  const VECTOR3 u_axis = m_u, v_axis = m_v;
  SUMS S;
  for (const POSITION3& p : points) {
    const VECTOR3 q = to_vector(p);
    const double u = dot(q, u_axis), v = dot(q, v_axis);
    const double uu = u * u, vv = v * v, s = uu + vv;
    S.Suu += uu;
    S.Svv += vv;
    S.Suv += u * v;
    S.Su += s * u;
    S.Sv += s * v;
    S.Suuu += uu * u;
    S.Svvv += vv * v;
    S.Suuv += uu * v;
    S.Svvu += vv * u;
    S.Q += s * s;
  }
  finish(S);
}

CYLINDER_ENERGY::CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points, const SUMS& sums)
    : SURFACE_ENERGY(parameters, points), m_angles(parameters), m_u(m_angles.U()), m_v(m_angles.V()) {
  finish(sums);
}

void CYLINDER_ENERGY::finish(const SUMS& S) {
  m_Suu = S.Suu;
  m_Svv = S.Svv;
  m_Suv = S.Suv;
  m_Su = S.Su;
  m_Sv = S.Sv;
  const double n = static_cast<double>(get_points().size());
  const double D = m_Suv * m_Suv - m_Suu * m_Svv;
  if (D == 0.0) {
    // No unique centre: leave it NaN so that no surface comes of it.
    m_r2 = qo_nan;
    m_energy = qo_nan;
    return;
  }
  m_cu = -(m_Su * m_Svv - m_Sv * m_Suv) / (2.0 * D);
  m_cv = (m_Su * m_Suv - m_Sv * m_Suu) / (2.0 * D);
  m_r2 = (m_Suu + m_Svv) / n + m_cu * m_cu + m_cv * m_cv;
  const double S2 = m_Suu + m_Svv;
  m_energy = S.Q / 2.0 - S2 * S2 / (2.0 * n) +
             2.0 * (2.0 * m_cu * m_cv * m_Suv + m_cu * m_cu * m_Suu + m_cv * m_cv * m_Svv) -
             2.0 * (m_cv * S.Svvv + m_cu * S.Suuu) - 2.0 * (m_cv * S.Suuv + m_cu * S.Svvu);
}

namespace {
// One value per energy; every operation is taken lane by lane, in the order
// the energy alone takes it, so each lane's result is that energy's to the bit.
constexpr int lane_count = CYLINDER_ENERGY::max_lanes;
typedef double LANES __attribute__((vector_size(lane_count * sizeof(double))));
static_assert(lane_count == 4, "the broadcasts below name four lanes");

// The ten sums of each lane's frame (u and v: x, y, z per lane) over the
// points, into sums[k * lanes + lane] in the order Suu, Svv, Suv, Su, Sv,
// Suuu, Svvv, Suuv, Svvu, Q. Wider registers where the processor has them:
// the same operations on each lane either way.
__attribute__((target_clones("avx2", "default"))) void lane_sums(const POSITION3* points, std::size_t n,
                                                                  const double (&frame)[6][lane_count],
                                                                  double (&sums)[10][lane_count]) {
  LANES ux, uy, uz, vx, vy, vz;
  for (int l = 0; l < lane_count; ++l) {
    ux[l] = frame[0][l], uy[l] = frame[1][l], uz[l] = frame[2][l];
    vx[l] = frame[3][l], vy[l] = frame[4][l], vz[l] = frame[5][l];
  }
  const LANES zero = {};
  LANES Suu = zero, Svv = zero, Suv = zero, Su = zero, Sv = zero;
  LANES Suuu = zero, Svvv = zero, Suuv = zero, Svvu = zero, Q = zero;
  for (std::size_t i = 0; i < n; ++i) {
    const POSITION3& p = points[i];
    const LANES qx = {p.x, p.x, p.x, p.x}, qy = {p.y, p.y, p.y, p.y}, qz = {p.z, p.z, p.z, p.z};
    const LANES u = qx * ux + qy * uy + qz * uz, v = qx * vx + qy * vy + qz * vz;
    const LANES uu = u * u, vv = v * v, s = uu + vv;
    Suu += uu;
    Svv += vv;
    Suv += u * v;
    Su += s * u;
    Sv += s * v;
    Suuu += uu * u;
    Svvv += vv * v;
    Suuv += uu * v;
    Svvu += vv * u;
    Q += s * s;
  }
  const LANES all[10] = {Suu, Svv, Suv, Su, Sv, Suuu, Svvv, Suuv, Svvu, Q};
  for (int k = 0; k < 10; ++k)
    for (int l = 0; l < lane_count; ++l) sums[k][l] = all[k][l];
}
}  // namespace

void CYLINDER_ENERGY::make_lanes(const VECTOR2* parameters, int count, const std::vector<POSITION3>& points,
                                 SURFACE_ENERGY** out) {
  if (count == 1) {
    out[0] = new CYLINDER_ENERGY(parameters[0], points);
    return;
  }
  double frame[6][lane_count];
  for (int l = 0; l < lane_count; ++l) {
    // Spare lanes repeat the first energy; their sums are dropped.
    const ANGLES angles(parameters[l < count ? l : 0]);
    const UNITVEC3 u = angles.U(), v = angles.V();
    frame[0][l] = u.x, frame[1][l] = u.y, frame[2][l] = u.z;
    frame[3][l] = v.x, frame[4][l] = v.y, frame[5][l] = v.z;
  }
  double sums[10][lane_count];
  lane_sums(points.data(), points.size(), frame, sums);
  for (int l = 0; l < count; ++l) {
    SUMS S;
    S.Suu = sums[0][l], S.Svv = sums[1][l], S.Suv = sums[2][l], S.Su = sums[3][l], S.Sv = sums[4][l];
    S.Suuu = sums[5][l], S.Svvv = sums[6][l], S.Suuv = sums[7][l], S.Svvu = sums[8][l], S.Q = sums[9][l];
    out[l] = new CYLINDER_ENERGY(parameters[l], points, S);
  }
}

VECTOR2 CYLINDER_ENERGY::compute_partial_derivatives() const {
  const std::vector<POSITION3>& points = get_points();
  const VECTOR3 u_axis = m_u, v_axis = m_v;
  const VECTOR3 dua = m_angles.dU_dalpha(), dva = m_angles.dV_dalpha(), dub = m_angles.dU_dbeta();

  // The five projections of each point, taken once for both passes (a
  // descent asks for thousands of gradients of a few points each).
  struct PROJECTIONS {
    double u, v, ua, va, ub;
  };
  thread_local std::vector<PROJECTIONS> projections;
  projections.resize(points.size());

  // Pass 1: the derivatives of the sums, hence of the closed-form centre.
  double Suu_a = 0, Svv_a = 0, Suv_a = 0, Su_a = 0, Sv_a = 0;
  double Suu_b = 0, Suv_b = 0, Su_b = 0, Sv_b = 0;
  PROJECTIONS* pr = projections.data();
  for (const POSITION3& p : points) {
    const VECTOR3 q = to_vector(p);
    const double u = dot(q, u_axis), v = dot(q, v_axis);
    const double ua = dot(q, dua), va = dot(q, dva), ub = dot(q, dub);
    *pr++ = {u, v, ua, va, ub};
    Suu_a += 2.0 * u * ua;
    Svv_a += 2.0 * v * va;
    Suv_a += ua * v + u * va;
    Su_a += 3.0 * u * u * ua + v * v * ua + 2.0 * u * v * va;
    Sv_a += 3.0 * v * v * va + u * u * va + 2.0 * u * v * ua;
    Suu_b += 2.0 * u * ub;
    Suv_b += ub * v;
    Su_b += 3.0 * u * u * ub + v * v * ub;
    Sv_b += 2.0 * u * v * ub;
  }
  const double Svv_b = 0.0;
  const double D = m_Suv * m_Suv - m_Suu * m_Svv;
  const double Nu = m_Su * m_Svv - m_Sv * m_Suv;
  const double Nv = m_Su * m_Suv - m_Sv * m_Suu;
  auto centre_derivative = [&](double Suu_, double Svv_, double Suv_, double Su_, double Sv_, double& cu_, double& cv_) {
    const double D_ = 2.0 * m_Suv * Suv_ - Suu_ * m_Svv - m_Suu * Svv_;
    const double Nu_ = Su_ * m_Svv + m_Su * Svv_ - Sv_ * m_Suv - m_Sv * Suv_;
    const double Nv_ = Su_ * m_Suv + m_Su * Suv_ - Sv_ * m_Suu - m_Sv * Suu_;
    cu_ = (-Nu_ / D + Nu * D_ / (D * D)) / 2.0;
    cv_ = (Nv_ / D - Nv * D_ / (D * D)) / 2.0;
  };
  double cu_a, cv_a, cu_b, cv_b;
  centre_derivative(Suu_a, Svv_a, Suv_a, Su_a, Sv_a, cu_a, cv_a);
  centre_derivative(Suu_b, Svv_b, Suv_b, Su_b, Sv_b, cu_b, cv_b);

  // Pass 2: the energy's derivative with the centre moving along.
  const double cu = m_cu, cv = m_cv;
  double T1 = 0, T2 = 0, T3 = 0, T4 = 0, T5 = 0, T6 = 0;
  for (const PROJECTIONS& x : projections) {
    const double u = x.u, v = x.v, ua = x.ua, va = x.va, ub = x.ub;
    const double d = (u - cu) * (u - cu) + (v - cv) * (v - cv);
    const double e = u * u + v * v - 2.0 * cu * u - 2.0 * cv * v;
    const double ta = u * ua + v * va;
    T1 += ta;
    T2 += ta * d;
    T3 += (cu * ua + cv * va + u * cu_a + v * cv_a) * e;
    const double tb = u * ub;
    T4 += tb;
    T5 += tb * d;
    T6 += (cu * ub + u * cu_b + v * cv_b) * e;
  }
  const double n = static_cast<double>(points.size());
  const double r2 = (n * (cu * cu + cv * cv) + m_Suu + m_Svv) / n;
  return {2.0 * (T2 - r2 * T1 - T3), 2.0 * (T5 - r2 * T4 - T6)};
}

surface* CYLINDER_ENERGY::get_surface(const POSITION3& g) const {
  if (!std::isfinite(m_cu) || !std::isfinite(m_cv) || !std::isfinite(m_r2) || m_r2 < 0.0) return nullptr;
  const POSITION3 on_axis = g + m_cu * VECTOR3(m_u) + m_cv * VECTOR3(m_v);
  if (!std::isfinite(on_axis.x) || !std::isfinite(on_axis.y) || !std::isfinite(on_axis.z)) return nullptr;
  return new cylinder(on_axis, m_angles.A(), std::sqrt(m_r2));
}
