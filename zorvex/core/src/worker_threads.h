// worker_threads.h: a pass over many independent items shared between the
// calling thread and worker threads, for loops whose items each give their
// own answer (the deviation's facet boxes and nearest faces). Which thread
// takes which chunk varies from run to run, so a caller keeps a result per
// item (or per chunk, summed afterwards) and the answers stay the same.
// Callers: the deviation measurement (mesh_quality.cpp); the recognition's
// pairing descents take their worker count here; the 3MF save checks its
// meshes beside lib3mf's writing (zvx_beside).
// Not here: a lasting pool (threads are started per pass: a pass worth
// sharing runs for tens of milliseconds at least, a start costs microseconds),
// work that touches Lisp (the workers never enter it), polling the user's
// break from a worker (only the calling thread polls: between its chunks,
// while it waits for the workers' last ones, and where a chunk asks
// zvx_pass_stopping).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

// Workers for this machine: one processor less than it has (the calling
// thread works too), at most 7; none on one processor.
unsigned zvx_default_workers();

// Passes over fewer items than this run on the calling thread alone: they
// take a few milliseconds, and the kernel's test hooks count calls in order.
constexpr std::size_t zvx_min_shared_items = std::size_t{1} << 16;

// The workers a pass over items uses: workers from zvx_min_shared_items on.
inline unsigned zvx_workers_for(std::size_t items, unsigned workers) {
  return items >= zvx_min_shared_items ? workers : 0;
}

// Writes a zero at the start of every 4 KiB page of [p, p + bytes), the
// pages shared between workers threads and the calling one: on a virtual
// machine the first write to a fresh page waits for the host, several
// times the clearing, and those waits overlap on several threads. For
// fresh memory that holds no objects yet (a reserved vector's room, scratch).
void zvx_prefault(void* p, std::size_t bytes, unsigned workers);

namespace worker_threads_detail {
// Starts count threads running work that take no signal: interrupts and the
// host's own signals stay with the threads that handle them.
void start_quietly(std::vector<std::thread>& threads, unsigned count, const std::function<void()>& work);

// The shared pass a thread is taking chunks of, if any: its stop flag, and
// on the calling thread its poll.
struct PASS {
  const std::atomic<bool>* stop = nullptr;
  void (*poll)(void*) = nullptr;
  void* poll_data = nullptr;
};
inline thread_local PASS t_pass;
}  // namespace worker_threads_detail

// For a chunk whose items may each take long (the deviation's walk of a facet
// that no face takes searches far): whether the shared pass it belongs to is
// stopping, the calling thread polling first. The chunk may then end at once;
// the pass drops what it made. False outside a shared pass.
inline bool zvx_pass_stopping() {
  const worker_threads_detail::PASS& pass = worker_threads_detail::t_pass;
  if (pass.poll) pass.poll(pass.poll_data);
  return pass.stop && pass.stop->load(std::memory_order_relaxed);
}

// Runs body(begin, end) over [0, n) in chunks of chunk items on workers
// threads beside the calling thread, which calls poll() before each of its
// chunks. An exception from poll or from any chunk stops the pass (running
// chunks finish, no new one starts) and passes on from the calling thread
// once every worker has ended; the first one thrown wins. With no workers,
// or one chunk, the calling thread runs the chunks in order.
template <class BODY, class POLL>
void zvx_parallel_chunks(std::size_t n, std::size_t chunk, unsigned workers, BODY&& body, POLL&& poll) {
  if (chunk == 0) chunk = 1;
  const std::size_t chunks = (n + chunk - 1) / chunk;
  if (workers == 0 || chunks <= 1) {
    for (std::size_t c = 0; c < chunks; ++c) {
      poll();
      body(c * chunk, std::min(n, (c + 1) * chunk));
    }
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto fail = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(failure_mutex);
    if (!failure) failure = e;
    stop.store(true, std::memory_order_relaxed);
  };
  auto take = [&](bool polling) {
    struct ENTERED {
      worker_threads_detail::PASS outer = worker_threads_detail::t_pass;
      ~ENTERED() { worker_threads_detail::t_pass = outer; }
    } entered;
    using POLL_FN = std::remove_reference_t<POLL>;
    void (*const call_poll)(void*) = [](void* p) { (*static_cast<POLL_FN*>(p))(); };
    worker_threads_detail::t_pass = {&stop, polling ? call_poll : nullptr,
                                     const_cast<void*>(static_cast<const void*>(std::addressof(poll)))};
    try {
      for (;;) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (polling) poll();
        const std::size_t c = next.fetch_add(1, std::memory_order_relaxed);
        if (c >= chunks) return;
        body(c * chunk, std::min(n, (c + 1) * chunk));
      }
    } catch (...) {
      fail(std::current_exception());
    }
  };
  std::vector<std::thread> threads;
  std::mutex ended_mutex;
  std::condition_variable ended;
  unsigned running = 0;
  {
    // Joins on every way out, a failed start included.
    struct JOIN {
      std::vector<std::thread>& threads;
      ~JOIN() {
        for (std::thread& t : threads)
          if (t.joinable()) t.join();
      }
    } join{threads};
    const auto count = static_cast<unsigned>(std::min<std::size_t>(workers, chunks - 1));
    running = count;
    try {
      worker_threads_detail::start_quietly(threads, count, [&] {
        take(false);
        std::lock_guard<std::mutex> lock(ended_mutex);
        --running;
        ended.notify_one();
      });
    } catch (...) {
      // Fewer workers than asked (the system's limit): the rest is done without them.
    }
    {
      std::lock_guard<std::mutex> lock(ended_mutex);
      running -= count - static_cast<unsigned>(threads.size());
    }
    take(true);
    // The workers' last chunks may run long: the break is still heeded.
    std::unique_lock<std::mutex> lock(ended_mutex);
    while (running > 0) {
      if (ended.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::no_timeout) continue;
      if (stop.load(std::memory_order_relaxed)) continue;
      lock.unlock();
      try {
        poll();
      } catch (...) {
        fail(std::current_exception());
      }
      lock.lock();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

namespace worker_threads_detail {
// zvx_beside and zvx_following: side on a worker beside main, or, without a
// thread to be had, on the calling thread before or after main.
template <class SIDE, class MAIN>
void run_beside(SIDE&& side, MAIN&& main, bool side_first_alone) {
  std::exception_ptr side_failure;
  auto run_side = [&] {
    try {
      side();
    } catch (...) {
      side_failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  try {
    start_quietly(threads, 1, run_side);
  } catch (...) {
    threads.clear();
  }
  if (threads.empty() && side_first_alone) run_side();
  std::exception_ptr main_failure;
  try {
    main();
  } catch (...) {
    main_failure = std::current_exception();
  }
  if (threads.empty() && !side_first_alone) run_side();
  for (std::thread& t : threads) t.join();
  if (main_failure) std::rethrow_exception(main_failure);
  if (side_failure) std::rethrow_exception(side_failure);
}
}  // namespace worker_threads_detail

// Runs side() on one worker thread while the calling thread runs main(), and
// returns once both have ended. An exception from main passes on first, else
// one from side. Without a thread to be had, side runs first on the calling
// thread, then main.
template <class SIDE, class MAIN>
void zvx_beside(SIDE&& side, MAIN&& main) {
  worker_threads_detail::run_beside(side, main, true);
}

// The same for a side that takes up main's results as they come and ends
// once main has ended (it waits for them, so it cannot run first): without
// a thread to be had, main runs first, then side. Side must end even when
// main throws.
template <class SIDE, class MAIN>
void zvx_following(SIDE&& side, MAIN&& main) {
  worker_threads_detail::run_beside(side, main, false);
}
