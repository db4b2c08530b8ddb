// vertex_lookup.cpp: linear probing over a power-of-two table of vertex
// pointers; the key is read from the vertex itself, so a slot is 8 bytes.
#include "zorvex/mesh/src/vertex_lookup.h"

#include "zorvex/mesh/src/mesh_vertex.h"

#include <bit>

namespace {
// -0.0 and 0.0 are the same position: hash them alike.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v == 0.0 ? 0.0 : v); }
}  // namespace

std::uint64_t VERTEX_LOOKUP::hash(const POSITION3& p) {
  std::uint64_t h = bits(p.x) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (h >> 29) ^ bits(p.y)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 31) ^ bits(p.z)) * 0x94D049BB133111EBull;
  return h ^ (h >> 32);
}

MESH_VERTEX* VERTEX_LOOKUP::find(const POSITION3& p) const {
  if (m_slots.empty()) return nullptr;
  const std::size_t mask = m_slots.size() - 1;
  for (std::size_t i = hash(p) & mask;; i = (i + 1) & mask) {
    MESH_VERTEX* v = m_slots[i];
    if (!v) return nullptr;
    const POSITION3& q = v->location();
    if (q.x == p.x && q.y == p.y && q.z == p.z) return v;
  }
}

void VERTEX_LOOKUP::insert(MESH_VERTEX* v) {
  if (2 * (m_size + 1) > m_slots.size()) grow();
  const std::size_t mask = m_slots.size() - 1;
  std::size_t i = hash(v->location()) & mask;
  while (m_slots[i]) i = (i + 1) & mask;
  m_slots[i] = v;
  ++m_size;
}

void VERTEX_LOOKUP::grow() {
  std::vector<MESH_VERTEX*> old(m_slots.empty() ? 1024 : m_slots.size() * 2, nullptr);
  old.swap(m_slots);
  m_size = 0;
  for (MESH_VERTEX* v : old)
    if (v) insert(v);
}

void VERTEX_LOOKUP::clear() {
  std::vector<MESH_VERTEX*>().swap(m_slots);
  m_size = 0;
}
