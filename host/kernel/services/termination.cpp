// termination.cpp: the host's end on SIGTERM and SIGHUP (termination.h).
// The cleanup runs in a thread of its own that takes the signal with
// sigwait, not in a signal handler, so it may use ordinary calls; the
// signals stay blocked in every other thread.
#include "host/kernel/services/termination.h"

#include "support/temp_files.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

void hx_watch_termination_signals() {
  static bool started = false;
  if (started) return;
  started = true;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The watcher takes no other signal: the user's interrupt is the main
  // thread's, whose runtime it would find missing here.
  sigset_t all, kept;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &kept);
  std::thread watcher([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    hx_cleanup_files();
    // Ends as the signal would have ended the process without us.
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  });
  pthread_sigmask(SIG_SETMASK, &kept, nullptr);
  watcher.detach();
}
