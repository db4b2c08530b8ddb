// object_pool.h: fixed-size block pools behind the class allocators of the
// mesh's vertices, polygons and coedges. A mesh makes millions of these one by
// one; taking them from large chunks spares a heap call and its header per
// object and keeps neighbours close in memory. The chunks go back to the heap
// when the last object of the pool is freed (the end of a mesh).
// Not thread-safe: meshes live on the host's Lisp thread. Only blocks of the
// pool's own size come from it; other sizes (a derived class) use the heap.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

// Zeroed memory mapped directly with huge-page advice (a mesh is walked in
// file order, not memory order, and TLB misses cost as much as cache misses
// there), given back at once by unmap_pool_memory. Also the vertex grid's table.
inline void* map_pool_memory(std::size_t bytes) {
#if defined(__linux__)
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
#else
  void* p = std::calloc(bytes, 1);
  if (!p) throw std::bad_alloc();
  return p;
#endif
}

inline void unmap_pool_memory(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
  munmap(p, bytes);
#else
  (void)bytes;
  std::free(p);
#endif
}

template <std::size_t SIZE>
class OBJECT_POOL {
public:
  static void* allocate(std::size_t size) {
    if (size != SIZE) return ::operator new(size);
    OBJECT_POOL& p = instance();
    if (!p.m_free) p.add_chunk();
    FREE* b = p.m_free;
    p.m_free = b->next;
    ++p.m_live;
    return b;
  }

  static void release(void* ptr, std::size_t size) noexcept {
    if (!ptr) return;
    if (size != SIZE) {
      ::operator delete(ptr);
      return;
    }
    OBJECT_POOL& p = instance();
    FREE* b = static_cast<FREE*>(ptr);
    b->next = p.m_free;
    p.m_free = b;
    if (--p.m_live == 0) p.drop_chunks();
  }

  static std::size_t live() { return instance().m_live; }

private:
  struct FREE { FREE* next; };
  static constexpr std::size_t block = SIZE < sizeof(FREE) ? sizeof(FREE) : SIZE;
  // 8 MiB chunks (map_pool_memory).
  static constexpr std::size_t chunk_bytes = std::size_t(8) << 20;
  static constexpr std::size_t blocks_per_chunk = chunk_bytes / block;

  static OBJECT_POOL& instance() {
    static OBJECT_POOL pool;
    return pool;
  }

  void add_chunk() {
    m_chunks.reserve(m_chunks.size() + 1);
    char* c = map_chunk();
    m_chunks.push_back(c);
    for (std::size_t i = blocks_per_chunk; i-- > 0;) {
      FREE* b = reinterpret_cast<FREE*>(c + i * block);
      b->next = m_free;
      m_free = b;
    }
  }

  static char* map_chunk() { return static_cast<char*>(map_pool_memory(chunk_bytes)); }

  static void unmap_chunk(char* c) noexcept { unmap_pool_memory(c, chunk_bytes); }

  void drop_chunks() noexcept {
    for (char* c : m_chunks) unmap_chunk(c);
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_free = nullptr;
  }

  ~OBJECT_POOL() { if (m_live == 0) drop_chunks(); }

  FREE* m_free = nullptr;
  std::size_t m_live = 0;
  std::vector<char*> m_chunks;
};
