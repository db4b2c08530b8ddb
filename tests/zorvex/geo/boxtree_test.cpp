// boxtree_test.cpp: the box trees against a brute-force search, their shape
// at the split planes and for degenerate sets, and the nearest-face record of
// a boxed facet; the unions of boxes and corners worked out in place.
#include "zorvex/geo/src/boxtree.h"
#include "zorvex/geo/src/box_union.h"
#include "zorvex/geo/src/face_corners.h"

#include "test_bodies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace {

// Stand-ins for host faces: only their identity matters to a tree.
FACE* face(std::size_t i) { return reinterpret_cast<FACE*>(static_cast<uintptr_t>(16 * (i + 1))); }
std::size_t index_of(const FACE* f) { return reinterpret_cast<uintptr_t>(f) / 16 - 1; }

using TREE = OBJECT_BOXTREE<BOXED_FACET>;
using NODE = BOXTREE_NODE<BOXED_FACET>::NODE;

FACET_BOXES list_of(const std::vector<BOX3>& boxes) {
  FACET_BOXES list;
  for (std::size_t i = 0; i < boxes.size(); ++i) list.add_boxed_entity(BOXED_FACET(face(i), boxes[i]));
  return list;
}

std::vector<std::size_t> found(TREE& tree, const BOX3& q) {
  std::vector<std::size_t> out;
  tree.collisions(q, [&](BOXED_FACET& f) { out.push_back(index_of(f.get_facet())); });
  return out;
}

std::vector<std::size_t> brute_force(const std::vector<BOX3>& boxes, const BOX3& q) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    if (!(boxes[i] & q).is_empty()) out.push_back(i);
  return out;
}

// Shape invariants: every leaf holds 1..8 objects unless its set could not be
// split; ranges cover every object once; superboxes hold what is below, and
// below the root no more: a leaf's is the union of its objects' boxes, an
// inner node's the union of its children's (a loose box costs queries work,
// a short one loses objects).
void expect_sound_shape(const TREE& tree, std::size_t n) {
  const auto& nodes = tree.get_root()->nodes();
  const auto& objects = tree.get_root()->objects();
  ASSERT_EQ(objects.size(), n);
  std::vector<int> seen(n, 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NODE& node = nodes[i];
    BOX3 below;
    if (node.leaf) {
      EXPECT_GE(node.count, 1u);
      for (uint32_t k = node.first; k < node.first + node.count; ++k) {
        ++seen[k];
        EXPECT_TRUE(node.superbox >= objects[k].get_box());
        below = below | objects[k].get_box();
      }
    } else {
      for (uint32_t c : node.child)
        if (c != 0) below = below | nodes[c].superbox;
    }
    if (i == 0)
      EXPECT_TRUE(node.superbox >= below);
    else
      EXPECT_EQ(node.superbox, below) << "node " << i;
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
  EXPECT_FALSE(nodes[0].leaf) << "the root is always an inner node";
}

BOX3 random_box(std::mt19937& rng, double extent, double max_size) {
  std::uniform_real_distribution<double> at(-extent, extent), size(0.0, max_size);
  const POSITION3 lo{at(rng), at(rng), at(rng)};
  return BOX3(lo, lo + VECTOR3{size(rng), size(rng), size(rng)});
}

}  // namespace

TEST(BoxTree, RandomBoxesAgreeWithBruteForceOverManyQueries) {
  std::mt19937 rng(7);
  std::vector<BOX3> boxes;
  for (int i = 0; i < 5000; ++i) boxes.push_back(random_box(rng, 100.0, 6.0));
  // Some coincident and flat boxes among them.
  for (int i = 0; i < 40; ++i) boxes.push_back(boxes[static_cast<std::size_t>(i)]);
  boxes.push_back(BOX3({1, 1, 1}, {1, 1, 1}));
  FACET_BOXES list = list_of(boxes);
  TREE tree(list);
  EXPECT_TRUE(list.empty()) << "building empties the list";
  expect_sound_shape(tree, boxes.size());

  for (int q = 0; q < 2000; ++q) {
    const BOX3 query = random_box(rng, 110.0, q % 10 == 0 ? 80.0 : 12.0);
    std::vector<std::size_t> got = found(tree, query);
    std::sort(got.begin(), got.end());
    ASSERT_EQ(got, brute_force(boxes, query)) << "query " << q;
  }
  EXPECT_TRUE(found(tree, BOX3({500, 500, 500}, {600, 600, 600})).empty());

  std::vector<std::size_t> all;
  tree.for_each([&](BOXED_FACET& f) { all.push_back(index_of(f.get_facet())); });
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), boxes.size());
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i) << "for_each visits every object once";
}

namespace {
// The tree as a lone recursive build makes it by the written rule (octants of
// the mean finite centre, stable order, at most eight a leaf, a set a split
// cannot divide one leaf): the objects in depth-first order and, in the same
// walk, each inner node's split point and each leaf's size.
struct SHAPE {
  std::vector<std::size_t> order;
  std::vector<POSITION3> splits;
  std::vector<uint32_t> leaves;
};

void reference_build(const std::vector<BOX3>& boxes, std::vector<std::size_t> set, bool root, SHAPE& out) {
  auto centre = [&](std::size_t i, int a) {
    const POSITION3 lo = boxes[i].low(), hi = boxes[i].high();
    return a == 0 ? 0.5 * (lo.x + hi.x) : a == 1 ? 0.5 * (lo.y + hi.y) : 0.5 * (lo.z + hi.z);
  };
  double sum[3] = {0, 0, 0};
  uint32_t finite = 0;
  for (std::size_t i : set) {
    if (!(std::isfinite(centre(i, 0)) && std::isfinite(centre(i, 1)) && std::isfinite(centre(i, 2)))) continue;
    for (int a = 0; a < 3; ++a) sum[a] += centre(i, a);
    ++finite;
  }
  const POSITION3 split = finite ? POSITION3{sum[0] / finite, sum[1] / finite, sum[2] / finite}
                                 : POSITION3{qo_nan, qo_nan, qo_nan};
  std::vector<std::size_t> part[8];
  for (std::size_t i : set)
    part[(centre(i, 0) > split.x ? 1 : 0) | (centre(i, 1) > split.y ? 2 : 0) | (centre(i, 2) > split.z ? 4 : 0)]
        .push_back(i);
  for (const auto& p : part)
    if (!root && !set.empty() && p.size() == set.size()) {
      out.leaves.push_back(static_cast<uint32_t>(set.size()));
      out.order.insert(out.order.end(), set.begin(), set.end());
      return;
    }
  out.splits.push_back(split);
  for (auto& p : part) {
    if (p.empty()) continue;
    if (p.size() <= 8) {
      out.leaves.push_back(static_cast<uint32_t>(p.size()));
      out.order.insert(out.order.end(), p.begin(), p.end());
    } else {
      reference_build(boxes, std::move(p), false, out);
    }
  }
}

// The same walk over a built tree; leaves must follow each other in the
// object vector.
void walk(const TREE& tree, uint32_t node, SHAPE& out) {
  const NODE& n = tree.get_root()->nodes()[node];
  if (n.leaf) {
    EXPECT_EQ(n.first, out.order.size()) << "leaf ranges in depth-first order";
    out.leaves.push_back(n.count);
    for (uint32_t k = n.first; k < n.first + n.count; ++k)
      out.order.push_back(index_of(tree.get_root()->objects()[k].get_facet()));
    return;
  }
  out.splits.push_back(n.split);
  for (uint32_t c : n.child)
    if (c != 0) {
      EXPECT_GT(c, node) << "a child after its parent";
      walk(tree, c, out);
    }
}

bool same_point(const POSITION3& a, const POSITION3& b) {
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z);
}

// The tree of boxes (in list order) is the lone recursive build's, split for
// split and leaf for leaf, and soundly shaped; expected gets that build.
void expect_lone_build(const std::vector<BOX3>& boxes, SHAPE& expected) {
  std::vector<std::size_t> all(boxes.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  reference_build(boxes, all, true, expected);

  FACET_BOXES list = list_of(boxes);
  TREE tree(list);
  SHAPE got;
  walk(tree, 0, got);
  ASSERT_EQ(got.order, expected.order);
  EXPECT_EQ(got.leaves, expected.leaves);
  ASSERT_EQ(got.splits.size(), expected.splits.size());
  for (std::size_t i = 0; i < got.splits.size(); ++i)
    ASSERT_TRUE(same_point(got.splits[i], expected.splits[i])) << "inner node " << i << " of the walk";
  expect_sound_shape(tree, boxes.size());
}
}  // namespace

// Large enough for the build to share its passes with workers: the tree is
// the lone build's, split for split and leaf for leaf, and its superboxes are
// the exact unions below them.
TEST(BoxTree, SharedBuildOfManyObjectsIsTheLoneRecursiveBuild) {
  std::mt19937 rng(11);
  std::vector<BOX3> boxes;
  for (int i = 0; i < 150000; ++i) boxes.push_back(random_box(rng, 100.0, 2.0));
  // Clusters a split cannot divide, coincident copies, flat and empty boxes.
  for (int i = 0; i < 30; ++i) boxes.push_back(BOX3({5, 5, 5}, 0.5 + i));
  for (int i = 0; i < 500; ++i) boxes.push_back(boxes[static_cast<std::size_t>(7 * i)]);
  for (int i = 0; i < 20; ++i) boxes.push_back(BOX3({double(i), 0, 0}, {double(i), 0, 0}));
  for (int i = 0; i < 5; ++i) boxes.push_back(BOX3());
  std::shuffle(boxes.begin() + 150000, boxes.end(), rng);

  SHAPE expected;
  expect_lone_build(boxes, expected);
}

// Ranges of many objects in a level of few of them are divided on all
// threads at once (the root's, and here both halves of two far clusters, one
// of them a pile of equal boxes that stays one leaf): the lone build's tree.
TEST(BoxTree, LargeRangesDividedOnAllThreadsAreTheLoneBuildsRanges) {
  std::mt19937 rng(5);
  std::vector<BOX3> boxes;
  for (int i = 0; i < 70000; ++i) boxes.push_back(random_box(rng, 10.0, 1.0));
  for (BOX3& b : boxes) b = BOX3(b.low() + VECTOR3{-100, -100, -100}, b.high() + VECTOR3{-100, -100, -100});
  for (int i = 0; i < 70000; ++i) boxes.push_back(BOX3({100, 100, 100}, 1.0));
  for (int i = 0; i < 300; ++i) boxes.push_back(BOX3());
  std::shuffle(boxes.begin(), boxes.end(), rng);
  ASSERT_GE(zvx_default_workers(), 2u) << "two large ranges side by side need two workers";

  SHAPE expected;
  expect_lone_build(boxes, expected);
  EXPECT_EQ(std::count(expected.leaves.begin(), expected.leaves.end(), 70000u), 1) << "the pile is one leaf";
}

// A tree built for its order alone has the whole build's order and no
// superboxes yet; its first query makes them, so it finds what brute force
// finds and ends soundly shaped.
TEST(BoxTree, TreeForItsOrderAloneMakesItsSuperboxesAtTheFirstQuery) {
  std::mt19937 rng(9);
  std::vector<BOX3> boxes;
  for (int i = 0; i < 100000; ++i) boxes.push_back(random_box(rng, 100.0, 3.0));
  boxes.push_back(BOX3());
  FACET_BOXES whole_list = list_of(boxes), order_list = list_of(boxes);
  TREE whole(whole_list), order(order_list, false);
  const auto& objects = order.get_root()->objects();
  ASSERT_EQ(objects.size(), boxes.size());
  for (std::size_t k = 0; k < objects.size(); ++k)
    ASSERT_EQ(objects[k].get_facet(), whole.get_root()->objects()[k].get_facet()) << "position " << k;
  EXPECT_TRUE(order.get_root()->nodes()[1].superbox.is_empty());
  EXPECT_EQ(order.get_root()->get_superbox(), list_of(boxes).get_superbox());

  const BOX3 query({10, -20, 5}, {30, 0, 15});
  std::vector<std::size_t> got = found(order, query);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, brute_force(boxes, query));
  expect_sound_shape(order, boxes.size());
  EXPECT_EQ(order.get_root()->get_superbox(), whole.get_root()->get_superbox());
}

TEST(BoxTree, TouchingBoxesMeetAtEveryBound) {
  FACET_BOXES list = list_of({BOX3({0, 0, 0}, {1, 1, 1})});
  TREE tree(list);
  const BOX3 touching[] = {BOX3({1, 0, 0}, {2, 1, 1}), BOX3({-1, -1, -1}, {0, 0, 0}),
                           BOX3({0.5, 0.5, 1}, {0.5, 0.5, 3})};
  for (const BOX3& q : touching) EXPECT_EQ(found(tree, q).size(), 1u);
  EXPECT_TRUE(found(tree, BOX3({1.0000001, 0, 0}, {2, 1, 1})).empty());
  const auto& root = tree.get_root()->nodes()[0];
  EXPECT_EQ(std::count_if(root.child.begin(), root.child.end(), [](uint32_t c) { return c != 0; }), 1)
      << "one face: a root with one leaf";
}

TEST(BoxTree, CentreOnASplitPlaneGoesToTheLowerSide) {
  // Centres 0, 1, 2 on every axis: the mean is the middle centre itself.
  FACET_BOXES list = list_of({BOX3({0, 0, 0}, 0.5), BOX3({1, 1, 1}, 0.5), BOX3({2, 2, 2}, 0.5)});
  TREE tree(list);
  const auto* root = tree.get_root();
  EXPECT_EQ(root->get_split_point(), POSITION3(1, 1, 1));
  const NODE& low = root->nodes()[root->nodes()[0].child[0]];
  const NODE& high = root->nodes()[root->nodes()[0].child[7]];
  ASSERT_TRUE(low.leaf && high.leaf);
  EXPECT_EQ(low.count, 2u);
  EXPECT_EQ(index_of(root->objects()[low.first + 1].get_facet()), 1u) << "list order kept in the leaf";
  EXPECT_EQ(high.count, 1u);
}

TEST(BoxTree, NineObjectsInTwoOctantsGiveTwoLeaves) {
  std::vector<BOX3> boxes;
  for (int i = 0; i < 8; ++i) boxes.push_back(BOX3({-1.0 - i, -1, -1}, 0.1));
  boxes.push_back(BOX3({50, 50, 50}, 0.1));
  FACET_BOXES list = list_of(boxes);
  TREE tree(list);
  const auto& nodes = tree.get_root()->nodes();
  EXPECT_EQ(nodes.size(), 3u);
  EXPECT_TRUE(nodes[nodes[0].child[0]].leaf);
  EXPECT_EQ(nodes[nodes[0].child[0]].count, 8u);
  EXPECT_EQ(nodes[nodes[0].child[7]].count, 1u);
}

// Sets whose split leaves everything in one octant, at the root or below.
TEST(BoxTree, UnsplittableSetsEndInOneLeafAndStayFindable) {
  struct CASE {
    const char* fault;
    std::vector<BOX3> boxes;
  };
  std::vector<CASE> cases;
  {
    CASE c{"twenty objects with one centre", {}};
    for (int i = 0; i < 20; ++i) c.boxes.push_back(BOX3({3, 3, 3}, 1.0 + i));
    cases.push_back(c);
  }
  {
    // 19 centres at 1 and one a hair above: the mean rounds onto one of them.
    CASE c{"a mean that rounds onto a centre", {}};
    const double up = std::nextafter(1.0, 2.0);
    for (int i = 0; i < 19; ++i) c.boxes.push_back(BOX3({1, 1, 1}, 0.5));
    c.boxes.push_back(BOX3({up, up, up}, 0.5));
    cases.push_back(c);
  }
  {
    CASE c{"centres spread by powers of two deepen the tree", {}};
    for (int i = 0; i < 200; ++i) c.boxes.push_back(BOX3({std::ldexp(1.0, i), 0, 0}, 0.25));
    cases.push_back(c);
  }
  {
    CASE c{"empty and unbounded boxes among ordinary ones", {}};
    for (int i = 0; i < 12; ++i) c.boxes.push_back(BOX3({double(i), 0, 0}, 0.5));
    c.boxes.push_back(BOX3::nil());
    c.boxes.push_back(BOX3({qo_minus_infinity, 0, 0}, {qo_plus_infinity, 1, 1}));
    cases.push_back(c);
  }
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.fault);
    FACET_BOXES list = list_of(c.boxes);
    TREE tree(list);
    expect_sound_shape(tree, c.boxes.size());
    std::vector<std::size_t> all = found(tree, BOX3({-1e300, -1e300, -1e300}, {1e300, 1e300, 1e300}));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, brute_force(c.boxes, BOX3({-1e300, -1e300, -1e300}, {1e300, 1e300, 1e300})));
  }
  // The first case exactly: the root's one child is a leaf of all twenty.
  FACET_BOXES list = list_of(cases[0].boxes);
  TREE tree(list);
  const auto& nodes = tree.get_root()->nodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_TRUE(nodes[1].leaf);
  EXPECT_EQ(nodes[1].count, 20u);
}

TEST(BoxTree, EmptyListFindsNothingAndEmptyBoxesAreKeptButNeverHit) {
  FACET_BOXES none;
  TREE empty_tree(none);
  EXPECT_TRUE(found(empty_tree, BOX3({-1, -1, -1}, {1, 1, 1})).empty());
  int visits = 0;
  empty_tree.for_each([&](BOXED_FACET&) { ++visits; });
  EXPECT_EQ(visits, 0);

  FACET_BOXES list = list_of({BOX3::nil(), BOX3({0, 0, 0}, 1.0)});
  TREE tree(list);
  EXPECT_EQ(found(tree, BOX3({-5, -5, -5}, {5, 5, 5})), std::vector<std::size_t>{1});
  tree.for_each([&](BOXED_FACET&) { ++visits; });
  EXPECT_EQ(visits, 2) << "an object with an empty box is not dropped";
}

TEST(BoxTree, QueriesThroughTheBaseAndUpdatesReachTheStoredFacets) {
  FACET_BOXES list = list_of({BOX3({0, 0, 0}, 1.0), BOX3({5, 0, 0}, 1.0)});
  EXPECT_EQ(list.get_center_of_gravity(), POSITION3(2.5, 0, 0));
  BOXTREE_NODE<BOXED_FACET> root(list);
  BOXTREE_NODE_BASE<BOXED_FACET>& base = root;
  base.collisions(BOX3({4, 0, 0}, 0.1), [](BOXED_FACET& f) { f.update_model_face(face(99), 3.0); });
  std::vector<double> distances;
  base.for_each([&](BOXED_FACET& f) { distances.push_back(f.get_distance_to_model_face()); });
  EXPECT_EQ(distances, (std::vector<double>{qo_plus_infinity, 3.0}));
}

TEST(BoxedFacet, NearestFaceKeepsTheFirstStrictlySmallestDistance) {
  BOXED_FACET f(face(0), BOX3({0, 0, 0}, 1.0));
  EXPECT_EQ(f.get_model_face(), nullptr);
  EXPECT_EQ(f.get_distance_to_model_face(), qo_plus_infinity);
  EXPECT_TRUE(f.update_model_face(face(1), 2.0));
  EXPECT_TRUE(f.update_model_face(face(2), 1.0));
  EXPECT_FALSE(f.update_model_face(face(3), 1.0));
  EXPECT_FALSE(f.update_model_face(face(4), qo_nan));
  EXPECT_EQ(f.get_model_face(), face(2));
  EXPECT_EQ(f.get_distance_to_model_face(), 1.0);
}

// Appends made on workers give the list that appends one by one give, also
// behind objects already there and one popped: order, boxes, centre sum.
TEST(ObjectBoxes, SharedAppendsAreTheAppendsOneByOne) {
  std::mt19937 rng(3);
  std::vector<BOX3> boxes;
  for (int i = 0; i < 70000; ++i) boxes.push_back(random_box(rng, 1000.0, 5.0));
  for (unsigned workers : {0u, 4u}) {
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{5000}, boxes.size()}) {
      SCOPED_TRACE(testing::Message() << count << " appended on " << workers << " workers");
      FACET_BOXES one, shared;
      for (FACET_BOXES* l : {&one, &shared}) {
        l->add_boxed_object_direct(BOXED_FACET(face(900000), BOX3({1, 2, 3}, 1.0)));
        l->add_boxed_object_direct(BOXED_FACET(face(900001), BOX3({-7, 2, 3}, 1.0)));
        l->pop();
      }
      for (std::size_t i = 0; i < count; ++i) one.add_boxed_object_direct(BOXED_FACET(face(i), boxes[i]));
      shared.append_shared(count, workers, [&](std::size_t i) { return BOXED_FACET(face(i), boxes[i]); });
      ASSERT_EQ(one.get_size(), shared.get_size());
      EXPECT_EQ(one.get_center_of_gravity(), shared.get_center_of_gravity());
      for (; !one.empty(); one.pop(), shared.pop()) {
        ASSERT_EQ(one.peek().get_facet(), shared.peek().get_facet());
        ASSERT_EQ(one.peek().get_box(), shared.peek().get_box());
      }
    }
  }
}

TEST(ObjectBoxes, ListKeepsOrderAndCentreSumThroughPop) {
  FACET_BOXES list;
  EXPECT_TRUE(qo_is_nan(list.get_center_of_gravity().x));
  list.add_boxed_entity(BOXED_FACET(face(0), BOX3({0, 0, 0}, 1.0)));
  list.add_boxed_entity(BOXED_FACET(face(1), BOX3({4, 0, 0}, 1.0)));
  list.add_boxed_object_direct(BOXED_FACET(face(2), BOX3({8, 0, 0}, 1.0)));
  EXPECT_EQ(list.get_superbox(), BOX3({-1, -1, -1}, {5, 1, 1})) << "the direct form leaves the superbox";
  EXPECT_EQ(list.get_center_of_gravity(), POSITION3(4, 0, 0));
  list.pop();
  EXPECT_EQ(list.get_size(), 2u);
  EXPECT_EQ(list.peek().get_facet(), face(1));
  EXPECT_EQ(list.get_center_of_gravity(), POSITION3(6, 0, 0));
  // A tree from a list whose superbox misses an object still finds it.
  TREE tree(list);
  EXPECT_EQ(found(tree, BOX3({8, 0, 0}, 0.5)), std::vector<std::size_t>{2});
}

TEST(BodyBoxes, OneBoxedFacePerFaceInScanOrderWithTheBodysBound) {
  BODY* body = make_triangle_body({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
                                   {{{5, 5, 5}, {6, 5, 5}, {5, 7, 5}}},
                                   {{{0, 0, 9}, {0, 1, 9}, {1, 0, 9}}}});
  std::vector<FACE*> scan;
  body->scan_faces([](FACE* f, void* v) {
    static_cast<std::vector<FACE*>*>(v)->push_back(f);
    return SCAN_CONTINUE;
  }, &scan);

  FACET_BOXES facets(body);
  EXPECT_EQ(facets.get_superbox(), body->bound());
  EXPECT_EQ(facets.get_size(), 3u);
  for (FACE* f : scan) {
    EXPECT_EQ(facets.peek().get_facet(), f);
    EXPECT_EQ(facets.peek().get_box(), f->bounding_box());
    EXPECT_EQ(facets.peek().get_model_face(), nullptr);
    facets.pop();
  }

  FACE_BOXES faces(body);
  OBJECT_BOXTREE<BOXED_FACE> tree(faces);
  std::vector<FACE*> hit;
  tree.collisions(BOX3({6, 7, 5}, {8, 8, 8}), [&](BOXED_FACE& f) { hit.push_back(f.get_face()); });
  EXPECT_EQ(hit, std::vector<FACE*>{scan[1]}) << "a box touching one face's corner";
  delete body;
}

// The order of a few objects, found by dividing only the ranges that hold
// them, is their order in the whole tree: on a large set (the passes on the
// workers), on sets a split cannot divide and on a small one; for none, one
// at either end, a few, a spread share and all of them; alone and shared.
TEST(BoxTree, OrderOfSomeObjectsIsTheirOrderInTheWholeTree) {
  std::mt19937 rng(13);
  struct SET {
    const char* what;
    std::vector<BOX3> boxes;
  };
  std::vector<SET> sets;
  {
    SET s{"many random boxes with piles, copies, flat and empty boxes", {}};
    for (int i = 0; i < 90000; ++i) s.boxes.push_back(random_box(rng, 100.0, 2.0));
    for (int i = 0; i < 40; ++i) s.boxes.push_back(BOX3({5, 5, 5}, 0.5 + i));
    for (int i = 0; i < 300; ++i) s.boxes.push_back(s.boxes[static_cast<std::size_t>(11 * i)]);
    for (int i = 0; i < 20; ++i) s.boxes.push_back(BOX3({double(i), 0, 0}, {double(i), 0, 0}));
    for (int i = 0; i < 5; ++i) s.boxes.push_back(BOX3());
    std::shuffle(s.boxes.begin() + 90000, s.boxes.end(), rng);
    sets.push_back(std::move(s));
  }
  {
    SET s{"a pile with one centre beside spread boxes, unbounded and empty ones", {}};
    for (int i = 0; i < 30; ++i) s.boxes.push_back(BOX3({3, 3, 3}, 1.0 + i));
    for (int i = 0; i < 200; ++i) s.boxes.push_back(BOX3({std::ldexp(1.0, i % 60), 0, 0}, 0.25));
    s.boxes.push_back(BOX3::nil());
    s.boxes.push_back(BOX3({qo_minus_infinity, 0, 0}, {qo_plus_infinity, 1, 1}));
    std::shuffle(s.boxes.begin(), s.boxes.end(), rng);
    sets.push_back(std::move(s));
  }
  {
    SET s{"five boxes", {}};
    for (int i = 0; i < 5; ++i) s.boxes.push_back(random_box(rng, 10.0, 1.0));
    sets.push_back(std::move(s));
  }
  for (const SET& s : sets) {
    SCOPED_TRACE(s.what);
    const std::size_t n = s.boxes.size();
    FACET_BOXES list = list_of(s.boxes);
    TREE tree(list);
    std::vector<uint32_t> position(n);
    for (std::size_t k = 0; k < n; ++k) position[index_of(tree.get_root()->objects()[k].get_facet())] = uint32_t(k);

    std::vector<std::vector<uint32_t>> subsets{{}, {0}, {uint32_t(n - 1)}};
    std::vector<uint32_t> few, spread, all;
    for (int i = 0; i < 4; ++i) few.push_back(uint32_t(rng() % n));
    for (uint32_t i = 0; i < n; ++i) {
      if (i % 7 == 3) spread.push_back(i);
      all.push_back(i);
    }
    std::sort(few.begin(), few.end());
    few.erase(std::unique(few.begin(), few.end()), few.end());
    subsets.push_back(few);
    subsets.push_back(spread);
    subsets.push_back(all);
    for (const auto& wanted : subsets) {
      std::vector<uint32_t> expected = wanted;
      std::sort(expected.begin(), expected.end(), [&](uint32_t a, uint32_t b) { return position[a] < position[b]; });
      for (const unsigned workers : {0u, zvx_default_workers()}) {
        const std::vector<uint32_t> got =
            boxtree_order_of(n, [&](std::size_t i) { return s.boxes[i]; }, wanted, workers);
        ASSERT_EQ(got, expected) << wanted.size() << " wanted, " << workers << " workers";
      }
    }
  }
}

namespace {
// The six numbers of a box, bit for bit (signed zeros and NaN sides apart).
std::array<uint64_t, 6> bits(const BOX3& b) {
  const double d[6] = {b.low().x, b.low().y, b.low().z, b.high().x, b.high().y, b.high().z};
  std::array<uint64_t, 6> out;
  std::memcpy(out.data(), d, sizeof d);
  return out;
}
}  // namespace

// The unions worked out in place give BOX3's own numbers bit for bit: a box
// of corners and a union of boxes, with equal corners, signed zeros in
// either order, infinite and NaN coordinates, and empty boxes.
TEST(BoxUnion, CornersAndBoxesUniteAsTheBoxesOwnUnion) {
  const double nan = qo_nan, inf = qo_plus_infinity;
  const std::vector<std::vector<POSITION3>> corner_lists{
      {},
      {{1, 2, 3}},
      {{1, 2, 3}, {1, 2, 3}, {0.5, 2, 4}},
      {{0.0, -0.0, 0.0}, {-0.0, 0.0, -0.0}, {0.0, 0.0, 0.0}},
      {{-0.0, 1, 1}, {0.0, 1, 1}},
      {{-inf, 0, 0}, {inf, 1, 2}, {3, -inf, inf}},
      {{nan, 1, 2}, {3, 4, 5}},
      {{3, 4, 5}, {nan, 1, 2}, {0, 9, 9}},
      {{1, 1, 1}, {2, nan, 0}}};
  for (std::size_t c = 0; c < corner_lists.size(); ++c) {
    BOX3 want;
    CORNER_BOX got;
    for (const POSITION3& p : corner_lists[c]) {
      want |= p;
      got.add(p);
      ASSERT_EQ(bits(got.box()), bits(want)) << "corner list " << c;
    }
  }
  const std::vector<BOX3> boxes{BOX3(),
                                BOX3({0.0, 1, 2}, {0.0, 3, 4}),
                                BOX3({-0.0, 1, 2}, {-0.0, 3, 4}),
                                BOX3({-inf, 0, 0}, {0, inf, 0}),
                                BOX3({nan, 1, 1}, {nan, 2, 2}),
                                BOX3({5, 5, 5}, {6, 6, 6}),
                                BOX3({5, 5, 5}, {5, 5, 5})};
  for (const BOX3& a : boxes)
    for (const BOX3& b : boxes) {
      BOX3 want = a, got = a;
      want |= b;
      zvx_unite(got, b);
      ASSERT_EQ(bits(got), bits(want));
    }
}

// A facet's box read from its corners in place is the host's box of the
// face bit for bit, signed zeros and infinite corners included, and the
// list's bound the body's.
TEST(BoxUnion, FaceBoxOfCornersIsTheHostsBox) {
  const double inf = qo_plus_infinity;
  BODY* body = make_triangle_body({{{{0.0, -0.0, 1}, {-0.0, 0.0, 1}, {0.0, 1, -0.0}}},
                                   {{{-0.0, 2, 2}, {0.0, 2, 3}, {-0.0, 3, 2}}},
                                   {{{1, 1, 1}, {1, 1, 1}, {2, 2, 2}}},
                                   {{{-inf, 0, 0}, {0, inf, 0}, {0, 0, 1}}}});
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    FACE* f = body->shell(0)->face(i);
    EXPECT_EQ(bits(zvx_face_box(f)), bits(f->bounding_box())) << "face " << i;
  }
  for (const unsigned workers : {0u, 3u}) EXPECT_EQ(bits(BODY_FACE_LIST(body, workers).bound()), bits(body->bound()));
  delete body;
}
