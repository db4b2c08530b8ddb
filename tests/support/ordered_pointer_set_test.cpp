// ordered_pointer_set_test.cpp: membership stays right through erasures in
// crowded probe runs, and the order is the insertion order, erased members
// left out.
#include "support/ordered_pointer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

TEST(OrderedPointerSet, ErasingKeepsEveryOtherMemberFoundAndTheOrder) {
  // Consecutive addresses fill neighbouring slots, so erasures shift runs.
  std::vector<int> storage(20000);
  ORDERED_POINTER_SET<int> set;
  for (int& x : storage) EXPECT_TRUE(set.insert(&x));
  EXPECT_FALSE(set.insert(&storage[17]));
  EXPECT_FALSE(set.insert(nullptr));
  for (std::size_t k = 0; k < storage.size(); k += 3) EXPECT_TRUE(set.erase(&storage[k]));
  EXPECT_FALSE(set.erase(&storage[0]));

  std::vector<int*> expected;
  for (std::size_t k = 0; k < storage.size(); ++k) {
    EXPECT_EQ(set.contains(&storage[k]), k % 3 != 0) << k;
    if (k % 3 != 0) expected.push_back(&storage[k]);
  }
  EXPECT_EQ(set.size(), expected.size());
  EXPECT_EQ(std::vector<int*>(set.begin(), set.end()), expected);
  EXPECT_EQ(set.front(), &storage[1]);

  // An erased member inserted again comes last.
  EXPECT_TRUE(set.insert(&storage[0]));
  EXPECT_EQ(*std::prev(std::vector<int*>(set.begin(), set.end()).end()), &storage[0]);
  EXPECT_EQ(set.front(), &storage[1]);
}

TEST(OrderedPointerSet, FrontFollowsErasuresFromTheFrontToEmpty) {
  std::vector<int> storage(100);
  ORDERED_POINTER_SET<int> set;
  for (int& x : storage) set.insert(&x);
  for (int& x : storage) {
    ASSERT_EQ(set.front(), &x);
    set.erase(&x);
  }
  EXPECT_TRUE(set.empty());
  EXPECT_EQ(set.front(), nullptr);
  EXPECT_EQ(set.begin(), set.end());
}

TEST(OrderedPointerSet, ResetEmptiesTheTableAndTheSetFillsAgain) {
  // Consecutive addresses make long probe runs; some members erased first.
  std::vector<int> storage(5000);
  ORDERED_POINTER_SET<int> set;
  for (int round = 0; round < 3; ++round) {
    const std::size_t n = round == 1 ? 5 : storage.size() - round;
    for (std::size_t k = 0; k < n; ++k) ASSERT_TRUE(set.insert(&storage[k]));
    for (std::size_t k = 0; k < n; k += 7) set.erase(&storage[k]);
    set.reset();
    EXPECT_TRUE(set.empty());
    EXPECT_EQ(set.front(), nullptr);
    EXPECT_EQ(set.begin(), set.end());
    for (int& x : storage) ASSERT_FALSE(set.contains(&x));
    // Members again in another order: found, and walked in that order.
    std::vector<int*> expected;
    for (std::size_t k = n; k-- > 0;)
      if (k % 3 == std::size_t(round)) {
        ASSERT_TRUE(set.insert(&storage[k]));
        expected.push_back(&storage[k]);
      }
    EXPECT_FALSE(set.insert(expected.front()));
    for (std::size_t k = 0; k < storage.size(); ++k)
      ASSERT_EQ(set.contains(&storage[k]), k < n && k % 3 == std::size_t(round)) << k;
    EXPECT_EQ(std::vector<int*>(set.begin(), set.end()), expected);
    set.reset();
  }
}

TEST(OrderedPointerSet, CopiesAndMovesKeepMembersAndOrderApart) {
  // A set scanning its list, and one with a table; some members erased.
  std::vector<int> storage(300);
  for (const std::size_t n : {std::size_t(5), storage.size()}) {
    ORDERED_POINTER_SET<int> set;
    for (std::size_t k = 0; k < n; ++k) set.insert(&storage[k]);
    set.erase(&storage[0]);
    set.erase(&storage[3]);
    const std::vector<int*> expected(set.begin(), set.end());

    ORDERED_POINTER_SET<int> copy(set);
    set.insert(&storage[n]);
    set.erase(&storage[1]);
    EXPECT_EQ(std::vector<int*>(copy.begin(), copy.end()), expected) << n;
    EXPECT_EQ(copy.size(), expected.size());
    EXPECT_FALSE(copy.contains(&storage[n]));
    EXPECT_TRUE(copy.contains(&storage[1]));
    EXPECT_TRUE(copy.insert(&storage[3]));
    EXPECT_FALSE(set.contains(&storage[3]));

    ORDERED_POINTER_SET<int> moved(std::move(copy));
    EXPECT_EQ(moved.size(), expected.size() + 1);
    EXPECT_EQ(moved.front(), &storage[1]);
    copy = moved;  // the moved-from set takes a copy again
    EXPECT_EQ(std::vector<int*>(copy.begin(), copy.end()), std::vector<int*>(moved.begin(), moved.end()));
    moved = ORDERED_POINTER_SET<int>();
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(moved.contains(&storage[1]));
    EXPECT_TRUE(copy.contains(&storage[1]));
  }
}

TEST(OrderedPointerSet, ErasingByATestKeepsTheRestInOrder) {
  // Sets with and without a table, with empty places before the pass, left
  // large, small or empty; then filled again.
  std::vector<int> storage(3000);
  const struct {
    std::size_t members;
    int keep_every;  // 0: none kept
  } cases[] = {{3000, 1000}, {3000, 3}, {3000, 0}, {6, 2}, {20, 7}};
  for (const auto& c : cases) {
    ORDERED_POINTER_SET<int> set;
    for (std::size_t k = 0; k < c.members; ++k) set.insert(&storage[k]);
    set.erase(&storage[1]);  // an empty place
    std::vector<int*> expected;
    for (std::size_t k = 0; k < c.members; ++k)
      if (k != 1 && c.keep_every && k % c.keep_every == 0) expected.push_back(&storage[k]);
    const std::size_t erased = set.erase_if([&](const int* p) {
      const std::size_t k = std::size_t(p - storage.data());
      return !c.keep_every || k % c.keep_every != 0;
    });
    EXPECT_EQ(erased, c.members - 1 - expected.size()) << c.members << " " << c.keep_every;
    EXPECT_EQ(set.size(), expected.size());
    EXPECT_EQ(std::vector<int*>(set.begin(), set.end()), expected);
    for (std::size_t k = 0; k < storage.size(); ++k)
      ASSERT_EQ(set.contains(&storage[k]), std::find(expected.begin(), expected.end(), &storage[k]) != expected.end())
          << c.members << " " << c.keep_every << " " << k;
    for (int& x : storage) set.insert(&x);
    EXPECT_EQ(set.size(), storage.size());
    EXPECT_EQ(*set.begin(), expected.empty() ? &storage[0] : expected.front());
  }
}

// The blocks that sets with COUNTING_ALLOCATOR hold, of any type.
int counted_blocks = 0;

template <class T>
struct COUNTING_ALLOCATOR {
  using value_type = T;
  COUNTING_ALLOCATOR() = default;
  template <class U>
  COUNTING_ALLOCATOR(const COUNTING_ALLOCATOR<U>&) {}
  T* allocate(std::size_t n) {
    ++counted_blocks;
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    --counted_blocks;
    std::allocator<T>().deallocate(p, n);
  }
};

TEST(OrderedPointerSet, SmallSetsKeepTheirPlacesInThemselvesAndMoveOutWhole) {
  // Across the step from three places to a block of their own: members,
  // empty places, order, copies, moves and swaps, each checked against a
  // plain list of what was put in.
  using SET = ORDERED_POINTER_SET<int, COUNTING_ALLOCATOR>;
  std::vector<int> storage(12);
  const struct {
    std::size_t inserted;
    std::vector<std::size_t> erased;
    int blocks;  // held while the set has its members
  } cases[] = {{0, {}, 0}, {1, {}, 0}, {2, {0}, 0}, {3, {1}, 0}, {3, {0, 1, 2}, 0},
               {4, {3}, 1}, {5, {0, 2}, 1}, {9, {1, 8}, 2}, {12, {0, 4, 5}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inserted);
    {
      SET set;
      std::vector<int*> expected;
      for (std::size_t k = 0; k < c.inserted; ++k) {
        ASSERT_TRUE(set.insert(&storage[k]));
        expected.push_back(&storage[k]);
      }
      for (const std::size_t k : c.erased) {
        EXPECT_TRUE(set.erase(&storage[k]));
        expected.erase(std::find(expected.begin(), expected.end(), &storage[k]));
      }
      EXPECT_EQ(counted_blocks, c.blocks);
      auto check = [&](const SET& s) {
        EXPECT_EQ(std::vector<int*>(s.begin(), s.end()), expected);
        EXPECT_EQ(s.size(), expected.size());
        EXPECT_EQ(s.front(), expected.empty() ? nullptr : expected.front());
        for (int& x : storage)
          EXPECT_EQ(s.contains(&x), std::find(expected.begin(), expected.end(), &x) != expected.end());
      };
      check(set);
      SET copy(set);
      check(copy);
      SET other;
      other.insert(&storage[11]);
      other.swap(copy);
      check(other);
      EXPECT_TRUE(copy.contains(&storage[11]));
      SET moved(std::move(other));
      check(moved);
      EXPECT_TRUE(other.empty());
      // The sets live on apart.
      EXPECT_TRUE(copy.insert(&storage[0]));
      EXPECT_TRUE(moved.insert(&storage[11]) || c.inserted == 12);
      check(set);
      // One more member, and one back in that was erased.
      int extra = 0;
      EXPECT_TRUE(set.insert(&extra));
      expected.push_back(&extra);
      if (!c.erased.empty()) {
        EXPECT_TRUE(set.insert(&storage[c.erased.front()]));
        expected.push_back(&storage[c.erased.front()]);
      }
      EXPECT_EQ(std::vector<int*>(set.begin(), set.end()), expected);
      EXPECT_TRUE(set.contains(&extra));
      set.erase_if([&](const int* p) { return p == &extra; });
      expected.erase(std::find(expected.begin(), expected.end(), &extra));
      check(set);
      set.reset();
      EXPECT_TRUE(set.empty());
      EXPECT_FALSE(set.contains(&storage[0]));
      EXPECT_EQ(set.begin(), set.end());
      expected.clear();
      check(set);
    }
    EXPECT_EQ(counted_blocks, 0);
  }
}

// Inserts n pool objects of object_bytes laid end to end in 2 MiB chunks
// into a table of home(address) slots; the slots probed per insert and the
// longest probe.
template <class HOME>
std::pair<double, std::size_t> probe_pool_objects(std::size_t object_bytes, std::size_t n, HOME home) {
  const std::size_t capacity = ADDRESS_HASH::capacity_for(n);
  std::vector<std::uintptr_t> slots(capacity, 0);
  std::uintptr_t chunk = std::uintptr_t(0x7f3a00000000ull);
  std::size_t in_chunk = 0, probed = 0, longest = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if ((in_chunk + 1) * object_bytes > (std::size_t(1) << 21)) {
      chunk += std::size_t(1) << 21;
      in_chunk = 0;
    }
    const std::uintptr_t a = chunk + object_bytes * in_chunk++;
    std::size_t i = home(capacity, reinterpret_cast<const void*>(a)), run = 1;
    for (++probed; slots[i]; ++probed, ++run) i = (i + 1) & (capacity - 1);
    slots[i] = a;
    longest = std::max(longest, run);
  }
  return {double(probed) / double(n), longest};
}

TEST(OrderedPointerSet, PoolObjectsProbeFewSlots) {
  // The corners of a large flat region: pool objects laid end to end in
  // 2 MiB chunks. Each slot probed costs a cache miss in a table this size.
  for (const std::size_t object_bytes : {168, 48}) {
    const auto [probes, longest] = probe_pool_objects(object_bytes, 167000, [](std::size_t capacity, const void* p) {
      ADDRESS_HASH hash;
      hash.fit(capacity);
      return hash.home(p);
    });
    EXPECT_LT(probes, 2.0) << object_bytes << " bytes";
  }
}

template <std::size_t OBJECT_BYTES>
void expect_few_probes_with_pool_homes() {
  for (const std::size_t n : {3000, 167000, 700000}) {
    const auto [probes, longest] = probe_pool_objects(OBJECT_BYTES, n, [](std::size_t capacity, const void* p) {
      ADDRESS_HASH hash;
      hash.fit(capacity);
      return POOL_ADDRESS_HASH::home<OBJECT_BYTES>(hash, p);
    });
    EXPECT_LT(probes, 1.5) << OBJECT_BYTES << " bytes, " << n;
    EXPECT_LT(longest, 40u) << OBJECT_BYTES << " bytes, " << n;
  }
}

TEST(OrderedPointerSet, NeighbouringPoolObjectsProbeFewSlots) {
  // The sets' homes keep neighbours in memory near each other in the table;
  // that must not make probe runs. The mesh's vertices, polygons and sides,
  // up to the corners of a 2M-facet plate.
  expect_few_probes_with_pool_homes<168>();
  expect_few_probes_with_pool_homes<56>();
  expect_few_probes_with_pool_homes<48>();
  expect_few_probes_with_pool_homes<40>();
}



TEST(OrderedPointerSet, InsertingKnownNewMembersLeavesTheSetAsInsertDoes) {
  // Through the small list, the first table, growths, erasures that close
  // gaps, and consecutive addresses that make long probe runs.
  std::vector<int> storage(3000);
  ORDERED_POINTER_SET<int> looked, told;
  auto check_same = [&](std::size_t step) {
    ASSERT_EQ(std::vector<int*>(told.begin(), told.end()), std::vector<int*>(looked.begin(), looked.end())) << step;
    ASSERT_EQ(told.size(), looked.size()) << step;
    for (std::size_t k = 0; k < storage.size(); k += 11)
      ASSERT_EQ(told.contains(&storage[k]), looked.contains(&storage[k])) << step << " " << k;
  };
  for (std::size_t k = 0; k < storage.size(); ++k) {
    ASSERT_TRUE(looked.insert(&storage[k]));
    told.insert_new(&storage[k]);
    if (k % 5 == 4) {
      ASSERT_TRUE(looked.erase(&storage[k - 2]));
      ASSERT_TRUE(told.erase(&storage[k - 2]));
    }
    if (k < 20 || k % 97 == 0) check_same(k);
  }
  // An erased member comes back last.
  looked.insert(&storage[2]);
  told.insert_new(&storage[2]);
  check_same(storage.size());
  // Most members gone: the next inserts close the gaps.
  for (std::size_t k = 0; k + 100 < storage.size(); ++k)
    if (k % 5 != 2) {
      ASSERT_TRUE(looked.erase(&storage[k]));
      ASSERT_TRUE(told.erase(&storage[k]));
    }
  for (std::size_t k = 7; k + 100 < storage.size(); k += 5) {
    ASSERT_TRUE(looked.insert(&storage[k]));
    told.insert_new(&storage[k]);
    if (k % 97 == 0) check_same(k);
  }
  check_same(storage.size());
  for (std::size_t k = 0; k < storage.size(); ++k) EXPECT_EQ(told.erase(&storage[k]), (k % 5 == 2) != (k + 100 >= storage.size())) << k;
  EXPECT_TRUE(told.empty());
}

TEST(OrderedPointerSet, AddsWithFetchesAheadLeaveTheSetAsPlainAdds) {
  // Pointers repeated and out of address order, added from an empty set
  // through the small list and several growths of the table while the
  // fetches look ahead into it.
  std::vector<int> storage(5000);
  std::vector<int*> ps;
  for (std::size_t k = 0; k < 12000; ++k) ps.push_back(&storage[(k * 7919) % storage.size()]);
  ORDERED_POINTER_SET<int> plain, fetched;
  std::vector<bool> added;
  for (int* p : ps) plain.insert(p);
  fetched.each_fetched_ahead(ps, [&](int* p) { added.push_back(fetched.insert(p)); });
  ASSERT_EQ(std::vector<int*>(fetched.begin(), fetched.end()), std::vector<int*>(plain.begin(), plain.end()));
  for (std::size_t k = 0; k < ps.size(); ++k) EXPECT_EQ(added[k], k < storage.size()) << k;
  std::vector<int*> seen;
  fetched.each_fetched_ahead(ps, [&](int* p) {
    if (fetched.contains(p)) seen.push_back(p);
  });
  EXPECT_EQ(seen, ps);
}
}  // namespace
