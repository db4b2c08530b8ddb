// mesh_sides.cpp: a mesh's directed sides in flat arrays (mesh_sides.h).
#include "zorvex/data_exchange/src/mesh_sides.h"

#include <algorithm>

MESH_SIDES::MESH_SIDES(const EXACT_MESH& m) {
  std::size_t corners = m.vertices.size();
  for (const auto& t : m.triangles)
    for (std::uint32_t v : t) corners = std::max<std::size_t>(corners, std::size_t(v) + 1);
  // Each corner lists the far ends of the sides leaving it (with their
  // triangle) and arriving at it (marked as none), so that a side and its
  // way back are counted in one place.
  constexpr std::uint32_t arriving = ~0u;
  first.assign(corners + 1, 0);
  for (const auto& t : m.triangles)
    for (std::uint32_t v : t) first[v + 1] += 2;
  for (std::size_t c = 0; c < corners; ++c) first[c + 1] += first[c];
  std::vector<std::uint64_t> all(first[corners]);  // far end, then triangle
  std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
  for (std::uint32_t t = 0; t < m.triangles.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      const std::uint32_t a = m.triangles[t][k], b = m.triangles[t][(k + 1) % 3];
      all[fill[a]++] = std::uint64_t(b) << 32 | t;
      all[fill[b]++] = std::uint64_t(a) << 32 | arriving;
    }
  sides.reserve(all.size() / 2);
  for (std::size_t c = 0; c < corners; ++c) {
    const std::uint32_t b = first[c], e = first[c + 1];
    std::sort(all.begin() + b, all.begin() + e);  // leaving before arriving, triangles ascending
    first[c] = std::uint32_t(sides.size());
    for (std::uint32_t i = b; i < e;) {
      const std::uint32_t to = std::uint32_t(all[i] >> 32);
      std::uint32_t j = i, leaving = 0;
      for (; j < e && std::uint32_t(all[j] >> 32) == to; ++j) leaving += std::uint32_t(all[j]) != arriving;
      if (leaving > 0) sides.push_back({to, std::uint32_t(all[i]), leaving, j - i - leaving});
      i = j;
    }
  }
  first[corners] = std::uint32_t(sides.size());
  open_first.assign(corners + 1, 0);
  for (std::size_t c = 0; c < corners; ++c) {
    for (std::uint32_t i = first[c]; i < first[c + 1]; ++i)
      if (open(sides[i])) open_to.push_back(sides[i].to);
    open_first[c + 1] = std::uint32_t(open_to.size());
  }
}

const MESH_SIDES::SIDE* MESH_SIDES::find(std::uint32_t from, std::uint32_t to) const {
  if (from + 1 >= first.size()) return nullptr;
  const auto b = sides.begin() + first[from], e = sides.begin() + first[from + 1];
  const auto it = std::lower_bound(b, e, to, [](const SIDE& s, std::uint32_t v) { return s.to < v; });
  return it != e && it->to == to ? &*it : nullptr;
}

std::uint32_t MESH_SIDES::unpaired() const {
  std::uint32_t n = 0;
  for_each([&](std::uint32_t, const SIDE& s) { n += s.uses != 1 || s.back != 1; });
  return n;
}
