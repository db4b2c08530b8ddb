// address_set.h: a set of addresses by open addressing (linear probing,
// deletion by backward shift, no node per entry). A body of a million faces
// makes several million entities; a node-based set would cost an allocation
// and a few cache misses each.
// Callers: the entity pools (their pages, and live entities made outside
// them: entity.cpp), face merging (merge_faces.cpp); ADDRESS_HASH also serves
// the module's ordered pointer set.
// Not here: ownership; the set never dereferences what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Where an address starts probing in a table of a power-of-two size, and the
// size that keeps a table at most half full. Every bit of the address is
// mixed into the top bits: a single multiplication clusters the addresses of
// pool objects of some sizes (the 168-byte mesh vertices of a 2M-facet grid
// probed 20 slots per lookup, against 1.2 mixed) and linear probing then
// pays a cache miss per slot.
struct ADDRESS_HASH {
  static std::size_t capacity_for(std::size_t n) {
    std::size_t c = 64;
    while (c < 2 * n + 2) c *= 2;
    return c;
  }
  void fit(std::size_t capacity) {
    shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
  }
  std::size_t home(const void* p) const {
    std::uint64_t k = reinterpret_cast<std::uintptr_t>(p) >> 3;
    k ^= k >> 31;
    k *= 0x7FB5D329728EA185ull;
    k ^= k >> 27;
    k *= 0x81DADEF4BC2DD44Dull;
    k ^= k >> 33;
    return static_cast<std::size_t>(k >> shift);
  }
  int shift = 64;
};

class ADDRESS_SET {
public:
  explicit ADDRESS_SET(std::size_t expected = 0) {
    if (expected) rehash(ADDRESS_HASH::capacity_for(expected));
  }

  // True when p was not in the set yet.
  bool insert(const void* p) {
    if (2 * (m_size + 1) > m_slots.size()) rehash(m_slots.empty() ? 1024 : 2 * m_slots.size());
    std::size_t i = m_hash.home(p);
    while (m_slots[i]) {
      if (m_slots[i] == p) return false;
      i = (i + 1) & m_mask;
    }
    m_slots[i] = p;
    ++m_size;
    return true;
  }

  void erase(const void* p) {
    if (m_slots.empty()) return;
    std::size_t i = m_hash.home(p);
    while (m_slots[i] != p) {
      if (!m_slots[i]) return;
      i = (i + 1) & m_mask;
    }
    // Backward shift: move later entries of the run into the hole when the
    // hole lies on their way from their home slot.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & m_mask; m_slots[j]; j = (j + 1) & m_mask) {
      const std::size_t h = m_hash.home(m_slots[j]);
      if (((j - h) & m_mask) >= ((j - hole) & m_mask)) {
        m_slots[hole] = m_slots[j];
        hole = j;
      }
    }
    m_slots[hole] = nullptr;
    --m_size;
    if (m_slots.size() > 4096 && 8 * m_size < m_slots.size()) rehash(m_slots.size() / 4);
  }

  bool contains(const void* p) const {
    if (m_slots.empty() || !p) return false;
    for (std::size_t i = m_hash.home(p); m_slots[i]; i = (i + 1) & m_mask)
      if (m_slots[i] == p) return true;
    return false;
  }

  std::size_t size() const { return m_size; }

private:
  void rehash(std::size_t capacity) {
    std::vector<const void*> old;
    old.swap(m_slots);
    m_slots.assign(capacity, nullptr);
    m_mask = capacity - 1;
    m_hash.fit(capacity);
    for (const void* p : old) {
      if (!p) continue;
      std::size_t i = m_hash.home(p);
      while (m_slots[i]) i = (i + 1) & m_mask;
      m_slots[i] = p;
    }
  }

  std::vector<const void*> m_slots;
  std::size_t m_size = 0;
  std::size_t m_mask = 0;
  ADDRESS_HASH m_hash;
};
