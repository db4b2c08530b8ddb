// face_chart.cpp: FACE_CHART, the containment test of FACE::contains_point
// over edges sorted into strips of the chart's u. A point's answer needs only
// the edges within the resolution of it (answer 2) and the edges that cross
// its line u = u0 (the parity of those above it): both lie in the strips
// around u0, so the answer is the full walk's, whatever the edges' order.
// Strips are equally wide over the edges' u range (a full turn on a
// cylinder); an edge stands in every strip its u interval meets, widened by a
// margin far above rounding, so no edge that the exact tests accept is missed.
#include "zorvex/geo/src/face_chart.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/face_chart_segments.h"
#include "host/kernel/brep/resolution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace face_chart_segments;

namespace {

bool finite(const SEGMENT& s) {
  return std::isfinite(s.u) && std::isfinite(s.v) && std::isfinite(s.du) && std::isfinite(s.dv);
}

}  // namespace

struct FACE_CHART::STRIPS {
  CHART chart;
  std::vector<SEGMENT> segs;
  std::vector<double> v_low, v_high;  // each edge's range of v
  std::vector<std::uint32_t> always;  // edges with a non-finite end: every point looks at them
  std::vector<std::uint32_t> first;   // strip k holds items[first[k] .. first[k + 1])
  std::vector<std::uint32_t> items;
  double u_low = 0.0, u_high = 0.0;   // the strips' span of u
  double inv_width = 0.0;
  int count = 1;

  explicit STRIPS(const surface* sf) : chart(sf) {}

  // Monotone in u, so an interval [a, b] meets the strips strip(a)..strip(b).
  int strip(double u) const {
    const double q = (u - u_low) * inv_width;
    if (!(q > 0.0)) return 0;
    if (q >= count) return count - 1;
    return static_cast<int>(q);
  }

  // Calls fn(k0, k1) for the strip ranges that [a, b] meets; on a cylinder
  // the interval is taken modulo a full turn.
  template <class FN>
  void ranges(double a, double b, FN&& fn) const {
    if (!chart.periodic) {
      fn(strip(a), strip(b));
      return;
    }
    if (!(b - a < two_pi)) {
      fn(0, count - 1);
      return;
    }
    for (int k = -2; k <= 2; ++k) {
      const double a1 = a + k * two_pi, b1 = b + k * two_pi;
      if (b1 < -qo_pi || a1 > qo_pi) continue;
      fn(strip(std::max(a1, -qo_pi)), strip(std::min(b1, qo_pi)));
    }
  }

  // The u interval in which meets() can find the edge on a line u = u0: from
  // its lower end to its upper end in u.
  void crossing_interval(const SEGMENT& s, double& a, double& b) const {
    if (chart.periodic) {
      const double margin = 1e-9;
      a = (s.du > 0.0 ? s.u : s.u + s.du) - margin;
      b = a + std::fabs(s.du) + 2 * margin;
    } else {
      a = std::min(s.u, s.u + s.du);
      b = std::max(s.u, s.u + s.du);
    }
  }

  void set_count(int n) {
    count = n;
    const double width = (u_high - u_low) / n;
    inv_width = width > 0.0 && 1.0 / width < qo_plus_infinity ? 1.0 / width : 0.0;
  }

  // Calls put(k0, k1, i): edge i stands in the strips k0..k1.
  template <class PUT>
  void each_range(const std::vector<bool>& bucketed, PUT&& put) const {
    for (std::uint32_t i = 0; i < segs.size(); ++i) {
      if (!bucketed[i]) continue;
      double a, b;
      crossing_interval(segs[i], a, b);
      ranges(a, b, [&](int k0, int k1) { put(k0, k1, i); });
    }
  }

  void build(const FACE& face) {
    segs = segments(face, chart);
    for (const SEGMENT& s : segs) {
      v_low.push_back(std::min(s.v, s.v + s.dv));
      v_high.push_back(std::max(s.v, s.v + s.dv));
    }
    std::vector<bool> bucketed(segs.size());
    u_low = qo_plus_infinity;
    u_high = qo_minus_infinity;
    for (std::uint32_t i = 0; i < segs.size(); ++i) {
      const SEGMENT& s = segs[i];
      bucketed[i] = finite(s);
      if (!bucketed[i]) {
        always.push_back(i);
        continue;
      }
      u_low = std::min({u_low, s.u, s.u + s.du});
      u_high = std::max({u_high, s.u, s.u + s.du});
    }
    if (chart.periodic) u_low = -qo_pi, u_high = qo_pi;
    if (!(u_low <= u_high)) u_low = u_high = 0.0;
    // About one strip per edge; fewer when long edges would stand in so many
    // strips that the table outgrows a few entries per edge.
    const std::uint64_t n = segs.size() - always.size();
    int strips = static_cast<int>(std::clamp<std::uint64_t>(n, 1, 1u << 24));
    for (;; strips /= 2) {
      set_count(strips);
      std::uint64_t total = 0;
      each_range(bucketed, [&](int k0, int k1, std::uint32_t) { total += static_cast<unsigned>(k1 - k0 + 1); });
      if (strips == 1 || total <= 8 * n + 64) break;
    }
    first.assign(static_cast<size_t>(count) + 1, 0);
    each_range(bucketed, [&](int k0, int k1, std::uint32_t) {
      for (int k = k0; k <= k1; ++k) ++first[static_cast<size_t>(k) + 1];
    });
    for (int k = 0; k < count; ++k) first[k + 1] += first[k];
    items.resize(first[count]);
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    each_range(bucketed, [&](int k0, int k1, std::uint32_t i) {
      for (int k = k0; k <= k1; ++k) items[fill[k]++] = i;
    });
  }

  int classify_point(double u0, double v0, double res) const {
    if (!(std::isfinite(u0) && std::isfinite(v0))) return classify(segs, chart, u0, v0, res);
    // Within res of an edge: the edge's u interval comes within res (an angle
    // of res / radius on a cylinder) of u0.
    const double rounding = 1e-9 * (1.0 + std::fabs(u_low) + std::fabs(u_high) + std::fabs(u0) + res);
    const double reach = (chart.periodic ? res / chart.scale : res) + rounding;
    bool near = false;
    // An edge whose v range lies farther from v0 than res, by more than any
    // rounding of distance_to, is not within res: its distance is not computed.
    auto near_in = [&](int k0, int k1) {
      for (std::uint32_t j = first[k0]; j < first[k1 + 1] && !near; ++j) {
        const std::uint32_t i = items[j];
        const double gap = std::max(v_low[i] - v0, v0 - v_high[i]);
        if (gap > res && gap > res + 1e-9 * (1.0 + std::fabs(v0) + std::fabs(v_low[i]) + std::fabs(v_high[i]) + res))
          continue;
        near = distance_to(segs[i], u0, v0, chart) <= res;
      }
    };
    if (!(reach < qo_plus_infinity)) near_in(0, count - 1);
    else ranges(u0 - reach, u0 + reach, near_in);
    for (std::uint32_t i : always) near = near || distance_to(segs[i], u0, v0, chart) <= res;
    if (near) return 2;
    bool inside = false;
    auto cross = [&](std::uint32_t i) {
      double v;
      if (meets(segs[i], u0, chart.periodic, v) && v > v0) inside = !inside;
    };
    const int k = strip(u0);
    for (std::uint32_t j = first[k]; j < first[k + 1]; ++j) cross(items[j]);
    for (std::uint32_t i : always) cross(i);
    return inside ? 1 : 0;
  }
};

FACE_CHART::FACE_CHART(const FACE* face) : m_face(face), m_fixed(0) {
  if (!face) return;
  if (!face->loop()) {
    m_fixed = 1;
    return;
  }
  auto strips = std::make_unique<STRIPS>(face->get_surface());
  if (!strips->chart.ok) return;
  strips->build(*face);
  m_strips = std::move(strips);
  m_fixed = -1;
}

FACE_CHART::~FACE_CHART() = default;
FACE_CHART::FACE_CHART(FACE_CHART&&) noexcept = default;
FACE_CHART& FACE_CHART::operator=(FACE_CHART&&) noexcept = default;

int FACE_CHART::contains_point(const POSITION3& p) const {
  if (m_fixed >= 0) return m_fixed;
  double u, v;
  m_strips->chart.uv(p, u, v);
  return m_strips->classify_point(u, v, get_g5_geores().resabs());
}
