// thread_heap_test.cpp: a thread's heap readied ahead changes nothing the
// thread allocates meanwhile: blocks written while the memory is touched
// keep their bytes, calloc's blocks come zeroed, whatever the size asked
// (none, less than a block, more than one arena heap holds) and on a worker
// thread's arena or the main one.
#include "support/thread_heap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct READY_CASE {
  const char* fault;
  std::size_t bytes;  // readied
  bool worker;        // on a thread of its own (an arena beside the main one)
};

class ReadiedHeap : public ::testing::TestWithParam<READY_CASE> {};

// As lib3mf takes a mesh up: 4 KiB blocks, one after the other, written
// at once, here with a pattern of their own; every seventh from calloc.
TEST_P(ReadiedHeap, BlocksTakenMeanwhileKeepTheirBytesAndCallocsComeZeroed) {
  const READY_CASE& c = GetParam();
  constexpr std::size_t kBlock = 4096;
  std::string failure;
  const auto run = [&] {
    const std::size_t n = std::max<std::size_t>(c.bytes / kBlock, 64);
    std::vector<unsigned char*> blocks;
    {
      HX_READIED_HEAP readied(c.bytes);
      for (std::size_t i = 0; i < n; ++i) {
        if (i % 7 == 0) {
          auto* p = static_cast<unsigned char*>(std::calloc(1, kBlock));
          for (std::size_t k = 0; k < kBlock; ++k)
            if (p[k] != 0 && failure.empty()) failure = "calloc's block " + std::to_string(i) + " not zeroed";
          blocks.push_back(p);
        } else {
          blocks.push_back(static_cast<unsigned char*>(std::malloc(kBlock)));
        }
        std::memset(blocks.back(), int(i * 37 % 251 + 1), kBlock);
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t k = 0; k < kBlock; ++k)
        if (blocks[i][k] != (unsigned char)(i * 37 % 251 + 1) && failure.empty())
          failure = "block " + std::to_string(i) + " changed at byte " + std::to_string(k);
      std::free(blocks[i]);
    }
  };
  if (c.worker)
    std::thread(run).join();
  else
    run();
  EXPECT_EQ(failure, "") << c.fault;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadiedHeap, ::testing::Values(
  READY_CASE{"nothing asked", 0, true},
  READY_CASE{"less than one of its own blocks", 100 << 10, true},
  READY_CASE{"a mesh's worth on a worker", std::size_t(24) << 20, true},
  READY_CASE{"more than one arena heap holds", std::size_t(80) << 20, true},
  READY_CASE{"on the main arena, which gives its end back", std::size_t(24) << 20, false}));

}  // namespace
