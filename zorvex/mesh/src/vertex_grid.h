// vertex_grid.h: a hash of grid cells in front of the vertex octree, so that
// MESH::get_mesh_vertex answers most corners without walking the tree (which
// a file's order can make as deep as a sphere has rings).
// Why it gives the octree's own answer: the octree's search is complete for
// every node inside its search box, so a point with exactly one vertex within
// the merging resolution, inside the box of half-size resolution around the
// point, merges with that vertex; a point with none gets a new vertex, which
// the octree would link at the end of the point's octant path, where linking
// it later in the same order puts it too. Only two or more vertices within
// the resolution (which of them the octree finds first depends on its shape)
// and a vertex at the box's rounding edge are left to the octree.
// Every vertex is entered in each cell that its resolution box, widened by a
// rounding margin, touches (cells of 64 resolutions: one to eight, 1.1 on
// average, since each extra cell is another random slot to write), so a point
// asks only its own cell. Imports merge at a tiny resolution, far below any
// two corners that are meant to differ, so a cell rarely holds two vertices.
// Not here: the octree, and resolutions or coordinates the grid cannot hold
// (covers() says which).
// V is the mesh's vertex, or a plain weld's (PLAIN_VERTEX, for an import that
// makes its body without a mesh): anything with a location that stays put.
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

class MESH_VERTEX;

// A vertex of a weld without a mesh: where the first corner that made it
// lies, and its number in the order the vertices were made.
struct PLAIN_VERTEX {
  POSITION3 at;
  std::uint32_t number;
  const POSITION3& location() const { return at; }
};

template <class V>
class VERTEX_GRID_OF {
public:
  enum ANSWER { NONE, ONE, UNSURE };

  // Empties the grid for merging resolution r; false when r allows no grid
  // (not a positive finite number).
  bool reset(double r);
  // Whether p's cells can be computed (finite, not too far out for r).
  bool covers(const POSITION3& p) const {
    return std::fabs(p.x) < m_limit && std::fabs(p.y) < m_limit && std::fabs(p.z) < m_limit;
  }
  // The key of p's own cell; only for a covered p.
  std::uint64_t cell_key(const POSITION3& p) const {
    return key(cell(p.x), cell(p.y), cell(p.z));
  }
  // For a covered p of cell key k: NONE when no vertex lies within r of p;
  // ONE (v set) when exactly one does, inside the box of half-size r around
  // p; UNSURE otherwise.
  ANSWER find(const POSITION3& p, std::uint64_t k, V*& v) const;
  // Start loading the slot of cell key k, and (once that slot is loaded) the
  // location of the first vertex entered under k: the look-ups of a batch of
  // corners then wait for memory together rather than one after the other.
  void prefetch_slot(std::uint64_t k) const {
    if (!m_slots.empty()) __builtin_prefetch(&m_slots[k & (m_slots.size() - 1)]);
  }
  void prefetch_vertex(std::uint64_t k) const;
  // Enters v; false (and nothing entered) when its location is not covered.
  bool insert(V* v);
  // Room for about n vertices without rebuilding the table on the way.
  void reserve(std::size_t n);
  void clear();

private:
  struct SLOT {
    std::uint64_t key;
    V* vertex;  // null: empty slot
  };
  // Zeroed slots in huge pages: the look-ups land at random in a table of
  // tens of megabytes, where a TLB miss costs more than the cache miss (in a
  // virtual machine most of all). Its pages go back to the page reserve, so
  // the body or the mesh pools growing after the weld take them again.
  class TABLE {
  public:
    TABLE() = default;
    explicit TABLE(std::size_t slots);
    TABLE(TABLE&& o) noexcept { swap(o); }
    TABLE& operator=(TABLE&& o) noexcept {
      swap(o);
      return *this;
    }
    ~TABLE();
    void swap(TABLE& o) noexcept;
    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    SLOT& operator[](std::size_t i) { return m_slots[i]; }
    const SLOT& operator[](std::size_t i) const { return m_slots[i]; }

  private:
    SLOT* m_slots = nullptr;
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
  };
  // Cells are centred on multiples of their size: the round coordinates of
  // CAD files (0, whole millimetres, decimal steps) then lie in a cell's
  // middle, not on the border where a vertex is entered in both cells.
  // The floor without a call (the library's floor is not inlined for this
  // processor baseline): exact for every covered coordinate, whose cell
  // numbers stay far inside 64-bit integers.
  std::int64_t cell(double c) const {
    const double x = c * m_inv_cell + 0.5;
    const auto t = std::int64_t(x);
    return t - std::int64_t(x < double(t));
  }
  static std::uint64_t key(std::int64_t x, std::int64_t y, std::int64_t z) {
    std::uint64_t h = std::uint64_t(x) * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ std::uint64_t(y)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 31) ^ std::uint64_t(z)) * 0x94D049BB133111EBull;
    return h ^ (h >> 32);
  }
  void add(std::uint64_t key, V* v);
  void grow();
  void rebuild(std::size_t slots);

  TABLE m_slots;
  std::size_t m_size = 0;
  double m_r = 0.0;
  double m_inv_cell = 0.0;
  double m_limit = 0.0;  // largest coordinate magnitude covered
};

using VERTEX_GRID = VERTEX_GRID_OF<MESH_VERTEX>;
