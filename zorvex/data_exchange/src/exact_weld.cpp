// exact_weld.cpp: the corners' exact numbers worked out in the background.
#include "zorvex/data_exchange/src/exact_weld.h"

#include "zorvex/core/src/worker_threads.h"

using namespace shared_weld;

EXACT_CORNER_NUMBERS::EXACT_CORNER_NUMBERS(const std::wstring& path, std::size_t facets, unsigned workers)
    // Each corner's number is written by its thread before anyone reads it:
    // those threads fault its pages in, not the one that reads the solid.
    : m_records(path), m_corners(3 * facets, true, true),
      m_passes(facets, m_corners.get(), nullptr, m_records, true, true), m_running(workers + 1) {
  if (m_records.is_open() && facets > 0 && workers > 0) {
    try {
      worker_threads_detail::start_quietly(m_threads, workers, [this] {
        m_passes.work(false);
        leave(1);
      });
    } catch (...) {
      // Fewer workers than asked: they do it all.
    }
  }
  leave(unsigned(workers - m_threads.size()) + 1);
}

EXACT_CORNER_NUMBERS::~EXACT_CORNER_NUMBERS() {
  m_passes.stop.store(true, std::memory_order_release);
  m_passes.wake();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
}

void EXACT_CORNER_NUMBERS::leave(unsigned count) {
  if (m_running.fetch_sub(count, std::memory_order_acq_rel) == count) m_passes.finish();
}

std::size_t EXACT_CORNER_NUMBERS::wait_for(std::size_t facets) {
  for (;;) {
    const uint64_t seen = m_passes.follow_round.load(std::memory_order_acquire);
    // Ended first: the chunks done are then all seen.
    const bool ended = m_passes.over.load(std::memory_order_acquire);
    const std::size_t ready =
        std::min(m_passes.facets, m_passes.to[PASSES::RESOLVE].load(std::memory_order_acquire) * kChunk);
    if (ready >= facets || ended) return ready;
    m_passes.follow_round.wait(seen, std::memory_order_acquire);
  }
}
