// surface_fitter.h: least-squares fitting of one analytic host surface to a
// growing set of points, with the fitting precision (the largest distance of a
// point from the surface) and one level of undo. PLANE_FITTER fits planes.
// Callers: flat-region growing (one fitter per region), the cylinder fitters
// built on SURFACE_FITTER, and the Lisp functions FIT-PLANE and FIT-CYLINDER.
// Plain geometry: no Lisp, no mesh topology; it raises nothing (failures are
// return values). Not thread-safe (host Lisp thread only).
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

class plane;
class surface;

// -1 for a negative argument, +1 otherwise (zero and NaN included).
inline double sgn(double v) { return v < 0.0 ? -1.0 : 1.0; }

// The eigenpairs of a symmetric 3x3 matrix. The default state is the failed
// decomposition: every pair (0, (1, 0, 0)) but the first eigenvalue NaN.
class EIGENSYSTEM3x3 {
public:
  struct PAIR {
    double value;
    UNITVEC3 vector;
  };

  EIGENSYSTEM3x3();
  // Pair i: (M[i][i], column i of Q normalised).
  EIGENSYSTEM3x3(const double M[3][3], const double Q[3][3]);

  const PAIR& operator[](int i) const { return m_pairs[i]; }
  bool IsValid() const;

private:
  PAIR m_pairs[3];
};

// The scatter matrix of points about their centre (the sums, not divided by
// the count) and its diagonalisation by the cyclic Jacobi method with the
// largest off-diagonal pivot (Golub and Van Loan, Matrix Computations, 8.5),
// at most 20 rotations, converged when every off-diagonal element is below
// 1e-12 in magnitude (absolute).
class ENERGY_MATRIX3x3 {
public:
  enum GIVENS_ROTATION : int { ROTATE_01 = 0, ROTATE_02 = 1, ROTATE_12 = 2 };

  // M := sum of p p^T over the (already centred) points; Q := identity.
  explicit ENERGY_MATRIX3x3(const std::vector<POSITION3>& centred_points);
  // M := the given symmetric scatter matrix; Q := identity.
  explicit ENERGY_MATRIX3x3(const double scatter[3][3]);

  // The eigensystem, or the default (invalid) one without convergence.
  EIGENSYSTEM3x3 compute_eigensystem();

private:
  static void identity(double out[3][3]);
  static void zero(double out[3][3]);
  static void copy(const double a[3][3], double out[3][3]);

  double M[3][3];
  double Q[3][3];
};

// The index of the eigenvalue of smallest magnitude: equal magnitudes keep
// the lower index, a NaN after index 0 is never chosen. Its vector is the
// normal of the best-fitting plane.
int smallest_eigenvalue_index(const EIGENSYSTEM3x3& eigen);

// The distance of p from the plane through root with the given normal, the
// way the host projects onto a plane (the same operations in the same order);
// NaN when p or its foot is not finite. Inline: the growth measures a
// strip's points with it, one call a point.
inline double plane_point_distance(const POSITION3& root, const UNITVEC3& normal, const POSITION3& p) {
  const POSITION3 foot = p - dot(p - root, normal) * normal;
  if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::isfinite(foot.x) &&
        std::isfinite(foot.y) && std::isfinite(foot.z)))
    return qo_nan;
  return dist(p, foot);
}
// The bounding box of a run of points; not finite when a point is not.
struct POINT_BOX {
  POSITION3 low, high;
};
constexpr std::size_t points_per_box = 64;
POINT_BOX point_box(const POSITION3* points, std::size_t n);

// The largest plane_point_distance of n points, the first of them at it in
// far (far kept when every point lies on the plane); NaN when some point
// cannot be measured, far then left as the plain loop leaves it (the last
// largest before that point). boxes, when given, holds point_box of each
// whole run of points_per_box points from the first: runs whose box lies
// clearly nearer than some point are passed over.
double plane_farthest_distance(const POSITION3& root, const UNITVEC3& normal, const POSITION3* points,
                               std::size_t n, std::size_t& far, const POINT_BOX* boxes = nullptr);
// The distance of p from the cylinder about the line through axis_point along
// axis, as the host projects onto a cylinder; NaN when p lies on the axis or
// p or its foot is not finite (the host's own road decides those).
double cylinder_point_distance(const POSITION3& axis_point, const UNITVEC3& axis, double radius, const POSITION3& p);
// Whether cylinder_point_distance can tell how far each point lies from the
// cylinder to within tolerance. Its rounding grows with the radius and with
// the points' reach from axis_point (a few roundings of lengths that large),
// so a cylinder of huge radius, where a descent over a flat set of points
// runs off to, shows precision 0 for points a good fraction of a unit off
// it. False when the radius or a point is not finite.
bool cylinder_distances_resolved(const POSITION3& axis_point, double radius, const std::vector<POSITION3>& points,
                                 double tolerance);
// cylinder_point_distance of each of n points into out, four side by side
// (the same bits: a refit measures every point of a growing region).
void cylinder_point_distances(const POSITION3& axis_point, const UNITVEC3& axis, double radius,
                              const POSITION3* points, std::size_t n, double* out);

// Whether the points span a plane: some point lies farther than tolerance
// from the line through the first point and the point farthest from it.
// Identical or collinear points span none (every plane through their line
// fits them, each with precision 0).
bool points_span_plane(const std::vector<POSITION3>& points, double tolerance);

// v as a unit vector into direction, scaled by its largest component first
// so that huge components do not overflow its length; false (direction
// untouched) for a zero, infinite or NaN vector, which has no direction.
bool direction_of(const VECTOR3& v, UNITVEC3& direction);

// Fits one surface to the points added so far. The fitter holds one reference
// on each distinct non-null surface among the fitted and the saved one.
class SURFACE_FITTER {
public:
  virtual ~SURFACE_FITTER();
  SURFACE_FITTER(const SURFACE_FITTER&) = delete;
  SURFACE_FITTER& operator=(const SURFACE_FITTER&) = delete;

  void add_point(const POSITION3& p) { m_points.push_back(p); }
  const std::vector<POSITION3>& get_points() const { return m_points; }

  // Refits when points were added since the last fit; true when a fitted
  // surface exists afterwards. A fit in which some point's distance is NaN
  // fails: it would otherwise report a precision that ignores that point.
  bool fit_surface();

  // From the next fit on, a fit whose old points cannot lie farther than
  // tolerance from the new surface (their largest distance from the surface
  // before, plus how far the surface moved over their box: shift_bound)
  // measures only its new points, and its precision is that bound: at most
  // tolerance exactly when the measured precision would be. A large
  // region's refits then read only their new points. measure_precision
  // gives the last fit's measured precision.
  void settle_precision_below(double tolerance) { m_tolerance = tolerance; }
  // Measures every point against the fitted surface and makes the largest
  // distance the fit's precision; false (precision unchanged) without a
  // surface or when some point's distance is NaN.
  bool measure_precision();

  // The fitted surface or null; a caller that keeps it takes its own reference.
  surface* get_fitted_surface() const { return m_surface; }
  // The largest point distance of the last successful fit; +infinity before.
  double get_fitting_precision() const { return m_precision; }
  const POSITION3& get_center_of_gravity() const { return m_center; }

  // The distance of p from the fitted surface (model units); NaN without one.
  double measure_distance(const POSITION3& p) const;
  // The largest measure_distance of the vertices' locations (anything with
  // location()), a NaN distance never replacing the maximum; 0 when empty.
  template <class VERTEX_SET>
  double measure_max_distance(const VERTEX_SET& vertices) const {
    // The locations first, then measured side by side.
    std::vector<POSITION3>& at = locations_to_measure();
    for (const auto* v : vertices) at.push_back(v->location());
    return measure_max_distance_of(at);
  }

  // The memory of a fitter's point lists, kept by a caller that makes many
  // short-lived fitters (a cylinder region's pairing trials).
  struct MEMORY {
    std::vector<POSITION3> points, centred;
    std::vector<double> distances;
  };
  // Swaps the point lists with memory's and empties memory's: a fitter with
  // no point yet takes the memory, one that is done with gives its own.
  void trade_memory(MEMORY& memory);

  // Marks the present state as the one undo returns to (until the next fit).
  void note_state();
  // Returns to the saved state; false when there is none.
  bool undo();

  // The centre of gravity of the points and the points about it, computed as
  // every fit computes them (centred is overwritten).
  static POSITION3 centre_points(const std::vector<POSITION3>& points, std::vector<POSITION3>& centred);

  // Fits computed (compute_fitted_surface calls) by all fitters so far, and
  // by region growth's own plane fit (which counts its fits with
  // count_fit); a statistic for benchmarks.
  static std::uint64_t fit_count();
  static void count_fit();

protected:
  SURFACE_FITTER();

  // Given the points of the fit centred on their centre of gravity, a new
  // surface (not yet referenced) in model coordinates, or null.
  virtual surface* compute_fitted_surface(std::vector<POSITION3>& centred_points) = 0;
  // False when compute_fitted_surface takes the points as added (a fit that
  // keeps what it needs of them): a large region's points are not copied
  // about their centre at every refit.
  virtual bool wants_centred_points() const { return true; }
  virtual void save_current_state();
  virtual void restore_saved_state();
  // How much nearer to or farther from `to` than from `from` any point in box
  // may be (model units); infinity when not known (no bound is taken).
  virtual double shift_bound(const surface& from, const surface& to, const BOX3& box) const;

private:
  // The precision from the bound of the points measured before, measuring
  // the rest; false when it must be measured in full.
  bool bound_precision();
  // measure_distance for one fitted surface. Region growth measures every
  // point again at each refit: planes and cylinders are measured here the
  // way the host projects onto them (the same operations in the same order,
  // so the same distance) without a virtual call and its checks per point;
  // anything unusual goes the host's way.
  class DISTANCE {
  public:
    explicit DISTANCE(const SURFACE_FITTER& fitter);
    double operator()(const POSITION3& p) const;
    // The distance of each point into out, as operator() gives it (a
    // cylinder's worked out side by side); the host is asked, in order,
    // only for the points the formulas cannot measure, and unless every
    // point is wanted nothing after the first that it cannot measure either
    // (NaN) is measured.
    void measure(const std::vector<POSITION3>& points, std::vector<double>& out, bool every = false) const;

  private:
    enum KIND { NONE, PLANE, CYLINDER, OTHER };
    const SURFACE_FITTER& m_fitter;
    KIND m_kind = NONE;
    POSITION3 m_root{0.0, 0.0, 0.0};
    UNITVEC3 m_direction{1.0, 0.0, 0.0};
    double m_radius = 0.0;
  };

  // An empty list of this thread's for measure_max_distance, and the largest
  // distance of its points.
  static std::vector<POSITION3>& locations_to_measure();
  double measure_max_distance_of(const std::vector<POSITION3>& points) const;

  std::vector<POSITION3> m_points;
  std::vector<POSITION3> m_centred;  // scratch of fit_surface, kept for its capacity
  std::vector<double> m_distances;   // likewise
  POSITION3 m_center{qo_nan, qo_nan, qo_nan};
  POSITION3 m_saved_center{qo_nan, qo_nan, qo_nan};
  surface* m_surface = nullptr;
  surface* m_saved_surface = nullptr;
  double m_precision = qo_plus_infinity;
  double m_saved_precision = qo_plus_infinity;
  std::uint64_t m_fitted_count = 0;
  std::uint64_t m_saved_count = 0;
  // The sum of the first m_summed points in their order. Points are only
  // added or taken from the end, so a refit adds just the new ones: the same
  // additions in the same order as a sum from the first point, and no pass
  // over a large region's points, which no longer fit in the caches.
  VECTOR3 m_sum;
  VECTOR3 m_saved_sum;
  std::size_t m_summed = 0;
  std::size_t m_saved_summed = 0;
  // For settle_precision_below: the box of the first m_boxed points, and the
  // largest distance from the fitted surface that the first m_bounded points
  // may have (0 points: none known).
  double m_tolerance = 0.0;
  BOX3 m_box, m_saved_box;
  std::size_t m_boxed = 0, m_saved_boxed = 0;
  double m_bound = 0.0, m_saved_bound = 0.0;
  std::size_t m_bounded = 0, m_saved_bounded = 0;
};

// Fits a plane: the normal is the eigenvector of the smallest eigenvalue (in
// magnitude) of the scatter matrix, the plane passes through the centre of
// gravity; this minimises the sum of squared distances (total least squares).
// Fewer than 3 points or no convergence: no plane. Collinear or coincident
// points give some plane through them (precision 0). The normal's sign is
// whatever the decomposition gives.
class PLANE_FITTER : public SURFACE_FITTER {
public:
  PLANE_FITTER() = default;

  const UNITVEC3& get_normal() const { return m_normal; }

protected:
  surface* compute_fitted_surface(std::vector<POSITION3>& centred_points) override;
  void save_current_state() override;
  void restore_saved_state() override;

private:
  UNITVEC3 m_normal{1.0, 0.0, 0.0};
  UNITVEC3 m_saved_normal{1.0, 0.0, 0.0};
};
