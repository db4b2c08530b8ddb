// break_poll.h: how the module's long loops heed the user's break. The
// readers poll after every facet; recognition, body building, the deviation
// and facet-set growth poll here, so that an interrupt ends a long call
// within a fraction of a second with MSG_CANCELLED.
// Callers: any loop whose work outlasts the user's patience at a million
// facets. A caller polls only where everything it made is owned (by the
// mesh, a region, a guard), since the raise unwinds from there.
// Not here: settling the break (the host does that when the outermost native
// call that heeded it returns, or at the command's end) or reporting it (the
// catching region does).
#pragma once

#include "host/kernel/services/break_status.h"
#include "zorvex/core/src/module_message.h"

#include <cstdint>

// For tests: how many polls are left before one finds the break requested
// (0: none is requested so), so that a test can stop a call at each of them.
inline std::uint64_t& zvx_polls_before_break() {
  static std::uint64_t n = 0;
  return n;
}

// Raises MSG_CANCELLED when the user's break is pending: one load of a flag
// while none is.
inline void zvx_poll_break() {
  if (std::uint64_t& n = zvx_polls_before_break(); n != 0 && --n == 0) BREAK_STATUS::request_break();
  if (BREAK_STATUS::mState != 0 && BREAK_STATUS::pending()) zvx_raise(MSG_CANCELLED);
}

// A poll at the first call and every 2^shift calls after, for loops whose
// single steps are short: the flag is read a thousandth as often, so the hot
// loops keep their speed, and a short loop still sees a break at its start.
template <unsigned shift = 10>
class BREAK_POLL {
public:
  void operator()() {
    if ((m_count++ & ((std::uint32_t(1) << shift) - 1)) == 0) zvx_poll_break();
  }

private:
  std::uint32_t m_count = 0;
};
