// huge_pages.cpp: huge-page advice for large buffers (huge_pages.h).
#include "host/kernel/services/huge_pages.h"

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

void hx_advise_huge_pages(const void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  // Rounds the start up and the end down to 2 MiB boundaries, so only whole huge pages are
  // advised: a=0x100000 with 4 MiB gives 0x200000 to 0x400000, one page.
  const std::uintptr_t start = (a + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (a + bytes) & ~(kHugePage - 1);
  if (bytes < kHugePage || end <= start) return;
  madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p, (void)bytes;
#endif
}

void hx_reserve_advised(std::string& bytes, std::size_t n) {
  if (n <= bytes.capacity()) return;
  std::string more;
  // At least doubling keeps growth amortised, and the advice comes while the new buffer is still
  // untouched, before append writes into it.
  more.reserve(std::max(2 * bytes.capacity(), n));
  hx_advise_huge_pages(more.data(), more.capacity());
  more.append(bytes);
  bytes.swap(more);
}
