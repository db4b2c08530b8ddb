// worker_threads.cpp: the worker count and the quiet start of workers
// (worker_threads.h).
#include "zorvex/core/src/worker_threads.h"

#include "support/quiet_threads.h"

#include <cstdint>

unsigned zvx_default_workers() {
  const unsigned processors = std::thread::hardware_concurrency();
  return processors > 1 ? std::min(processors - 1, 7u) : 0;
}

void worker_threads_detail::start_quietly(std::vector<std::thread>& threads, unsigned count,
                                          const std::function<void()>& work) {
  hx_start_quietly(threads, count, work);
}

void zvx_prefault(void* p, std::size_t bytes, unsigned workers) {
  constexpr std::size_t page = 4096;
  auto* base = static_cast<unsigned char*>(p);
  // From the first page boundary inside: the bytes before it may hold objects.
  const std::size_t skip = (page - reinterpret_cast<std::uintptr_t>(base) % page) % page;
  if (bytes <= skip) return;
  base += skip;
  const std::size_t pages = (bytes - skip + page - 1) / page;
  zvx_parallel_chunks(
      pages, 512, zvx_workers_for(pages * 64, workers),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) *static_cast<volatile unsigned char*>(base + i * page) = 0;
      },
      [] {});
}
