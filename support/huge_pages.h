// huge_pages.h: advice that a large buffer about to be filled be backed by
// huge pages. Filling fresh memory page by page costs a fault per 4 KiB, and
// on virtual machines those faults cost more than the writing; a buffer of
// a whole mesh (hundreds of MB) then takes a second before its first use.
// Callers: the STL export (facets and the records' pieces), the 3MF save
// (the re-read mesh and its weld's table, faulted in beside the weld, and the
// package's bytes), the cylinder growth's point lists.
// Also the pools' pages (hx_map_huge_page): 2 MiB each, faulted in ahead
// (for the entity pools, moved into their own range ahead: HX_PAGE_PLACES),
// and memory mapped whole with the advice (hx_map_advised): the entity and
// block pools, the vertex grid's table and a box-tree build's scratch. Those
// are walked in file or shell order, not in memory order, and with 4 KiB
// pages their TLB misses cost as much as their cache misses.
// Where fresh huge pages prove slow to back and small ones do not (a virtual
// machine whose host took back the guest's free memory), the page reserve's
// thread finds it out as it faults pages in, and from then on the advice
// asks for small pages instead.
// Not here: which buffers are large enough to ask; their owners decide.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// Advises the whole 2 MiB pages inside [p, p + bytes); smaller buffers, and
// systems without the advice, are left as they are. Call it before the
// buffer is written: pages already touched keep their size.
void hx_advise_huge_pages(const void* p, std::size_t bytes);

// Faults in the pages wholly inside [p, p + bytes) as a first write would,
// writing nothing: run on a thread beside the one that fills the buffer, the
// clearing of fresh pages leaves that thread's way. Pages already there stay
// as they are; without the system's means nothing happens.
void hx_populate(void* p, std::size_t bytes) noexcept;

// Grows the capacity of bytes to at least n, at least doubling it; the new
// buffer is advised before the old bytes are copied into it.
void hx_reserve_advised(std::string& bytes, std::size_t n);

// bytes of zeroed memory mapped directly, aligned to alignment (a power of
// two), with huge-page advice; null when the system has none.
void* hx_map_aligned(std::size_t bytes, std::size_t alignment);

// bytes of zeroed memory mapped directly, with huge-page advice; given back
// with hx_unmap_advised. Throws std::bad_alloc when the system has none.
void* hx_map_advised(std::size_t bytes);
// Gives back bytes at p from hx_map_advised or hx_map_aligned.
void hx_unmap_advised(void* p, std::size_t bytes) noexcept;

// The choice between huge and small pages from the times fresh pages took to
// fault in (the page reserve's thread's). After a slow huge page (under
// 1.4 GB/s: slower than one thread clears small pages cold) the next page is
// mapped small, and small pages are chosen when it took under half as long.
// A few such trials at most, so that a machine slow with both is not timed
// for ever.
class HX_PAGE_SIZE_TRIALS {
public:
  using DURATION = std::chrono::steady_clock::duration;
  // Whether the next fresh page is to be mapped small, as a trial.
  bool next_small() const { return m_small_next; }
  // A fresh page, mapped small or not, took took to fault in; true when small
  // pages are chosen from now on.
  bool timed(bool small, DURATION took);

private:
  static constexpr auto kSlowHugePage = std::chrono::microseconds(1500);
  static constexpr int kMostTrials = 4;
  bool m_small_next = false;
  int m_trials = 0;
  DURATION m_slow_huge{};
};

// Bytes in memory mapped for them alone, with huge-page advice, given back
// whole when freed (memory a worker thread took stays with no thread's heap),
// that grow by moving their pages (mremap) instead of copying them: however
// often they grow, no byte is copied and no page cleared twice. For buffers
// whose final size is unknown (a package written into memory, the records
// of an STL file).
class HX_MAPPED_BYTES {
public:
  HX_MAPPED_BYTES() = default;
  ~HX_MAPPED_BYTES();
  HX_MAPPED_BYTES(HX_MAPPED_BYTES&& other) noexcept;
  HX_MAPPED_BYTES& operator=(HX_MAPPED_BYTES&& other) noexcept;

  char* data() { return m_data; }
  const char* data() const { return m_data; }
  std::size_t size() const { return m_size; }
  // Bytes it grows to without moving.
  std::size_t capacity() const { return m_capacity; }
  std::string_view view() const { return {m_data, m_size}; }
  // Grows to n bytes (never shrinks), the new ones zero; throws
  // std::bad_alloc when the system has no more.
  void grow(std::size_t n);
  // Room for n bytes in all without moving again.
  void reserve(std::size_t n);
  void append(const char* bytes, std::size_t n);
  // No bytes, the memory kept for bytes to come.
  void clear() { m_size = 0; }

private:
  void release() noexcept;
  char* m_data = nullptr;
  std::size_t m_size = 0, m_capacity = 0;
  std::size_t m_written = 0;  // bytes past this were never written: zero
};

// A fresh page of 2 MiB, aligned to its size, zeroed, with huge-page advice.
// A thread of its own faults pages in ahead of the takers: on a virtual
// machine that hands free memory back to its host, the first write to such
// a page waits for the host, ten to twenty times the clearing, and the
// pools take their pages in bursts (a boundary pass makes its edges by the
// hundred MB). How far ahead doubles whenever a taker finds none ready;
// what is ready but untaken for a second goes back to the system.
void* hx_map_huge_page();
// Gives a page from hx_map_huge_page back to the system.
void hx_unmap_huge_page(void* page) noexcept;

// Places in a taker's own address range that the reserve's thread fills with
// its ready pages ahead of the taker (the entity pools, whose entities refer
// to each other by their distance from the range's start). A taker that moved
// each page into its range itself (mremap) would wait at every page for the
// address space's lock, which the reserve's thread holds all the while it
// faults a fresh page in: milliseconds for a huge page slow to back, several
// hundred milliseconds over a body. A filled place counts as a ready page in
// the reserve's reckoning of how far ahead it is; one left untaken for a
// second is emptied again, its memory given back. One taker thread; the
// reserve fills the places for as long as the object lives.
class HX_PAGE_PLACES {
public:
  HX_PAGE_PLACES();
  // Filled places untaken are emptied (reserved again, without access).
  ~HX_PAGE_PLACES();
  HX_PAGE_PLACES(const HX_PAGE_PLACES&) = delete;
  HX_PAGE_PLACES& operator=(const HX_PAGE_PLACES&) = delete;

  // Lends place (2 MiB aligned to 2 MiB, mapped without access: reserved) to
  // be filled. At most kMostLent at a time.
  void lend(void* place);
  // A lent place holding a zeroed page, faulted in (here, on the taker's
  // thread, when the reserve has only mapped it so far), or null when no
  // place is mapped yet (the taker then maps one itself).
  void* take();
  // Places lent and not yet taken, filled or not.
  std::size_t lent() const;

  static constexpr std::size_t kMostLent = 8;
  struct STATE;

private:
  STATE* m_state;
};
// Gives a page from hx_map_huge_page back to the reserve, which clears it
// and hands it out again before it faults in a fresh one (a mesh taken apart
// while a body grows frees as many pages as the body takes); what the
// takers do not want goes back to the system.
void hx_recycle_huge_page(void* page) noexcept;
// While one lives, pages are taken at a steady pace (a mesh built facet by
// facet; a body grown from its mesh while the mesh gives its pages back):
// the reserve faults fresh ones only a page or two ahead, and after the last
// one ends its depth starts small again; an emptied pool chunk goes back to
// the reserve at once instead of waiting as its pool's spare. Pages faulted
// far ahead would stand unused when the taking ends, at the process's peak.
class HX_STEADY_PAGES {
public:
  HX_STEADY_PAGES();
  ~HX_STEADY_PAGES();
  HX_STEADY_PAGES(const HX_STEADY_PAGES&) = delete;
  HX_STEADY_PAGES& operator=(const HX_STEADY_PAGES&) = delete;
};
// While an HX_STEADY_PAGES lives: at least pages more pages will be taken
// before the last one ends (a body whose least size is known; the pages
// ready now are the first of them), so the reserve may fault in the rest
// ahead, up to 512 MiB, while the takers still do other work; none of them
// stands unused when the taking ends. Outside a steady scope it does
// nothing; the scope's end forgets it.
void hx_expect_fresh_pages(std::size_t pages);
// Whether an HX_STEADY_PAGES lives (any thread's).
bool hx_steady_pages() noexcept;
// A page from hx_map_huge_page if one is faulted in and ready, else null:
// for callers that map their own and can move pages under it.
void* hx_take_ready_huge_page();
// bytes (a multiple of 2 MiB) of zeroed memory in one piece, aligned to
// 2 MiB, with huge-page advice: the reserve's ready pages moved in where it
// has them, the rest faulted in at once in the size the reserve judged (and
// judged again on the way: a table written at random touches all its pages
// at once); given back with hx_recycle_huge_pages, whose pages the reserve
// hands out again (a table used while a solid is read, whose pages the
// solid's body then takes instead of fresh ones). written_first: memory
// written before it is read (numbers filled in by worker threads): its
// fresh pages are left to their writers' first writes.
void* hx_map_huge_pages(std::size_t bytes, bool written_first = false);
void hx_recycle_huge_pages(void* p, std::size_t bytes) noexcept;

// n elements of T in memory from hx_map_advised, left as the system gives it
// (zeroed, not constructed) so that whoever writes an element first, a worker
// thread too, clears its page: for buffers of plain records filled once.
template <class T>
class ADVISED_ARRAY {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
  ADVISED_ARRAY() = default;
  explicit ADVISED_ARRAY(std::size_t n) : m_size(n), m_bytes(std::max<std::size_t>(n, 1) * sizeof(T)) {
    m_data = static_cast<T*>(hx_map_advised(m_bytes));
  }
  ~ADVISED_ARRAY() {
    if (m_data) hx_unmap_advised(m_data, m_bytes);
  }
  ADVISED_ARRAY(const ADVISED_ARRAY&) = delete;
  ADVISED_ARRAY& operator=(const ADVISED_ARRAY&) = delete;
  ADVISED_ARRAY(ADVISED_ARRAY&& o) noexcept { swap(o); }
  ADVISED_ARRAY& operator=(ADVISED_ARRAY&& o) noexcept {
    swap(o);
    return *this;
  }
  void swap(ADVISED_ARRAY& o) noexcept {
    std::swap(m_size, o.m_size);
    std::swap(m_bytes, o.m_bytes);
    std::swap(m_data, o.m_data);
  }

  T* get() const { return m_data; }
  T& operator[](std::size_t i) const { return m_data[i]; }
  std::size_t size() const { return m_size; }

private:
  std::size_t m_size = 0;
  std::size_t m_bytes = 0;
  T* m_data = nullptr;
};
