// resolution.h: the host kernel's geometric resolution: the distance below which
// two points count as one (resabs) and the derived values the kernel uses with
// it. One global instance (get_g5_geores) governs the host's modelling; the
// module keeps its own copies for meshes and restores the global one from a
// copy on every path. Used by the octree, the mesh and its repair, region
// recognition, the readers and the body factories.
// Not thread-safe: the host runs its kernel on the Lisp thread only.
#pragma once

#include "host/kernel/services/errors.h"
#include "host/kernel/brep/geometry.h"

// What set_resolution does with the snap grid (the spacing interactive
// modelling rounds picked points to).
enum SNAP_GRID_MODE : int {
  SNAP_GRID_KEEP = 0,        // the grid stays as it is
  SNAP_GRID_FOLLOW = 1,      // the grid becomes the new resolution
  SNAP_GRID_TEN_TIMES = 2,   // the grid becomes ten times the new resolution
};

class resolution {
public:
  // The smallest absolute resolution the kernel accepts; finer values are refused.
  static const double _min_resabs;
  // The largest one.
  static const double _max_resabs;
  // The kernel's default absolute resolution.
  static const double _default_resabs;

  // The default resolution.
  resolution();
  // From an absolute and a normal resolution; a negative resnor is derived
  // from resabs. resabs is taken as given (set_resolution checks, this does not).
  resolution(double resabs, double resnor);

  double resabs() const { return m_resabs; }
  double resabs_sqr() const { return m_resabs_sqr; }
  // Angular tolerance (radians, also the tolerance on unit-vector components).
  double resnor() const { return m_resnor; }
  double snap_grid() const { return m_snap_grid; }

  // Sets the absolute resolution to value and derives the rest; the mode says
  // what happens to the snap grid. A value that is NaN, not positive, below
  // _min_resabs or above _max_resabs is refused: the resolution is unchanged
  // and the result is qrm_info_ptr with get_qrm_errno() == 2. Null on success.
  MOD_INFO* set_resolution(double value, SNAP_GRID_MODE mode);

  // equal: the distance between a and b is at most r (boundary included).
  // zero: the magnitude of v is at most r (boundary included).
  // Both are false when anything is NaN. The member forms use resabs.
  static bool equal(const POSITION3& a, const POSITION3& b, double r) { return dist_sqr(a, b) <= r * r; }
  static bool zero(double v, double r) { return std::fabs(v) <= r; }
  static bool zero(const VECTOR3& v, double r) { return len_sqr(v) <= r * r; }
  bool equal(const POSITION3& a, const POSITION3& b) const { return dist_sqr(a, b) <= m_resabs_sqr; }
  bool zero(double v) const { return std::fabs(v) <= m_resabs; }
  bool zero(const VECTOR3& v) const { return len_sqr(v) <= m_resabs_sqr; }

  bool operator==(const resolution&) const = default;

private:
  void derive(double resabs, double resnor);

  double m_resabs;
  double m_resabs_sqr;
  double m_resnor;
  double m_snap_grid;
};

// The host's global resolution.
resolution& get_g5_geores();
