// object_pool.h: fixed-size block pools behind the class allocators of the
// mesh's vertices, polygons and coedges. A mesh makes millions of these one by
// one; taking them from large chunks spares a heap call and its header per
// object and keeps neighbours close in memory.
// Not thread-safe: meshes live on the host's Lisp thread. Only blocks of the
// pool's own size come from it; other sizes (a derived class) use the heap.
#pragma once

#include "support/huge_pages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>  // mremap
#endif

// bytes of zeroed memory aligned to alignment (a power of two), with
// huge-page advice.
inline void* map_aligned_memory(std::size_t bytes, std::size_t alignment) {
  void* p = hx_map_aligned(bytes, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

// Blocks of 2 MiB and more, in whole huge pages (aligned to 2 MiB) where the
// system gives them: a large table probed at random misses the TLB on
// nearly every probe with 4 KiB pages.
constexpr std::size_t huge_page_bytes = std::size_t(2) << 20;
inline std::size_t huge_block_bytes(std::size_t bytes) {
  return (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
}
inline void* map_huge_block(std::size_t bytes) { return map_aligned_memory(huge_block_bytes(bytes), huge_page_bytes); }
inline void unmap_huge_block(void* p, std::size_t bytes) noexcept { hx_unmap_advised(p, huge_block_bytes(bytes)); }

// Huge blocks given back, kept for the blocks taken next: a growing table
// frees its last block as it doubles, and the next large region's tables
// pass through the same sizes. Fresh pages cost the kernel's clearing,
// several times a reused page's price on a virtual machine (and at 2M facets
// most of the flat phase's excess over 4x). A block of a size that is not
// kept is put together from kept ones: their pages are moved under it
// (mremap moves whole huge pages by their page-table entries, without
// copying or clearing), and only the rest is fresh.
// Outside a KEEPING scope at most a few blocks of 16 MiB in all are kept;
// within one, up to a GiB, since what is kept was in use moments before and
// what is taken uses it up before fresh pages: the scope's peak stays the
// peak of its blocks in use. The scope's end gives back what it kept.
class HUGE_BLOCK_CACHE {
public:
  static void* take(std::size_t bytes) {
    HUGE_BLOCK_CACHE& c = instance();
    const std::size_t size = huge_block_bytes(bytes);
    for (std::size_t k = 0; k < c.m_count; ++k)
      if (c.m_blocks[k].size == size) {
        void* p = c.m_blocks[k].p;
        c.remove(k);
        return p;
      }
    void* p = map_huge_block(bytes);
#if defined(__linux__) && defined(MREMAP_FIXED)
    // The largest kept blocks first: fewest moves. A block larger than what
    // is left to fill gives its first pages and keeps the rest.
    std::size_t filled = 0;
    while (filled < size && c.m_count > 0) {
      const std::size_t k = c.largest();
      BLOCK& b = c.m_blocks[k];
      const std::size_t n = b.size < size - filled ? b.size : size - filled;
      if (mremap(b.p, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, static_cast<char*>(p) + filled) == MAP_FAILED) break;
      if (n == b.size) {
        c.remove(k);
      } else {
        b = {static_cast<char*>(b.p) + n, b.size - n};
        c.m_bytes -= n;
      }
      filled += n;
    }
    // Then pages the reserve has faulted in already.
    for (; filled < size; filled += huge_page_bytes) {
      void* page = hx_take_ready_huge_page();
      if (!page) break;
      if (mremap(page, huge_page_bytes, huge_page_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, static_cast<char*>(p) + filled) ==
          MAP_FAILED) {
        hx_unmap_huge_page(page);
        break;
      }
    }
#endif
    return p;
  }
  static void give(void* p, std::size_t bytes) noexcept {
    HUGE_BLOCK_CACHE& c = instance();
    const std::size_t size = huge_block_bytes(bytes);
    const bool keeping = c.m_scopes > 0;
    if (c.m_count == (keeping ? max_blocks : few_blocks) ||
        c.m_bytes + size > (keeping ? max_kept_bytes : few_bytes)) {
      unmap_huge_block(p, bytes);
      return;
    }
    c.m_blocks[c.m_count++] = {p, size};
    c.m_bytes += size;
  }

  // Blocks given back while one lives are kept for the blocks taken after.
  class KEEPING {
  public:
    KEEPING() { ++instance().m_scopes; }
    ~KEEPING() {
      HUGE_BLOCK_CACHE& c = instance();
      if (--c.m_scopes > 0) return;
      while (c.m_count > few_blocks || c.m_bytes > few_bytes) {
        const std::size_t k = c.largest();
        hx_unmap_advised(c.m_blocks[k].p, c.m_blocks[k].size);
        c.remove(k);
      }
    }
    KEEPING(const KEEPING&) = delete;
    KEEPING& operator=(const KEEPING&) = delete;
  };

  // The bytes kept (for tests).
  static std::size_t kept_bytes() { return instance().m_bytes; }

private:
  static constexpr std::size_t few_blocks = 4;
  static constexpr std::size_t few_bytes = std::size_t(16) << 20;
  static constexpr std::size_t max_blocks = 64;
  static constexpr std::size_t max_kept_bytes = std::size_t(1) << 30;
  struct BLOCK {
    void* p;
    std::size_t size;
  };
  std::size_t largest() const {
    std::size_t k = 0;
    for (std::size_t j = 1; j < m_count; ++j)
      if (m_blocks[j].size > m_blocks[k].size) k = j;
    return k;
  }
  void remove(std::size_t k) {
    m_bytes -= m_blocks[k].size;
    m_blocks[k] = m_blocks[--m_count];
  }
  // Never destroyed: a set destroyed at exit may still give its block back.
  static HUGE_BLOCK_CACHE& instance() {
    static HUGE_BLOCK_CACHE* cache = new HUGE_BLOCK_CACHE;
    return *cache;
  }
  BLOCK m_blocks[max_blocks] = {};
  std::size_t m_count = 0;
  std::size_t m_bytes = 0;
  int m_scopes = 0;
};

// Each chunk keeps its own free blocks and count, so a chunk whose objects
// are all gone goes back at once (one spare is kept): a mesh that is taken
// apart while the host's body grows from it gives its memory back on the way.
// OWN_PAGES: chunks mapped and faulted in by the taker, in one call, not
// taken from the page reserve: for pools taken from in bursts beside the
// mesh's own (a taker finding no page ready doubles how far ahead the
// reserve faults pages in, and those pages stand unused at the peak).
template <std::size_t SIZE, bool OWN_PAGES = false>
class OBJECT_POOL {
public:
  static void* allocate(std::size_t size) {
    if (size != SIZE) return ::operator new(size);
    OBJECT_POOL& p = instance();
    CHUNK* c = p.m_with_room;
    if (!c) {
      c = p.m_spare ? p.m_spare : new_chunk();
      p.m_spare = nullptr;
      p.link(c);
    }
    void* b;
    if (c->free) {
      b = c->free;
      c->free = c->free->next;
    } else {
      b = c->bump;
      c->bump += block;
    }
    ++c->used;
    ++p.m_live;
    if (!c->free && c->bump + block > c->end()) p.unlink(c);
    return b;
  }

  static void release(void* ptr, std::size_t size) noexcept {
    if (!ptr) return;
    if (size != SIZE) {
      ::operator delete(ptr);
      return;
    }
    OBJECT_POOL& p = instance();
    CHUNK* c = reinterpret_cast<CHUNK*>(reinterpret_cast<std::uintptr_t>(ptr) & ~(chunk_bytes - 1));
    FREE* b = static_cast<FREE*>(ptr);
    b->next = c->free;
    c->free = b;
    --p.m_live;
    if (!c->listed) p.link(c);
    if (--c->used) return;
    p.unlink(c);
    // Such pools are many, and a spare each would stand at the peak.
    if constexpr (OWN_PAGES) {
      hx_unmap_huge_page(c);
      return;
    }
    // While pages are taken steadily, the next taker has this one from the
    // reserve as soon as it would have a spare.
    if (p.m_spare || hx_steady_pages()) {
      hx_recycle_huge_page(c);
      return;
    }
    c->free = nullptr;
    c->bump = c->first();
    p.m_spare = c;
  }

  static std::size_t live() { return instance().m_live; }

private:
  struct FREE { FREE* next; };
  struct CHUNK {
    CHUNK* prev;  // in the list of chunks with room
    CHUNK* next;
    FREE* free;
    char* bump;  // blocks never used start here
    std::size_t used;
    bool listed;
    char* first() { return reinterpret_cast<char*>(this) + header; }
    char* end() { return reinterpret_cast<char*>(this) + chunk_bytes; }
  };
  static constexpr std::size_t block = SIZE < sizeof(FREE) ? sizeof(FREE) : (SIZE + 7) / 8 * 8;
  static constexpr std::size_t header = (sizeof(CHUNK) + 63) / 64 * 64;
  // 2 MiB chunks: one huge page each where the system gives them, faulted
  // in ahead.
  static constexpr std::size_t chunk_bytes = std::size_t(2) << 20;
  static_assert(header + block <= chunk_bytes);

  static OBJECT_POOL& instance() {
    static OBJECT_POOL pool;
    return pool;
  }

  static CHUNK* new_chunk() {
    void* page;
    if constexpr (OWN_PAGES) {
      page = map_aligned_memory(chunk_bytes, chunk_bytes);
      hx_populate(page, chunk_bytes);
    } else {
      page = hx_map_huge_page();
    }
    auto* c = static_cast<CHUNK*>(page);
    c->prev = c->next = nullptr;
    c->free = nullptr;
    c->bump = c->first();
    c->used = 0;
    c->listed = false;
    return c;
  }

  void link(CHUNK* c) {
    c->prev = nullptr;
    c->next = m_with_room;
    if (m_with_room) m_with_room->prev = c;
    m_with_room = c;
    c->listed = true;
  }

  void unlink(CHUNK* c) {
    if (c->prev) c->prev->next = c->next; else m_with_room = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
    c->listed = false;
  }

  ~OBJECT_POOL() {
    if (m_spare) hx_unmap_huge_page(m_spare);
    m_spare = nullptr;
  }

  CHUNK* m_with_room = nullptr;
  CHUNK* m_spare = nullptr;
  std::size_t m_live = 0;
};

// Blocks of a power of two bytes from 16 to 256 KiB: the lists and tables
// of a region's sets as they double. From the heap, blocks of this size
// came mostly in fresh 4 KiB pages faulted in one by one on first write
// (about 10 us each on a virtual machine whose page tables the host keeps;
// the heap maps blocks from 128 KiB on its own and gives them back when
// freed). Here they come from pools of 2 MiB chunks faulted in at once, and
// a block one set outgrew serves the next set passing through its size.
// Smaller blocks mostly reuse the heap's freed memory; a pool for each of
// their sizes would hold partly used chunks at the peak. A chunk holds
// 2 MiB less its header: seven blocks of 256 KiB.
constexpr std::size_t least_pooled_power_of_two = std::size_t(16) << 10;
constexpr std::size_t most_pooled_power_of_two = std::size_t(256) << 10;
template <std::size_t BYTES = least_pooled_power_of_two>
void* allocate_power_of_two_block(std::size_t bytes) {
  if constexpr (BYTES > most_pooled_power_of_two) {
    return ::operator new(bytes);
  } else {
    if (bytes == BYTES) return OBJECT_POOL<BYTES, true>::allocate(BYTES);
    return allocate_power_of_two_block<2 * BYTES>(bytes);
  }
}
template <std::size_t BYTES = least_pooled_power_of_two>
void release_power_of_two_block(void* p, std::size_t bytes) noexcept {
  if constexpr (BYTES > most_pooled_power_of_two) {
    ::operator delete(p);
  } else {
    if (bytes == BYTES) return OBJECT_POOL<BYTES, true>::release(p, BYTES);
    release_power_of_two_block<2 * BYTES>(p, bytes);
  }
}
inline bool pooled_power_of_two(std::size_t bytes) {
  return bytes >= least_pooled_power_of_two && bytes <= most_pooled_power_of_two && (bytes & (bytes - 1)) == 0;
}

// Blocks of up to 64 bytes from the pools of 16, 24, 32 and 64 bytes, those
// of a power of two bytes from 16 to 256 KiB from pools of their own, other ones
// from the heap, and those of 2 MiB or more in huge pages: the lists of the
// small sets that a mesh has by the million (a region's polygons and
// corners), the nodes of its region list (three words each) and the tables
// of a large region. Same thread rule as the pools.
template <class T>
struct SMALL_BLOCK_ALLOCATOR {
  using value_type = T;
  SMALL_BLOCK_ALLOCATOR() = default;
  template <class U>
  SMALL_BLOCK_ALLOCATOR(const SMALL_BLOCK_ALLOCATOR<U>&) {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes <= 16) return static_cast<T*>(OBJECT_POOL<16>::allocate(16));
    if (bytes <= 24) return static_cast<T*>(OBJECT_POOL<24>::allocate(24));
    if (bytes <= 32) return static_cast<T*>(OBJECT_POOL<32>::allocate(32));
    if (bytes <= 64) return static_cast<T*>(OBJECT_POOL<64>::allocate(64));
    if (bytes >= huge_page_bytes) return static_cast<T*>(HUGE_BLOCK_CACHE::take(bytes));
    if (pooled_power_of_two(bytes)) return static_cast<T*>(allocate_power_of_two_block(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes <= 16) OBJECT_POOL<16>::release(p, 16);
    else if (bytes <= 24) OBJECT_POOL<24>::release(p, 24);
    else if (bytes <= 32) OBJECT_POOL<32>::release(p, 32);
    else if (bytes <= 64) OBJECT_POOL<64>::release(p, 64);
    else if (bytes >= huge_page_bytes) HUGE_BLOCK_CACHE::give(p, bytes);
    else if (pooled_power_of_two(bytes)) release_power_of_two_block(p, bytes);
    else ::operator delete(p);
  }
  template <class U>
  bool operator==(const SMALL_BLOCK_ALLOCATOR<U>&) const { return true; }
  template <class U>
  bool operator!=(const SMALL_BLOCK_ALLOCATOR<U>&) const { return false; }
};

// A working list of a region's growth or joining walk, tens of MiB on a
// region of a million polygons: its large blocks in huge pages, as above.
// From the heap, each block it outgrew came in 4 KiB pages faulted in one by
// one.
template <class T>
using BLOCK_VECTOR = std::vector<T, SMALL_BLOCK_ALLOCATOR<T>>;

// Gives a list's block back when it is one of huge pages, for the next large
// list (within a KEEPING scope); a smaller one stays for the list's next use,
// as a million small regions would otherwise take and free one each.
template <class T>
void give_back_huge_block(BLOCK_VECTOR<T>& list) {
  if (list.capacity() * sizeof(T) >= huge_page_bytes) BLOCK_VECTOR<T>().swap(list);
}
