// huge_pages.cpp: huge-page advice for large buffers and the pools' page
// reserve (huge_pages.h).
#include "support/huge_pages.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Set once fresh huge pages proved slow to back and 4 KiB ones not (the page
// reserve's thread judges the pages it faults in): on a virtual machine whose
// host took the guest's free memory back, a fresh 2 MiB page can wait ten
// milliseconds and more for the host, while small pages still come from
// memory the guest holds. From then on memory is asked for in small pages.
std::atomic<bool> small_pages_chosen{false};

bool huge_pages_wanted() { return !small_pages_chosen.load(std::memory_order_relaxed); }

}  // namespace

void hx_advise_huge_pages(const void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (!huge_pages_wanted()) return;
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (a + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (a + bytes) & ~(kHugePage - 1);
  if (bytes < kHugePage || end <= start) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes;
#endif
}

void hx_populate(void* p, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kSmallPage = 4096;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (a + kSmallPage - 1) & ~(kSmallPage - 1);
  const std::uintptr_t end = (a + bytes) & ~(kSmallPage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)p, (void)bytes;
#endif
}

void hx_reserve_advised(std::string& bytes, std::size_t n) {
  if (n <= bytes.capacity()) return;
  std::string more;
  more.reserve(std::max(2 * bytes.capacity(), n));
  hx_advise_huge_pages(more.data(), more.capacity());
  more.append(bytes);
  bytes.swap(more);
}

namespace {

// The one place that asks for huge pages over whole mapped memory (or, once
// small pages are chosen, asks for small ones where the system would give
// huge pages unasked).
void advise_mapped(void* p, std::size_t bytes, bool huge) {
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
  madvise(p, bytes, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
  (void)p, (void)bytes, (void)huge;
#endif
}

void advise_mapped(void* p, std::size_t bytes) { advise_mapped(p, bytes, huge_pages_wanted()); }

}  // namespace

void* hx_map_aligned(std::size_t bytes, std::size_t alignment) {
#if defined(__linux__)
  void* raw = mmap(nullptr, bytes + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto a = reinterpret_cast<std::uintptr_t>(raw);
  const auto start = (a + alignment - 1) & ~(alignment - 1);
  if (start > a) munmap(raw, start - a);
  munmap(reinterpret_cast<void*>(start + bytes), a + alignment - start);
  advise_mapped(reinterpret_cast<void*>(start), bytes);
  return reinterpret_cast<void*>(start);
#else
  return std::aligned_alloc(alignment, bytes);
#endif
}

void* hx_map_advised(std::size_t bytes) {
#if defined(__linux__)
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  advise_mapped(p, bytes);
  return p;
#else
  void* p = std::calloc(bytes, 1);
  if (!p) throw std::bad_alloc();
  return p;
#endif
}

void hx_unmap_advised(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
  munmap(p, bytes);
#else
  (void)bytes;
  std::free(p);
#endif
}

bool HX_PAGE_SIZE_TRIALS::timed(bool small, DURATION took) {
  if (m_trials >= kMostTrials) return false;
  if (small) {
    m_small_next = false;
    ++m_trials;
    return 2 * took < m_slow_huge;
  }
  if (took > kSlowHugePage) {
    m_small_next = true;
    m_slow_huge = took;
  }
  return false;
}

HX_MAPPED_BYTES::~HX_MAPPED_BYTES() { release(); }

HX_MAPPED_BYTES::HX_MAPPED_BYTES(HX_MAPPED_BYTES&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)), m_written(std::exchange(other.m_written, 0)) {}

HX_MAPPED_BYTES& HX_MAPPED_BYTES::operator=(HX_MAPPED_BYTES&& other) noexcept {
  if (this != &other) {
    release();
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_capacity = std::exchange(other.m_capacity, 0);
    m_written = std::exchange(other.m_written, 0);
  }
  return *this;
}

void HX_MAPPED_BYTES::release() noexcept {
  if (m_data) hx_unmap_advised(m_data, m_capacity);
  m_data = nullptr;
  m_size = m_capacity = m_written = 0;
}

void HX_MAPPED_BYTES::grow(std::size_t n) {
  if (n <= m_size) return;
  if (n > m_capacity) reserve(std::max(n, 2 * m_capacity));
  if (m_written > m_size) std::memset(m_data + m_size, 0, std::min(n, m_written) - m_size);
  m_size = n;
  m_written = std::max(m_written, n);
}

void HX_MAPPED_BYTES::append(const char* bytes, std::size_t n) {
  if (m_size + n > m_capacity) reserve(std::max(m_size + n, 2 * m_capacity));
  std::memcpy(m_data + m_size, bytes, n);
  m_size += n;
  m_written = std::max(m_written, m_size);
}

void HX_MAPPED_BYTES::reserve(std::size_t n) {
  if (n <= m_capacity) return;
  {
    constexpr std::size_t kSmallPage = 4096;
    const std::size_t capacity = (std::max(n, std::size_t(16) * kSmallPage) + kSmallPage - 1) / kSmallPage * kSmallPage;
    if (!m_data) {
      m_data = static_cast<char*>(hx_map_advised(capacity));
    } else {
#if defined(__linux__)
      void* moved = mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
      if (moved == MAP_FAILED) throw std::bad_alloc();
      m_data = static_cast<char*>(moved);
      advise_mapped(m_data, capacity);
#else
      void* moved = std::realloc(m_data, capacity);
      if (!moved) throw std::bad_alloc();
      m_data = static_cast<char*>(moved);
      std::memset(m_data + m_capacity, 0, capacity - m_capacity);
#endif
    }
    m_capacity = capacity;
  }
}

namespace {

constexpr std::size_t kPage = std::size_t(2) << 20;

void* map_fresh_page() { return hx_map_aligned(kPage, kPage); }

void* map_small_page() {
  void* page = hx_map_aligned(kPage, kPage);
  if (page) advise_mapped(page, kPage, false);
  return page;
}

void unmap_page(void* page) noexcept {
#if defined(__linux__)
  munmap(page, kPage);
#else
  std::free(page);
#endif
}

// A filled place reserved again: its memory goes to the system, the address
// stays its taker's.
void empty_place(void* place) noexcept {
#if defined(__linux__)
  mmap(place, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
#else
  (void)place;
#endif
}

// Writing zeros keeps the page's content and makes the system back it now.
void fault_in(void* page) {
  // One call for the page's 512 small pages instead of a fault each.
  hx_populate(page, kPage);
  auto* bytes = static_cast<volatile char*>(page);
  for (std::size_t k = 0; k < kPage; k += 4096) bytes[k] = 0;
}

}  // namespace

// Guarded by the reserve's mutex, except the pages themselves. A lent place
// is reserved (without access), mapped (fresh, nothing faulted in yet) or
// filled (a zeroed page there, faulted in).
struct HX_PAGE_PLACES::STATE {
  void* reserved[kMostLent] = {};
  std::size_t reserved_count = 0;
  void* mapped[kMostLent] = {};
  std::size_t mapped_count = 0;
  void* filled[kMostLent] = {};
  std::size_t filled_count = 0;
  // Mapping or moving into a place failed (the system's mappings exhausted):
  // its places are left as they are, the taker maps its own.
  bool broken = false;
  STATE* next = nullptr;  // in the reserve's list
};

namespace {

class PAGE_RESERVE {
public:
  static PAGE_RESERVE& instance() {
    static PAGE_RESERVE* r = new PAGE_RESERVE;  // never destroyed: its thread outlives static teardown
    return *r;
  }

  void* take(bool only_ready) {
    void* page = nullptr;
    void* dirty = nullptr;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_running) start();
      if (m_count > 0) page = m_ready[--m_count];
      else if (m_dirty_count > 0) dirty = m_dirty[--m_dirty_count];
      else m_ahead = std::max(m_ahead, std::min(2 * m_ahead, kMost));
      // A fresh page faulted in here is one of those expected.
      if (!page && !dirty && !only_ready && m_expected > 0) --m_expected;
      ++m_takes;
      m_last_take = std::chrono::steady_clock::now();
      // One signal per wait: a second one, before the woken thread has run,
      // could block this taker until it has.
      wake = m_filler_waits;
      m_filler_waits = false;
    }
    if (wake) m_wake.notify_one();
    if (dirty) {
      // Backed already: clearing it costs a fraction of a fresh page's first write.
      std::memset(dirty, 0, kPage);
      return dirty;
    }
    if (page || only_ready) return page;
    page = map_fresh_page();
    if (!page) throw std::bad_alloc();
    return page;
  }

  void steady(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_steady += on ? 1 : -1;
    // The steady taking is over: how far ahead starts small again rather
    // than at the depth it reached meanwhile, and nothing more is expected.
    if (m_steady == 0) {
      m_ahead = kLeast;
      m_expected = 0;
    }
  }

  void expect(std::size_t pages) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_steady == 0) return;
    if (!m_running) start();
    // The pages ready are the first of them.
    m_expected = pages - std::min(pages, m_count + m_placed);
    m_ahead = std::max(m_ahead, std::min(pages, kMostExpected));
    if (m_filler_waits) {
      m_filler_waits = false;
      m_wake.notify_one();
    }
  }

  // A page its taker is done with: kept to be cleared and taken again while
  // the takers want as many as are waiting, else given back.
  void give(void* page) noexcept {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_running && m_count + m_placed + m_dirty_count < m_ahead) {
        m_dirty[m_dirty_count++] = page;
        page = nullptr;
        wake = m_filler_waits;
        m_filler_waits = false;
      }
    }
    if (wake) m_wake.notify_one();
    if (page) unmap_page(page);
  }

  void add_places(HX_PAGE_PLACES::STATE* p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    p->next = m_places;
    m_places = p;
  }

  // Takes p out of the list once the reserve's thread is done with its
  // place; its mapped and filled places are reserved again.
  void remove_places(HX_PAGE_PLACES::STATE* p) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_busy == p) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    for (HX_PAGE_PLACES::STATE** at = &m_places; *at; at = &(*at)->next)
      if (*at == p) {
        *at = p->next;
        break;
      }
    m_placed -= p->filled_count;
    lock.unlock();
    for (std::size_t k = 0; k < p->filled_count; ++k) empty_place(p->filled[k]);
    for (std::size_t k = 0; k < p->mapped_count; ++k) empty_place(p->mapped[k]);
    p->filled_count = p->mapped_count = 0;
  }

  void lend(HX_PAGE_PLACES::STATE* p, void* place) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_running) start();
      p->reserved[p->reserved_count++] = place;
      wake = m_filler_waits;
      m_filler_waits = false;
    }
    if (wake) m_wake.notify_one();
  }

  void* take_placed(HX_PAGE_PLACES::STATE* p) {
    void* place = nullptr;
    bool fresh = false;
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (p->filled_count > 0) {
        place = p->filled[--p->filled_count];
        --m_placed;
      } else {
        m_ahead = std::max(m_ahead, std::min(2 * m_ahead, kMost));
        if (p->mapped_count > 0) {
          place = p->mapped[--p->mapped_count];
          fresh = true;
          if (m_expected > 0) --m_expected;
        }
      }
      ++m_takes;
      m_last_take = std::chrono::steady_clock::now();
      wake = m_filler_waits;
      m_filler_waits = false;
    }
    if (wake) m_wake.notify_one();
    // The reserve is behind: its taker faults the page in beside it, which
    // waits for no lock the reserve's thread holds.
    if (fresh) fault_in(place);
    return place;
  }

  std::size_t lent(const HX_PAGE_PLACES::STATE* p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return p->reserved_count + p->mapped_count + p->filled_count + (m_busy == p ? 1 : 0);
  }

private:
  static constexpr std::size_t kLeast = 2;
  static constexpr std::size_t kMost = 32;  // 64 MiB
  // Pages steady takers said they take may stand ready in greater number:
  // all of them are taken, so they raise no peak, and a body's hundreds of
  // MB can be faulted in while its solid is still being read.
  static constexpr std::size_t kMostExpected = 256;  // 512 MiB
  static constexpr auto kIdle = std::chrono::seconds(1);

  PAGE_RESERVE() {
    pthread_atfork([] { instance().m_mutex.lock(); }, [] { instance().m_mutex.unlock(); },
                   [] { instance().after_fork_in_child(); });
  }

  // Called with the mutex held. The thread takes no signals: they belong to
  // the threads that handle them.
  void start() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
      std::thread([this] { fill(); }).detach();
      m_running = true;
    } catch (const std::system_error&) {
      // No thread: takers fault their pages in themselves.
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  void fill() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      // Places lent come first: a ready page moved into one, else one
      // mapped, so that their taker's thread makes no call of its own.
      if (HX_PAGE_PLACES::STATE* p = places_to_serve()) {
        serve(lock, p);
        continue;
      }
      // While pages are taken steadily, fresh ones are faulted in only a
      // little ahead: pages given back serve most takers then, and fresh ones
      // left over when the taking ends would only raise the process's peak.
      // Pages the takers are known to take are the exception: all of them
      // will be used, so they may be faulted in as far ahead as they go.
      // A filled place is a ready page.
      const std::size_t ready = m_count + m_placed;
      const std::size_t fresh_ahead =
          m_steady > 0 ? std::max(std::min(m_ahead, kLeast), std::min(m_ahead, ready + m_expected)) : m_ahead;
      if (ready < m_ahead && (m_dirty_count > 0 || ready < fresh_ahead)) {
        // A page given back is cleared before a fresh one is faulted in, and
        // a fresh one goes where a taker of places wants it.
        HX_PAGE_PLACES::STATE* p = m_dirty_count > 0 ? nullptr : places_mapped();
        if (p) {
          fault_in_place(lock, p);
          continue;
        }
        void* dirty = m_dirty_count > 0 ? m_dirty[--m_dirty_count] : nullptr;
        lock.unlock();
        void* page = dirty;
        if (dirty) std::memset(dirty, 0, kPage);
        else page = fault_in_fresh_page();
        lock.lock();
        if (page && !dirty && m_expected > 0) --m_expected;
        if (page && m_count < kMostExpected) m_ready[m_count++] = page;
        else if (page) unmap_page(page);
        else wait(lock, kIdle);  // out of memory for now
        continue;
      }
      wait(lock, kIdle);
      if (m_count + m_placed == 0 || std::chrono::steady_clock::now() - m_last_take < kIdle) continue;
      // Nothing taken for a while: give back what waited unused, start
      // small again, and sleep until the next take.
      void* pages[2 * kMostExpected];
      const std::size_t n = m_count + m_dirty_count;
      std::copy(m_ready, m_ready + m_count, pages);
      std::copy(m_dirty, m_dirty + m_dirty_count, pages + m_count);
      m_count = 0;
      m_dirty_count = 0;
      m_ahead = kLeast;
      const std::uint64_t takes = m_takes;
      lock.unlock();
      for (std::size_t k = 0; k < n; ++k) unmap_page(pages[k]);
      lock.lock();
      empty_placed(lock);
      while (m_takes == takes) wait(lock, std::chrono::hours(24));
    }
  }

  // The first places that want a ready page moved in or a place mapped.
  HX_PAGE_PLACES::STATE* places_to_serve() const {
    for (HX_PAGE_PLACES::STATE* p = m_places; p; p = p->next)
      if (!p->broken && (p->reserved_count > 0 || (m_count > 0 && p->mapped_count > 0))) return p;
    return nullptr;
  }

  // The first places with a place mapped, to fault a fresh page in there.
  HX_PAGE_PLACES::STATE* places_mapped() const {
    for (HX_PAGE_PLACES::STATE* p = m_places; p; p = p->next)
      if (!p->broken && p->mapped_count > 0) return p;
    return nullptr;
  }

  // Runs work on one of p's places with the lock let go; p stays listed
  // meanwhile (remove_places waits for it).
  template <class WORK>
  void unlocked_for(std::unique_lock<std::mutex>& lock, HX_PAGE_PLACES::STATE* p, WORK&& work) {
    m_busy = p;
    lock.unlock();
    work();
    lock.lock();
    m_busy = nullptr;
  }

  // A ready page moved into one of p's places, or a reserved place mapped,
  // the lock let go meanwhile.
  void serve(std::unique_lock<std::mutex>& lock, HX_PAGE_PLACES::STATE* p) {
    const bool move = m_count > 0;
    void* page = move ? m_ready[--m_count] : nullptr;
    const bool was_mapped = move && p->mapped_count > 0;
    void* place = was_mapped ? p->mapped[--p->mapped_count] : p->reserved[--p->reserved_count];
    bool done = false;
    unlocked_for(lock, p, [&] {
#if defined(__linux__)
      if (move) {
        done = mremap(page, kPage, kPage, MREMAP_MAYMOVE | MREMAP_FIXED, place) != MAP_FAILED;
      } else {
        done = mmap(place, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
        if (done) advise_mapped(place, kPage);
      }
#endif
    });
    if (!done) {
      p->broken = true;
      if (move) m_ready[m_count++] = page;
      if (was_mapped) p->mapped[p->mapped_count++] = place;
      else p->reserved[p->reserved_count++] = place;
    } else if (move) {
      p->filled[p->filled_count++] = place;
      ++m_placed;
    } else {
      p->mapped[p->mapped_count++] = place;
    }
  }

  // A fresh page faulted in at one of p's mapped places, the lock let go.
  void fault_in_place(std::unique_lock<std::mutex>& lock, HX_PAGE_PLACES::STATE* p) {
    void* place = p->mapped[--p->mapped_count];
    unlocked_for(lock, p, [&] { fault_in_fresh_page(place); });
    p->filled[p->filled_count++] = place;
    ++m_placed;
    if (m_expected > 0) --m_expected;
  }

  // Every filled place reserved again, its memory given back (called idle,
  // with the lock held).
  void empty_placed(std::unique_lock<std::mutex>& lock) {
    for (HX_PAGE_PLACES::STATE* p = m_places; p; p = p->next) {
      while (p->filled_count > 0) {
        void* place = p->filled[--p->filled_count];
        --m_placed;
        unlocked_for(lock, p, [&] { empty_place(place); });
        p->reserved[p->reserved_count++] = place;
      }
    }
  }

  // A fresh page, faulted in and timed while huge pages are wanted: mapped
  // now, or at a place mapped already.
  void* fault_in_fresh_page(void* place = nullptr) {
    const bool small = m_trials.next_small();
    void* page = place;
    if (!page) page = small ? map_small_page() : map_fresh_page();
    else if (small) advise_mapped(page, kPage, false);
    if (!page) return nullptr;
    const auto start = std::chrono::steady_clock::now();
    fault_in(page);
    if (huge_pages_wanted() && m_trials.timed(small, std::chrono::steady_clock::now() - start))
      small_pages_chosen.store(true, std::memory_order_relaxed);
    return page;
  }

  template <class DURATION>
  void wait(std::unique_lock<std::mutex>& lock, DURATION timeout) {
    m_filler_waits = true;
    m_wake.wait_for(lock, timeout);
    m_filler_waits = false;
  }

  // The thread is not in the child; its ready pages would be copied at the
  // child's first write to them, and the condition variable may still count
  // it as waiting, so the child's gets made anew.
  void after_fork_in_child() {
    new (&m_wake) std::condition_variable;
    for (std::size_t k = 0; k < m_count; ++k) unmap_page(m_ready[k]);
    for (std::size_t k = 0; k < m_dirty_count; ++k) unmap_page(m_dirty[k]);
    m_count = 0;
    m_dirty_count = 0;
    m_ahead = kLeast;
    m_running = false;
    m_filler_waits = false;
    m_busy = nullptr;  // the place that thread was serving is lost to the child
    m_mutex.unlock();
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  void* m_ready[kMostExpected] = {};
  std::size_t m_count = 0;
  // Pages given back, not yet cleared (never more than the takers want).
  void* m_dirty[kMostExpected] = {};
  std::size_t m_dirty_count = 0;
  std::size_t m_ahead = kLeast;
  int m_steady = 0;  // HX_STEADY_PAGES alive
  // Fresh pages the steady takers are still known to take (hx_expect_fresh_pages).
  std::size_t m_expected = 0;
  std::uint64_t m_takes = 0;
  bool m_running = false;
  bool m_filler_waits = false;
  std::chrono::steady_clock::time_point m_last_take;
  HX_PAGE_SIZE_TRIALS m_trials;  // the reserve's thread's alone
  HX_PAGE_PLACES::STATE* m_places = nullptr;
  std::size_t m_placed = 0;  // filled places, all lists together
  // The places the reserve's thread is serving one of, its lock let go.
  HX_PAGE_PLACES::STATE* m_busy = nullptr;
};

#if defined(__linux__)
// Faults in fresh memory for a table written at random (a hash table's
// slots), 2 MiB at a time. Its pages are all touched at once, so the first
// reads would otherwise map the zero page and each first write replace it:
// in small pages that flushes the page's address on every processor the
// process's threads ran on, thousands of interrupts; in huge pages where
// they are slow (the reserve's first page may have come fast), the taker
// waits ten milliseconds and more a page. So each step is timed as the
// reserve's pages are, and once huge pages prove slow and small ones not,
// the rest of this memory is faulted in small. The choice stays this
// memory's: pages the reserve faults in ahead of its takers, slow or not,
// cost no taker a wait, and in huge pages the body that takes them misses
// the TLB far less.
void fault_in_judged(char* p, std::size_t bytes) {
  HX_PAGE_SIZE_TRIALS trials;
  bool small_chosen = !huge_pages_wanted();
  for (std::size_t at = 0; at < bytes; at += kPage) {
    if (small_chosen) {
      advise_mapped(p + at, bytes - at, false);
      hx_populate(p + at, bytes - at);
      return;
    }
    const std::size_t n = std::min(kPage, bytes - at);
    const bool small = trials.next_small();
    if (small) advise_mapped(p + at, n, false);
    const auto start = std::chrono::steady_clock::now();
    hx_populate(p + at, n);
    small_chosen = trials.timed(small, std::chrono::steady_clock::now() - start);
  }
}
#endif

}  // namespace

void* hx_map_huge_page() { return PAGE_RESERVE::instance().take(false); }

void* hx_take_ready_huge_page() { return PAGE_RESERVE::instance().take(true); }

void hx_unmap_huge_page(void* page) noexcept { unmap_page(page); }

HX_PAGE_PLACES::HX_PAGE_PLACES() : m_state(new STATE) { PAGE_RESERVE::instance().add_places(m_state); }

HX_PAGE_PLACES::~HX_PAGE_PLACES() {
  PAGE_RESERVE::instance().remove_places(m_state);
  delete m_state;
}

void HX_PAGE_PLACES::lend(void* place) { PAGE_RESERVE::instance().lend(m_state, place); }

void* HX_PAGE_PLACES::take() { return PAGE_RESERVE::instance().take_placed(m_state); }

std::size_t HX_PAGE_PLACES::lent() const { return PAGE_RESERVE::instance().lent(m_state); }

void* hx_map_huge_pages(std::size_t bytes, bool written_first) {
  auto* p = static_cast<char*>(hx_map_aligned(bytes, kPage));
  if (!p) throw std::bad_alloc();
#if defined(__linux__)
  std::size_t at = 0;
  for (; at < bytes; at += kPage) {
    void* ready = hx_take_ready_huge_page();
    if (!ready) break;
    if (mremap(ready, kPage, kPage, MREMAP_MAYMOVE | MREMAP_FIXED, p + at) == MAP_FAILED) {
      unmap_page(ready);
      break;
    }
  }
  if (!written_first) fault_in_judged(p + at, bytes - at);
#endif
  return p;
}

void hx_recycle_huge_pages(void* p, std::size_t bytes) noexcept {
#if defined(__linux__)
  for (std::size_t at = 0; at < bytes; at += kPage) hx_recycle_huge_page(static_cast<char*>(p) + at);
#else
  (void)bytes;
  std::free(p);  // one allocation: its pieces cannot go one by one
#endif
}

void hx_recycle_huge_page(void* page) noexcept { PAGE_RESERVE::instance().give(page); }

namespace {
std::atomic<int> steady_scopes{0};
}  // namespace

bool hx_steady_pages() noexcept { return steady_scopes.load(std::memory_order_relaxed) > 0; }

HX_STEADY_PAGES::HX_STEADY_PAGES() {
  steady_scopes.fetch_add(1, std::memory_order_relaxed);
  PAGE_RESERVE::instance().steady(true);
}

void hx_expect_fresh_pages(std::size_t pages) { PAGE_RESERVE::instance().expect(pages); }

HX_STEADY_PAGES::~HX_STEADY_PAGES() {
  PAGE_RESERVE::instance().steady(false);
  steady_scopes.fetch_sub(1, std::memory_order_relaxed);
}
