// vertex_grid.cpp: linear probing over a power-of-two table of (cell key,
// vertex) slots; a vertex occupies one slot per cell it touches.
#include "zorvex/mesh/src/vertex_grid.h"

#include "host/kernel/brep/resolution.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "support/huge_pages.h"
#include "support/object_pool.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
constexpr double cells_per_resolution = 64.0;
constexpr double kMarginPerCoordinate = 1e-12;

// A margin far above the rounding of a distance test at resolution r around
// p (the octree's search uses the same one to report thin prunes).
double margin(const POSITION3& p, double r) {
  return kMarginPerCoordinate * (std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z) + r) + 1e-150;
}
}  // namespace

template <class V>
bool VERTEX_GRID_OF<V>::reset(double r) {
  clear();
  if (!(r > 0.0) || !std::isfinite(r)) return false;
  m_r = r;
  m_inv_cell = 1.0 / (cells_per_resolution * r);
  if (!std::isfinite(m_inv_cell)) return false;
  // Cell numbers stay well inside 64-bit integers and exact in doubles, and
  // the rounding margin (which grows with the coordinates) stays within a
  // cell: a vertex then touches at most 27 cells, where a far-out one would
  // otherwise take millions of slots and the weld would not end.
  m_limit = std::min(std::ldexp(1.0, 50), 1.0 / (3.0 * kMarginPerCoordinate)) / m_inv_cell;
  return true;
}

template <class V>
void VERTEX_GRID_OF<V>::prefetch_vertex(std::uint64_t k) const {
  if (m_slots.empty()) return;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = k & mask; m_slots[i].vertex; i = (i + 1) & mask)
    if (m_slots[i].key == k) {
      __builtin_prefetch(&m_slots[i].vertex->location());
      return;
    }
}

template <class V>
typename VERTEX_GRID_OF<V>::ANSWER VERTEX_GRID_OF<V>::find(const POSITION3& p, std::uint64_t k, V*& v) const {
  v = nullptr;
  if (m_slots.empty()) return NONE;
  const std::size_t mask = m_slots.size() - 1;
  V* found = nullptr;
  for (std::size_t i = k & mask; m_slots[i].vertex; i = (i + 1) & mask) {
    if (m_slots[i].key != k) continue;
    V* c = m_slots[i].vertex;
    if (c == found || !resolution::equal(p, c->location(), m_r)) continue;
    if (found) return UNSURE;
    found = c;
  }
  if (!found) return NONE;
  // The octree's box test, computed as it computes it.
  const POSITION3& q = found->location();
  if (!(q.x >= p.x - m_r && q.x <= p.x + m_r && q.y >= p.y - m_r && q.y <= p.y + m_r && q.z >= p.z - m_r &&
        q.z <= p.z + m_r))
    return UNSURE;
  v = found;
  return ONE;
}

template <class V>
bool VERTEX_GRID_OF<V>::insert(V* v) {
  const POSITION3& p = v->location();
  if (!covers(p)) return false;
  const double w = m_r + margin(p, m_r);
  std::int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = cell(p[a] - w);
    hi[a] = cell(p[a] + w);
  }
  for (std::int64_t x = lo[0]; x <= hi[0]; ++x)
    for (std::int64_t y = lo[1]; y <= hi[1]; ++y)
      for (std::int64_t z = lo[2]; z <= hi[2]; ++z) add(key(x, y, z), v);
  return true;
}

template <class V>
void VERTEX_GRID_OF<V>::add(std::uint64_t k, V* v) {
  if (4 * (m_size + 1) > 3 * m_slots.size()) grow();
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = k & mask;
  while (m_slots[i].vertex) i = (i + 1) & mask;
  m_slots[i] = {k, v};
  ++m_size;
}

template <class V>
void VERTEX_GRID_OF<V>::reserve(std::size_t n) {
  // A vertex lies in 1.1 cells on average; n + n / 4 leaves room for a mesh
  // whose coordinates lie on cell borders more often. At most three quarters
  // are used.
  const std::size_t wanted = n + n / 4;
  std::size_t slots = m_slots.empty() ? 4096 : m_slots.size();
  while (3 * slots < 4 * wanted && slots < (std::size_t(1) << 40)) slots *= 2;
  if (slots > m_slots.size()) rebuild(slots);
}

template <class V>
void VERTEX_GRID_OF<V>::grow() { rebuild(m_slots.empty() ? 4096 : 2 * m_slots.size()); }

template <class V>
void VERTEX_GRID_OF<V>::rebuild(std::size_t slots) {
  TABLE old(slots);
  old.swap(m_slots);
  m_size = 0;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t k = 0; k < old.size(); ++k) {
    const SLOT& s = old[k];
    if (!s.vertex) continue;
    std::size_t i = s.key & mask;
    while (m_slots[i].vertex) i = (i + 1) & mask;
    m_slots[i] = s;
    ++m_size;
  }
}

template <class V>
void VERTEX_GRID_OF<V>::clear() {
  TABLE().swap(m_slots);
  m_size = 0;
}

template <class V>
VERTEX_GRID_OF<V>::TABLE::TABLE(std::size_t slots) : m_count(slots) {
  const std::size_t huge = std::size_t(2) << 20;
  m_bytes = (slots * sizeof(SLOT) + huge - 1) / huge * huge;
  m_slots = static_cast<SLOT*>(hx_map_huge_pages(m_bytes));
}

template <class V>
VERTEX_GRID_OF<V>::TABLE::~TABLE() {
  if (m_slots) hx_recycle_huge_pages(m_slots, m_bytes);
}

template <class V>
void VERTEX_GRID_OF<V>::TABLE::swap(TABLE& o) noexcept {
  std::swap(m_slots, o.m_slots);
  std::swap(m_count, o.m_count);
  std::swap(m_bytes, o.m_bytes);
}

template class VERTEX_GRID_OF<MESH_VERTEX>;
template class VERTEX_GRID_OF<PLAIN_VERTEX>;
