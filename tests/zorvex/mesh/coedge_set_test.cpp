// coedge_set_test.cpp: the outgoing-coedge set against a reference set through
// its inline, small-array and hashed forms, with erasures in the middle of
// probe runs.
#include "zorvex/mesh/src/coedge_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {
// Set members are only compared, never followed.
MESH_POLYGON_COEDGE* fake(std::uint64_t i) { return reinterpret_cast<MESH_POLYGON_COEDGE*>((i + 1) * 48); }
}  // namespace

TEST(CoedgeSet, AgreesWithAReferenceSetAtEverySize) {
  std::mt19937 rng(13);
  for (unsigned range : {4u, 12u, 40u, 500u}) {
    COEDGE_SET s;
    std::set<MESH_POLYGON_COEDGE*> ref;
    for (int step = 0; step < 20000; ++step) {
      MESH_POLYGON_COEDGE* c = fake(rng() % range);
      if (step % 501 == 0) s.reserve(s.size() + rng() % 200);  // a bulk move's growth
      if (rng() % 3) {
        ASSERT_EQ(s.insert(c), ref.insert(c).second);
      } else {
        ASSERT_EQ(s.erase(c), ref.erase(c) == 1);
      }
      ASSERT_EQ(s.size(), ref.size());
      if (step % 97 == 0) {
        std::set<MESH_POLYGON_COEDGE*> seen(s.begin(), s.end());
        ASSERT_EQ(seen, ref) << "range " << range << " step " << step;
        for (unsigned i = 0; i < range; ++i) ASSERT_EQ(s.contains(fake(i)), ref.count(fake(i)) == 1);
      }
    }
    while (!s.empty()) s.erase(*s.begin());
    EXPECT_EQ(s.begin(), s.end());
    EXPECT_FALSE(s.insert(nullptr)) << "null is never a member";
  }
}

// The walk follows the insertions, an erased member's place taken by the last
// one, in the hashed form as in the small ones: the repair's choices follow
// the walk, and members' addresses differ from one run to the next.
TEST(CoedgeSet, WalksInInsertionOrderAtEverySize) {
  std::mt19937 rng(29);
  for (unsigned range : {4u, 12u, 40u, 3000u}) {
    COEDGE_SET s;
    std::vector<MESH_POLYGON_COEDGE*> ref;
    for (int step = 0; step < 20000; ++step) {
      MESH_POLYGON_COEDGE* c = fake(rng() % range);
      if (step % 501 == 0) s.reserve(s.size() + rng() % 200);
      const auto at = std::find(ref.begin(), ref.end(), c);
      if (rng() % 3) {
        if (at == ref.end()) ref.push_back(c);
        s.insert(c);
      } else {
        if (at != ref.end()) {
          *at = ref.back();
          ref.pop_back();
        }
        s.erase(c);
      }
      if (step % 97 == 0) {
        ASSERT_EQ(std::vector<MESH_POLYGON_COEDGE*>(s.begin(), s.end()), ref) << "range " << range << " step " << step;
      }
    }
  }
}
