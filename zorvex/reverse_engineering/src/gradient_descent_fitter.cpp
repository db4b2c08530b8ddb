// gradient_descent_fitter.cpp: the axis frame of two angles, the descent with
// its step control and the undo state of the descent.
#include "zorvex/reverse_engineering/src/gradient_descent_fitter.h"

#include <cmath>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
constexpr double two_pi = 2.0 * qo_pi;
constexpr std::uint32_t step_budget = GRADIENT_DESCENT_FITTER::step_budget;
// Below this squared step (in rad^2) halving stops.
constexpr double negligible_step2 = 1e-24;
// Halvings worked out together at most, and from how many points on: below,
// the frame of an energy that may go unused costs about as much as its pass.
constexpr int max_lanes = 32;
constexpr std::size_t points_for_lanes = 48;
// Below this many points a pass works out four halvings at most, or eight
// where the processor has registers of eight doubles and the points are
// enough for a pass of eight to cost well under two of four (a refit's step
// takes about nine energies; over a few dozen points the frames of the lanes
// weigh most). From it on a pass works out whole registers of lanes, which
// cost the same however many of their lanes are used: the first step of a
// fit as many halvings as the first step of the fit before took (both start
// from the same step size; a large region's refit halves it about 30 times),
// every other pass one register (a later step starts from the step size the
// one before accepted and mostly takes a few halvings).
constexpr std::size_t points_for_eight_lanes = 256;
int narrow_lanes(std::size_t points) {
  return GRADIENT_DESCENT_FITTER::eight_point_kernels() && points >= points_for_eight_lanes ? 8 : 4;
}
constexpr std::size_t points_for_wide_lanes = 4096;

std::atomic<int> g_four_point_scopes{0};

thread_local std::uint64_t g_evaluations = 0;
thread_local std::uint64_t g_steps = 0;

bool same_bits(const VECTOR2& a, const VECTOR2& b) {
  return std::memcmp(&a, &b, sizeof(VECTOR2)) == 0;
}

bool same_points(const std::vector<POSITION3>& a, const std::vector<POSITION3>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(POSITION3)) == 0);
}

// Into [0, 2 pi] the way the descent does it (a negative angle may land on 2 pi).
double wrap_two_pi(double a) {
  if (a < 0.0) return std::fmod(a, two_pi) + two_pi;
  if (a > two_pi) return std::fmod(a, two_pi);
  return a;
}
}  // namespace

// ---- SURFACE_ENERGY frame -------------------------------------------------------

SURFACE_ENERGY::ANGLES::ANGLES(const VECTOR2& p)
    : ca(std::cos(p[alpha])), sa(std::sin(p[alpha])), cb(std::cos(p[beta])), sb(std::sin(p[beta])) {}

UNITVEC3 SURFACE_ENERGY::ANGLES::A() const { return norm(VECTOR3(ca * sb, sa * sb, cb)); }
UNITVEC3 SURFACE_ENERGY::ANGLES::U() const { return norm(VECTOR3(ca * cb, sa * cb, -sb)); }
UNITVEC3 SURFACE_ENERGY::ANGLES::V() const { return norm(VECTOR3(-sa, ca, 0.0)); }

UNITVEC3 SURFACE_ENERGY::A(const VECTOR2& p) { return ANGLES(p).A(); }
UNITVEC3 SURFACE_ENERGY::U(const VECTOR2& p) { return ANGLES(p).U(); }
UNITVEC3 SURFACE_ENERGY::V(const VECTOR2& p) { return ANGLES(p).V(); }
VECTOR3 SURFACE_ENERGY::dU_dalpha(const VECTOR2& p) { return ANGLES(p).dU_dalpha(); }
VECTOR3 SURFACE_ENERGY::dU_dbeta(const VECTOR2& p) { return ANGLES(p).dU_dbeta(); }
VECTOR3 SURFACE_ENERGY::dV_dalpha(const VECTOR2& p) { return ANGLES(p).dV_dalpha(); }
VECTOR3 SURFACE_ENERGY::dV_dbeta(const VECTOR2&) { return {0.0, 0.0, 0.0}; }

// ---- GRADIENT_DESCENT_FITTER ----------------------------------------------------

GRADIENT_DESCENT_FITTER::~GRADIENT_DESCENT_FITTER() {
  delete m_energy;
  delete m_saved_energy;
}

std::uint64_t GRADIENT_DESCENT_FITTER::total_energy_evaluations() { return g_evaluations; }
std::uint64_t GRADIENT_DESCENT_FITTER::total_descent_steps() { return g_steps; }

bool GRADIENT_DESCENT_FITTER::eight_point_kernels() {
  static const bool eight = __builtin_cpu_supports("avx512f");
  return eight && g_four_point_scopes.load(std::memory_order_relaxed) == 0;
}

GRADIENT_DESCENT_FITTER::FOUR_POINT_KERNELS::FOUR_POINT_KERNELS() { ++g_four_point_scopes; }
GRADIENT_DESCENT_FITTER::FOUR_POINT_KERNELS::~FOUR_POINT_KERNELS() { --g_four_point_scopes; }

void GRADIENT_DESCENT_FITTER::count_repeated_fit(std::uint32_t evaluations, std::uint32_t steps) {
  g_evaluations += evaluations;
  g_steps += steps;
}

VECTOR2 GRADIENT_DESCENT_FITTER::compute_polar_coordinates(const UNITVEC3& d) {
  double a = std::fabs(d.z) > 0.9999999999 ? 0.0 : std::atan2(d.y, d.x);
  const double z = d.z > 1.0 ? 1.0 : (d.z < -1.0 ? -1.0 : d.z);
  const double b = std::acos(z);
  a = std::fmod(a, two_pi);
  if (a < 0.0) a += two_pi;
  return {a, b};
}

VECTOR2 GRADIENT_DESCENT_FITTER::get_fitting_parameters() const {
  static const VECTOR2 none{qo_nan, qo_nan};
  return m_energy ? m_energy->get_parameters() : none;
}

void GRADIENT_DESCENT_FITTER::compute_surface_energies(const VECTOR2* p, int count,
                                                       const std::vector<POSITION3>& points, SURFACE_ENERGY** out) {
  for (int i = 0; i < count; ++i) out[i] = compute_surface_energy(p[i], points);
}

SURFACE_ENERGY* GRADIENT_DESCENT_FITTER::evaluate(const VECTOR2& p, const std::vector<POSITION3>& points) {
  ++m_evaluations;
  ++g_evaluations;
  return compute_surface_energy(p, points);
}

surface* GRADIENT_DESCENT_FITTER::compute_fitted_surface(std::vector<POSITION3>& centred_points) {
  const bool offered = offered_descent_applies();
  const DESCENT* d = m_offered;
  m_offered = nullptr;
  if (m_initial.contains_nan()) return nullptr;
  delete m_energy;
  m_energy = nullptr;
  if (offered) {
    // The energy is a function of its parameters and the points alone.
    m_energy = compute_surface_energy(d->result, centred_points);
    m_evaluations = d->evaluations;
    m_steps = d->steps;
    g_evaluations += d->evaluations;
    g_steps += d->steps;
    if (!d->finished) m_energy = run_descent(m_energy, d->step_size);
  } else {
    m_evaluations = 0;
    m_energy = run_descent(evaluate(m_initial, centred_points), 1.0);
  }
  return m_energy->get_surface(get_center_of_gravity());
}

SURFACE_ENERGY* GRADIENT_DESCENT_FITTER::run_descent(SURFACE_ENERGY* energy, double h, PROGRESS progress,
                                                     void* context, DESCENT* standing) {
  for (bool first = true;; first = false) {
    SURFACE_ENERGY* better = gradient_descent_step(*energy, h, first);
    if (!better) break;
    delete energy;
    energy = better;
    if (m_steps > step_budget) break;
    if (progress) {
      standing->result = energy->get_parameters();
      standing->steps = m_steps;
      standing->evaluations = m_evaluations;
      standing->step_size = h;
      if (!progress(*standing, context)) {
        standing->finished = false;
        break;
      }
    }
  }
  return energy;
}

bool GRADIENT_DESCENT_FITTER::offered_descent_applies() const { return m_offered && would_take(*m_offered); }

bool GRADIENT_DESCENT_FITTER::would_take(const DESCENT& d) const {
  return m_steps == 0 && same_bits(d.initial, m_initial) && same_points(d.points, get_points());
}

void GRADIENT_DESCENT_FITTER::descend(DESCENT& d, PROGRESS progress, void* context) {
  m_steps = 0;
  m_initial = d.initial;
  d.result = d.initial;
  d.steps = 0;
  d.evaluations = 0;
  d.step_size = 1.0;
  d.finished = true;
  if (d.initial.contains_nan() || d.points.empty()) return;
  // The fit that takes this descent counts it.
  const std::uint64_t evaluations = g_evaluations, steps = g_steps;
  std::vector<POSITION3> centred;
  centre_points(d.points, centred);
  m_evaluations = 0;
  SURFACE_ENERGY* energy = run_descent(evaluate(m_initial, centred), 1.0, progress, context, &d);
  d.result = energy->get_parameters();
  d.steps = m_steps;
  d.evaluations = m_evaluations;
  delete energy;
  g_evaluations = evaluations;
  g_steps = steps;
}

VECTOR2 GRADIENT_DESCENT_FITTER::STEP::first(const VECTOR2& g, const VECTOR2& p, double step_size) {
  ga = g[SURFACE_ENERGY::alpha];
  gb = g[SURFACE_ENERGY::beta];
  h = step_size;
  da = ga * h;
  db = gb * h;
  // A step of more than a full turn only wraps around: cut it to its rest.
  if (std::fabs(da) > two_pi) {
    h = std::fmod(da, two_pi) / ga;
    da = ga * h;
    db = gb * h;
  }
  if (std::fabs(db) > two_pi) {
    h = std::fmod(db, two_pi) / gb;
    da = ga * h;
    db = gb * h;
  }
  h0 = h;
  a = p[SURFACE_ENERGY::alpha];
  b = p[SURFACE_ENERGY::beta];
  double a1 = a - da, b1 = b - db;
  // The same axis line, with beta in [0, pi/2]: each change reverses the
  // direction or keeps it.
  b1 = wrap_two_pi(b1);
  if (b1 > qo_pi) b1 -= qo_pi;
  if (b1 > qo_pi / 2.0) {
    a1 += qo_pi;
    b1 = qo_pi - b1;
  }
  a1 = wrap_two_pi(a1);
  return {a1, b1};
}

bool GRADIENT_DESCENT_FITTER::STEP::can_halve() const { return da * da + db * db > negligible_step2; }

VECTOR2 GRADIENT_DESCENT_FITTER::STEP::halve() {
  h0 /= 2.0;
  da = ga * h0;
  db = gb * h0;
  return {a - da, b - db};
}

SURFACE_ENERGY* GRADIENT_DESCENT_FITTER::gradient_descent_step(const SURFACE_ENERGY& e, double& h, bool first) {
  ++m_steps;
  ++g_steps;
  STEP step;
  const VECTOR2 trial_at = step.first(e.compute_partial_derivatives(), e.get_parameters(), h);
  // Halve while the trial is worse and the step not negligible. Energies are
  // worked out several at a time: the first trial with as many halvings as
  // the last step took, then the most at once; those past the first
  // acceptable one are dropped uncounted, so the step is the same as one
  // halving at a time.
  const std::size_t n = e.get_points().size();
  const bool wide = n >= points_for_wide_lanes;
  const int most = n < points_for_lanes ? 1 : std::clamp(max_energy_lanes(), 1, wide ? max_lanes : narrow_lanes(n));
  if (most == 1) return one_at_a_time(e, step, trial_at, h, first);
  VECTOR2 parameters[max_lanes];
  STEP ahead[max_lanes];
  SURFACE_ENERGY* energies[max_lanes] = {};
  // The energies of ahead[0..count), each a halving of the one before.
  auto work_out = [&](STEP next, int lanes, int count) {
    for (; count < std::min(lanes, max_lanes); ++count) {
      if (count > 0 && !next.can_halve()) break;
      parameters[count] = next.halve();
      ahead[count] = next;
    }
    compute_surface_energies(parameters, count, e.get_points(), energies);
    return count;
  };
  parameters[0] = trial_at;
  ahead[0] = step;
  // A whole number of registers of lanes, at most the most.
  const int group = std::min(most, narrow_lanes(n));
  auto whole = [&](int lanes) { return std::min(most, (lanes + group - 1) / group * group); };
  int count;
  if (!wide) {
    count = work_out(step, m_last_halvings > 0 ? std::min(most, 1 + m_last_halvings) : 1, 1);
  } else if (first) {
    count = work_out(step, m_first_halvings > 0 ? whole(1 + m_first_halvings) : 1, 1);
  } else {
    count = work_out(step, group, 1);
  }
  ++m_evaluations;
  ++g_evaluations;
  SURFACE_ENERGY* trial = energies[0];
  energies[0] = nullptr;
  int used = 1;
  int halvings = 0;
  while (*trial > e) {
    if (!step.can_halve()) break;
    if (used == count) {
      count = work_out(step, wide ? group : most, 0);
      used = 0;
    }
    ++m_evaluations;
    ++g_evaluations;
    ++halvings;
    delete trial;
    trial = energies[used];
    energies[used] = nullptr;
    step = ahead[used++];
  }
  for (SURFACE_ENERGY* spare : energies) delete spare;
  return accept(e, trial, step, halvings, h, first);
}

SURFACE_ENERGY* GRADIENT_DESCENT_FITTER::one_at_a_time(const SURFACE_ENERGY& e, STEP& step, const VECTOR2& trial_at,
                                                       double& h, bool first) {
  const std::vector<POSITION3>& points = e.get_points();
  SURFACE_ENERGY* trial = compute_surface_energy(trial_at, points);
  ++m_evaluations;
  ++g_evaluations;
  int halvings = 0;
  while (*trial > e && step.can_halve()) {
    const VECTOR2 at = step.halve();
    delete trial;
    trial = compute_surface_energy(at, points);
    ++m_evaluations;
    ++g_evaluations;
    ++halvings;
  }
  return accept(e, trial, step, halvings, h, first);
}

SURFACE_ENERGY* GRADIENT_DESCENT_FITTER::accept(const SURFACE_ENERGY& e, SURFACE_ENERGY* trial, const STEP& step,
                                                int halvings, double& h, bool first) {
  m_last_halvings = halvings;
  if (first) m_first_halvings = halvings;
  h = step.next_step_size();
  if (e > *trial) return trial;
  delete trial;
  return nullptr;
}

void GRADIENT_DESCENT_FITTER::save_current_state() {
  m_saved_steps = m_steps;
  m_saved_initial = m_initial;
  m_saved_evaluations = m_evaluations;
  delete m_saved_energy;
  m_saved_energy = m_energy;
  m_energy = nullptr;
  SURFACE_FITTER::save_current_state();
}

void GRADIENT_DESCENT_FITTER::restore_saved_state() {
  m_steps = m_saved_steps;
  m_initial = m_saved_initial;
  m_evaluations = m_saved_evaluations;
  delete m_energy;
  m_energy = m_saved_energy;
  m_saved_energy = nullptr;
  SURFACE_FITTER::restore_saved_state();
}
