// cylinder_fitter.cpp: the closed-form centre and radius of a cylinder for one
// axis direction, its energy and the energy's analytic gradient.
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"

#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

namespace {
// A descent holds at most a current, a trial and a saved energy at a time,
// and a step the halvings worked out together.
constexpr std::size_t kept_blocks = 8 + CYLINDER_ENERGY::max_wide_lanes;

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

namespace {
// The per-point arithmetic of an energy and of its gradient, written once for
// one energy (T double) and for energies side by side (T a vector, one lane
// each, with a mask M of the lanes whose point it is), so that every lane
// takes the operations of one energy alone in the same order. Always inlined:
// each clone of a pass for wider registers must have its own copy.
struct ALL_LANES {};
template <class T>
[[gnu::always_inline]] inline void accumulate(T& sum, T term, ALL_LANES) {
  sum += term;
}
template <class T, class M>
[[gnu::always_inline]] inline void accumulate(T& sum, T term, M lanes) {
  sum = lanes ? sum + term : sum;
}

template <class T>
struct ENERGY_SUMS {
  T Suu{}, Svv{}, Suv{}, Su{}, Sv{}, Suuu{}, Svvv{}, Suuv{}, Svvu{}, Q{};
};
template <class T, class M>
[[gnu::always_inline]] inline void add_energy_point(ENERGY_SUMS<T>& S, T u, T v, M m) {
  const T uu = u * u, vv = v * v, s = uu + vv;
  accumulate(S.Suu, uu, m);
  accumulate(S.Svv, vv, m);
  accumulate(S.Suv, u * v, m);
  accumulate(S.Su, s * u, m);
  accumulate(S.Sv, s * v, m);
  accumulate(S.Suuu, uu * u, m);
  accumulate(S.Svvv, vv * v, m);
  accumulate(S.Suuv, uu * v, m);
  accumulate(S.Svvu, vv * u, m);
  accumulate(S.Q, s * s, m);
}

// The derivatives of the sums (pass 1 of the gradient).
template <class T>
struct GRADIENT_SUMS {
  T Suu_a{}, Svv_a{}, Suv_a{}, Su_a{}, Sv_a{}, Suu_b{}, Suv_b{}, Su_b{}, Sv_b{};
};
template <class T, class M>
[[gnu::always_inline]] inline void add_gradient_point(GRADIENT_SUMS<T>& S, T u, T v, T ua, T va, T ub, M m) {
  accumulate(S.Suu_a, 2.0 * u * ua, m);
  accumulate(S.Svv_a, 2.0 * v * va, m);
  accumulate(S.Suv_a, ua * v + u * va, m);
  accumulate(S.Su_a, 3.0 * u * u * ua + v * v * ua + 2.0 * u * v * va, m);
  accumulate(S.Sv_a, 3.0 * v * v * va + u * u * va + 2.0 * u * v * ua, m);
  accumulate(S.Suu_b, 2.0 * u * ub, m);
  accumulate(S.Suv_b, ub * v, m);
  accumulate(S.Su_b, 3.0 * u * u * ub + v * v * ub, m);
  accumulate(S.Sv_b, 2.0 * u * v * ub, m);
}

// The energy's derivative with the centre moving along (pass 2).
template <class T>
struct MOVING_CENTRE {
  T cu, cv, cu_a, cv_a, cu_b, cv_b;
};
template <class T>
struct CENTRE_TERMS {
  T T1{}, T2{}, T3{}, T4{}, T5{}, T6{};
};
template <class T, class M>
[[gnu::always_inline]] inline void add_centre_point(CENTRE_TERMS<T>& S, const MOVING_CENTRE<T>& c, T u, T v, T ua, T va, T ub, M m) {
  const T d = (u - c.cu) * (u - c.cu) + (v - c.cv) * (v - c.cv);
  const T e = u * u + v * v - 2.0 * c.cu * u - 2.0 * c.cv * v;
  const T ta = u * ua + v * va;
  accumulate(S.T1, ta, m);
  accumulate(S.T2, ta * d, m);
  accumulate(S.T3, (c.cu * ua + c.cv * va + u * c.cu_a + v * c.cv_a) * e, m);
  const T tb = u * ub;
  accumulate(S.T4, tb, m);
  accumulate(S.T5, tb * d, m);
  accumulate(S.T6, (c.cu * ub + u * c.cu_b + v * c.cv_b) * e, m);
}

// A value in every lane, as loaded (adding it to zeros would cost an
// instruction per value and turn -0 into +0; the sign of a zero reaches no
// sum, which never is -0 itself).
template <class V>
[[gnu::always_inline]] inline void spread(V& v, double c) {
  for (std::size_t l = 0; l < sizeof v / sizeof c; ++l) v[l] = c;
}

// One energy over points side by side: a lane per point, the terms of four
// points worked out together, then added to each sum point after point, so
// that each sum takes its terms in the order one point at a time gives them.
// The points past the last four are the caller's, one at a time.
struct TERMS_ONLY {};
template <class T>
[[gnu::always_inline]] inline void accumulate(T& sum, T term, TERMS_ONLY) {
  sum = term;
}
constexpr std::size_t point_lanes = 4;
typedef double POINT_LANES __attribute__((vector_size(point_lanes * sizeof(double))));

// dot(q, a) of four points, in dot's order.
#define ZVX_DOTS(a) (x * (a).x + y * (a).y + z * (a).z)

// Four sums side by side in the lanes of acc, and the terms of each for four
// points (a for the first sum, ...): the points' terms turned into one vector
// per point, added point after point, so each lane adds its sum's terms in
// the order of the points.
typedef long long POINT_MASK __attribute__((vector_size(point_lanes * sizeof(long long))));
[[gnu::always_inline]] inline void add_point_rows(POINT_LANES& acc, POINT_LANES a, POINT_LANES b, POINT_LANES c,
                                                  POINT_LANES d) {
  const POINT_LANES t0 = __builtin_shuffle(a, b, POINT_MASK{0, 4, 2, 6}), t1 = __builtin_shuffle(a, b, POINT_MASK{1, 5, 3, 7});
  const POINT_LANES t2 = __builtin_shuffle(c, d, POINT_MASK{0, 4, 2, 6}), t3 = __builtin_shuffle(c, d, POINT_MASK{1, 5, 3, 7});
  acc += __builtin_shuffle(t0, t2, POINT_MASK{0, 1, 4, 5});
  acc += __builtin_shuffle(t1, t3, POINT_MASK{0, 1, 4, 5});
  acc += __builtin_shuffle(t0, t2, POINT_MASK{2, 3, 6, 7});
  acc += __builtin_shuffle(t1, t3, POINT_MASK{2, 3, 6, 7});
}

__attribute__((target_clones("avx2", "default"))) std::size_t energy_sums_by_fours(const POSITION3* p, std::size_t n,
                                                                                   const VECTOR3& U, const VECTOR3& V,
                                                                                   ENERGY_SUMS<double>& S) {
  const std::size_t whole = n - n % point_lanes;
  POINT_LANES A = {S.Suu, S.Svv, S.Suv, S.Su}, B = {S.Sv, S.Suuu, S.Svvv, S.Suuv}, C = {S.Svvu, S.Q, 0.0, 0.0};
  const POINT_LANES none = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < whole; i += point_lanes) {
    POINT_LANES x, y, z;
#pragma GCC unroll 4
    for (std::size_t l = 0; l < point_lanes; ++l) x[l] = p[i + l].x, y[l] = p[i + l].y, z[l] = p[i + l].z;
    ENERGY_SUMS<POINT_LANES> t;
    add_energy_point(t, ZVX_DOTS(U), ZVX_DOTS(V), TERMS_ONLY{});
    add_point_rows(A, t.Suu, t.Svv, t.Suv, t.Su);
    add_point_rows(B, t.Sv, t.Suuu, t.Svvv, t.Suuv);
    add_point_rows(C, t.Svvu, t.Q, none, none);
  }
  S.Suu = A[0], S.Svv = A[1], S.Suv = A[2], S.Su = A[3];
  S.Sv = B[0], S.Suuu = B[1], S.Svvv = B[2], S.Suuv = B[3];
  S.Svvu = C[0], S.Q = C[1];
  return whole;
}

// The projections of a point on U, V and the derivatives of U by alpha, of V
// by alpha and of U by beta, which both passes of the gradient take.
struct PROJECTIONS {
  double u, v, ua, va, ub;
};
// The projections of four points side by side, so that the passes store and
// load them a whole register at a time (taken apart into the point-by-point
// form, each pass spent more on moving them than on its arithmetic).
struct PROJECTION_BLOCK {
  double u[point_lanes], v[point_lanes], ua[point_lanes], va[point_lanes], ub[point_lanes];
};
void put_projections(PROJECTION_BLOCK* pr, std::size_t i, const PROJECTIONS& q) {
  PROJECTION_BLOCK& b = pr[i / point_lanes];
  const std::size_t l = i % point_lanes;
  b.u[l] = q.u, b.v[l] = q.v, b.ua[l] = q.ua, b.va[l] = q.va, b.ub[l] = q.ub;
}
PROJECTIONS get_projections(const PROJECTION_BLOCK* pr, std::size_t i) {
  const PROJECTION_BLOCK& b = pr[i / point_lanes];
  const std::size_t l = i % point_lanes;
  return {b.u[l], b.v[l], b.ua[l], b.va[l], b.ub[l]};
}
// Up to this many points a gradient four points at a time keeps its
// points' projections from pass 1 for pass 2 (they stay in the nearer
// caches); past it, pass 2 takes them again from the points, as pass 1 took
// them (the same bits): a large region's points are read again at less
// traffic than five kept projections per point, and no buffer of 40 bytes a
// point is faulted in.
constexpr std::size_t kept_projections = std::size_t{1} << 14;

// Pass 1 of the gradient: axes are U, V and the derivatives of U by alpha, of
// V by alpha and of U by beta; each point's projections go to pr unless it is
// null.
__attribute__((target_clones("avx2", "default"))) std::size_t gradient_sums_by_fours(const POSITION3* p, std::size_t n,
                                                                                     const VECTOR3 (&axes)[5],
                                                                                     GRADIENT_SUMS<double>& G,
                                                                                     PROJECTION_BLOCK* pr) {
  const std::size_t whole = n - n % point_lanes;
  POINT_LANES A = {G.Suu_a, G.Svv_a, G.Suv_a, G.Su_a}, B = {G.Sv_a, G.Suu_b, G.Suv_b, G.Su_b}, C = {G.Sv_b, 0.0, 0.0, 0.0};
  const POINT_LANES none = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < whole; i += point_lanes) {
    POINT_LANES x, y, z;
#pragma GCC unroll 4
    for (std::size_t l = 0; l < point_lanes; ++l) x[l] = p[i + l].x, y[l] = p[i + l].y, z[l] = p[i + l].z;
    const POINT_LANES u = ZVX_DOTS(axes[0]), v = ZVX_DOTS(axes[1]), ua = ZVX_DOTS(axes[2]), va = ZVX_DOTS(axes[3]),
                      ub = ZVX_DOTS(axes[4]);
    GRADIENT_SUMS<POINT_LANES> t;
    add_gradient_point(t, u, v, ua, va, ub, TERMS_ONLY{});
    if (pr) {
      PROJECTION_BLOCK& b = pr[i / point_lanes];
      std::memcpy(b.u, &u, sizeof u);
      std::memcpy(b.v, &v, sizeof v);
      std::memcpy(b.ua, &ua, sizeof ua);
      std::memcpy(b.va, &va, sizeof va);
      std::memcpy(b.ub, &ub, sizeof ub);
    }
    add_point_rows(A, t.Suu_a, t.Svv_a, t.Suv_a, t.Su_a);
    add_point_rows(B, t.Sv_a, t.Suu_b, t.Suv_b, t.Su_b);
    add_point_rows(C, t.Sv_b, none, none, none);
  }
  G.Suu_a = A[0], G.Svv_a = A[1], G.Suv_a = A[2], G.Su_a = A[3];
  G.Sv_a = B[0], G.Suu_b = B[1], G.Suv_b = B[2], G.Su_b = B[3];
  G.Sv_b = C[0];
  return whole;
}

// Pass 2 of the gradient over the first n - n % 4 points, their projections
// from pr when it is not null, else taken from the points again.
__attribute__((target_clones("avx2", "default"))) std::size_t centre_terms_by_fours(const POSITION3* p, std::size_t n,
                                                                                    const VECTOR3 (&axes)[5],
                                                                                    const PROJECTION_BLOCK* pr,
                                                                                    const MOVING_CENTRE<double>& c,
                                                                                    CENTRE_TERMS<double>& T) {
  MOVING_CENTRE<POINT_LANES> cl;
#pragma GCC unroll 4
  for (std::size_t l = 0; l < point_lanes; ++l)
    cl.cu[l] = c.cu, cl.cv[l] = c.cv, cl.cu_a[l] = c.cu_a, cl.cv_a[l] = c.cv_a, cl.cu_b[l] = c.cu_b, cl.cv_b[l] = c.cv_b;
  const std::size_t whole = n - n % point_lanes;
  POINT_LANES A = {T.T1, T.T2, T.T3, T.T4}, B = {T.T5, T.T6, 0.0, 0.0};
  const POINT_LANES none = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < whole; i += point_lanes) {
    POINT_LANES u, v, ua, va, ub;
    if (pr) {
      const PROJECTION_BLOCK& b = pr[i / point_lanes];
      std::memcpy(&u, b.u, sizeof u);
      std::memcpy(&v, b.v, sizeof v);
      std::memcpy(&ua, b.ua, sizeof ua);
      std::memcpy(&va, b.va, sizeof va);
      std::memcpy(&ub, b.ub, sizeof ub);
    } else {
      POINT_LANES x, y, z;
#pragma GCC unroll 4
      for (std::size_t l = 0; l < point_lanes; ++l) x[l] = p[i + l].x, y[l] = p[i + l].y, z[l] = p[i + l].z;
      u = ZVX_DOTS(axes[0]), v = ZVX_DOTS(axes[1]), ua = ZVX_DOTS(axes[2]), va = ZVX_DOTS(axes[3]), ub = ZVX_DOTS(axes[4]);
    }
    CENTRE_TERMS<POINT_LANES> t;
    add_centre_point(t, cl, u, v, ua, va, ub, TERMS_ONLY{});
    add_point_rows(A, t.T1, t.T2, t.T3, t.T4);
    add_point_rows(B, t.T5, t.T6, none, none);
  }
  T.T1 = A[0], T.T2 = A[1], T.T3 = A[2], T.T4 = A[3], T.T5 = B[0], T.T6 = B[1];
  return whole;
}

// The same passes eight points at a time where the processor has registers
// of eight doubles: the terms of eight points in one register each, then
// added to each sum point after point as above (eight sums side by side in
// one register, the rest one lane at a time). Each term half the
// instructions of four at a time, the points read with three loads.
constexpr std::size_t eight_points = 8;
typedef double EIGHT_LANES __attribute__((vector_size(eight_points * sizeof(double))));
typedef long long EIGHT_MASK __attribute__((vector_size(eight_points * sizeof(long long))));

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The coordinates of p[0..8) side by side.
[[gnu::always_inline]] inline void load_eight(const POSITION3* p, EIGHT_LANES& x, EIGHT_LANES& y, EIGHT_LANES& z) {
  static_assert(sizeof(POSITION3) == 3 * sizeof(double));
  EIGHT_LANES m0, m1, m2;
  std::memcpy(&m0, &p[0], sizeof m0);
  std::memcpy(&m1, reinterpret_cast<const char*>(p) + sizeof m0, sizeof m1);
  std::memcpy(&m2, reinterpret_cast<const char*>(p) + 2 * sizeof m0, sizeof m2);
  x = __builtin_shuffle(__builtin_shuffle(m0, m1, EIGHT_MASK{0, 3, 6, 9, 12, 15, 0, 0}), m2, EIGHT_MASK{0, 1, 2, 3, 4, 5, 10, 13});
  y = __builtin_shuffle(__builtin_shuffle(m0, m1, EIGHT_MASK{1, 4, 7, 10, 13, 0, 0, 0}), m2, EIGHT_MASK{0, 1, 2, 3, 4, 8, 11, 14});
  z = __builtin_shuffle(__builtin_shuffle(m0, m1, EIGHT_MASK{2, 5, 8, 11, 14, 0, 0, 0}), m2, EIGHT_MASK{0, 1, 2, 3, 4, 9, 12, 15});
}

// Eight sums side by side in acc, t[k] the terms of sum k for eight points.
[[gnu::always_inline]] inline void add_eight_point_rows(EIGHT_LANES& acc, const EIGHT_LANES (&t)[8]) {
  const EIGHT_MASK lo{0, 8, 2, 10, 4, 12, 6, 14}, hi{1, 9, 3, 11, 5, 13, 7, 15};
  const EIGHT_LANES s0 = __builtin_shuffle(t[0], t[1], lo), s1 = __builtin_shuffle(t[0], t[1], hi);
  const EIGHT_LANES s2 = __builtin_shuffle(t[2], t[3], lo), s3 = __builtin_shuffle(t[2], t[3], hi);
  const EIGHT_LANES s4 = __builtin_shuffle(t[4], t[5], lo), s5 = __builtin_shuffle(t[4], t[5], hi);
  const EIGHT_LANES s6 = __builtin_shuffle(t[6], t[7], lo), s7 = __builtin_shuffle(t[6], t[7], hi);
  const EIGHT_MASK pairs_lo{0, 1, 8, 9, 4, 5, 12, 13}, pairs_hi{2, 3, 10, 11, 6, 7, 14, 15};
  const EIGHT_LANES u0 = __builtin_shuffle(s0, s2, pairs_lo), u1 = __builtin_shuffle(s0, s2, pairs_hi);
  const EIGHT_LANES u2 = __builtin_shuffle(s1, s3, pairs_lo), u3 = __builtin_shuffle(s1, s3, pairs_hi);
  const EIGHT_LANES u4 = __builtin_shuffle(s4, s6, pairs_lo), u5 = __builtin_shuffle(s4, s6, pairs_hi);
  const EIGHT_LANES u6 = __builtin_shuffle(s5, s7, pairs_lo), u7 = __builtin_shuffle(s5, s7, pairs_hi);
  const EIGHT_MASK halves_lo{0, 1, 2, 3, 8, 9, 10, 11}, halves_hi{4, 5, 6, 7, 12, 13, 14, 15};
  acc += __builtin_shuffle(u0, u4, halves_lo);
  acc += __builtin_shuffle(u2, u6, halves_lo);
  acc += __builtin_shuffle(u1, u5, halves_lo);
  acc += __builtin_shuffle(u3, u7, halves_lo);
  acc += __builtin_shuffle(u0, u4, halves_hi);
  acc += __builtin_shuffle(u2, u6, halves_hi);
  acc += __builtin_shuffle(u1, u5, halves_hi);
  acc += __builtin_shuffle(u3, u7, halves_hi);
}

// The five projections of p[0..8) on the axes of a gradient.
struct EIGHT_PROJECTIONS {
  EIGHT_LANES u, v, ua, va, ub;
};
[[gnu::always_inline]] inline EIGHT_PROJECTIONS project_eight(const POSITION3* p, const VECTOR3 (&axes)[5]) {
  EIGHT_LANES x, y, z;
  load_eight(p, x, y, z);
  return {ZVX_DOTS(axes[0]), ZVX_DOTS(axes[1]), ZVX_DOTS(axes[2]), ZVX_DOTS(axes[3]), ZVX_DOTS(axes[4])};
}

// One sum's terms of eight points, in their order.
[[gnu::always_inline]] inline void add_eight_points(double& sum, const EIGHT_LANES& t) {
  for (std::size_t l = 0; l < eight_points; ++l) sum += t[l];
}

__attribute__((target("avx512f"))) std::size_t energy_sums_by_eights(const POSITION3* p, std::size_t n,
                                                                      const VECTOR3& U, const VECTOR3& V,
                                                                      ENERGY_SUMS<double>& S) {
  const std::size_t whole = n - n % eight_points;
  EIGHT_LANES A = {S.Suu, S.Svv, S.Suv, S.Su, S.Sv, S.Suuu, S.Svvv, S.Suuv};
  double Svvu = S.Svvu, Q = S.Q;
  for (std::size_t i = 0; i < whole; i += eight_points) {
    EIGHT_LANES x, y, z;
    load_eight(p + i, x, y, z);
    ENERGY_SUMS<EIGHT_LANES> t;
    add_energy_point(t, ZVX_DOTS(U), ZVX_DOTS(V), TERMS_ONLY{});
    add_eight_point_rows(A, {t.Suu, t.Svv, t.Suv, t.Su, t.Sv, t.Suuu, t.Svvv, t.Suuv});
    add_eight_points(Svvu, t.Svvu);
    add_eight_points(Q, t.Q);
  }
  S.Suu = A[0], S.Svv = A[1], S.Suv = A[2], S.Su = A[3], S.Sv = A[4], S.Suuu = A[5], S.Svvv = A[6], S.Suuv = A[7];
  S.Svvu = Svvu, S.Q = Q;
  return whole;
}

// The gradient's passes eight at a time take the projections from the
// points in both passes, at any size: that costs less than keeping them
// four at a time (from a hundred points on, a tenth to a quarter less), and
// kept in blocks of four they would be split and joined again for every
// eight points.
__attribute__((target("avx512f"))) std::size_t gradient_sums_by_eights(const POSITION3* p, std::size_t n,
                                                                        const VECTOR3 (&axes)[5],
                                                                        GRADIENT_SUMS<double>& G) {
  const std::size_t whole = n - n % eight_points;
  EIGHT_LANES A = {G.Suu_a, G.Svv_a, G.Suv_a, G.Su_a, G.Sv_a, G.Suu_b, G.Suv_b, G.Su_b};
  double Sv_b = G.Sv_b;
  for (std::size_t i = 0; i < whole; i += eight_points) {
    const EIGHT_PROJECTIONS q = project_eight(p + i, axes);
    GRADIENT_SUMS<EIGHT_LANES> t;
    add_gradient_point(t, q.u, q.v, q.ua, q.va, q.ub, TERMS_ONLY{});
    add_eight_point_rows(A, {t.Suu_a, t.Svv_a, t.Suv_a, t.Su_a, t.Sv_a, t.Suu_b, t.Suv_b, t.Su_b});
    add_eight_points(Sv_b, t.Sv_b);
  }
  G.Suu_a = A[0], G.Svv_a = A[1], G.Suv_a = A[2], G.Su_a = A[3];
  G.Sv_a = A[4], G.Suu_b = A[5], G.Suv_b = A[6], G.Su_b = A[7];
  G.Sv_b = Sv_b;
  return whole;
}

__attribute__((target("avx512f"))) std::size_t centre_terms_by_eights(const POSITION3* p, std::size_t n,
                                                                       const VECTOR3 (&axes)[5],
                                                                       const MOVING_CENTRE<double>& c,
                                                                       CENTRE_TERMS<double>& T) {
  const EIGHT_LANES none{};
  MOVING_CENTRE<EIGHT_LANES> cl;
  spread(cl.cu, c.cu), spread(cl.cv, c.cv), spread(cl.cu_a, c.cu_a);
  spread(cl.cv_a, c.cv_a), spread(cl.cu_b, c.cu_b), spread(cl.cv_b, c.cv_b);
  const std::size_t whole = n - n % eight_points;
  EIGHT_LANES A = {T.T1, T.T2, T.T3, T.T4, T.T5, T.T6, 0.0, 0.0};
  for (std::size_t i = 0; i < whole; i += eight_points) {
    const EIGHT_PROJECTIONS q = project_eight(p + i, axes);
    CENTRE_TERMS<EIGHT_LANES> t;
    add_centre_point(t, cl, q.u, q.v, q.ua, q.va, q.ub, TERMS_ONLY{});
    add_eight_point_rows(A, {t.T1, t.T2, t.T3, t.T4, t.T5, t.T6, none, none});
  }
  T.T1 = A[0], T.T2 = A[1], T.T3 = A[2], T.T4 = A[3], T.T5 = A[4], T.T6 = A[5];
  return whole;
}
#pragma GCC diagnostic pop
#undef ZVX_DOTS

}  // namespace

CYLINDER_ENERGY::CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points)
    : SURFACE_ENERGY(parameters, points), m_angles(parameters), m_u(m_angles.U()), m_v(m_angles.V()) {
  const VECTOR3 u_axis = m_u, v_axis = m_v;
  ENERGY_SUMS<double> E;
  const std::size_t by_lanes = GRADIENT_DESCENT_FITTER::eight_point_kernels()
                                   ? energy_sums_by_eights(points.data(), points.size(), u_axis, v_axis, E)
                                   : energy_sums_by_fours(points.data(), points.size(), u_axis, v_axis, E);
  for (std::size_t i = by_lanes; i < points.size(); ++i) {
    const VECTOR3 q = to_vector(points[i]);
    add_energy_point(E, dot(q, u_axis), dot(q, v_axis), ALL_LANES{});
  }
  finish(SUMS{E.Suu, E.Svv, E.Suv, E.Su, E.Sv, E.Suuu, E.Svvv, E.Suuv, E.Svvu, E.Q});
}

CYLINDER_ENERGY::CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points, const ANGLES& angles,
                                 const UNITVEC3& u, const UNITVEC3& v, const SUMS& sums)
    : SURFACE_ENERGY(parameters, points), m_angles(angles), m_u(u), m_v(v) {
  finish(sums);
}

namespace {
// finish's arithmetic, for one energy (T double) or for energies side by side
// (T a vector of lanes, n each lane's point count), the same operations in
// the same order either way.
template <class T>
[[gnu::always_inline]] inline void closed_form(T Suu, T Svv, T Suv, T Su, T Sv, T Suuu, T Svvv, T Suuv, T Svvu, T Q,
                                               T n, T& D, T& cu, T& cv, T& r2, T& energy) {
  D = Suv * Suv - Suu * Svv;
  cu = -(Su * Svv - Sv * Suv) / (2.0 * D);
  cv = (Su * Suv - Sv * Suu) / (2.0 * D);
  r2 = (Suu + Svv) / n + cu * cu + cv * cv;
  const T S2 = Suu + Svv;
  energy = Q / 2.0 - S2 * S2 / (2.0 * n) + 2.0 * (2.0 * cu * cv * Suv + cu * cu * Suu + cv * cv * Svv) -
           2.0 * (cv * Svvv + cu * Suuu) - 2.0 * (cv * Suuv + cu * Svvu);
}
}  // namespace

void CYLINDER_ENERGY::finish(const SUMS& S) {
  CLOSED_FORM c;
  closed_form(S.Suu, S.Svv, S.Suv, S.Su, S.Sv, S.Suuu, S.Svvv, S.Suuv, S.Svvu, S.Q,
              static_cast<double>(get_points().size()), c.D, c.cu, c.cv, c.r2, c.energy);
  finish(S, c);
}

void CYLINDER_ENERGY::finish(const SUMS& S, const CLOSED_FORM& c) {
  m_Suu = S.Suu;
  m_Svv = S.Svv;
  m_Suv = S.Suv;
  m_Su = S.Su;
  m_Sv = S.Sv;
  if (c.D == 0.0) {
    // No unique centre: leave it NaN so that no surface comes of it.
    m_r2 = qo_nan;
    m_energy = qo_nan;
    return;
  }
  m_cu = c.cu;
  m_cv = c.cv;
  m_r2 = c.r2;
  m_energy = c.energy;
}

namespace {
// One value per energy; every operation is taken lane by lane, in the order
// the energy alone takes it, so each lane's result is that energy's to the bit.
constexpr int lane_count = CYLINDER_ENERGY::max_lanes;
typedef double LANES __attribute__((vector_size(lane_count * sizeof(double))));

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
  ENERGY_SUMS<LANES> S;
  for (std::size_t i = 0; i < n; ++i) {
    const POSITION3& p = points[i];
    LANES qx, qy, qz;
    spread(qx, p.x), spread(qy, p.y), spread(qz, p.z);
    add_energy_point(S, qx * ux + qy * uy + qz * uz, qx * vx + qy * vy + qz * vz, ALL_LANES{});
  }
  const LANES all[10] = {S.Suu, S.Svv, S.Suv, S.Su, S.Sv, S.Suuu, S.Svvv, S.Suuv, S.Svvu, S.Q};
  for (int k = 0; k < 10; ++k)
    for (int l = 0; l < lane_count; ++l) sums[k][l] = all[k][l];
}

// More energies than lanes: groups of eight lanes, each group taking a block
// of the points while the block stays in the nearest cache, then the next
// group the same block; every lane still adds its terms in point order, with
// the operations of lane_sums. A large point set is read from memory once
// for all the energies.
constexpr int group_lanes = 8;
constexpr int max_groups = CYLINDER_ENERGY::max_wide_lanes / group_lanes;
typedef double GROUP __attribute__((vector_size(group_lanes * sizeof(double))));
constexpr std::size_t block_points = 512;

// The vectors never cross a call that is not inlined into one clone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target_clones("avx512f", "avx2", "default"))) void wide_lane_sums(
    const POSITION3* points, std::size_t n, int groups, const double (&frame)[max_groups][6][group_lanes],
    double (&sums)[max_groups][10][group_lanes]) {
  ENERGY_SUMS<GROUP> S[max_groups];
  for (std::size_t b = 0; b < n; b += block_points) {
    const std::size_t end = std::min(n, b + block_points);
    for (int g = 0; g < groups; ++g) {
      GROUP ux, uy, uz, vx, vy, vz;
      std::memcpy(&ux, frame[g][0], sizeof ux);
      std::memcpy(&uy, frame[g][1], sizeof uy);
      std::memcpy(&uz, frame[g][2], sizeof uz);
      std::memcpy(&vx, frame[g][3], sizeof vx);
      std::memcpy(&vy, frame[g][4], sizeof vy);
      std::memcpy(&vz, frame[g][5], sizeof vz);
      ENERGY_SUMS<GROUP> s = S[g];
      for (std::size_t i = b; i < end; ++i) {
        const POSITION3& p = points[i];
        GROUP qx, qy, qz;
        spread(qx, p.x), spread(qy, p.y), spread(qz, p.z);
        add_energy_point(s, qx * ux + qy * uy + qz * uz, qx * vx + qy * vy + qz * vz, ALL_LANES{});
      }
      S[g] = s;
    }
  }
  for (int g = 0; g < groups; ++g) {
    const GROUP all[10] = {S[g].Suu, S[g].Svv, S[g].Suv, S[g].Su, S[g].Sv, S[g].Suuu, S[g].Svvv, S[g].Suuv, S[g].Svvu, S[g].Q};
    for (int k = 0; k < 10; ++k) std::memcpy(sums[g][k], &all[k], sizeof all[k]);
  }
}
#pragma GCC diagnostic pop
}  // namespace

void CYLINDER_ENERGY::make_lanes(const VECTOR2* parameters, int count, const std::vector<POSITION3>& points,
                                 SURFACE_ENERGY** out) {
  if (count == 1) {
    out[0] = new CYLINDER_ENERGY(parameters[0], points);
    return;
  }
  // Each lane's frame, made once for its pass and its energy.
  struct FRAME {
    ANGLES angles;
    UNITVEC3 u, v;
  };
  std::optional<FRAME> frames[max_wide_lanes];
  auto make_frame = [&](int l) -> const FRAME& {
    const ANGLES angles(parameters[l]);
    return frames[l].emplace(FRAME{angles, angles.U(), angles.V()});
  };
  auto finish_lane = [&](int l, const double* sums, std::size_t stride) {
    SUMS S;
    S.Suu = sums[0], S.Svv = sums[stride], S.Suv = sums[2 * stride], S.Su = sums[3 * stride];
    S.Sv = sums[4 * stride], S.Suuu = sums[5 * stride], S.Svvv = sums[6 * stride], S.Suuv = sums[7 * stride];
    S.Svvu = sums[8 * stride], S.Q = sums[9 * stride];
    out[l] = new CYLINDER_ENERGY(parameters[l], points, frames[l]->angles, frames[l]->u, frames[l]->v, S);
  };
  if (count > lane_count) {
    double frame[max_groups][6][group_lanes], sums[max_groups][10][group_lanes];
    const int groups = (count + group_lanes - 1) / group_lanes;
    for (int l = 0; l < groups * group_lanes; ++l) {
      double(&f)[6][group_lanes] = frame[l / group_lanes];
      const int at = l % group_lanes;
      // Spare lanes repeat the first energy; their sums are dropped.
      const FRAME& g = l < count ? make_frame(l) : *frames[0];
      f[0][at] = g.u.x, f[1][at] = g.u.y, f[2][at] = g.u.z;
      f[3][at] = g.v.x, f[4][at] = g.v.y, f[5][at] = g.v.z;
    }
    wide_lane_sums(points.data(), points.size(), groups, frame, sums);
    for (int l = 0; l < count; ++l) finish_lane(l, &sums[l / group_lanes][0][l % group_lanes], group_lanes);
    return;
  }
  double frame[6][lane_count];
  for (int l = 0; l < lane_count; ++l) {
    // Spare lanes repeat the first energy; their sums are dropped.
    if (l >= count) {
      for (double(&row)[lane_count] : frame) row[l] = row[0];
      continue;
    }
    const FRAME& f = make_frame(l);
    frame[0][l] = f.u.x, frame[1][l] = f.u.y, frame[2][l] = f.u.z;
    frame[3][l] = f.v.x, frame[4][l] = f.v.y, frame[5][l] = f.v.z;
  }
  double sums[10][lane_count];
  lane_sums(points.data(), points.size(), frame, sums);
  for (int l = 0; l < count; ++l) finish_lane(l, &sums[0][l], lane_count);
}

VECTOR2 CYLINDER_ENERGY::compute_partial_derivatives() const {
  if (m_moments) return gradient_from_moments();
  const std::vector<POSITION3>& points = get_points();
  const std::size_t n = points.size();
  const VECTOR3 axes[5] = {m_u, m_v, m_angles.dU_dalpha(), m_angles.dV_dalpha(), m_angles.dU_dbeta()};
  thread_local std::vector<PROJECTION_BLOCK> projections;
  PROJECTION_BLOCK* pr = nullptr;
  const bool eight = GRADIENT_DESCENT_FITTER::eight_point_kernels();
  if (!eight && n <= kept_projections) {
    projections.resize((n + point_lanes - 1) / point_lanes);
    pr = projections.data();
  }
  // The five projections of point i, the same in both passes.
  auto project = [&](std::size_t i) {
    const VECTOR3 q = to_vector(points[i]);
    return PROJECTIONS{dot(q, axes[0]), dot(q, axes[1]), dot(q, axes[2]), dot(q, axes[3]), dot(q, axes[4])};
  };

  // Pass 1: the derivatives of the sums, hence of the closed-form centre.
  GRADIENT_SUMS<double> G;
  for (std::size_t i = eight ? gradient_sums_by_eights(points.data(), n, axes, G)
                             : gradient_sums_by_fours(points.data(), n, axes, G, pr);
       i < n; ++i) {
    const PROJECTIONS q = project(i);
    if (pr) put_projections(pr, i, q);
    add_gradient_point(G, q.u, q.v, q.ua, q.va, q.ub, ALL_LANES{});
  }
  const CENTRE m = moving_centre(G.Suu_a, G.Svv_a, G.Suv_a, G.Su_a, G.Sv_a, G.Suu_b, G.Suv_b, G.Su_b, G.Sv_b);
  const MOVING_CENTRE<double> c{m.cu, m.cv, m.cu_a, m.cv_a, m.cu_b, m.cv_b};

  // Pass 2: the energy's derivative with the centre moving along.
  CENTRE_TERMS<double> T;
  for (std::size_t i = eight ? centre_terms_by_eights(points.data(), n, axes, c, T)
                             : centre_terms_by_fours(points.data(), n, axes, pr, c, T);
       i < n; ++i) {
    const PROJECTIONS q = pr ? get_projections(pr, i) : project(i);
    add_centre_point(T, c, q.u, q.v, q.ua, q.va, q.ub, ALL_LANES{});
  }
  return gradient(T.T1, T.T2, T.T3, T.T4, T.T5, T.T6);
}

namespace {
// moving_centre's and gradient's arithmetic, for one energy or for energies
// side by side (as closed_form): the energy's sums and centre, then the
// derivatives of the sums by alpha and by beta (that of Svv by beta is 0).
template <class T>
[[gnu::always_inline]] inline MOVING_CENTRE<T> centre_of(T Suu, T Svv, T Suv, T Su, T Sv, T cu, T cv, T Suu_a,
                                                        T Svv_a, T Suv_a, T Su_a, T Sv_a, T Suu_b, T Suv_b, T Su_b,
                                                        T Sv_b) {
  const T Svv_b = T{};
  const T D = Suv * Suv - Suu * Svv;
  const T Nu = Su * Svv - Sv * Suv;
  const T Nv = Su * Suv - Sv * Suu;
  auto centre_derivative = [&](T Suu_, T Svv_, T Suv_, T Su_, T Sv_, T& cu_, T& cv_) {
    const T D_ = 2.0 * Suv * Suv_ - Suu_ * Svv - Suu * Svv_;
    const T Nu_ = Su_ * Svv + Su * Svv_ - Sv_ * Suv - Sv * Suv_;
    const T Nv_ = Su_ * Suv + Su * Suv_ - Sv_ * Suu - Sv * Suu_;
    cu_ = (-Nu_ / D + Nu * D_ / (D * D)) / 2.0;
    cv_ = (Nv_ / D - Nv * D_ / (D * D)) / 2.0;
  };
  MOVING_CENTRE<T> c;
  c.cu = cu;
  c.cv = cv;
  centre_derivative(Suu_a, Svv_a, Suv_a, Su_a, Sv_a, c.cu_a, c.cv_a);
  centre_derivative(Suu_b, Svv_b, Suv_b, Su_b, Sv_b, c.cu_b, c.cv_b);
  return c;
}

template <class T>
[[gnu::always_inline]] inline void gradient_of(T n, T Suu, T Svv, T cu, T cv, T T1, T T2, T T3, T T4, T T5, T T6,
                                               T& ga, T& gb) {
  const T r2 = (n * (cu * cu + cv * cv) + Suu + Svv) / n;
  ga = 2.0 * (T2 - r2 * T1 - T3);
  gb = 2.0 * (T5 - r2 * T4 - T6);
}
}  // namespace

CYLINDER_ENERGY::CENTRE CYLINDER_ENERGY::moving_centre(double Suu_a, double Svv_a, double Suv_a, double Su_a,
                                                       double Sv_a, double Suu_b, double Suv_b, double Su_b,
                                                       double Sv_b) const {
  const MOVING_CENTRE<double> c = centre_of(m_Suu, m_Svv, m_Suv, m_Su, m_Sv, m_cu, m_cv, Suu_a, Svv_a, Suv_a, Su_a,
                                            Sv_a, Suu_b, Suv_b, Su_b, Sv_b);
  return {c.cu, c.cv, c.cu_a, c.cv_a, c.cu_b, c.cv_b};
}

VECTOR2 CYLINDER_ENERGY::gradient(double T1, double T2, double T3, double T4, double T5, double T6) const {
  double ga, gb;
  gradient_of(static_cast<double>(get_points().size()), m_Suu, m_Svv, m_cu, m_cv, T1, T2, T3, T4, T5, T6, ga, gb);
  return {ga, gb};
}

bool CYLINDER_ENERGY::get_cylinder(const POSITION3& g, POSITION3& axis_point, UNITVEC3& axis, double& radius) const {
  if (!std::isfinite(m_cu) || !std::isfinite(m_cv) || !std::isfinite(m_r2) || m_r2 < 0.0) return false;
  axis_point = g + m_cu * VECTOR3(m_u) + m_cv * VECTOR3(m_v);
  if (!std::isfinite(axis_point.x) || !std::isfinite(axis_point.y) || !std::isfinite(axis_point.z)) return false;
  axis = m_angles.A();
  radius = std::sqrt(m_r2);
  return true;
}

surface* CYLINDER_ENERGY::get_surface(const POSITION3& g) const {
  POSITION3 axis_point;
  UNITVEC3 axis;
  double radius;
  if (!get_cylinder(g, axis_point, axis, radius)) return nullptr;
  return new cylinder(axis_point, axis, radius);
}

double CYLINDER_FITTER::precision_of(const DESCENT& d) {
  // As SURFACE_FITTER::fit_surface with the descent taken: the energy at its
  // end over the centred points, the cylinder of that energy, the largest
  // distance of the points as they were added.
  if (d.points.empty() || !d.finished) return qo_nan;
  thread_local std::vector<POSITION3> centred;
  thread_local std::vector<double> distances;
  const POSITION3 g = centre_points(d.points, centred);
  const CYLINDER_ENERGY end(d.result, centred);
  POSITION3 axis_point;
  UNITVEC3 axis;
  double radius;
  if (!end.get_cylinder(g, axis_point, axis, radius)) return qo_nan;
  distances.resize(d.points.size());
  cylinder_point_distances(axis_point, axis, radius, d.points.data(), d.points.size(), distances.data());
  double precision = 0.0;
  for (const double distance : distances) {
    if (qo_is_nan(distance)) return qo_nan;
    if (distance > precision) precision = distance;
  }
  return precision;
}

namespace {
constexpr int side_lanes = CYLINDER_DESCENTS::lanes;
typedef double WIDE __attribute__((vector_size(side_lanes * sizeof(double))));
typedef long long WIDE_MASK __attribute__((vector_size(side_lanes * sizeof(long long))));

// The vectors never cross a call that is not inlined into one clone, so the
// argument-passing convention of wide vectors does not matter here.
#pragma GCC diagnostic ignored "-Wpsabi"

// Point i of lane l is at [i * side_lanes + l]; a lane's points past its
// count are masked out of every sum. Vectors are loaded and stored through
// memcpy: the buffers are aligned for doubles only (a clone for wider
// registers must not assume more).
[[gnu::always_inline]] inline WIDE load(const double* at) {
  WIDE w;
  std::memcpy(&w, at, sizeof w);
  return w;
}
[[gnu::always_inline]] inline WIDE_MASK lanes_below(std::size_t i, const WIDE_MASK& counts) {
  return (WIDE_MASK{} + static_cast<long long>(i)) < counts;
}
[[gnu::always_inline]] inline WIDE broadcast(const double (&values)[side_lanes]) { return load(values); }
[[gnu::always_inline]] inline void store(const WIDE& w, double (&to)[side_lanes]) { std::memcpy(to, &w, sizeof w); }

// The energies' sums of each lane over its own points in its own frame
// (u: frame 0-2, v: frame 3-5).
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_energy_sums(
    const double* x, const double* y, const double* z, std::size_t n, const long long (&count)[side_lanes],
    const double (&frame)[6][side_lanes], double (&sums)[10][side_lanes]) {
  WIDE_MASK counts;
  std::memcpy(&counts, count, sizeof counts);
  const WIDE ux = broadcast(frame[0]), uy = broadcast(frame[1]), uz = broadcast(frame[2]);
  const WIDE vx = broadcast(frame[3]), vy = broadcast(frame[4]), vz = broadcast(frame[5]);
  ENERGY_SUMS<WIDE> S;
  for (std::size_t i = 0; i < n; ++i) {
    const WIDE qx = load(x + i * side_lanes), qy = load(y + i * side_lanes), qz = load(z + i * side_lanes);
    add_energy_point(S, qx * ux + qy * uy + qz * uz, qx * vx + qy * vy + qz * vz, lanes_below(i, counts));
  }
  const WIDE all[10] = {S.Suu, S.Svv, S.Suv, S.Su, S.Sv, S.Suuu, S.Svvv, S.Suuv, S.Svvu, S.Q};
  for (int k = 0; k < 10; ++k) store(all[k], sums[k]);
}

// v scaled to length one in each lane, as uvec3 does it (NaN where the length
// is not positive), into rows row..row+2.
[[gnu::always_inline]] inline void side_unit(WIDE x, WIDE y, WIDE z, double (&to)[6][side_lanes], int row) {
  const WIDE s = x * x + y * y + z * z;
  WIDE l;
  for (int k = 0; k < side_lanes; ++k) l[k] = std::sqrt(s[k]);
  const WIDE none = WIDE{} + qo_nan;
  const WIDE_MASK positive = l > 0.0;
  store(positive ? x / l : none, to[row]);
  store(positive ? y / l : none, to[row + 1]);
  store(positive ? z / l : none, to[row + 2]);
}

// Each lane's frame (u: rows 0-2, v: rows 3-5) from the cos and sin of its
// alpha and beta (rows 0-3), as ANGLES::U and ANGLES::V make it.
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_frames(const double (&angles)[4][side_lanes],
                                                                             double (&frame)[6][side_lanes]) {
  const WIDE ca = load(angles[0]), sa = load(angles[1]), cb = load(angles[2]), sb = load(angles[3]);
  side_unit(ca * cb, sa * cb, -sb, frame, 0);
  side_unit(-sa, ca, WIDE{}, frame, 3);
}

// Each lane's closed form (D, cu, cv, r2, energy) from its sums, as
// CYLINDER_ENERGY::finish takes it.
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_closed_forms(
    const double (&sums)[10][side_lanes], const long long (&count)[side_lanes], double (&closed)[5][side_lanes]) {
  WIDE n;
  for (int k = 0; k < side_lanes; ++k) n[k] = static_cast<double>(count[k]);
  WIDE D, cu, cv, r2, energy;
  closed_form(load(sums[0]), load(sums[1]), load(sums[2]), load(sums[3]), load(sums[4]), load(sums[5]), load(sums[6]),
              load(sums[7]), load(sums[8]), load(sums[9]), n, D, cu, cv, r2, energy);
  store(D, closed[0]), store(cu, closed[1]), store(cv, closed[2]), store(r2, closed[3]), store(energy, closed[4]);
}

// Each lane's moving centre (rows cu, cv, cu_a, cv_a, cu_b, cv_b) from its
// energy (rows Suu, Svv, Suv, Su, Sv, cu, cv) and the first pass's sums, as
// CYLINDER_ENERGY::moving_centre takes it.
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_moving_centres(
    const double (&energy)[7][side_lanes], const double (&sums)[9][side_lanes], double (&centre)[6][side_lanes]) {
  const MOVING_CENTRE<WIDE> c =
      centre_of(load(energy[0]), load(energy[1]), load(energy[2]), load(energy[3]), load(energy[4]), load(energy[5]),
                load(energy[6]), load(sums[0]), load(sums[1]), load(sums[2]), load(sums[3]), load(sums[4]),
                load(sums[5]), load(sums[6]), load(sums[7]), load(sums[8]));
  store(c.cu, centre[0]), store(c.cv, centre[1]), store(c.cu_a, centre[2]);
  store(c.cv_a, centre[3]), store(c.cu_b, centre[4]), store(c.cv_b, centre[5]);
}

// Each lane's gradient (rows alpha, beta) from its energy and the second
// pass's terms, as CYLINDER_ENERGY::gradient takes it.
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_gradients(
    const double (&energy)[7][side_lanes], const long long (&count)[side_lanes], const double (&terms)[6][side_lanes],
    double (&gradient)[2][side_lanes]) {
  WIDE n, ga, gb;
  for (int k = 0; k < side_lanes; ++k) n[k] = static_cast<double>(count[k]);
  gradient_of(n, load(energy[0]), load(energy[1]), load(energy[5]), load(energy[6]), load(terms[0]), load(terms[1]),
              load(terms[2]), load(terms[3]), load(terms[4]), load(terms[5]), ga, gb);
  store(ga, gradient[0]), store(gb, gradient[1]);
}

// Up to this many points per lane the gradients keep the projections of pass
// 1 for pass 2 (as kept_projections for one energy).
constexpr std::size_t side_kept_projections = std::size_t{1} << 11;

// The five projections of each lane's point i in its frame (u, v,
// dU/dalpha, dV/dalpha, dU/dbeta, three rows each), the same in both passes
// of the gradients.
struct SIDE_PROJECTIONS {
  WIDE u, v, ua, va, ub;
};
[[gnu::always_inline]] inline SIDE_PROJECTIONS side_projections(const double* x, const double* y, const double* z,
                                                                std::size_t i, const WIDE (&f)[15]) {
  const WIDE qx = load(x + i * side_lanes), qy = load(y + i * side_lanes), qz = load(z + i * side_lanes);
  return {qx * f[0] + qy * f[1] + qz * f[2], qx * f[3] + qy * f[4] + qz * f[5], qx * f[6] + qy * f[7] + qz * f[8],
          qx * f[9] + qy * f[10] + qz * f[11], qx * f[12] + qy * f[13] + qz * f[14]};
}

// The gradients' first pass, keeping each point's five projections in
// projections unless it is null.
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_gradient_sums(
    const double* x, const double* y, const double* z, std::size_t n, const long long (&count)[side_lanes],
    const double (&frame)[15][side_lanes], double (&sums)[9][side_lanes], double* projections) {
  WIDE_MASK counts;
  std::memcpy(&counts, count, sizeof counts);
  WIDE f[15];
  for (int k = 0; k < 15; ++k) f[k] = broadcast(frame[k]);
  GRADIENT_SUMS<WIDE> G;
  for (std::size_t i = 0; i < n; ++i) {
    const SIDE_PROJECTIONS q = side_projections(x, y, z, i, f);
    if (projections) {
      double* pr = projections + 5 * side_lanes * i;
      std::memcpy(pr, &q.u, sizeof q.u);
      std::memcpy(pr + side_lanes, &q.v, sizeof q.v);
      std::memcpy(pr + 2 * side_lanes, &q.ua, sizeof q.ua);
      std::memcpy(pr + 3 * side_lanes, &q.va, sizeof q.va);
      std::memcpy(pr + 4 * side_lanes, &q.ub, sizeof q.ub);
    }
    add_gradient_point(G, q.u, q.v, q.ua, q.va, q.ub, lanes_below(i, counts));
  }
  const WIDE all[9] = {G.Suu_a, G.Svv_a, G.Suv_a, G.Su_a, G.Sv_a, G.Suu_b, G.Suv_b, G.Su_b, G.Sv_b};
  for (int k = 0; k < 9; ++k) store(all[k], sums[k]);
}

// The gradients' second pass, over the kept projections or, without them,
// taking the projections from the points again.
__attribute__((target_clones("avx512f", "avx2", "default"))) void side_centre_terms(
    const double* x, const double* y, const double* z, std::size_t n, const long long (&count)[side_lanes],
    const double (&frame)[15][side_lanes], const double* projections, const double (&centre)[6][side_lanes],
    double (&terms)[6][side_lanes]) {
  WIDE_MASK counts;
  std::memcpy(&counts, count, sizeof counts);
  WIDE f[15];
  for (int k = 0; k < 15; ++k) f[k] = broadcast(frame[k]);
  const MOVING_CENTRE<WIDE> c{broadcast(centre[0]), broadcast(centre[1]), broadcast(centre[2]),
                              broadcast(centre[3]), broadcast(centre[4]), broadcast(centre[5])};
  CENTRE_TERMS<WIDE> T;
  for (std::size_t i = 0; i < n; ++i) {
    SIDE_PROJECTIONS q;
    if (projections) {
      const double* pr = projections + 5 * side_lanes * i;
      q = {load(pr), load(pr + side_lanes), load(pr + 2 * side_lanes), load(pr + 3 * side_lanes),
           load(pr + 4 * side_lanes)};
    } else {
      q = side_projections(x, y, z, i, f);
    }
    add_centre_point(T, c, q.u, q.v, q.ua, q.va, q.ub, lanes_below(i, counts));
  }
  const WIDE all[6] = {T.T1, T.T2, T.T3, T.T4, T.T5, T.T6};
  for (int k = 0; k < 6; ++k) store(all[k], terms[k]);
}
}  // namespace

void CYLINDER_DESCENTS::run(SOURCE& source) {
  using STEP = GRADIENT_DESCENT_FITTER::STEP;
  enum PHASE { IDLE, START, GRADIENT, TRIAL };
  struct LANE {
    DESCENT* d = nullptr;
    std::vector<POSITION3> centred;
    std::optional<CYLINDER_ENERGY> energy, trial;
    STEP step;
    double h = 1.0;
    std::uint32_t steps = 0, evaluations = 0;
    PHASE phase = IDLE;
    VECTOR2 at{0.0, 0.0};
  };
  LANE lane[lanes];
  // The lanes' points side by side, room for `width` points per lane.
  thread_local std::vector<double> x, y, z;
  thread_local std::vector<double> projections;
  std::size_t width = 0;
  // Whether the source may have more: asked again once a lane ends.
  bool more = true;
  auto lay_out = [&](int l) {
    const std::vector<POSITION3>& c = lane[l].centred;
    for (std::size_t i = 0; i < c.size(); ++i) {
      x[i * lanes + l] = c[i].x;
      y[i * lanes + l] = c[i].y;
      z[i * lanes + l] = c[i].z;
    }
  };
  auto end = [&](LANE& l, bool finished) {
    DESCENT& d = *l.d;
    d.result = l.energy->get_parameters();
    d.steps = l.steps;
    d.evaluations = l.evaluations;
    d.finished = finished;
    l.d = nullptr;
    l.phase = IDLE;
    l.energy.reset();
    l.trial.reset();
    more = true;
    source.done(d);
  };

  for (;;) {
    // Idle lanes take the next descents.
    for (int l = 0; l < lanes && more; ++l) {
      while (lane[l].phase == IDLE) {
        DESCENT* d = source.next();
        if (!d) {
          more = false;
          break;
        }
        d->result = d->initial;
        d->steps = 0;
        d->evaluations = 0;
        d->step_size = 1.0;
        d->finished = true;
        if (d->initial.contains_nan() || d->points.empty()) {
          source.done(*d);
          continue;
        }
        LANE& L = lane[l];
        L.d = d;
        SURFACE_FITTER::centre_points(d->points, L.centred);
        if (L.centred.size() > width) {
          width = std::max(L.centred.size(), 2 * width);
          x.resize(width * lanes);
          y.resize(width * lanes);
          z.resize(width * lanes);
          projections.resize(5 * std::min(width, side_kept_projections) * lanes);
          for (int k = 0; k < lanes; ++k)
            if (lane[k].phase != IDLE) lay_out(k);
        }
        lay_out(l);
        L.h = 1.0;
        L.steps = 0;
        L.evaluations = 0;
        L.at = d->initial;
        L.phase = START;
      }
    }
    std::size_t n = 0;
    for (const LANE& L : lane)
      if (L.phase != IDLE) n = std::max(n, L.centred.size());
    if (n == 0) return;

    // Gradients of the lanes at the start of a step.
    // Their passes go as far as the most points among them: the points of
    // a lane in another phase are masked out anyway.
    long long count[lanes];
    std::size_t gradient_points = 0;
    for (int l = 0; l < lanes; ++l) {
      count[l] = lane[l].phase == GRADIENT ? static_cast<long long>(lane[l].centred.size()) : 0;
      gradient_points = std::max(gradient_points, static_cast<std::size_t>(count[l]));
    }
    if (gradient_points > 0) {
      // Only the lanes in their gradient are set, the others' zeros (their
      // sums are dropped; zeroing whole arrays every step cost more).
      double frame[15][lanes], sums[9][lanes], centre[6][lanes], terms[6][lanes];
      double energy[7][lanes], g[2][lanes];
      for (int l = 0; l < lanes; ++l) {
        if (lane[l].phase != GRADIENT) {
          for (double(&row)[lanes] : frame) row[l] = 0.0;
          for (double(&row)[lanes] : energy) row[l] = 0.0;
          continue;
        }
        const CYLINDER_ENERGY& e = *lane[l].energy;
        const VECTOR3 rows[5] = {e.m_u, e.m_v, e.m_angles.dU_dalpha(), e.m_angles.dV_dalpha(), e.m_angles.dU_dbeta()};
        for (int r = 0; r < 5; ++r) {
          frame[3 * r][l] = rows[r].x;
          frame[3 * r + 1][l] = rows[r].y;
          frame[3 * r + 2][l] = rows[r].z;
        }
        energy[0][l] = e.m_Suu, energy[1][l] = e.m_Svv, energy[2][l] = e.m_Suv, energy[3][l] = e.m_Su;
        energy[4][l] = e.m_Sv, energy[5][l] = e.m_cu, energy[6][l] = e.m_cv;
      }
      const std::size_t m = gradient_points;
      double* const pr = m <= side_kept_projections ? projections.data() : nullptr;
      side_gradient_sums(x.data(), y.data(), z.data(), m, count, frame, sums, pr);
      side_moving_centres(energy, sums, centre);
      side_centre_terms(x.data(), y.data(), z.data(), m, count, frame, pr, centre, terms);
      side_gradients(energy, count, terms, g);
      for (int l = 0; l < lanes; ++l) {
        LANE& L = lane[l];
        if (L.phase != GRADIENT) continue;
        ++L.steps;
        L.at = L.step.first(VECTOR2(g[0][l], g[1][l]), L.energy->get_parameters(), L.h);
        L.phase = TRIAL;
      }
    }

    // Every busy lane now wants an energy: its start, or a trial of its step.
    double angles[4][lanes], frame[6][lanes], sums[10][lanes], closed[5][lanes];
    for (int l = 0; l < lanes; ++l) {
      LANE& L = lane[l];
      count[l] = L.phase == IDLE ? 0 : static_cast<long long>(L.centred.size());
      if (L.phase == IDLE) {
        for (double(&row)[lanes] : angles) row[l] = 0.0;
        continue;
      }
      const CYLINDER_ENERGY::ANGLES a(L.at);
      angles[0][l] = a.ca, angles[1][l] = a.sa, angles[2][l] = a.cb, angles[3][l] = a.sb;
      L.trial.emplace(CYLINDER_ENERGY(L.at, L.centred, a, CYLINDER_ENERGY::UNFINISHED{}));
    }
    side_frames(angles, frame);
    side_energy_sums(x.data(), y.data(), z.data(), n, count, frame, sums);
    side_closed_forms(sums, count, closed);
    for (int l = 0; l < lanes; ++l) {
      LANE& L = lane[l];
      if (L.phase == IDLE) continue;
      L.trial->m_u = UNITVEC3(frame[0][l], frame[1][l], frame[2][l]);
      L.trial->m_v = UNITVEC3(frame[3][l], frame[4][l], frame[5][l]);
      CYLINDER_ENERGY::SUMS S;
      S.Suu = sums[0][l], S.Svv = sums[1][l], S.Suv = sums[2][l], S.Su = sums[3][l], S.Sv = sums[4][l];
      S.Suuu = sums[5][l], S.Svvv = sums[6][l], S.Suuv = sums[7][l], S.Svvu = sums[8][l], S.Q = sums[9][l];
      L.trial->finish(S, {closed[0][l], closed[1][l], closed[2][l], closed[3][l], closed[4][l]});
      ++L.evaluations;
      if (L.phase == START) {
        L.energy.emplace(*L.trial);
        L.phase = GRADIENT;
        continue;
      }
      // As GRADIENT_DESCENT_FITTER::gradient_descent_step and run_descent.
      if (*L.trial > *L.energy && L.step.can_halve()) {
        L.at = L.step.halve();
        continue;
      }
      L.h = L.step.next_step_size();
      if (!(*L.energy > *L.trial)) {
        end(L, true);
        continue;
      }
      L.energy.emplace(*L.trial);
      if (L.steps > GRADIENT_DESCENT_FITTER::step_budget) {
        end(L, true);
        continue;
      }
      DESCENT& d = *L.d;
      d.result = L.energy->get_parameters();
      d.steps = L.steps;
      d.evaluations = L.evaluations;
      d.step_size = L.h;
      if (source.progress(d))
        L.phase = GRADIENT;
      else
        end(L, false);
    }
  }
}

// ---- Moments ----------------------------------------------------------------------

namespace {
// The exponents (a, b, c) of the monomials x^a y^b z^c up to the fourth
// degree, and the index of each.
struct MONOMIALS {
  int exponent[POINT_MOMENTS::monomials][3];
  int index[5][5][5];
  constexpr MONOMIALS() : exponent{}, index{} {
    int k = 0;
    for (int a = 0; a <= 4; ++a)
      for (int b = 0; a + b <= 4; ++b)
        for (int c = 0; a + b + c <= 4; ++c) {
          exponent[k][0] = a, exponent[k][1] = b, exponent[k][2] = c;
          index[a][b][c] = k++;
        }
  }
};
constexpr MONOMIALS monomial{};

constexpr long double binomial[5][5] = {
    {1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 2, 1, 0, 0}, {1, 3, 3, 1, 0}, {1, 4, 6, 4, 1}};

std::atomic<int> g_sums_over_points{0};
}  // namespace

void POINT_MOMENTS::add(const POSITION3* points, std::size_t n) {
  if (n == 0) return;
  if (m_count == 0) {
    m_origin = points[0];
    for (long double& s : m_sums) s = 0.0L;
  }
  for (std::size_t i = 0; i < n; ++i) {
    long double px[5], py[5], pz[5];
    px[0] = py[0] = pz[0] = 1.0L;
    px[1] = static_cast<long double>(points[i].x) - m_origin.x;
    py[1] = static_cast<long double>(points[i].y) - m_origin.y;
    pz[1] = static_cast<long double>(points[i].z) - m_origin.z;
    for (int e = 2; e <= 4; ++e) px[e] = px[e - 1] * px[1], py[e] = py[e - 1] * py[1], pz[e] = pz[e - 1] * pz[1];
    for (int k = 0; k < monomials; ++k) {
      const int(&e)[3] = monomial.exponent[k];
      m_sums[k] += px[e[0]] * py[e[1]] * pz[e[2]];
    }
  }
  m_count += n;
}

void POINT_MOMENTS::centre(const POSITION3& centre, CENTRAL_MOMENTS& out) const {
  // sum (q - d)^a ... expanded by the binomial theorem in each coordinate.
  const long double d[3] = {static_cast<long double>(centre.x) - m_origin.x,
                            static_cast<long double>(centre.y) - m_origin.y,
                            static_cast<long double>(centre.z) - m_origin.z};
  long double power[3][5];
  for (int c = 0; c < 3; ++c) {
    power[c][0] = 1.0L;
    for (int e = 1; e <= 4; ++e) power[c][e] = power[c][e - 1] * -d[c];
  }
  double central[monomials];
  for (int k = 0; k < monomials; ++k) {
    const int(&e)[3] = monomial.exponent[k];
    long double s = 0.0L;
    for (int i = 0; i <= e[0]; ++i)
      for (int j = 0; j <= e[1]; ++j)
        for (int l = 0; l <= e[2]; ++l)
          s += binomial[e[0]][i] * binomial[e[1]][j] * binomial[e[2]][l] * power[0][e[0] - i] * power[1][e[1] - j] *
               power[2][e[2] - l] * m_sums[monomial.index[i][j][l]];
    central[k] = static_cast<double>(s);
  }
  // The tensors by the count of each coordinate among their indices.
  auto at = [&](std::initializer_list<int> axes) {
    int e[3] = {0, 0, 0};
    for (const int a : axes) ++e[a];
    return central[monomial.index[e[0]][e[1]][e[2]]];
  };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      out.m2[i][j] = at({i, j});
      for (int k = 0; k < 3; ++k) {
        out.m3[i][j][k] = at({i, j, k});
        for (int l = 0; l < 3; ++l) out.m4[i][j][k][l] = at({i, j, k, l});
      }
    }
}

namespace {
using MATRIX3 = std::array<std::array<double, 3>, 3>;
double form(const VECTOR3& a, const MATRIX3& m, const VECTOR3& b) {
  const double x[3] = {a.x, a.y, a.z}, y[3] = {b.x, b.y, b.z};
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s += x[i] * m[i][j] * y[j];
  return s;
}
MATRIX3 matrix(const double (&m)[3][3]) {
  MATRIX3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = m[i][j];
  return out;
}
// sum of p p^T (p . w): the third moments along w.
MATRIX3 along(const CENTRAL_MOMENTS& m, const VECTOR3& w) {
  const double x[3] = {w.x, w.y, w.z};
  MATRIX3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = m.m3[i][j][0] * x[0] + m.m3[i][j][1] * x[1] + m.m3[i][j][2] * x[2];
  return out;
}
// The projector onto the plane across the axis, U U^T + V V^T.
MATRIX3 across(const VECTOR3& u, const VECTOR3& v) {
  const double a[3] = {u.x, u.y, u.z}, b[3] = {v.x, v.y, v.z};
  MATRIX3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = a[i] * a[j] + b[i] * b[j];
  return out;
}
// sum of p p^T (p^T P p): the fourth moments across the axis.
MATRIX3 fourth_across(const CENTRAL_MOMENTS& m, const MATRIX3& P) {
  MATRIX3 out;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) s += m.m4[i][j][k][l] * P[k][l];
      out[i][j] = s;
    }
  return out;
}
}  // namespace

CYLINDER_ENERGY::CYLINDER_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points,
                                 const CENTRAL_MOMENTS& moments)
    : SURFACE_ENERGY(parameters, points), m_moments(&moments), m_angles(parameters), m_u(m_angles.U()),
      m_v(m_angles.V()) {
  const VECTOR3 U = m_u, V = m_v;
  const MATRIX3 M2 = matrix(moments.m2), NU = along(moments, U), NV = along(moments, V);
  const MATRIX3 K = fourth_across(moments, across(U, V)), P = across(U, V);
  SUMS S;
  S.Suu = form(U, M2, U);
  S.Svv = form(V, M2, V);
  S.Suv = form(U, M2, V);
  S.Suuu = form(U, NU, U);
  S.Suuv = form(U, NU, V);
  S.Svvu = form(V, NV, U);
  S.Svvv = form(V, NV, V);
  S.Su = S.Suuu + S.Svvu;
  S.Sv = S.Suuv + S.Svvv;
  double Q = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q += K[i][j] * P[i][j];
  S.Q = Q;
  finish(S);
}

VECTOR2 CYLINDER_ENERGY::gradient_from_moments() const {
  const CENTRAL_MOMENTS& m = *m_moments;
  const VECTOR3 U = m_u, V = m_v, Ua = m_angles.dU_dalpha(), Va = m_angles.dV_dalpha(), Ub = m_angles.dU_dbeta();
  const MATRIX3 M2 = matrix(m.m2), NU = along(m, U), NV = along(m, V), P = across(U, V);
  // Pass 1's sums: the derivatives of the sums the centre follows from.
  const CENTRE c = moving_centre(
      2.0 * form(U, M2, Ua), 2.0 * form(V, M2, Va), form(Ua, M2, V) + form(U, M2, Va),
      3.0 * form(U, NU, Ua) + form(V, NV, Ua) + 2.0 * form(U, NV, Va),
      3.0 * form(V, NV, Va) + form(U, NU, Va) + 2.0 * form(U, NV, Ua), 2.0 * form(U, M2, Ub), form(Ub, M2, V),
      3.0 * form(U, NU, Ub) + form(V, NV, Ub), 2.0 * form(U, NV, Ub));
  // Pass 2's terms: with d = |p across - c|^2 and e = d less its constant,
  // sum p p^T d and sum p e follow from the moments.
  const VECTOR3 centre = c.cu * U + c.cv * V;
  const double k = c.cu * c.cu + c.cv * c.cv;
  const MATRIX3 K = fourth_across(m, P), Nc = along(m, centre);
  MATRIX3 W;
  double F[3];
  const double w[3] = {centre.x, centre.y, centre.z};
  for (int i = 0; i < 3; ++i) {
    double f = 0.0, m2c = 0.0;
    for (int j = 0; j < 3; ++j) {
      W[i][j] = K[i][j] - 2.0 * Nc[i][j] + k * M2[i][j];
      m2c += M2[i][j] * w[j];
      for (int l = 0; l < 3; ++l) f += m.m3[i][j][l] * P[j][l];
    }
    F[i] = f - 2.0 * m2c;
  }
  const VECTOR3 E1(F[0], F[1], F[2]);
  const VECTOR3 w3 = c.cu * Ua + c.cv * Va + c.cu_a * U + c.cv_a * V;
  const VECTOR3 w6 = c.cu * Ub + c.cu_b * U + c.cv_b * V;
  return gradient(form(U, M2, Ua) + form(V, M2, Va), form(U, W, Ua) + form(V, W, Va), dot(w3, E1), form(U, M2, Ub),
                  form(U, W, Ub), dot(w6, E1));
}

// ---- CYLINDER_FITTER's moments ------------------------------------------------------

CYLINDER_FITTER::SUMS_OVER_POINTS::SUMS_OVER_POINTS() { ++g_sums_over_points; }
CYLINDER_FITTER::SUMS_OVER_POINTS::~SUMS_OVER_POINTS() { --g_sums_over_points; }

void CYLINDER_FITTER::keep_moments() {
  if (m_moments_kept || g_sums_over_points.load(std::memory_order_relaxed) > 0) return;
  m_moments_kept = true;
  m_moments.clear();
  m_saved_moments.clear();
}

surface* CYLINDER_FITTER::compute_fitted_surface(std::vector<POSITION3>& points) {
  if (from_moments()) {
    const std::vector<POSITION3>& all = get_points();
    if (m_moments.count() > all.size()) m_moments.clear();
    m_moments.add(all.data() + m_moments.count(), all.size() - m_moments.count());
    m_moments.centre(get_center_of_gravity(), m_central);
  }
  return GRADIENT_DESCENT_FITTER::compute_fitted_surface(points);
}

void CYLINDER_FITTER::save_current_state() {
  m_saved_moments = m_moments;
  GRADIENT_DESCENT_FITTER::save_current_state();
}

void CYLINDER_FITTER::restore_saved_state() {
  GRADIENT_DESCENT_FITTER::restore_saved_state();
  if (m_moments.count() > get_points().size()) m_moments = m_saved_moments;
  if (m_moments.count() > get_points().size()) m_moments.clear();
}

double CYLINDER_FITTER::shift_bound(const surface& from, const surface& to, const BOX3& box) const {
  const auto* a = dynamic_cast<const cylinder*>(&from);
  const auto* b = dynamic_cast<const cylinder*>(&to);
  if (!from_moments() || !a || !b || !box.is_finite()) return qo_plus_infinity;
  const POSITION3 lo = box.low(), hi = box.high();
  double apart = 0.0;
  for (const auto& [one, other] : {std::pair{a, b}, std::pair{b, a}}) {
    const VECTOR3 axis = one->axis();
    double t0 = qo_plus_infinity, t1 = -qo_plus_infinity;
    for (int k = 0; k < 8; ++k) {
      const POSITION3 corner((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z);
      const double t = dot(corner - one->axis_point(), axis);
      t0 = std::min(t0, t), t1 = std::max(t1, t);
    }
    for (const double t : {t0, t1}) {
      const VECTOR3 w = (one->axis_point() + t * axis) - other->axis_point();
      apart = std::max(apart, len(w - dot(w, other->axis()) * VECTOR3(other->axis())));
    }
  }
  const double shift = std::fabs(std::fabs(b->radius()) - std::fabs(a->radius())) + apart;
  return std::isfinite(shift) ? shift : qo_plus_infinity;
}
