// quiet_threads.h: starting worker threads that take no signal, so that the
// user's interrupt and the host's own signals stay with the threads that
// handle them.
// Callers: the host's STL export (its tessellation on workers), the module's
// worker threads (zorvex/core/src/worker_threads.h).
// Not here: what the threads do, joining them.
#pragma once

#include <functional>
#include <thread>
#include <vector>

// Starts count threads running work, each with every signal blocked, and
// adds them to threads. Throws what std::thread throws when the system has
// no more; the threads started until then stay in threads.
void hx_start_quietly(std::vector<std::thread>& threads, unsigned count, const std::function<void()>& work);
