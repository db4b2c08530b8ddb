// resolution.cpp: the resolution's limits, derivation and the global instance.
#include "host/kernel/brep/resolution.h"

#include "host/kernel/services/qrm_errno.h"

const double resolution::_min_resabs = 1e-8;
const double resolution::_max_resabs = 1e3;
const double resolution::_default_resabs = 1e-6;

namespace {
constexpr double default_resnor = 1e-10;
}

// The delegation passes resnor -1, so derive picks default_resnor (1e-10), and the snap grid
// starts at ten times the default resabs (1e-5).
resolution::resolution() : resolution(_default_resabs, -1.0) {}

resolution::resolution(double resabs, double resnor) : m_snap_grid(10.0 * resabs) {
  derive(resabs, resnor);
}

void resolution::derive(double resabs, double resnor) {
  m_resabs = resabs;
  m_resabs_sqr = resabs * resabs;
  m_resnor = resnor < 0.0 ? default_resnor : resnor;
}

MOD_INFO* resolution::set_resolution(double value, SNAP_GRID_MODE mode) {
  // The negated range test also refuses NaN, since every comparison with NaN is false.
  if (!(value >= _min_resabs && value <= _max_resabs)) {
    get_qrm_errno() = 2;
    return qrm_info_ptr;
  }
  // The current resnor is passed back unchanged, so only resabs and its square change here.
  derive(value, m_resnor);
  switch (mode) {
    case SNAP_GRID_FOLLOW: m_snap_grid = value; break;
    case SNAP_GRID_TEN_TIMES: m_snap_grid = 10.0 * value; break;
    case SNAP_GRID_KEEP:
    default: break;
  }
  return nullptr;
}

resolution& get_g5_geores() {
  // A function-local static, built with the default resolution on the first call.
  static resolution global;
  return global;
}
