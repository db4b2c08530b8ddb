// coedge_set.cpp: linear search while small; once large, an open-addressing
// index (linear probing, backward-shift deletion, no tombstones) over the
// members' positions.
#include "zorvex/mesh/src/coedge_set.h"

#include <cstdint>
#include <cstring>

COEDGE_SET::~COEDGE_SET() {
  if (m_data != m_inline) delete[] m_data;
}

std::uint32_t COEDGE_SET::home(value_type c) const {
  const auto k = reinterpret_cast<std::uintptr_t>(c) >> 4;
  return static_cast<std::uint32_t>((k * 0x9E3779B97F4A7C15ull) >> 32) & mask();
}

std::uint32_t COEDGE_SET::slot_of(value_type c) const {
  const std::uint32_t* idx = index();
  std::uint32_t i = home(c);
  while (idx[i] && m_data[idx[i] - 1] != c) i = (i + 1) & mask();
  return i;
}

bool COEDGE_SET::contains(value_type c) const {
  if (!c) return false;
  if (!hashed()) {
    for (std::uint32_t i = 0; i < m_size; ++i)
      if (m_data[i] == c) return true;
    return false;
  }
  return index()[slot_of(c)] != 0;
}

void COEDGE_SET::grow() { rebuild(m_cap < linear_capacity ? linear_capacity : m_cap * 4); }

void COEDGE_SET::reserve(std::size_t n) {
  std::uint32_t cap = m_cap;
  while (n > cap) cap = cap < linear_capacity ? linear_capacity : cap * 4;
  if (cap != m_cap) rebuild(cap);
}

void COEDGE_SET::rebuild(std::uint32_t cap) {
  value_type* old = m_data;
  m_cap = cap;
  // The index takes as many bytes as the members.
  m_data = new value_type[hashed() ? 2 * std::size_t(cap) : cap]();
  std::memcpy(m_data, old, m_size * sizeof(value_type));
  if (old != m_inline) delete[] old;
  if (hashed())
    for (std::uint32_t k = 0; k < m_size; ++k) index()[slot_of(m_data[k])] = k + 1;
}

bool COEDGE_SET::insert(value_type c) {
  if (!c || contains(c)) return false;
  if (m_size == m_cap) grow();
  m_data[m_size++] = c;
  if (hashed()) index()[slot_of(c)] = m_size;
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
  std::uint32_t* idx = index();
  const std::uint32_t hole_slot = slot_of(c);
  if (!idx[hole_slot]) return false;
  // The last member takes c's place, as in the linear form.
  const std::uint32_t pos = idx[hole_slot] - 1, last = m_size - 1;
  if (pos != last) {
    idx[slot_of(m_data[last])] = pos + 1;
    m_data[pos] = m_data[last];
  }
  m_data[last] = nullptr;
  --m_size;
  // Backward shift: pull later entries of the probe run into the hole when
  // their home does not lie cyclically in (hole, their slot].
  const std::uint32_t mask = this->mask();
  std::uint32_t hole = hole_slot;
  for (std::uint32_t j = (hole + 1) & mask; idx[j]; j = (j + 1) & mask) {
    const std::uint32_t h = home(m_data[idx[j] - 1]);
    const bool stays = hole < j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    idx[hole] = idx[j];
    hole = j;
  }
  idx[hole] = 0;
  return true;
}
