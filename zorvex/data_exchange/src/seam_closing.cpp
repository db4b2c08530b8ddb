// seam_closing.cpp: splitting triangles along open seams (seam_closing.h).
#include "zorvex/data_exchange/src/seam_closing.h"

#include "zorvex/data_exchange/src/mesh_sides.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using KEY = std::uint64_t;
KEY key(std::uint32_t a, std::uint32_t b) { return (KEY(a) << 32) | b; }

struct SEGMENT {
  std::array<double, 3> a, d;
  double len2, tol;

  SEGMENT(const std::array<float, 3>& p, const std::array<float, 3>& q) {
    double scale = 0.0;
    for (int i = 0; i < 3; ++i) a[i] = p[i], d[i] = double(q[i]) - p[i], scale = std::max({scale, std::fabs(double(p[i])), std::fabs(double(q[i]))});
    len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Float corners of points on one straight edge stand off it by their
    // rounding; a chain's corner farther off is no corner of this seam.
    tol = 1e-3 * std::sqrt(len2) + 1e-6 * scale;
  }

  // The parameter of p along the segment, or -1 when p is off it.
  double at(const std::array<float, 3>& p) const {
    std::array<double, 3> v{};
    for (int i = 0; i < 3; ++i) v[i] = double(p[i]) - a[i];
    const double s = (v[0] * d[0] + v[1] * d[1] + v[2] * d[2]) / len2;
    double off2 = 0.0;
    for (int i = 0; i < 3; ++i) off2 += (v[i] - s * d[i]) * (v[i] - s * d[i]);
    return off2 <= tol * tol ? s : -1.0;
  }
};

// The corners of a chain of open sides from b back to a along the segment
// a-b, nearest to b first; empty when there is none.
std::vector<std::uint32_t> chain_back(const EXACT_MESH& m, const MESH_SIDES& sides, std::uint32_t a, std::uint32_t b) {
  const SEGMENT seg(m.vertices[a], m.vertices[b]);
  if (!(seg.len2 > 0.0)) return {};
  std::vector<std::uint32_t> chain;
  std::uint32_t at = b;
  double s_at = 1.0;
  // Each step moves strictly nearer a, so the walk ends; a long straight
  // edge of one face may meet a chain of many short ones on the other side.
  for (std::size_t step = 0; step < m.vertices.size(); ++step) {
    const auto [ends, ends_end] = sides.open_from(at);
    if (ends == ends_end) return {};
    std::uint32_t next = a;
    double s_next = -1.0;
    bool found_a = false;
    for (const std::uint32_t* end = ends; end != ends_end; ++end) {
      const std::uint32_t y = *end;
      if (y == a) {
        found_a = true;
        break;
      }
      const double s = seg.at(m.vertices[y]);
      // The nearest corner towards a.
      if (s > 0.0 && s < s_at && s > s_next) next = y, s_next = s;
    }
    if (found_a) return chain;
    if (s_next < 0.0) return {};
    chain.push_back(next);
    at = next;
    s_at = s_next;
  }
  return {};
}

}  // namespace

SEAM_CLOSING close_seams(EXACT_MESH& mesh) {
  SEAM_CLOSING r;
  for (int pass = 0; pass < 8; ++pass) {
    const MESH_SIDES sides(mesh);
    std::vector<std::pair<KEY, std::uint32_t>> open;
    r.overused = 0;
    sides.for_each([&](std::uint32_t from, const MESH_SIDES::SIDE& side) {
      if (MESH_SIDES::open(side)) open.push_back({key(from, side.to), side.triangle});
      r.overused += side.uses > 1;
    });
    std::sort(open.begin(), open.end());
    r.open_edges = std::uint32_t(open.size());
    std::vector<char> taken(mesh.triangles.size(), 0);
    std::uint32_t split = 0;
    for (const auto& [k, t] : open) {
      if (taken[t]) continue;  // once per pass: its sides change
      const std::uint32_t a = std::uint32_t(k >> 32), b = std::uint32_t(k);
      const std::vector<std::uint32_t> chain = chain_back(mesh, sides, a, b);
      if (chain.empty()) continue;
      auto tri = mesh.triangles[t];
      int i = 0;
      while (tri[size_t(i)] != a) ++i;
      const std::uint32_t x = tri[size_t((i + 2) % 3)];
      // A chain through the triangle's own third corner is its own two open
      // sides (a sliver on an open rim), no seam: split there, it would make
      // triangles with a corner twice, which no 3MF file may hold.
      if (std::find(chain.begin(), chain.end(), x) != chain.end()) continue;
      // From a to b: a, the chain from a's end, b.
      std::vector<std::uint32_t> run{a};
      run.insert(run.end(), chain.rbegin(), chain.rend());
      run.push_back(b);
      mesh.triangles[t] = {run[0], run[1], x};
      for (size_t j = 1; j + 1 < run.size(); ++j) mesh.triangles.push_back({run[j], run[j + 1], x});
      taken[t] = 1;
      ++split;
    }
    r.split += split;
    if (split == 0) break;
  }
  if (r.split > 0) {
    const MESH_SIDES sides(mesh);
    r.open_edges = 0;
    r.overused = 0;
    sides.for_each([&](std::uint32_t, const MESH_SIDES::SIDE& side) {
      r.open_edges += MESH_SIDES::open(side);
      r.overused += side.uses > 1;
    });
  }
  return r;
}
