// quiet_threads.cpp: hx_start_quietly (quiet_threads.h).
#include "support/quiet_threads.h"

#include <signal.h>

void hx_start_quietly(std::vector<std::thread>& threads, unsigned count, const std::function<void()>& work) {
  sigset_t all, old;
  sigfillset(&all);
  // Each new thread inherits its creator's signal mask, so blocking all signals here makes every
  // worker start with them blocked.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (...) {
    // The caller's own mask is restored before rethrowing, or the caller would stay blocked.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}
