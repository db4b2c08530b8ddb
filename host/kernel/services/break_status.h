// break_status.h: the host's user-break state. The host sets it when the user
// presses the break key during a long operation; the facet readers and the
// 3MF progress callback poll it and stop. Host Lisp thread only.
// It does not watch the keyboard: request_break is how the host (and a test)
// reports the key press.
#pragma once

#include <csignal>

class BREAK_STATUS {
public:
  // Non-zero while a break has been requested and not yet cleared.
  // Set from the host's interrupt handler: only async-signal-safe stores.
  static volatile std::sig_atomic_t mState;

  // Whether the requested break is to be acted on (the host may hold one back).
  static bool get_doer();

  static void request_break();
  static void clear();

  // A break is pending when mState is set and get_doer agrees.
  static bool pending() { return mState != 0 && get_doer(); }

private:
  static volatile std::sig_atomic_t s_doer;
};
