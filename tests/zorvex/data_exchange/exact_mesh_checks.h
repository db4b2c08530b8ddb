// exact_mesh_checks.h: the edge-use count of a welded mesh, as the tests of
// the save's mesh stage judge it (an independent count, not the code's own).
#pragma once

#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include <map>
#include <utility>

// Directed sides not matched by exactly one use the other way (and used once).
inline int unpaired_sides(const EXACT_MESH& m) {
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k) ++uses[{t[k], t[(k + 1) % 3]}];
  int open = 0;
  for (const auto& [side, n] : uses) {
    const auto back = uses.find({side.second, side.first});
    open += n != 1 || back == uses.end() || back->second != 1;
  }
  return open;
}
