// mesh_sides.cpp: a mesh's directed sides in flat arrays (mesh_sides.h).
#include "zorvex/data_exchange/src/mesh_sides.h"

#include <algorithm>

MESH_SIDES::MESH_SIDES(const EXACT_MESH& m) {
  std::size_t corners = m.vertices.size();
  for (const auto& t : m.triangles)
    for (std::uint32_t v : t) corners = std::max<std::size_t>(corners, std::size_t(v) + 1);
  first.assign(corners + 1, 0);
  for (const auto& t : m.triangles)
    for (std::uint32_t v : t) ++first[v + 1];
  for (std::size_t c = 0; c < corners; ++c) first[c + 1] += first[c];
  constexpr std::uint16_t most = 0xffff;
  {
    // Far end, then triangle: triangles ascending within each corner.
    std::vector<std::uint64_t> all(first[corners]);
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::uint32_t t = 0; t < m.triangles.size(); ++t)
      for (int k = 0; k < 3; ++k) all[fill[m.triangles[t][k]]++] = std::uint64_t(m.triangles[t][(k + 1) % 3]) << 32 | t;
    sides.reserve(all.size());
    for (std::size_t c = 0; c < corners; ++c) {
      const std::uint32_t b = first[c], e = first[c + 1];
      std::sort(all.begin() + b, all.begin() + e);
      first[c] = std::uint32_t(sides.size());
      for (std::uint32_t i = b; i < e; ++i)
        if (i > b && all[i] >> 32 == all[i - 1] >> 32) {
          if (sides.back().uses < most) ++sides.back().uses;
        } else {
          sides.push_back({std::uint32_t(all[i] >> 32), std::uint32_t(all[i]), 1, 0});
        }
    }
    first[corners] = std::uint32_t(sides.size());
  }
  // Each side's way back, without a search: taken corner by corner, the
  // sides arriving at a corner come in the order its own sides are held,
  // so one cursor per corner walks its list once.
  std::vector<std::uint32_t> cursor(first.begin(), first.end() - 1);
  for (std::uint32_t c = 0; c < corners; ++c)
    for (std::uint32_t i = first[c]; i < first[c + 1]; ++i) {
      const std::uint32_t t = sides[i].to;
      std::uint32_t& at = cursor[t];
      while (at < first[t + 1] && sides[at].to < c) ++at;
      if (at < first[t + 1] && sides[at].to == c) sides[i].back = sides[at].uses;
    }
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
