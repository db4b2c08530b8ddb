// worker_threads_test.cpp: a shared pass does every item exactly once,
// whatever the workers and chunks, and a failure in a chunk or in the
// calling thread's poll stops it and passes on from the calling thread.
#include "zorvex/core/src/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {
struct COVER_CASE {
  std::size_t items, chunk;
  unsigned workers;
};
}  // namespace

TEST(ParallelChunks, EveryItemOnceInWholeChunks) {
  for (const COVER_CASE& c : {COVER_CASE{0, 16, 3}, {1, 16, 3}, {16, 16, 3}, {17, 16, 3}, {100000, 1000, 7},
                              {100000, 1, 2}, {99999, 4096, 0}, {5000, 0, 4}}) {
    SCOPED_TRACE(testing::Message() << c.items << " items, chunks of " << c.chunk << ", " << c.workers << " workers");
    std::vector<std::atomic<int>> seen(c.items);
    std::atomic<std::size_t> calls{0}, polls{0};
    const auto start = std::chrono::steady_clock::now();
    zvx_parallel_chunks(
        c.items, c.chunk, c.workers,
        [&](std::size_t begin, std::size_t end) {
          ++calls;
          ASSERT_LT(begin, end);
          ASSERT_LE(end, c.items);
          // A chunk starts on a chunk boundary and is whole unless it is the last.
          const std::size_t chunk = c.chunk ? c.chunk : 1;
          EXPECT_EQ(begin % chunk, 0u);
          EXPECT_TRUE(end - begin == chunk || end == c.items);
          for (std::size_t i = begin; i < end; ++i) ++seen[i];
        },
        [&] { ++polls; });
    const auto waited = std::chrono::steady_clock::now() - start;
    for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i;
    const std::size_t chunk = c.chunk ? c.chunk : 1;
    EXPECT_EQ(calls.load(), (c.items + chunk - 1) / chunk);
    if (c.workers == 0) {
      EXPECT_EQ(polls.load(), calls.load()) << "alone, a poll before every chunk";
    }
    // Shared, besides: one each 50 ms while it waits for the workers' last chunks.
    EXPECT_LE(polls.load(), calls.load() + 1 + std::size_t(waited / std::chrono::milliseconds(50)));
  }
}

TEST(ParallelChunks, AFailureStopsThePassAndPassesOnFromTheCallingThreadOnceTheWorkersEnded) {
  struct FAILURE_CASE {
    const char* what;
    bool in_poll;
    unsigned workers;
  };
  for (const FAILURE_CASE& c : {FAILURE_CASE{"chunk, alone", false, 0}, {"chunk, shared", false, 5},
                                {"poll, alone", true, 0}, {"poll, shared", true, 5}}) {
    SCOPED_TRACE(c.what);
    const std::size_t items = 1 << 20, chunk = 64;
    std::atomic<std::size_t> done{0};
    std::atomic<int> running{0};
    std::atomic<bool> thrown{false};
    try {
      zvx_parallel_chunks(
          items, chunk, c.workers,
          [&](std::size_t begin, std::size_t end) {
            ++running;
            if (!c.in_poll && begin == 64 * chunk) {
              --running;
              throw std::runtime_error("chunk");
            }
            // The workers' chunks wait for the calling thread's first poll,
            // so that they cannot finish the pass before it.
            while (c.in_poll && !thrown) std::this_thread::yield();
            done += end - begin;
            --running;
          },
          [&] {
            if (c.in_poll) {
              thrown = true;
              throw std::runtime_error("poll");
            }
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.in_poll ? "poll" : "chunk");
    }
    EXPECT_EQ(running.load(), 0) << "no chunk runs on after the failure has passed on";
    // Alone, the chunks before the failure and none after it.
    if (c.workers == 0) {
      EXPECT_EQ(done.load(), (c.in_poll ? 0 : 64) * chunk);
    }
  }
}

// A chunk that would run for long ends once the break is polled, whichever
// thread holds it: the calling thread polls inside it, or while it waits for
// the worker holding it.
TEST(ParallelChunks, ALongChunkEndsWhenTheCallingThreadsPollFails) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> long_started{false}, ran_out{false};
    try {
      zvx_parallel_chunks(
          2, 1, 1,
          [&](std::size_t begin, std::size_t) {
            if (begin == 0) return;
            long_started = true;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!zvx_pass_stopping()) {
              if (std::chrono::steady_clock::now() > give_up) {
                ran_out = true;
                return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
          },
          [&] {
            if (long_started) throw std::runtime_error("break");
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "break");
    }
    ASSERT_FALSE(ran_out) << "the long chunk never heard of the break";
  }
  EXPECT_FALSE(zvx_pass_stopping()) << "outside a pass";
}

TEST(Prefault, WritesZerosIntoFreshRoomOnlyFromThePageBoundaryOn) {
  for (unsigned workers : {0u, 3u}) {
    std::vector<unsigned char> bytes(20 * 4096 * 64 + 100, 0xab);
    // From an odd start: the bytes before the first whole page stay.
    unsigned char* start = bytes.data() + 7;
    zvx_prefault(start, bytes.size() - 7, workers);
    const std::size_t skip = (4096 - reinterpret_cast<std::uintptr_t>(start) % 4096) % 4096;
    for (std::size_t i = 0; i < skip; ++i) ASSERT_EQ(start[i], 0xab) << i;
    std::size_t zeros = 0;
    for (std::size_t i = skip; i < bytes.size() - 7; ++i) {
      if ((i - skip) % 4096 == 0)
        ASSERT_EQ(start[i], 0) << i;
      else
        ASSERT_EQ(start[i], 0xab) << i;
      zeros += start[i] == 0;
    }
    EXPECT_GT(zeros, 1000u);
    zvx_prefault(start, 0, workers);
  }
}

// Both tasks run to their end, the side one on a thread of its own; a
// failure of the calling thread's task passes on before one of the side's.
TEST(Beside, BothRunToTheirEndAndTheCallingThreadsFailureComesFirst) {
  struct CASE {
    bool side_fails, main_fails;
    const char* expected;  // the message that passes on, or none
  };
  for (const CASE& c : {CASE{false, false, nullptr}, {true, false, "side"}, {false, true, "main"}, {true, true, "main"}}) {
    SCOPED_TRACE(testing::Message() << "side fails " << c.side_fails << ", main fails " << c.main_fails);
    std::atomic<bool> side_done{false}, main_done{false};
    std::thread::id side_thread, main_thread;
    std::string passed;
    try {
      zvx_beside(
          [&] {
            side_thread = std::this_thread::get_id();
            side_done = true;
            if (c.side_fails) throw std::runtime_error("side");
          },
          [&] {
            main_thread = std::this_thread::get_id();
            main_done = true;
            if (c.main_fails) throw std::runtime_error("main");
          });
    } catch (const std::runtime_error& e) {
      passed = e.what();
    }
    EXPECT_TRUE(side_done);
    EXPECT_TRUE(main_done);
    EXPECT_EQ(main_thread, std::this_thread::get_id());
    EXPECT_NE(side_thread, std::this_thread::get_id());
    EXPECT_EQ(passed, c.expected ? c.expected : "");
  }
}
