// facet_reader.cpp: progress and break handling shared by every facet reader.
#include "zorvex/data_exchange/src/facet_reader.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/progress.h"
#include "zorvex/core/src/module_message.h"

#include <algorithm>
#include <cstdint>

FACET_READER::FACET_READER(PROGRESS* const progress) : m_progress(progress) {}

std::size_t FACET_READER::read_facets(TRIANGLULAR_FACET* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n && read_facet(out[got])) ++got;
  return got;
}

FACET_READER::~FACET_READER() {
  const int missing = _max_progress_ticks - m_ticks_given;
  if (m_progress && missing > 0) m_progress->add_ticks(missing);
}

void FACET_READER::update_progress(double fraction, uint32_t facets) {
  m_facets_read = int32_t(std::min<int64_t>(int64_t(m_facets_read) + facets, INT32_MAX));
  if (m_progress) {
    // A fraction outside [0, 1] (a file that grew while read) must not push
    // the bar past this reader's share.
    if (!(fraction >= 0.0)) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    const int t = static_cast<int>(fraction * _max_progress_ticks) - m_ticks_given;
    if (t > 0) {
      m_ticks_given += t;
      m_progress->add_ticks(t);
    }
  }
  if (BREAK_STATUS::pending()) zvx_raise(MSG_CANCELLED);
}
