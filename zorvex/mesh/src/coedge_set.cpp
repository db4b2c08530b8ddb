// coedge_set.cpp: linear search while small, linear probing with backward-shift
// deletion (no tombstones) once large.
#include "zorvex/mesh/src/coedge_set.h"

#include <cstdint>
#include <cstring>

COEDGE_SET::~COEDGE_SET() {
  if (m_data != m_inline) delete[] m_data;
}

std::uint32_t COEDGE_SET::home(value_type c) const {
  const auto k = reinterpret_cast<std::uintptr_t>(c) >> 4;
  return static_cast<std::uint32_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & (m_cap - 1);
}

bool COEDGE_SET::contains(value_type c) const {
  if (!c) return false;
  if (!hashed()) {
    for (std::uint32_t i = 0; i < m_size; ++i)
      if (m_data[i] == c) return true;
    return false;
  }
  for (std::uint32_t i = home(c);; i = (i + 1) & (m_cap - 1)) {
    if (m_data[i] == c) return true;
    if (!m_data[i]) return false;
  }
}

void COEDGE_SET::hash_insert(value_type c) {
  std::uint32_t i = home(c);
  while (m_data[i]) i = (i + 1) & (m_cap - 1);
  m_data[i] = c;
}

void COEDGE_SET::grow() { rebuild(m_cap < linear_capacity ? linear_capacity : m_cap * 4); }

void COEDGE_SET::reserve(std::size_t n) {
  // Linear up to its capacity; hashed at most half full.
  std::uint32_t cap = m_cap;
  while (cap <= linear_capacity ? n > cap : 2 * n > cap) cap = cap < linear_capacity ? linear_capacity : cap * 4;
  if (cap != m_cap) rebuild(cap);
}

void COEDGE_SET::rebuild(std::uint32_t cap) {
  const std::uint32_t old_slots = slots();
  value_type* old = m_data;
  value_type* fresh = new value_type[cap]();
  m_data = fresh;
  m_cap = cap;
  if (!hashed()) {
    std::memcpy(fresh, old, old_slots * sizeof(value_type));
  } else {
    for (std::uint32_t i = 0; i < old_slots; ++i)
      if (old[i]) hash_insert(old[i]);
  }
  if (old != m_inline) delete[] old;
}

bool COEDGE_SET::insert(value_type c) {
  if (!c || contains(c)) return false;
  // Linear: full means grow; hashed: keep the load at most one half.
  if (!hashed() ? m_size == m_cap : 2 * (m_size + 1) > m_cap) grow();
  if (!hashed())
    m_data[m_size] = c;
  else
    hash_insert(c);
  ++m_size;
  return true;
}

bool COEDGE_SET::erase(value_type c) {
  if (!c) return false;
  if (!hashed()) {
    for (std::uint32_t i = 0; i < m_size; ++i) {
      if (m_data[i] != c) continue;
      m_data[i] = m_data[--m_size];
      m_data[m_size] = nullptr;
      return true;
    }
    return false;
  }
  const std::uint32_t mask = m_cap - 1;
  std::uint32_t i = home(c);
  while (m_data[i] != c) {
    if (!m_data[i]) return false;
    i = (i + 1) & mask;
  }
  // Backward shift: pull later members of the probe run into the hole when
  // their home does not lie cyclically in (hole, their slot].
  std::uint32_t hole = i;
  for (std::uint32_t j = (hole + 1) & mask; m_data[j]; j = (j + 1) & mask) {
    const std::uint32_t h = home(m_data[j]);
    const bool stays = hole < j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    m_data[hole] = m_data[j];
    hole = j;
  }
  m_data[hole] = nullptr;
  --m_size;
  return true;
}
