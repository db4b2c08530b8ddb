// ordered_pointer_set.h: a hash set of pointers that iterates in the order
// the pointers were inserted, so that a walk over it repeats exactly from run
// to run (addresses change, insertion order does not).
// Callers: facet sets (the facets collected, the boundary coedges), the
// facet index that fills a facet set, and the mesh's regions (their polygons
// and corners, the polygons a flat region rejected).
// Not here: ownership (nothing held is dereferenced), lookup by anything but
// the address. Membership is open addressing over 32-bit positions in the
// insertion list, so a million members cost no allocation each; a set of a
// few members (most regions of a curved mesh) scans its list instead.
// Erasing leaves the member's place empty and moves nothing, so a walk may
// erase what it has reached; inserting may close the empty places (once they
// outnumber the members) and so ends every walk.
#pragma once

#include "host/kernel/brep/address_set.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

// ALLOCATOR gives both lists their memory (a pool for the millions of small
// sets of a mesh's regions).
template <class T, template <class> class ALLOCATOR = std::allocator>
class ORDERED_POINTER_SET {
public:
  class const_iterator;

  ORDERED_POINTER_SET() = default;

  void reserve(std::size_t n) {
    m_items.reserve(n);
    if (n > small_size && 2 * n > m_slots.size()) rehash(ADDRESS_HASH::capacity_for(n));
  }

  // True when p was not in the set yet; null is never a member.
  bool insert(T* p) {
    if (!p) return false;
    if (m_slots.empty() && m_items.size() < small_size) {
      if (scan(p) != NOT_FOUND) return false;
      m_items.push_back(p);
      ++m_size;
      return true;
    }
    if (m_items.size() >= 2 * m_size + small_size) close_gaps();
    if (2 * (m_size + 1) > m_slots.size()) rehash(ADDRESS_HASH::capacity_for(m_size + 1));
    std::size_t i = m_hash.home(p);
    while (m_slots[i] != EMPTY) {
      if (m_items[m_slots[i]] == p) return false;
      i = (i + 1) & m_mask;
    }
    m_slots[i] = static_cast<std::uint32_t>(m_items.size());
    m_items.push_back(p);
    ++m_size;
    return true;
  }

  bool contains(const T* p) const {
    if (!p) return false;
    return m_slots.empty() ? scan(p) != NOT_FOUND : find_slot(p) != NOT_FOUND;
  }

  // True when p was a member. Its place in the order is left empty.
  bool erase(const T* p) {
    if (!p) return false;
    if (m_slots.empty()) {
      const std::size_t k = scan(p);
      if (k == NOT_FOUND) return false;
      m_items[k] = nullptr;
      --m_size;
      return true;
    }
    const std::size_t i = find_slot(p);
    if (i == NOT_FOUND) return false;
    m_items[m_slots[i]] = nullptr;
    // Backward shift keeps every probe run unbroken without tombstones.
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & m_mask; m_slots[j] != EMPTY; j = (j + 1) & m_mask) {
      const std::size_t h = m_hash.home(m_items[m_slots[j]]);
      if (((j - h) & m_mask) >= ((j - hole) & m_mask)) {
        m_slots[hole] = m_slots[j];
        hole = j;
      }
    }
    m_slots[hole] = EMPTY;
    --m_size;
    return true;
  }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  // Empties the set and keeps its memory, in time linear in the members:
  // a set filled and emptied again and again allocates nothing once grown.
  void reset() {
    // Clearing from each member's home slot to the end of its probe run
    // empties every occupied slot (the first run to reach a slot goes on
    // through all of it) and no more.
    if (!m_slots.empty())
      for (T* p : m_items)
        if (p)
          for (std::size_t i = m_hash.home(p); m_slots[i] != EMPTY; i = (i + 1) & m_mask) m_slots[i] = EMPTY;
    m_items.clear();
    m_size = 0;
    m_first = 0;
  }

  // Empties the set and gives its memory back.
  void clear() {
    decltype(m_items)().swap(m_items);
    decltype(m_slots)().swap(m_slots);
    m_size = 0;
    m_mask = 0;
    m_first = 0;
  }

  // The earliest member still in the set (null when empty). Amortized
  // constant time while members are only erased from the front.
  T* front() const {
    while (m_first < m_items.size() && !m_items[m_first]) ++m_first;
    return m_first < m_items.size() ? m_items[m_first] : nullptr;
  }

  const_iterator begin() const { return const_iterator(this, m_first); }
  const_iterator end() const { return const_iterator(this, m_items.size()); }

  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T* const*;
    using reference = T*;

    T* operator*() const { return m_set->m_items[m_at]; }
    const_iterator& operator++() {
      ++m_at;
      skip();
      return *this;
    }
    bool operator==(const const_iterator& o) const { return m_at == o.m_at; }
    bool operator!=(const const_iterator& o) const { return m_at != o.m_at; }

  private:
    friend class ORDERED_POINTER_SET;
    const_iterator(const ORDERED_POINTER_SET* set, std::size_t at) : m_set(set), m_at(at) { skip(); }
    void skip() {
      while (m_at < m_set->m_items.size() && !m_set->m_items[m_at]) ++m_at;
    }
    const ORDERED_POINTER_SET* m_set;
    std::size_t m_at;
  };

private:
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  static constexpr std::size_t NOT_FOUND = ~std::size_t(0);
  // Places in the list (members and empty places) kept without a table.
  static constexpr std::size_t small_size = 8;

  // p's place in the list, for a set without a table.
  std::size_t scan(const T* p) const {
    for (std::size_t k = m_first; k < m_items.size(); ++k)
      if (m_items[k] == p) return k;
    return NOT_FOUND;
  }

  // Drops the empty places of the list, members keeping their order.
  void close_gaps() {
    std::size_t n = 0;
    for (T* p : m_items)
      if (p) m_items[n++] = p;
    m_items.resize(n);
    m_first = 0;
    if (!m_slots.empty()) rehash(m_slots.size());
  }

  std::size_t find_slot(const T* p) const {
    if (m_slots.empty()) return NOT_FOUND;
    for (std::size_t i = m_hash.home(p); m_slots[i] != EMPTY; i = (i + 1) & m_mask)
      if (m_items[m_slots[i]] == p) return i;
    return NOT_FOUND;
  }

  void rehash(std::size_t capacity) {
    m_slots.assign(capacity, EMPTY);
    m_mask = capacity - 1;
    m_hash.fit(capacity);
    for (std::size_t k = 0; k < m_items.size(); ++k) {
      if (!m_items[k]) continue;
      std::size_t i = m_hash.home(m_items[k]);
      while (m_slots[i] != EMPTY) i = (i + 1) & m_mask;
      m_slots[i] = static_cast<std::uint32_t>(k);
    }
  }

  std::vector<T*, ALLOCATOR<T*>> m_items;                        // insertion order; null where erased
  std::vector<std::uint32_t, ALLOCATOR<std::uint32_t>> m_slots;  // positions in m_items, EMPTY where free
  std::size_t m_size = 0;
  std::size_t m_mask = 0;
  ADDRESS_HASH m_hash;
  mutable std::size_t m_first = 0;  // no member before it
};
