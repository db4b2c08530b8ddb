// gradient_descent_fitter.h: fitting a surface whose shape follows in closed
// form from a direction given by two angles, by gradient descent over those
// angles. VECTOR2 is the parameter pair, SURFACE_ENERGY the quantity minimised
// for one pair, GRADIENT_DESCENT_FITTER the descent with its step budget and
// undo state. CYLINDER_FITTER (cylinder_fitter.h) is the one kind.
// Callers: cylinder-region growing and the Lisp function FIT-CYLINDER.
// Plain geometry: no meshes, no Lisp; nothing is raised (no fit is a return
// value). A fitter is used by one thread at a time; descend runs on any
// thread, the counts are per thread.
#pragma once

#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <cmath>
#include <cstdint>
#include <vector>

// A pair (x, y); for the fitters x is the azimuth alpha and y the polar angle
// beta of a direction, in radians.
class VECTOR2 {
public:
  VECTOR2() : m_x(0.0), m_y(0.0) {}
  VECTOR2(double x, double y) : m_x(x), m_y(y) {}

  double x() const { return m_x; }
  double y() const { return m_y; }
  // Index 0 is x, any other index y.
  double& operator[](int i) { return i == 0 ? m_x : m_y; }
  double operator[](int i) const { return i == 0 ? m_x : m_y; }

  VECTOR2 operator+(const VECTOR2& o) const { return {m_x + o.m_x, m_y + o.m_y}; }
  VECTOR2 operator-(const VECTOR2& o) const { return {m_x - o.m_x, m_y - o.m_y}; }
  VECTOR2 operator-() const { return {-m_x, -m_y}; }
  VECTOR2 operator*(double s) const { return {m_x * s, m_y * s}; }
  VECTOR2 operator/(double s) const { return {m_x / s, m_y / s}; }
  friend VECTOR2 operator*(double s, const VECTOR2& v) { return v * s; }

  double len2() const { return m_x * m_x + m_y * m_y; }
  bool x_is_nan() const { return std::isnan(m_x); }
  bool y_is_nan() const { return std::isnan(m_y); }
  bool contains_nan() const { return x_is_nan() || y_is_nan(); }

private:
  double m_x, m_y;
};

// The quantity a gradient-descent fit minimises for one parameter pair, over
// the centred points of one fit. The points are referred to, not copied: an
// energy is evaluated only during the fit that made it; afterwards only its
// parameters and closed-form results are read.
class SURFACE_ENERGY {
public:
  static constexpr int alpha = 0;
  static constexpr int beta = 1;

  virtual ~SURFACE_ENERGY() = default;
  virtual SURFACE_ENERGY* clone() const = 0;
  // The energy's derivatives by alpha and by beta.
  virtual VECTOR2 compute_partial_derivatives() const = 0;
  // A new surface (not yet referenced) in model coordinates, given the centre
  // of gravity the points were centred on; null when the closed form has no
  // finite answer.
  virtual surface* get_surface(const POSITION3& center_of_gravity) const = 0;

  const VECTOR2& get_parameters() const { return m_parameters; }
  const std::vector<POSITION3>& get_points() const { return *m_points; }
  double get_energy() const { return m_energy; }
  bool operator<(const SURFACE_ENERGY& o) const { return m_energy < o.m_energy; }
  bool operator>(const SURFACE_ENERGY& o) const { return m_energy > o.m_energy; }

  // The frame of a direction (alpha, beta): A the direction, U and V spanning
  // the plane perpendicular to it, U x V = A; and the derivatives of U and V.
  static UNITVEC3 A(const VECTOR2& p);
  static UNITVEC3 U(const VECTOR2& p);
  static UNITVEC3 V(const VECTOR2& p);
  static VECTOR3 dU_dalpha(const VECTOR2& p);
  static VECTOR3 dU_dbeta(const VECTOR2& p);
  static VECTOR3 dV_dalpha(const VECTOR2& p);
  static VECTOR3 dV_dbeta(const VECTOR2& p);

protected:
  // cos and sin of alpha and beta, taken once per energy: the frame and its
  // derivatives are built from them (the same values the static forms give).
  struct ANGLES {
    double ca, sa, cb, sb;
    explicit ANGLES(const VECTOR2& p);
    UNITVEC3 A() const;
    UNITVEC3 U() const;
    UNITVEC3 V() const;
    VECTOR3 dU_dalpha() const { return {-sa * cb, ca * cb, 0.0}; }
    VECTOR3 dU_dbeta() const { return {-ca * sb, -sa * sb, -cb}; }
    VECTOR3 dV_dalpha() const { return {-ca, -sa, 0.0}; }
  };

  SURFACE_ENERGY(const VECTOR2& parameters, const std::vector<POSITION3>& points)
      : m_points(&points), m_parameters(parameters) {}
  SURFACE_ENERGY(const SURFACE_ENERGY&) = default;

  const std::vector<POSITION3>* m_points;
  VECTOR2 m_parameters;
  double m_energy = qo_nan;
};

// Minimises a SURFACE_ENERGY over (alpha, beta) by steepest descent with an
// adaptive step: a step that does not lower the energy is halved until it
// does or becomes negligible (1e-12 rad), an accepted full step grows by 10%.
// Every fit starts from the initial parameters. The step count is kept for
// the fitter's life (undo restores it): the first 801 steps are a budget, and
// once it is spent every further fit takes a single step.
class GRADIENT_DESCENT_FITTER : public SURFACE_FITTER {
public:
  ~GRADIENT_DESCENT_FITTER() override;

  // Azimuth in [0, 2 pi) (0 within 1e-10 of a pole) and polar angle in
  // [0, pi] of a unit vector. A z component that rounding took past +-1 is
  // taken as +-1, so a normalised cross product never yields a NaN angle.
  static VECTOR2 compute_polar_coordinates(const UNITVEC3& direction);

  void set_initial_fitting_parameters(const VECTOR2& p) { m_initial = p; }
  // The parameters of the current energy, (NaN, NaN) without one.
  VECTOR2 get_fitting_parameters() const;
  std::uint32_t get_energy_evaluation_count() const { return m_evaluations; }
  std::uint32_t get_gradient_descent_step_count() const { return m_steps; }

  // Energy evaluations and descent steps by all fitters of this thread so
  // far; statistics for benchmarks.
  static std::uint64_t total_energy_evaluations();
  static std::uint64_t total_descent_steps();
  // Counts a fit that is not made again because it would repeat one made
  // before to the bit (the same points and start) with these counts, as an
  // offered descent counts the descent it spares.
  static void count_repeated_fit(std::uint32_t evaluations, std::uint32_t steps);

  // Whether the energies' kernels take eight points to a register: where the
  // processor has AVX-512 and no FOUR_POINT_KERNELS scope is open. Both widths
  // give the same sums to the bit.
  static bool eight_point_kernels();
  // While one lives, every thread's kernels take four points at a time, so the
  // four-point kernels can be checked on machines that would not run them.
  class FOUR_POINT_KERNELS {
  public:
    FOUR_POINT_KERNELS();
    ~FOUR_POINT_KERNELS();
    FOUR_POINT_KERNELS(const FOUR_POINT_KERNELS&) = delete;
    FOUR_POINT_KERNELS& operator=(const FOUR_POINT_KERNELS&) = delete;
  };

  // A descent worked out ahead, possibly on another thread: the points as
  // added, the start, and where the descent of a fresh fitter ends; or,
  // when not finished, where it stood after some steps (the parameters of
  // its energy then, the counts so far and the step size to go on with).
  struct DESCENT {
    std::vector<POSITION3> points;
    VECTOR2 initial{qo_nan, qo_nan};
    VECTOR2 result{qo_nan, qo_nan};
    std::uint32_t steps = 0;
    std::uint32_t evaluations = 0;
    double step_size = 1.0;
    bool finished = true;
  };
  // Told after each step that leaves the descent going on, with the descent
  // as it stands (result, counts, step size); answers whether to go on. A
  // descent stopped this way is left unfinished.
  using PROGRESS = bool (*)(const DESCENT& standing, void* context);
  // Runs d's descent as the first fit of a fresh fitter of this kind would,
  // without making a surface: plain arithmetic on d alone, so that any
  // thread may call it on a fitter of its own. This fitter's counts change.
  void descend(DESCENT& d, PROGRESS progress = nullptr, void* context = nullptr);
  // The next fit, when it is the first of this fitter and its points and
  // start are d's to the bit, ends where d ended instead of descending again
  // (the same energy, counts and surface), or goes on from where an
  // unfinished d stood, as its own descent would have. d must outlive that
  // fit.
  void offer_descent(const DESCENT* d) { m_offered = d; }
  // Whether the next fit would take d if it were offered.
  bool would_take(const DESCENT& d) const;

  // The arithmetic of one descent step apart from its energies: where the
  // first trial lies, given the gradient and the step size, and each halving
  // after it; every descent takes its steps through this.
  struct STEP {
    // From parameters p with gradient g and step size h: the first trial.
    VECTOR2 first(const VECTOR2& g, const VECTOR2& p, double h);
    // Whether the step now tried is not negligible, so it may be halved.
    bool can_halve() const;
    // The step halved: the trial's parameters.
    VECTOR2 halve();
    // The step size the next step starts from.
    double next_step_size() const { return h0 == h ? h0 * 1.1 : h0; }

    double ga = 0.0, gb = 0.0, h = 0.0, h0 = 0.0, da = 0.0, db = 0.0, a = 0.0, b = 0.0;
  };
  // The step budget: a fit that starts at step count 0 takes at most one
  // step more than this.
  static constexpr std::uint32_t step_budget = 800;

protected:
  GRADIENT_DESCENT_FITTER() = default;

  surface* compute_fitted_surface(std::vector<POSITION3>& centred_points) override;
  void save_current_state() override;
  void restore_saved_state() override;
  // A new energy of p over the points.
  virtual SURFACE_ENERGY* compute_surface_energy(const VECTOR2& p, const std::vector<POSITION3>& points) = 0;
  // How many energies compute_surface_energies makes at once at most, and
  // count new energies over the same points (each as compute_surface_energy
  // makes it): the halvings of a step are worked out a few at a time.
  virtual int max_energy_lanes() const { return 1; }
  virtual void compute_surface_energies(const VECTOR2* p, int count, const std::vector<POSITION3>& points,
                                        SURFACE_ENERGY** out);

private:
  // One descent step from e; the better energy, or null when none was found.
  // first: the first step of a descent.
  SURFACE_ENERGY* gradient_descent_step(const SURFACE_ENERGY& e, double& h, bool first);
  // The step's trials one at a time, each halving made only when the one
  // before is worse: where one energy is worked out at a time, without the
  // set-up of the lanes' trials ahead (a small region's step is mostly that).
  SURFACE_ENERGY* one_at_a_time(const SURFACE_ENERGY& e, STEP& step, const VECTOR2& trial_at, double& h, bool first);
  // The step's end with trial the last energy tried after so many halvings:
  // the next step size, and trial if it is better than e (else null).
  SURFACE_ENERGY* accept(const SURFACE_ENERGY& e, SURFACE_ENERGY* trial, const STEP& step, int halvings, double& h,
                         bool first);
  SURFACE_ENERGY* evaluate(const VECTOR2& p, const std::vector<POSITION3>& points);
  // The descent from energy (its step size h); the last energy. progress, when
  // given, is told in standing after each step and may stop the descent.
  SURFACE_ENERGY* run_descent(SURFACE_ENERGY* energy, double h, PROGRESS progress = nullptr,
                              void* context = nullptr, DESCENT* standing = nullptr);
  bool offered_descent_applies() const;

  VECTOR2 m_initial{qo_nan, qo_nan};
  VECTOR2 m_saved_initial{qo_nan, qo_nan};
  SURFACE_ENERGY* m_energy = nullptr;
  SURFACE_ENERGY* m_saved_energy = nullptr;
  std::uint32_t m_evaluations = 0;
  std::uint32_t m_saved_evaluations = 0;
  std::uint32_t m_steps = 0;
  std::uint32_t m_saved_steps = 0;
  const DESCENT* m_offered = nullptr;
  // Halvings of the last step, and of the first step of the last descent:
  // the next step works out as many ahead.
  int m_last_halvings = 0;
  int m_first_halvings = 0;
};
