// The mesh's block pools: blocks stay apart and keep what was written into
// them while chunks fill, empty and come back in any order.
#include "support/object_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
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

// Blocks handed out by the pools of a power of two bytes.
template <std::size_t BYTES = least_pooled_power_of_two>
std::size_t live_power_of_two_blocks() {
  if constexpr (BYTES > most_pooled_power_of_two) {
    return 0;
  } else {
    return OBJECT_POOL<BYTES, true>::live() + live_power_of_two_blocks<2 * BYTES>();
  }
}

TEST(SmallBlockAllocator, PowerOfTwoBlocksComeFromTheirPoolAndKeepTheirBytesAcrossChunks) {
  // A region's set doubles its list and table through these sizes; a block
  // given to the wrong pool (or handed back to another) would overlap
  // another set's. Twenty blocks of a size span several chunks of the
  // large sizes.
  struct CASE {
    std::size_t bytes;
    bool pooled;
  };
  const CASE cases[] = {{64, false},
                        {4096, false},
                        {std::size_t(16) << 10, true},
                        {std::size_t(48) << 10, false},
                        {std::size_t(64) << 10, true},
                        {std::size_t(256) << 10, true},
                        {std::size_t(512) << 10, false}};
  SMALL_BLOCK_ALLOCATOR<unsigned char> alloc;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::size_t before = live_power_of_two_blocks();
    std::vector<unsigned char*> blocks;
    for (int k = 0; k < 20; ++k) {
      blocks.push_back(alloc.allocate(c.bytes));
      std::fill(blocks.back(), blocks.back() + c.bytes, static_cast<unsigned char>(k + 1));
    }
    EXPECT_EQ(live_power_of_two_blocks() - before, c.pooled ? 20u : 0u);
    // Every other one back, then taken again: the freed ones serve again.
    for (int k = 0; k < 20; k += 2) alloc.deallocate(blocks[k], c.bytes);
    for (int k = 0; k < 20; k += 2) {
      blocks[k] = alloc.allocate(c.bytes);
      std::fill(blocks[k], blocks[k] + c.bytes, static_cast<unsigned char>(k + 1));
    }
    for (int k = 0; k < 20; ++k) {
      const unsigned char* b = blocks[k];
      ASSERT_TRUE(std::all_of(b, b + c.bytes, [&](unsigned char x) { return x == k + 1; })) << "block " << k;
    }
    for (int k = 19; k >= 0; --k) alloc.deallocate(blocks[k], c.bytes);
    EXPECT_EQ(live_power_of_two_blocks(), before);
  }
}

}  // namespace

namespace {

constexpr std::size_t mib = std::size_t(1) << 20;

struct HUGE_BLOCK {
  std::uint64_t* words;
  std::size_t bytes;
  std::uint64_t id;
};

HUGE_BLOCK take_filled(std::size_t bytes, std::uint64_t id) {
  auto* w = static_cast<std::uint64_t*>(HUGE_BLOCK_CACHE::take(bytes));
  std::fill(w, w + bytes / 8, id);
  return {w, bytes, id};
}

void expect_filled(const HUGE_BLOCK& b) {
  for (std::size_t k = 0; k < b.bytes / 8; k += 512)
    ASSERT_EQ(b.words[k], b.id) << "block " << b.id << " word " << k;
  ASSERT_EQ(b.words[b.bytes / 8 - 1], b.id) << "block " << b.id;
}

TEST(HugeBlockCache, BlocksGivenBackMakeUpLargerOnesWithinAKeepingScope) {
  // Sizes above the 16 MiB kept outside a scope, so no block kept before
  // this test has their size. Each take: the size, and the MiB it must find
  // kept (all that is kept when less).
  struct STEP {
    std::size_t give_mib;  // 0: none
    std::size_t take_mib;  // 0: none
  };
  const std::vector<std::size_t> first = {18, 20, 34};
  const std::vector<STEP> steps = {
      {18, 0},   // kept: 18 (and whatever was kept before)
      {20, 30},  // 20 and 10 of the 18 moved under a block of 30
      {0, 8},    // the 8 left of the 18, or a kept block of that size
      {34, 0},
      {0, 64},   // more than is kept: everything kept, and fresh pages
  };
  std::vector<HUGE_BLOCK> live;
  std::uint64_t id = 1;
  {
    HUGE_BLOCK_CACHE::KEEPING keep;
    for (std::size_t m : first) live.push_back(take_filled(m * mib, id++));
    for (const STEP& s : steps) {
      if (s.give_mib) {
        auto it = std::find_if(live.begin(), live.end(), [&](const HUGE_BLOCK& b) { return b.bytes == s.give_mib * mib; });
        ASSERT_NE(it, live.end());
        const std::size_t kept = HUGE_BLOCK_CACHE::kept_bytes();
        HUGE_BLOCK_CACHE::give(it->words, it->bytes);
        live.erase(it);
        EXPECT_EQ(HUGE_BLOCK_CACHE::kept_bytes(), kept + s.give_mib * mib);
      }
      if (s.take_mib) {
        const std::size_t kept = HUGE_BLOCK_CACHE::kept_bytes();
        live.push_back(take_filled(s.take_mib * mib, id++));
        EXPECT_EQ(HUGE_BLOCK_CACHE::kept_bytes(), kept - std::min(kept, s.take_mib * mib)) << s.take_mib;
      }
      // No page is in two blocks, and every page of each is its own.
      for (const HUGE_BLOCK& b : live) expect_filled(b);
    }
    for (const HUGE_BLOCK& b : live) HUGE_BLOCK_CACHE::give(b.words, b.bytes);
    EXPECT_GE(HUGE_BLOCK_CACHE::kept_bytes(), (30 + 8 + 64) * mib);
  }
  // The scope's end gives back all but a few blocks.
  EXPECT_LE(HUGE_BLOCK_CACHE::kept_bytes(), 16 * mib);
}

// Past the kept pages moved to its front, a fresh block takes the pages the
// reserve faulted in ahead: they must come zeroed, at their own place, and
// not inside another live block.
TEST(HugeBlockCache, FreshBlocksMadeOfReadyPagesAreZeroedAndTheirOwn) {
  std::uint64_t id = 100;
  for (int round = 0; round < 12; ++round) {
    std::vector<HUGE_BLOCK> live;
    for (std::size_t m : {40, 22, 6}) {
      const std::size_t kept = HUGE_BLOCK_CACHE::kept_bytes();
      auto* w = static_cast<std::uint64_t*>(HUGE_BLOCK_CACHE::take(m * mib));
      for (std::size_t k = kept / 8; k < m * mib / 8; k += 512) ASSERT_EQ(w[k], 0u) << m << " MiB, word " << k;
      std::fill(w, w + m * mib / 8, id);
      live.push_back({w, m * mib, id++});
    }
    for (const HUGE_BLOCK& b : live) expect_filled(b);
    for (const HUGE_BLOCK& b : live) HUGE_BLOCK_CACHE::give(b.words, b.bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the reserve fills behind
  }
}

}  // namespace
