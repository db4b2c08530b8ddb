// perimeter_queue.h: the candidates of flat-region growing: the sides of
// polygons outside a region that lie opposite a side of the region, in an
// array heap whose top is the candidate least parallel to the reference
// normal. FLAT_MESH_REGION::extend_region uses one per growth (restarted for
// the next growth when the caller keeps the growth's memory).
// It does not own the coedges. Stale ones (polygons taken or rejected
// meanwhile) are skipped by the grower as they pop, or dropped when the heap
// is made again (set_stale_test).
#pragma once

#include "host/kernel/brep/geometry.h"
#include "support/object_pool.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class MESH_POLYGON;
class MESH_POLYGON_COEDGE;

// Their dot product is above 0.985 (about 9.94 degrees apart).
bool reasonably_parallel(const UNITVEC3& a, const UNITVEC3& b);

// a before b (a sits below b in the heap) when a's polygon normal is more
// parallel to n than b's: the heap's top is the least parallel candidate.
class NORMAL_COMPARATOR {
public:
  explicit NORMAL_COMPARATOR(const UNITVEC3& n) : m_n(n) {}
  bool operator()(const MESH_POLYGON_COEDGE* a, const MESH_POLYGON_COEDGE* b) const;
  const UNITVEC3& normal() const { return m_n; }

private:
  UNITVEC3 m_n;
};

// What std::pop_heap(first, first + n, less) does, move for move (ties end
// where they would), with the entries below the hole fetched a few levels
// ahead: the heap of a large flat side's growth holds a million candidates,
// far outside the caches, and each level of the way down would wait for
// memory in turn.
template <class T, class LESS>
void pop_heap_fetching_ahead(T* first, std::size_t n, LESS less) {
  if (n < 2) return;
  T value = std::move(first[n - 1]);
  first[n - 1] = std::move(first[0]);
  const std::size_t len = n - 1;
  std::size_t hole = 0, child = 0;
  while (child < (len - 1) / 2) {
    child = 2 * (child + 1);
    if (less(first[child], first[child - 1])) --child;
    first[hole] = std::move(first[child]);
    hole = child;
    // The hole's descendants LEVELS_AHEAD levels down, side by side.
    constexpr std::size_t LEVELS_AHEAD = 3, SPAN = std::size_t(1) << LEVELS_AHEAD;
    const std::size_t from = SPAN * hole + SPAN - 1;
    if (from < len) {
      const char* a = reinterpret_cast<const char*>(first + from);
      const char* end = reinterpret_cast<const char*>(first + (from + SPAN < len ? from + SPAN : len));
      for (; a < end; a += 64) __builtin_prefetch(a);
      __builtin_prefetch(end - 1);
    }
  }
  if ((len & 1) == 0 && child == (len - 2) / 2) {
    child = 2 * (child + 1);
    first[hole] = std::move(first[child - 1]);
    hole = child - 1;
  }
  while (hole > 0) {
    const std::size_t parent = (hole - 1) / 2;
    if (!less(first[parent], value)) break;
    first[hole] = std::move(first[parent]);
    hole = parent;
  }
  first[hole] = std::move(value);
}

// What std::make_heap(first, first + n, less) does, to the entry (ties end
// where they would), for a less that is a strict weak order. The standard
// one moves each parent's hole down to a leaf along the larger children and
// then the parent's value back up past every entry less than it; since the
// children below form heaps already, the entries on that path that are not
// less than the value come first, so this stops going down at the first
// entry less than the value, where the value would have come back to. A heap
// made again after a small turn of the normal is mostly one already: most
// parents stay where they are after two comparisons.
// The parents whose two children are leaves (about half of them) go one
// step down at most, and those whose four grandchildren are leaves (a
// quarter) two: they take short ways of their own, the same moves without
// the loop's tests.
template <class T, class LESS>
void make_heap_as_standard(T* first, std::size_t n, LESS less) {
  if (n < 2) return;
  const std::size_t leaves_below_from = ((n - 2) / 2 + 1) / 2;
  for (std::size_t parent = (n - 2) / 2;; --parent) {
    if (parent >= leaves_below_from && 2 * parent + 2 < n) {
      T* const left = first + (2 * parent + 1);
      T* const child = less(left[1], left[0]) ? left : left + 1;
      if (!less(*child, first[parent])) std::swap(first[parent], *child);
      if (parent == 0) return;
      continue;
    }
    if (2 * parent + 1 >= leaves_below_from && 4 * parent + 6 < n) {
      std::size_t child = 2 * parent + 1;
      if (!less(first[child + 1], first[child])) ++child;
      if (!less(first[child], first[parent])) {
        T value = std::move(first[parent]);
        first[parent] = std::move(first[child]);
        std::size_t below = 2 * child + 1;
        if (!less(first[below + 1], first[below])) ++below;
        if (!less(first[below], value)) {
          first[child] = std::move(first[below]);
          first[below] = std::move(value);
        } else {
          first[child] = std::move(value);
        }
      }
      if (parent == 0) return;
      continue;
    }
    T value = std::move(first[parent]);
    std::size_t hole = parent, child = parent;
    bool placed = false;
    while (child < (n - 1) / 2) {
      child = 2 * (child + 1);
      if (less(first[child], first[child - 1])) --child;
      if (less(first[child], value)) {
        placed = true;
        break;
      }
      first[hole] = std::move(first[child]);
      hole = child;
    }
    if (!placed && (n & 1) == 0 && child == (n - 2) / 2) {
      child = 2 * child + 1;
      if (!less(first[child], value)) {
        first[hole] = std::move(first[child]);
        hole = child;
      }
    }
    first[hole] = std::move(value);
    if (parent == 0) return;
  }
}

class PERIMETER_QUEUE {
public:
  // The partners of the seed's sides whose polygons have no region; the
  // reference normal is the seed's normal.
  explicit PERIMETER_QUEUE(MESH_POLYGON* seed) { restart(seed); }
  // The state a queue made for seed starts in (the stale test kept), with
  // the memory this one has grown: one queue serves growth after growth.
  void restart(MESH_POLYGON* seed);

  // A change of the normal reorders the whole heap before the next pop; the
  // same normal again (to the last bit) changes no key and keeps the order.
  void set_reference_normal(const UNITVEC3& n);
  const UNITVEC3& get_reference_normal() const { return m_comparator.normal(); }
  bool empty() const { return m_heap.empty(); }
  std::size_t size() const { return m_heap.size(); }

  // Coedges whose polygon this answers true for (taken or rejected already:
  // popping them would change nothing) leave the heap when it is made again
  // after it has doubled since they last were swept out.
  void set_stale_test(std::function<bool(MESH_POLYGON*)> stale) { m_stale = std::move(stale); }

  // Queues the partners (with no region) of the sides of c's polygon other
  // than c, c being the side through which that polygon was reached.
  void extend_to_partner_polygon(MESH_POLYGON_COEDGE* c);
  // Removes and returns the least parallel candidate; null when only stale
  // entries were left. The queue must not be empty.
  MESH_POLYGON_COEDGE* pop_flattest_perimeter_coedge();
  // The candidate the next pop takes unless pushes or a new normal come
  // first; null when the heap is empty or is to be made again. A hint for
  // fetching ahead.
  const MESH_POLYGON_COEDGE* next_candidate() const {
    return m_heap.empty() || reorder_pending() ? nullptr : coedge(m_heap.front());
  }

  // Heap rebuilds by all queues so far, and the entries they ordered; a
  // statistic for benchmarks.
  static std::uint64_t rebuild_count();
  static std::uint64_t rebuilt_entry_count();

private:
  // A queued coedge, as its place in m_coedges and the place of its polygon
  // normal in m_queued_normals, with the normal's dot product with
  // m_key_normal. Ordering by the stored product makes exactly the
  // comparisons NORMAL_COMPARATOR makes, so the heap moves its entries as a
  // heap of bare coedges would. A rebuild follows each polygon a strip takes;
  // the strip's candidates share a few normals, bit for bit, so the keys are
  // worked out once per normal, and not at all when the new normal orders
  // the queued normals as the keys do (ties included): the heap is then one
  // still, and only the entries pushed since go up into it.
  struct ENTRY {
    double key;
    std::uint32_t index;
    std::uint32_t normal;
  };
  struct ENTRY_ORDER {
    bool operator()(const ENTRY& a, const ENTRY& b) const { return a.key > b.key; }
  };
  // A polygon normal some entry was queued with, its key under m_key_normal
  // while entries hold it (and under the reference normal, while the order
  // test runs), how many do, its place in m_live and its slot.
  struct QUEUED_NORMAL {
    UNITVEC3 normal;
    double key;
    double now;
    std::uint32_t entries;
    std::uint32_t live;
    std::uint32_t slot;
  };
  void push(MESH_POLYGON_COEDGE* c);
  ENTRY entry(MESH_POLYGON_COEDGE* c);
  // The place of n in m_queued_normals, made when it is new.
  std::uint32_t queued_normal(const UNITVEC3& n);
  // Every queued normal in a fresh slot table of the given size (a power of two).
  void place_normals(std::size_t slots);
  void release(const ENTRY& e);
  MESH_POLYGON_COEDGE* coedge(const ENTRY& e) const { return m_coedges[e.index]; }
  bool reorder_pending() const;
  // Whether the reference normal orders the live normals as their keys do.
  bool keys_keep_their_order();
  void rebuild();
  // Drops the coedges of entries popped or swept meanwhile, keeping the
  // heap's order.
  void compact();
  // After a pop: the next pops take the top and its descendants.
  void fetch_next_candidates() const;

  BLOCK_VECTOR<ENTRY> m_heap;
  BLOCK_VECTOR<MESH_POLYGON_COEDGE*> m_coedges;
  BLOCK_VECTOR<MESH_POLYGON_COEDGE*> m_spare_coedges;
  BLOCK_VECTOR<QUEUED_NORMAL> m_queued_normals;
  BLOCK_VECTOR<QUEUED_NORMAL> m_spare_normals;
  BLOCK_VECTOR<std::uint32_t> m_renumbered;  // a queued normal's new place, while compacting
  BLOCK_VECTOR<std::uint32_t> m_live;  // queued normals some entry holds
  // Open addressing over the normals' bits: a queued normal's place + 1, 0 free.
  BLOCK_VECTOR<std::uint32_t> m_normal_slots;
  // The live normals by their keys (equal keys in no set order), while
  // m_by_key_valid; new keys leave it to be sorted again by the order test.
  BLOCK_VECTOR<std::uint32_t> m_by_key;
  bool m_by_key_valid = true;
  bool m_rebuild = true;
  UNITVEC3 m_heap_normal{1.0, 0.0, 0.0};
  UNITVEC3 m_key_normal{1.0, 0.0, 0.0};
  NORMAL_COMPARATOR m_comparator{UNITVEC3(1.0, 0.0, 0.0)};
  std::function<bool(MESH_POLYGON*)> m_stale;
  std::size_t m_swept_size = 16;
  // The entries from the front that are in heap order under their keys; those
  // after them came while a reorder was pending.
  std::size_t m_heap_ordered = 0;
};
