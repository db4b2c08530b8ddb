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
// Forty bytes a set, counts in 32 bits: a region of a noisy mesh holds two
// sets, and a mesh of millions of facets makes a region for nearly each.
// Up to three places live in the set itself, where a larger set keeps its
// list, table and hash: most such regions hold a triangle or two and its
// corners, and a block for each would be fresh memory too.
#pragma once

#include "support/address_set.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>

// Where an object of OBJECT_BYTES starts probing in a table fitted to hash.
// A region grows over polygons and corners made side by side, and its sets'
// probes came to a random place of a table of several MiB each time; here
// objects that lie near each other get slots near each other, so a probe
// mostly finds the lines the last ones loaded. Each 4 KiB block of memory
// starts a window where ADDRESS_HASH puts the block (mixed from all its
// bits: blocks of pool chunks do not pile up on each other), and the block's
// objects lie 16 to 32 slots apart in it, so that overlapping windows make
// no long probe runs (with a slot per 8 bytes, the corners of a 2M-facet
// plate ran up to 600 slots).
struct POOL_ADDRESS_HASH {
  template <std::size_t OBJECT_BYTES>
  static std::size_t home(const ADDRESS_HASH& hash, const void* p) {
    constexpr int spread = spread_for(OBJECT_BYTES);
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t window = hash.home(reinterpret_cast<const void*>(a & ~std::uintptr_t(4095)));
    return (window + ((a & 4095) >> spread)) & ((std::size_t(1) << (64 - hash.shift)) - 1);
  }
  static constexpr int spread_for(std::size_t bytes) {
    int s = 0;
    while ((std::size_t(32) << s) <= bytes) ++s;
    return s;
  }
};

// ALLOCATOR gives both lists their memory (a pool for the millions of small
// sets of a mesh's regions).
template <class T, template <class> class ALLOCATOR = std::allocator>
class ORDERED_POINTER_SET {
public:
  class const_iterator;

  // Places kept in the set itself, without a block.
  static constexpr std::size_t local_capacity = 3;

  ORDERED_POINTER_SET() = default;
  ORDERED_POINTER_SET(const ORDERED_POINTER_SET& o) {
    if (o.m_capacity) {
      set_capacity(o.m_capacity);
      std::copy(o.items(), o.items() + o.m_count, items());
    }
    m_count = o.m_count;
    m_size = o.m_size;
    m_first = o.m_first;
    if (o.has_table()) {
      const std::size_t n = o.table_size();
      m_store.heap.slots = SLOT_ALLOC().allocate(n);
      std::copy(o.m_store.heap.slots, o.m_store.heap.slots + n, m_store.heap.slots);
      m_store.heap.hash = o.m_store.heap.hash;
    }
  }
  ORDERED_POINTER_SET(ORDERED_POINTER_SET&& o) noexcept { swap(o); }
  ORDERED_POINTER_SET& operator=(ORDERED_POINTER_SET o) noexcept {
    swap(o);
    return *this;
  }
  ~ORDERED_POINTER_SET() { clear(); }

  void swap(ORDERED_POINTER_SET& o) noexcept {
    std::swap(m_store, o.m_store);
    std::swap(m_count, o.m_count);
    std::swap(m_capacity, o.m_capacity);
    std::swap(m_size, o.m_size);
    std::swap(m_first, o.m_first);
  }

  void reserve(std::size_t n) {
    if (n > m_capacity) set_capacity(n);
    if (n > small_size && 2 * n > table_size()) rehash(ADDRESS_HASH::capacity_for(n));
  }

  // True when p was not in the set yet; null is never a member.
  bool insert(T* p) { return add<true>(p); }
  // insert for a p the caller knows is not a member: the set ends as insert
  // leaves it, without reading the members met on the way to a free slot
  // (in a large set each is a line of the list far from the last).
  void insert_new(T* p) { add<false>(p); }

  bool contains(const T* p) const {
    if (!p) return false;
    return !has_table() ? scan(p) != NOT_FOUND : find_slot(p) != NOT_FOUND;
  }

  // Fetches the table line where a probe for p starts; reads nothing.
  // Inlined, or the compiler takes a call that only fetches for one without
  // effect and drops it.
  [[gnu::always_inline]] void fetch_probe(const T* p) const {
    if (has_table()) __builtin_prefetch(m_store.heap.slots + home(p));
  }

  // f(p) for each p of ps in order, each probe's table line fetched 32
  // places ahead and the list lines of the members it meets first 16 ahead:
  // lookups or adds of corners in a set that outgrows the caches wait on
  // both. f may add to this set. The fetches stand in this loop: the
  // compiler takes a helper that only fetches for one without effect and
  // drops its calls.
  template <class POINTERS, class F>
  void each_fetched_ahead(const POINTERS& ps, F f) const {
    const std::size_t n = ps.size();
    for (std::size_t k = 0; k < n; ++k) {
      if (has_table()) {
        const std::uint32_t* const slots = m_store.heap.slots;
        if (k + 32 < n) __builtin_prefetch(slots + home(ps[k + 32]));
        if (k + 16 < n) {
          const std::size_t mask = table_size() - 1;
          std::size_t i = home(ps[k + 16]);
          for (int m = 0; m < 3 && slots[i] != EMPTY; ++m, i = (i + 1) & mask)
            __builtin_prefetch(m_store.heap.items + slots[i]);
        }
      }
      f(ps[k]);
    }
  }

  // True when p was a member. Its place in the order is left empty.
  bool erase(const T* p) {
    if (!p) return false;
    if (!has_table()) {
      const std::size_t k = scan(p);
      if (k == NOT_FOUND) return false;
      items()[k] = nullptr;
      --m_size;
      return true;
    }
    const std::size_t i = find_slot(p);
    if (i == NOT_FOUND) return false;
    std::uint32_t* const slots = m_store.heap.slots;
    T** const list = m_store.heap.items;
    list[slots[i]] = nullptr;
    // Backward shift keeps every probe run unbroken without tombstones.
    const std::size_t mask = table_size() - 1;
    std::size_t hole = i;
    for (std::size_t j = (i + 1) & mask; slots[j] != EMPTY; j = (j + 1) & mask) {
      const std::size_t h = home(list[slots[j]]);
      if (((j - h) & mask) >= ((j - hole) & mask)) {
        slots[hole] = slots[j];
        hole = j;
      }
    }
    slots[hole] = EMPTY;
    --m_size;
    return true;
  }

  // Erases every member for which drop(member) is true, the others keeping
  // their order; the number erased. One pass and a table for what is left,
  // where erasing a large part of a large set one by one probes at random.
  // The members a few places ahead are fetched: drop reads its member, and
  // a large set's members lie far apart.
  template <class DROP>
  std::size_t erase_if(DROP drop) {
    std::uint32_t n = 0;
    T** const list = items();
    for (std::size_t k = m_first; k < m_count; ++k) {
      if (k + 16 < m_count) __builtin_prefetch(list[k + 16]);
      if (T* p = list[k])
        if (!drop(p)) list[n++] = p;
    }
    const std::size_t erased = m_size - n;
    m_count = m_size = n;
    m_first = 0;
    if (has_table()) {
      SLOT_ALLOC().deallocate(m_store.heap.slots, table_size());
      m_store.heap.slots = nullptr;
      m_store.heap.hash = ADDRESS_HASH();
      if (n > small_size) rehash(ADDRESS_HASH::capacity_for(n));
    }
    return erased;
  }

  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }

  // Empties the set and keeps its memory, in time linear in the members:
  // a set filled and emptied again and again allocates nothing once grown.
  void reset() {
    // Clearing from each member's home slot to the end of its probe run
    // empties every occupied slot (the first run to reach a slot goes on
    // through all of it) and no more.
    if (has_table()) {
      const std::size_t mask = table_size() - 1;
      std::uint32_t* const slots = m_store.heap.slots;
      for (std::size_t k = 0; k < m_count; ++k)
        if (const T* p = m_store.heap.items[k])
          for (std::size_t i = home(p); slots[i] != EMPTY; i = (i + 1) & mask) slots[i] = EMPTY;
    }
    m_count = 0;
    m_size = 0;
    m_first = 0;
  }

  // Empties the set and gives its memory back.
  void clear() {
    if (!is_local()) {
      if (m_store.heap.slots) SLOT_ALLOC().deallocate(m_store.heap.slots, table_size());
      ITEM_ALLOC().deallocate(m_store.heap.items, m_capacity);
    }
    m_store = STORE();
    m_count = 0;
    m_capacity = 0;
    m_size = 0;
    m_first = 0;
  }

  // The earliest member still in the set (null when empty). Amortized
  // constant time while members are only erased from the front.
  T* front() const {
    T* const* const list = items();
    while (m_first < m_count && !list[m_first]) ++m_first;
    return m_first < m_count ? list[m_first] : nullptr;
  }

  const_iterator begin() const { return const_iterator(this, m_first); }
  const_iterator end() const { return const_iterator(this, m_count); }

  class const_iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T*;
    using difference_type = std::ptrdiff_t;
    using pointer = T* const*;
    using reference = T*;

    T* operator*() const { return m_set->items()[m_at]; }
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
      T* const* const list = m_set->items();
      while (m_at < m_set->m_count && !list[m_at]) ++m_at;
    }
    const ORDERED_POINTER_SET* m_set;
    std::size_t m_at;
  };

private:
  static constexpr std::uint32_t EMPTY = 0xFFFFFFFFu;
  static constexpr std::size_t NOT_FOUND = ~std::size_t(0);
  // Places in the list (members and empty places) kept without a table.
  static constexpr std::size_t small_size = 8;
  using ITEM_ALLOC = ALLOCATOR<T*>;
  // T is complete wherever a set uses its table.
  std::size_t home(const T* p) const { return POOL_ADDRESS_HASH::home<sizeof(T)>(m_store.heap.hash, p); }
  using SLOT_ALLOC = ALLOCATOR<std::uint32_t>;
  static_assert(small_size > local_capacity, "a table needs a list of its own");

  // The places live in the set while there are at most local_capacity of
  // them; a table only ever comes with a list of more than small_size.
  bool is_local() const { return m_capacity <= local_capacity; }
  T** items() { return is_local() ? m_store.local : m_store.heap.items; }
  T* const* items() const { return is_local() ? m_store.local : m_store.heap.items; }
  bool has_table() const { return !is_local() && m_store.heap.slots; }

  template <bool LOOK>
  bool add(T* p) {
    if (!p) return false;
    if (!has_table() && m_count < small_size) {
      if (LOOK && scan(p) != NOT_FOUND) return false;
      push_back(p);
      ++m_size;
      return true;
    }
    if (m_count >= 2 * std::size_t(m_size) + small_size) close_gaps();
    if (2 * (std::size_t(m_size) + 1) > table_size()) rehash(ADDRESS_HASH::capacity_for(std::size_t(m_size) + 1));
    const std::size_t mask = table_size() - 1;
    std::uint32_t* const slots = m_store.heap.slots;
    T* const* const list = m_store.heap.items;
    std::size_t i = home(p);
    while (slots[i] != EMPTY) {
      if (LOOK && list[slots[i]] == p) return false;
      i = (i + 1) & mask;
    }
    slots[i] = m_count;
    push_back(p);
    ++m_size;
    return true;
  }

  // p's place in the list, for a set without a table.
  std::size_t scan(const T* p) const {
    T* const* const list = items();
    for (std::size_t k = m_first; k < m_count; ++k)
      if (list[k] == p) return k;
    return NOT_FOUND;
  }

  // Slots of the table (a power of two, as fitted to the hash); 0 without one.
  std::size_t table_size() const { return has_table() ? std::size_t(1) << (64 - m_store.heap.hash.shift) : 0; }

  // The list grows as a vector does, doubling, but from the set's own three
  // places to four: the blocks stay powers of two.
  void push_back(T* p) {
    if (m_count == m_capacity) set_capacity(std::bit_ceil(std::size_t(m_capacity) + 1));
    items()[m_count++] = p;
  }

  void set_capacity(std::size_t n) {
    if (n <= local_capacity) {
      m_capacity = local_capacity;
      return;
    }
    // Places are 32-bit in the table, one is EMPTY.
    if (n >= EMPTY) throw std::length_error("ORDERED_POINTER_SET");
    T** list = ITEM_ALLOC().allocate(n);
    std::copy(items(), items() + m_count, list);
    if (is_local()) {
      m_store.heap = HEAP();
    } else {
      ITEM_ALLOC().deallocate(m_store.heap.items, m_capacity);
    }
    m_store.heap.items = list;
    m_capacity = static_cast<std::uint32_t>(n);
  }

  // Drops the empty places of the list, members keeping their order.
  void close_gaps() {
    std::uint32_t n = 0;
    T** const list = items();
    for (std::size_t k = 0; k < m_count; ++k)
      if (T* p = list[k]) list[n++] = p;
    m_count = n;
    m_first = 0;
    if (has_table()) rehash(table_size());
  }

  std::size_t find_slot(const T* p) const {
    if (!has_table()) return NOT_FOUND;
    const std::size_t mask = table_size() - 1;
    const std::uint32_t* const slots = m_store.heap.slots;
    T* const* const list = m_store.heap.items;
    for (std::size_t i = home(p); slots[i] != EMPTY; i = (i + 1) & mask)
      if (list[slots[i]] == p) return i;
    return NOT_FOUND;
  }

  void rehash(std::size_t capacity) {
    std::uint32_t* slots = SLOT_ALLOC().allocate(capacity);
    if (m_store.heap.slots) SLOT_ALLOC().deallocate(m_store.heap.slots, table_size());
    m_store.heap.slots = slots;
    std::fill(slots, slots + capacity, EMPTY);
    m_store.heap.hash.fit(capacity);
    const std::size_t mask = capacity - 1;
    T* const* const list = m_store.heap.items;
    // A large table is far outside the caches and each member's slot lies
    // anywhere in it: the slots a few members ahead are fetched.
    constexpr std::size_t AHEAD = 16;
    for (std::size_t k = 0; k < m_count; ++k) {
      if (k + AHEAD < m_count && list[k + AHEAD]) __builtin_prefetch(slots + home(list[k + AHEAD]), 1);
      if (!list[k]) continue;
      std::size_t i = home(list[k]);
      while (slots[i] != EMPTY) i = (i + 1) & mask;
      slots[i] = static_cast<std::uint32_t>(k);
    }
  }

  struct HEAP {
    T** items = nullptr;               // insertion order; null where erased
    std::uint32_t* slots = nullptr;    // places in items, EMPTY where free; null: no table
    ADDRESS_HASH hash;                 // also gives the table's size
  };
  union STORE {
    STORE() : local{} {}
    HEAP heap;                         // more than local_capacity places
    T* local[local_capacity];          // the places themselves; null where erased
  };
  static_assert(sizeof(HEAP) == sizeof(T*) * local_capacity);

  STORE m_store;
  std::uint32_t m_count = 0;          // places used in the list (members and empty places)
  std::uint32_t m_capacity = 0;       // places allocated
  std::uint32_t m_size = 0;           // members
  mutable std::uint32_t m_first = 0;  // no member before it
};
