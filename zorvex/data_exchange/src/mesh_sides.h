// mesh_sides.h: the directed sides of a triangle mesh, each once with its
// uses and the first triangle using it, grouped by start corner (far ends
// ascending). Flat arrays made by counting, so a mesh of millions of
// triangles costs no allocation per side; a side is found by a binary
// search among its start corner's few, and each knows its way back's uses
// without one.
// Callers: the seam closing (seam_closing.h) and the save's check and mend
// (save_check.h). Not here: any change to the mesh; a changed mesh needs
// its sides made again.
#pragma once

#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include <cstdint>
#include <utility>
#include <vector>

struct MESH_SIDES {
  struct SIDE {
    std::uint32_t to, triangle;
    // Triangles along it, and along its way back from to; both stop at the
    // largest count they hold, as only none, one and more tell apart.
    std::uint16_t uses, back;
  };
  std::vector<std::uint32_t> first;  // per corner, its sides from first[c] to first[c + 1]
  std::vector<SIDE> sides;
  std::vector<std::uint32_t> open_first;  // per corner, the far ends of its open sides
  std::vector<std::uint32_t> open_to;

  explicit MESH_SIDES(const EXACT_MESH& m);

  const SIDE* find(std::uint32_t from, std::uint32_t to) const;
  // How many triangles run from one corner to the other (as SIDE counts).
  std::uint32_t uses(std::uint32_t from, std::uint32_t to) const {
    const SIDE* s = find(from, to);
    return s ? s->uses : 0;
  }
  // Used once, and no triangle runs back along it.
  static bool open(const SIDE& s) { return s.uses == 1 && s.back == 0; }
  // The far ends of the open sides from corner c, ascending.
  std::pair<const std::uint32_t*, const std::uint32_t*> open_from(std::uint32_t c) const {
    if (c + 1 >= open_first.size()) return {nullptr, nullptr};
    return {open_to.data() + open_first[c], open_to.data() + open_first[c + 1]};
  }
  // Calls f(from, side) for every side, by start corner, far ends ascending.
  template <class F>
  void for_each(F&& f) const {
    for (std::uint32_t c = 0; c + 1 < first.size(); ++c)
      for (std::uint32_t i = first[c]; i < first[c + 1]; ++i) f(c, sides[i]);
  }
  // Sides not used exactly once each way.
  std::uint32_t unpaired() const;
};
