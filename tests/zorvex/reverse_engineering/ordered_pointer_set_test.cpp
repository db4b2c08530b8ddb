// ordered_pointer_set_test.cpp: membership stays right through erasures in
// crowded probe runs, and the order is the insertion order, erased members
// left out.
#include "zorvex/reverse_engineering/src/ordered_pointer_set.h"

#include <gtest/gtest.h>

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

}  // namespace
