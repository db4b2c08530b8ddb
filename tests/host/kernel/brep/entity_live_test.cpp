// The live-entity set under the entity pools: an entity is live from its
// construction to its destruction wherever it was made (a pool page, the
// heap beyond the pooled sizes, the stack), only at its own address, and
// live_count follows; pages emptied and given back answer "not live".
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace {

// Sizes beside the kernel's own: a small odd one and one past every pool.
struct SMALL_ENTITY : ENTITY {
  char bytes[3];
};
struct LARGE_ENTITY : ENTITY {
  char bytes[4096];
};

struct MAKER {
  const char* what;
  ENTITY* (*make)();
};

const MAKER makers[] = {
    {"point3", [] { return static_cast<ENTITY*>(new point3({1, 2, 3})); }},
    {"small", [] { return static_cast<ENTITY*>(new SMALL_ENTITY); }},
    {"large", [] { return static_cast<ENTITY*>(new LARGE_ENTITY); }},
    {"shell", [] { return static_cast<ENTITY*>(new SHELL); }},
};

TEST(LiveEntities, LiveFromConstructionToDestructionAtItsOwnAddressOnly) {
  for (const MAKER& m : makers) {
    const std::size_t before = ENTITY::live_count();
    ENTITY* e = m.make();
    EXPECT_TRUE(ENTITY::is_live(e)) << m.what;
    EXPECT_FALSE(ENTITY::is_live(reinterpret_cast<char*>(e) + 8)) << m.what << ": an address inside it";
    EXPECT_FALSE(ENTITY::is_live(reinterpret_cast<char*>(e) + 1)) << m.what;
    EXPECT_EQ(ENTITY::live_count(), before + 1) << m.what;
    delete e;
    EXPECT_FALSE(ENTITY::is_live(e)) << m.what << ": deleted";
    EXPECT_EQ(ENTITY::live_count(), before) << m.what;
  }
  EXPECT_FALSE(ENTITY::is_live(nullptr));
  int not_an_entity = 0;
  EXPECT_FALSE(ENTITY::is_live(&not_an_entity));
}

TEST(LiveEntities, EntityOnTheStackIsLiveWhileInScope) {
  const std::size_t before = ENTITY::live_count();
  const void* address = nullptr;
  {
    point3 p({0, 0, 0});
    address = &p;
    EXPECT_TRUE(ENTITY::is_live(&p));
    EXPECT_EQ(ENTITY::live_count(), before + 1);
  }
  EXPECT_FALSE(ENTITY::is_live(address));
  EXPECT_EQ(ENTITY::live_count(), before);
}

// Enough entities of mixed sizes to fill many pages, deleted in a random
// order and partly made again: every survivor stays live, every deleted one
// is refused, and nothing is counted twice.
TEST(LiveEntities, ManyPagesMixedSizesRandomOrder) {
  const std::size_t before = ENTITY::live_count();
  std::vector<ENTITY*> made;
  for (int i = 0; i < 300000; ++i) {
    switch (i % 3) {
      case 0: made.push_back(new point3({double(i), 0, 0})); break;
      case 1: made.push_back(new straight({0, 0, 0}, {1, 0, 0})); break;
      default: made.push_back(new SMALL_ENTITY); break;
    }
  }
  EXPECT_EQ(ENTITY::live_count(), before + made.size());
  std::shuffle(made.begin(), made.end(), std::mt19937(5));
  const std::size_t half = made.size() / 2;
  std::vector<ENTITY*> gone(made.begin(), made.begin() + half);
  for (ENTITY* e : gone) delete e;
  made.erase(made.begin(), made.begin() + half);
  for (ENTITY* e : made) ASSERT_TRUE(ENTITY::is_live(e));
  std::size_t reused = 0;
  for (int i = 0; i < 1000; ++i) made.push_back(new point3({0, 0, 0}));
  for (ENTITY* e : gone) reused += ENTITY::is_live(e);
  for (std::size_t i = made.size() - 1000; i < made.size(); ++i) EXPECT_TRUE(ENTITY::is_live(made[i]));
  EXPECT_LE(reused, 1000u) << "only the addresses made again may be live";
  EXPECT_EQ(ENTITY::live_count(), before + made.size());
  for (ENTITY* e : made) delete e;
  EXPECT_EQ(ENTITY::live_count(), before);
  for (ENTITY* e : made) ASSERT_FALSE(ENTITY::is_live(e));
  for (ENTITY* e : gone) ASSERT_FALSE(ENTITY::is_live(e));
}

template <std::size_t K>
struct SIZED_ENTITY : ENTITY {
  char bytes[8 * K + 1];
};

// Every pooled size, two pages' worth each, every other entity deleted: each
// slot answers for itself alone, from a page's first slot to its last.
template <std::size_t... K>
void check_every_size(std::index_sequence<K...>) {
  const std::size_t before = ENTITY::live_count();
  const auto check = [&](auto make, std::size_t size) {
    SCOPED_TRACE(size);
    const std::size_t n = 2 * (std::size_t(2) << 20) / size + 3;
    std::vector<ENTITY*> made(n);
    for (ENTITY*& e : made) e = make();
    for (std::size_t i = 0; i < n; i += 2) delete made[i];
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
      wrong += ENTITY::is_live(made[i]) != (i % 2 == 1);
      wrong += ENTITY::is_live(reinterpret_cast<char*>(made[i]) + 8);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(ENTITY::live_count(), before + n / 2);
    for (std::size_t i = 1; i < n; i += 2) delete made[i];
    EXPECT_EQ(ENTITY::live_count(), before);
  };
  (check([] { return static_cast<ENTITY*>(new SIZED_ENTITY<K>); }, sizeof(SIZED_ENTITY<K>)), ...);
}

TEST(LiveEntities, EveryPooledSizeAnswersForItsSlotsAlone) { check_every_size(std::make_index_sequence<31>()); }

// A Lisp handle's serial lives and dies with its entity, on pages that are
// emptied, given back and taken again too: a new entity at a dead one's
// address has none, and no serial is given twice.
TEST(LiveEntities, HandleSerialsDieWithTheirEntityAcrossPagesGivenBack) {
  std::uint64_t last = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ENTITY*> made;
    for (int i = 0; i < 300000; ++i) made.push_back(new SMALL_ENTITY);
    std::vector<std::pair<ENTITY*, std::uint64_t>> handled;
    for (std::size_t i = round; i < made.size(); i += 997) {
      const std::uint64_t serial = ENTITY::handle_serial(made[i]);
      ASSERT_GT(serial, last);
      last = serial;
      handled.emplace_back(made[i], serial);
    }
    for (const auto& [e, serial] : handled) {
      EXPECT_EQ(ENTITY::handle_serial(e), serial);
      EXPECT_EQ(ENTITY::handle_serial_of(e), serial);
    }
    for (ENTITY* e : made) delete e;  // every page empties; all but one go back
    for (const auto& [e, serial] : handled) EXPECT_EQ(ENTITY::handle_serial_of(e), 0u);
    made.clear();
    for (int i = 0; i < 300000; ++i) made.push_back(new SMALL_ENTITY);
    std::size_t again = 0;
    for (const auto& [e, serial] : handled) {
      again += ENTITY::is_live(e);
      EXPECT_EQ(ENTITY::handle_serial_of(e), 0u);
    }
    EXPECT_GT(again, 0u) << "the addresses are taken again";
    for (ENTITY* e : made) delete e;
  }
}

// A link names an entity by its place in the pools' range: every place reads
// back as the same address on every page, also after the pages were emptied,
// given back and taken again; vertices and edges linked on such pages find
// each other. An empty link is null.
TEST(EntityLinks, ReadBackTheirEntityAcrossPagesGivenBackAndTakenAgain) {
  EXPECT_EQ(static_cast<ENTITY*>(ENTITY_REF<ENTITY>()), nullptr);
  EXPECT_EQ(static_cast<ENTITY*>(ENTITY_REF<ENTITY>(nullptr)), nullptr);
  const std::size_t before = ENTITY::live_count();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<ENTITY*> made;
    for (int i = 0; i < 200000; ++i)
      made.push_back(i % 2 ? static_cast<ENTITY*>(new point3({double(i), 0, 0})) : new SMALL_ENTITY);
    for (ENTITY* e : made) ASSERT_EQ(static_cast<ENTITY*>(ENTITY_REF<ENTITY>(e)), e);
    const int n = 50000;
    std::vector<VERTEX*> v;
    std::vector<EDGE*> e;
    for (int i = 0; i <= n; ++i) v.push_back(new VERTEX(new point3({double(i), double(round), 0})));
    for (int i = 0; i < n; ++i) {
      MOD_INFO* error = nullptr;
      e.push_back(new EDGE(v[i], v[i + 1], new straight(v[i]->position(), {1, 0, 0}), error));
    }
    for (ENTITY* x : made) delete x;  // pages emptied and given back between the chain's
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(e[i]->start(), v[i]);
      ASSERT_EQ(e[i]->end(), v[i + 1]);
      ASSERT_EQ(e[i]->start()->position().x, double(i));
      ASSERT_EQ(v[i + 1]->number_of_edges(), i + 1 < n ? 2 : 1);
    }
    for (EDGE* x : e) delete x;  // each takes the vertices it leaves alone
    EXPECT_EQ(ENTITY::live_count(), before);
  }
}

// An entity made outside the pools has no place a link could name: linking
// it stops the program rather than link to a wrong address.
TEST(EntityLinksDeathTest, AnEntityOnTheStackIsNotLinked) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        point3 p({0, 0, 0});
        new VERTEX(&p);
      },
      "outside the entity pools");
}

// Entities made under a limit of the address space far below the pools'
// whole range of addresses (ulimit -v 4 GiB); exits 0 when they were.
void make_entities_under_a_limit() {
  rlimit limit;
  limit.rlim_cur = limit.rlim_max = std::size_t(4) << 30;
  setrlimit(RLIMIT_AS, &limit);
  std::vector<VERTEX*> v;
  for (int i = 0; i < 100000; ++i) v.push_back(new VERTEX(new point3({double(i), 0, 0})));
  for (VERTEX* x : v) delete x;
  std::exit(0);
}

// No mesh could be loaded under such a limit.
TEST(EntityLinksDeathTest, EntitiesAreMadeUnderALimitOfTheAddressSpace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(make_entities_under_a_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
