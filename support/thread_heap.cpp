// thread_heap.cpp: HX_READIED_HEAP (thread_heap.h).
#include "support/thread_heap.h"

#include "support/quiet_threads.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

bool strict_overcommit() noexcept {
  static const bool strict = [] {
    std::FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    if (!f) return true;
    const int mode = std::fgetc(f);
    std::fclose(f);
    return mode != '0' && mode != '1';
  }();
  return strict;
}

}  // namespace

HX_READIED_HEAP::HX_READIED_HEAP(std::size_t bytes) noexcept {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
  // This leans on glibc's arenas: a thread's arena beside the main one is
  // one mapping that stays readable and writable up to the most it has
  // grown to, its unused end only dropped (not unmapped) when trimmed.
  // Blocks under the least mmap threshold (128 KiB) come from the arena, so
  // taking them grows it by bytes; given back (last first, so each joins the
  // top), its end is writable and unused. Where a run of them lay is then
  // faulted in (which writes nothing) and touched by an atomic add of zero
  // per page (which changes nothing, whoever writes there meanwhile);
  // memory no longer mapped stops the populating with an error and is
  // skipped. The main arena gives its end back to the system: nothing there.
  // Under strict overcommit glibc trims an arena by mapping its end anew
  // without access, which a touch in flight would fault on: nothing then.
  constexpr std::size_t kBlock = 120 << 10;
  if (bytes < kBlock || strict_overcommit()) return;
  std::vector<void*> blocks;
  std::vector<std::pair<std::uintptr_t, std::uintptr_t>> runs;  // each run of blocks one after the other
  try {
    blocks.reserve(bytes / kBlock + 1);
    runs.reserve(blocks.capacity());
  } catch (...) {
    return;
  }
  for (std::size_t got = 0; got < bytes; got += kBlock) {
    void* p = std::malloc(kBlock);
    if (!p) break;
    blocks.push_back(p);
  }
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) std::free(*b);
  std::sort(blocks.begin(), blocks.end());
  constexpr std::uintptr_t kPage = 4096;
  const auto address = [](void* p) { return reinterpret_cast<std::uintptr_t>(p); };
  for (std::size_t i = 0; i < blocks.size();) {
    std::size_t j = i + 1;
    while (j < blocks.size() && address(blocks[j]) - address(blocks[j - 1]) <= kBlock + 64) ++j;
    const std::uintptr_t from = (address(blocks[i]) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t to = (address(blocks[j - 1]) + kBlock) & ~(kPage - 1);
    if (to > from) runs.emplace_back(from, to);
    i = j;
  }
  if (runs.empty()) return;
  try {
    hx_start_quietly(m_thread, 1, [this, runs = std::move(runs)] {
      constexpr std::uintptr_t kStep = std::uintptr_t(1) << 21;
      for (const auto& [first, last] : runs) {
        for (std::uintptr_t from = first; from < last;) {
          if (m_stop.load(std::memory_order_relaxed)) return;
          const std::uintptr_t to = from + std::min(kStep, last - from);
          if (madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) break;
          for (std::uintptr_t page = from; page < to; page += kPage)
            reinterpret_cast<std::atomic<unsigned>*>(page)->fetch_add(0, std::memory_order_relaxed);
          from = to;
        }
      }
    });
  } catch (...) {
    // No thread to spare: the allocating thread faults the pages itself.
  }
#else
  (void)bytes;
#endif
}

HX_READIED_HEAP::~HX_READIED_HEAP() {
  m_stop.store(true, std::memory_order_relaxed);
  for (std::thread& t : m_thread) t.join();
}
