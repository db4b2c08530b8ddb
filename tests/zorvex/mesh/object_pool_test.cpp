// The mesh's block pools: blocks stay apart and keep what was written into
// them while chunks fill, empty and come back in any order.
#include "zorvex/mesh/src/object_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

struct BLOCK {
  std::uint64_t word[5];
};
using POOL = OBJECT_POOL<sizeof(BLOCK)>;

BLOCK* make(std::uint64_t id) {
  auto* b = static_cast<BLOCK*>(POOL::allocate(sizeof(BLOCK)));
  for (std::uint64_t& w : b->word) w = id;
  return b;
}

void expect_intact(const std::vector<std::pair<BLOCK*, std::uint64_t>>& live) {
  std::set<const BLOCK*> distinct;
  for (const auto& [b, id] : live) {
    ASSERT_TRUE(distinct.insert(b).second) << "a block handed out twice";
    for (std::uint64_t w : b->word) ASSERT_EQ(w, id);
  }
  EXPECT_EQ(POOL::live(), live.size());
}

TEST(ObjectPool, BlocksStayApartAndIntactWhileChunksEmptyAndRefill) {
  std::mt19937 rng(7);
  std::vector<std::pair<BLOCK*, std::uint64_t>> live;
  std::uint64_t next = 1;
  auto add_one = [&] {
    live.push_back({make(next), next});
    ++next;
  };
  // Several chunks' worth, then most freed in random order (emptying whole
  // chunks, one kept as spare), refilled, and freed newest first as a mesh
  // taken apart polygon by polygon frees them.
  for (int i = 0; i < 200000; ++i) add_one();
  expect_intact(live);
  std::shuffle(live.begin(), live.end(), rng);
  for (int i = 0; i < 150000; ++i) {
    POOL::release(live.back().first, sizeof(BLOCK));
    live.pop_back();
  }
  expect_intact(live);
  for (int i = 0; i < 100000; ++i) add_one();
  expect_intact(live);
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = live.size() / 2; i > 0; --i) {
      POOL::release(live.back().first, sizeof(BLOCK));
      live.pop_back();
    }
    for (int i = 0; i < 30000; ++i) add_one();
    expect_intact(live);
  }
  for (const auto& [b, id] : live) POOL::release(b, sizeof(BLOCK));
  EXPECT_EQ(POOL::live(), 0u);
  // Empty again, the pool serves as before.
  live.clear();
  for (int i = 0; i < 1000; ++i) add_one();
  expect_intact(live);
  for (const auto& [b, id] : live) POOL::release(b, sizeof(BLOCK));
}

TEST(ObjectPool, OtherSizesComeFromTheHeap) {
  void* p = POOL::allocate(sizeof(BLOCK) + 8);
  EXPECT_EQ(POOL::live(), 0u);
  POOL::release(p, sizeof(BLOCK) + 8);
}

TEST(SmallBlockAllocator, ListsOfEverySizeKeepTheirContentsAsTheyGrow) {
  // Through the pools, the heap and whole huge pages (a large region's
  // tables); blocks next to each other and given back in mixed order.
  std::vector<std::vector<std::uint32_t, SMALL_BLOCK_ALLOCATOR<std::uint32_t>>> lists(3);
  for (std::uint32_t k = 0; k < (std::uint32_t(5) << 20) / 4; ++k)
    for (std::size_t l = 0; l < lists.size(); ++l)
      if (k % (l + 1) == 0) lists[l].push_back(k);
  for (std::size_t l = 0; l < lists.size(); ++l) {
    ASSERT_EQ(lists[l].size(), ((std::uint32_t(5) << 20) / 4 + l) / (l + 1));
    for (std::size_t i = 0; i < lists[l].size(); ++i) ASSERT_EQ(lists[l][i], i * (l + 1));
  }
  // The largest blocks are whole huge pages, every byte of them usable.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(lists[0].data()) % (std::size_t(2) << 20), 0u);
  std::fill(lists[0].data(), lists[0].data() + lists[0].capacity(), 7u);
  lists[1] = {};
  lists[0].shrink_to_fit();
  EXPECT_EQ(lists[0].back(), 7u);
}

}  // namespace
