// stl_octree_node_test.cpp: merging order, octants, scans and deep chains of
// the point octree.
#include "zorvex/geo/src/stl_octree_node.h"

#include "host/kernel/services/qrm_errno.h"
#include "../mesh/mesh_invariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

struct TREE {
  STL_OCTREE_NODE* root = nullptr;
  ~TREE() { delete root; }
  STL_OCTREE_NODE* add(const POSITION3& p) { return new STL_OCTREE_NODE(p, root); }
};

const resolution res_1e6(1e-6, -1.0);

}  // namespace

TEST(StlOctreeFind, EmptyTreeAnswersTheRootSlotItself) {
  STL_OCTREE_NODE* root = nullptr;
  EXPECT_EQ(&STL_OCTREE_NODE::find({1, 2, 3}, root, res_1e6), &root);
}

TEST(StlOctreeFind, NewPointGetsTheSlotInsertWouldUse) {
  TREE t;
  t.add({0, 0, 0});
  t.add({1, 1, 1});
  t.add({-1, 2, 0});
  STL_OCTREE_NODE*& slot = STL_OCTREE_NODE::find({2, 0.5, 3}, t.root, res_1e6);
  ASSERT_EQ(slot, nullptr);
  auto* n = new STL_OCTREE_NODE({2, 0.5, 3});
  slot = n;
  EXPECT_EQ(check_octree(t.root), "");
  // Inserting a twin takes the path find took.
  STL_OCTREE_NODE*& again = STL_OCTREE_NODE::find({2, 0.5, 3}, t.root, res_1e6);
  EXPECT_EQ(again, n);
}

// A point just across an ancestor's coordinate plane from a node must merge
// with it, not become a duplicate in its own octant.
TEST(StlOctreeFind, FindsANodeAcrossAnAncestorsPlane) {
  TREE t;
  t.add({0, 0, 0});
  STL_OCTREE_NODE* across = t.add({-1e-7, 5, 5});  // octant 1 of the root
  t.add({3, 5, 5});                                // octant 0, on p's own path
  EXPECT_EQ(STL_OCTREE_NODE::find({1e-7, 5, 5}, t.root, res_1e6), across);
}

// Order of the search: the node in the slot, then other octants ascending,
// then the point's own octant, even when its own octant has the lower index.
TEST(StlOctreeFind, EarlierNodeInSearchOrderWins) {
  {
    TREE t;
    STL_OCTREE_NODE* root = t.add({0, 0, 0});
    t.add({5e-7, 0, 0});
    EXPECT_EQ(STL_OCTREE_NODE::find({4e-7, 0, 0}, t.root, res_1e6), root) << "the slot's node first";
  }
  {
    TREE t;
    t.add({0, 0, 0});
    STL_OCTREE_NODE* own = t.add({2e-7, 10, 10});     // octant 0 of the root
    STL_OCTREE_NODE* other = t.add({-1e-7, 10, 10});  // octant 1 of the root
    ASSERT_EQ(t.root->child(0), own);
    ASSERT_EQ(t.root->child(1), other);
    EXPECT_EQ(STL_OCTREE_NODE::find({1e-7, 10, 10}, t.root, res_1e6), other);
  }
  {
    TREE t;
    t.add({0, 0, 0});
    t.add({-1e-7, 10, 10});                          // octant 1
    STL_OCTREE_NODE* low = t.add({1e-7, 10, -1e-7});  // octant 4
    STL_OCTREE_NODE* high = t.add({-1e-7, 10, -1e-7}); // octant 5
    ASSERT_EQ(t.root->child(4), low);
    ASSERT_EQ(t.root->child(5), high);
    // Both within reach from octant 0: the lower of the other octants wins.
    EXPECT_EQ(STL_OCTREE_NODE::find({0, 10, 0}, t.root, res_1e6), low);
    // From octant 4, octant 5 comes before the point's own octant.
    EXPECT_EQ(STL_OCTREE_NODE::find({0, 10, -5e-7}, t.root, res_1e6), high);
  }
}

TEST(StlOctreeFind, DistanceOfExactlyTheResolutionMerges) {
  TREE t;
  STL_OCTREE_NODE* n = t.add({0, 0, 0});
  const resolution half(0.5, -1.0);
  EXPECT_EQ(STL_OCTREE_NODE::find({0.5, 0, 0}, t.root, half), n);
  EXPECT_EQ(STL_OCTREE_NODE::find({0.5000001, 0, 0}, t.root, half), nullptr);
}

// Random clouds with near-duplicates: find merges exactly the points a brute
// force search says are within the resolution of some node.
TEST(StlOctreeFind, AgreesWithBruteForceOnNearDuplicates) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const resolution res(0.01, -1.0);
  TREE t;
  std::vector<STL_OCTREE_NODE*> nodes;
  for (int i = 0; i < 3000; ++i) {
    POSITION3 p{u(rng), u(rng), u(rng)};
    if (i % 3 == 0 && !nodes.empty()) {  // jitter an existing node a little
      const POSITION3& q = nodes[rng() % nodes.size()]->location();
      p = {q.x + 0.004 * u(rng), q.y + 0.004 * u(rng), q.z + 0.004 * u(rng)};
    }
    STL_OCTREE_NODE*& slot = STL_OCTREE_NODE::find(p, t.root, res);
    bool any_near = false;
    for (auto* n : nodes) any_near = any_near || resolution::equal(p, n->location(), 0.01);
    ASSERT_EQ(slot != nullptr, any_near) << "point " << i;
    if (slot) {
      ASSERT_TRUE(resolution::equal(p, slot->location(), 0.01));
    } else {
      slot = new STL_OCTREE_NODE(p);
      nodes.push_back(slot);
    }
  }
  EXPECT_EQ(check_octree(t.root), "");
}

TEST(StlOctreeFind, ThinPruneIsReportedOnlyForHairlineMisses) {
  TREE t;
  t.add({0, 0, 0});
  t.add({-0.1, 3, 0});  // octant 1 of the root
  const resolution half(0.5, -1.0);
  struct CASE { double x; bool thin; } cases[] = {{0.5 + 1e-14, true}, {0.5 + 1e-6, false}, {0.5, false}};
  for (const CASE& c : cases) {
    bool thin = false;
    STL_OCTREE_NODE::find({c.x, 0, 0}, t.root, half, thin);
    EXPECT_EQ(thin, c.thin) << c.x;
  }
}

// One hint used with two trees in turn: it resets on a new root slot, and its
// answers are those of a search from the root.
TEST(StlOctreeFind, HintFollowsItsOwnTreeOnly) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  TREE a, b;
  STL_OCTREE_NODE::FIND_HINT hint;
  const resolution res(1e-3, -1.0);
  for (int i = 0; i < 4000; ++i) {
    TREE& t = (i / 7) % 2 ? a : b;
    const POSITION3 p{std::floor(u(rng) * 50) / 50, i * 1e-4, u(rng)};
    bool thin = false;
    STL_OCTREE_NODE*& hinted = STL_OCTREE_NODE::find(p, t.root, res, thin, &hint);
    STL_OCTREE_NODE*& plain = STL_OCTREE_NODE::find(p, t.root, res);
    ASSERT_EQ(&hinted, &plain) << i;
    if (!plain) plain = new STL_OCTREE_NODE(p);
  }
  EXPECT_EQ(check_octree(a.root), "");
}

TEST(StlOctreeOctant, BitsFollowTheSideOfEachCoordinate) {
  const STL_OCTREE_NODE n({1, 1, 1});
  struct CASE { POSITION3 p; unsigned octant; } cases[] = {
      {{1, 1, 1}, 0},         {{2, 2, 2}, 0},         {{0, 2, 2}, 1}, {{2, 0, 2}, 2},
      {{2, 2, 0}, 4},         {{0, 0, 0}, 7},         {{0, 1, 0}, 5},
      {{qo_nan, 0, 0}, 6},    {{qo_nan, qo_nan, qo_nan}, 0},
  };
  for (const CASE& c : cases) {
    EXPECT_EQ(n.get_octant(c.p), c.octant) << c.p.x << " " << c.p.y << " " << c.p.z;
    if (!qo_is_nan(c.p.x) && !qo_is_nan(c.p.y)) {
      EXPECT_TRUE(n.get_octant_box(n.get_octant(c.p)).contains(c.p));
    }
  }
}

TEST(StlOctreeOctant, BoxesAreHalfInfiniteAndEightIsEmpty) {
  const STL_OCTREE_NODE n({1, 2, 3});
  const BOX3 b5 = n.get_octant_box(static_cast<STL_OCTREE_NODE::OCTANT>(5));
  EXPECT_EQ(b5.low(), POSITION3(qo_minus_infinity, 2, qo_minus_infinity));
  EXPECT_EQ(b5.high(), POSITION3(1, qo_plus_infinity, 3));
  for (unsigned i = 0; i < 8; ++i)
    EXPECT_TRUE(n.get_octant_box(static_cast<STL_OCTREE_NODE::OCTANT>(i)).contains({1, 2, 3}));
  EXPECT_TRUE(n.get_octant_box(static_cast<STL_OCTREE_NODE::OCTANT>(8)).is_empty());
}

namespace {

struct VISITS {
  std::vector<STL_OCTREE_NODE*> order;
  STL_OCTREE_NODE* answer_at = nullptr;
  SCAN_CNTRL answer = SCAN_CONTINUE;
};

SCAN_CNTRL record(STL_OCTREE_NODE* n, void* data) {
  auto* v = static_cast<VISITS*>(data);
  v->order.push_back(n);
  return n == v->answer_at ? v->answer : SCAN_CONTINUE;
}

// root (0,0,0) with a in octant 0, b in octant 7; c below a in a's octant 1.
struct SMALL_TREE : TREE {
  STL_OCTREE_NODE *r, *a, *b, *c;
  SMALL_TREE() {
    r = add({0, 0, 0});
    a = add({1, 1, 1});
    b = add({-1, -1, -1});
    c = add({0.5, 2, 2});
  }
};

}  // namespace

TEST(StlOctreeScan, VisitsParentsBeforeChildrenInOctantOrder) {
  SMALL_TREE t;
  VISITS v;
  EXPECT_EQ(t.r->scan(record, &v), nullptr);
  EXPECT_EQ(v.order, (std::vector<STL_OCTREE_NODE*>{t.r, t.a, t.c, t.b}));
  VISITS in_box;
  EXPECT_EQ(t.r->scan(record, &in_box, BOX3({0.2, 0.2, 0.2}, {3, 3, 3})), nullptr);
  EXPECT_EQ(in_box.order, (std::vector<STL_OCTREE_NODE*>{t.a, t.c}));
}

TEST(StlOctreeScan, EmptyBoxOrBoxWithoutNodesCallsNothing) {
  SMALL_TREE t;
  VISITS v;
  EXPECT_EQ(t.r->scan(record, &v, BOX3({5, 5, 5}, {6, 6, 6})), nullptr);
  EXPECT_EQ(t.r->scan(record, &v, BOX3::nil()), nullptr);
  EXPECT_TRUE(v.order.empty());
}

TEST(StlOctreeScan, StopSkipsTheSubtreeAndAbortEndsWithTheGenericError) {
  SMALL_TREE t;
  VISITS stop_root{{}, t.r, SCAN_STOP};
  EXPECT_EQ(t.r->scan(record, &stop_root), nullptr);
  EXPECT_EQ(stop_root.order.size(), 1u);

  VISITS stop_a{{}, t.a, SCAN_STOP};
  EXPECT_EQ(t.r->scan(record, &stop_a, BOX3({-5, -5, -5}, {5, 5, 5})), nullptr);
  EXPECT_EQ(stop_a.order, (std::vector<STL_OCTREE_NODE*>{t.r, t.a, t.b})) << "siblings go on";

  get_qrm_errno() = 0;
  VISITS abort_a{{}, t.a, SCAN_ABORT};
  EXPECT_EQ(t.r->scan(record, &abort_a), qrm_info_ptr);
  EXPECT_EQ(get_qrm_errno(), 1);
  EXPECT_EQ(abort_a.order, (std::vector<STL_OCTREE_NODE*>{t.r, t.a}));

  get_qrm_errno() = 0;
  VISITS abort_box{{}, t.a, SCAN_ABORT};
  EXPECT_EQ(t.r->scan(record, &abort_box, BOX3({0, 0, 0}, {5, 5, 5})), qrm_info_ptr);
  EXPECT_EQ(get_qrm_errno(), 1);
}

TEST(StlOctreeScan, BoxScanFindsExactlyTheNodesInTheBox) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  TREE t;
  std::vector<STL_OCTREE_NODE*> nodes;
  for (int i = 0; i < 2000; ++i) nodes.push_back(t.add({u(rng), u(rng), std::round(u(rng))}));
  const BOX3 box({-3, -2, -1}, {4, 5, 1});  // z faces on node planes: boundary counts
  VISITS v;
  ASSERT_EQ(t.root->scan(record, &v, box), nullptr);
  std::vector<STL_OCTREE_NODE*> expected;
  VISITS all;
  t.root->scan(record, &all);
  for (auto* n : all.order)
    if (box.contains(n->location())) expected.push_back(n);
  EXPECT_EQ(v.order, expected);
}

// A sorted input makes the tree a chain as long as the input. The chain is
// linked from its tail here (inserting from the real root would take
// quadratic time); walking and freeing it must not use the C++ stack per level.
TEST(StlOctreeDeepChain, MillionNodeChainIsWalkedAndFreedWithoutRecursion) {
  constexpr int n = 1000000;
  STL_OCTREE_NODE* root = new STL_OCTREE_NODE({0, 0, 0});
  STL_OCTREE_NODE* tail = root;
  for (int i = 1; i < n; ++i) {
    STL_OCTREE_NODE* sub = tail;
    auto* node = new STL_OCTREE_NODE({double(i), double(i), double(i)});
    node->insert(sub);
    tail = node;
  }
  EXPECT_EQ(STL_OCTREE_NODE::find({n - 1.0, n - 1.0, n - 1.0}, root, res_1e6), tail);
  EXPECT_EQ(STL_OCTREE_NODE::find({n + 0.0, n + 0.0, n + 0.0}, root, res_1e6), nullptr);
  VISITS v;
  EXPECT_EQ(root->scan(record, &v), nullptr);
  EXPECT_EQ(v.order.size(), size_t(n));
  VISITS w;
  EXPECT_EQ(root->scan(record, &w, BOX3({n - 10.0, n - 10.0, n - 10.0}, {1e9, 1e9, 1e9})), nullptr);
  EXPECT_EQ(w.order.size(), 10u);
  EXPECT_EQ(root->depth(), std::size_t(n));
  EXPECT_EQ(tail->depth(), 1u);
  delete root;
}
