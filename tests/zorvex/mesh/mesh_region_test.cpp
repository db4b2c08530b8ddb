// Regions: membership moves, surface references, face sense, and flat
// region growth: the parallel limit, rejection by the fit, least parallel
// candidates first, a lone seed, and a large plate that becomes one region.
#include "../../fixtures/case_name.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "polygon_rings.h"
#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};

class TEST_REGION : public MESH_REGION {
public:
  TEST_REGION(const POSITION3& p, const UNITVEC3& n, const resolution& res) : MESH_REGION(p, n, res) {}
  bool extend_region() override { return false; }
  using MESH_REGION::set_surface;
};

MESH_POLYGON* newest(MESH& m) { return m.get_polygons().front(); }

// The polygons leave the mesh's list: the regions own them from now on.
void hand_polygons_to_regions(MESH& m) {
  m.get_polygons().remove_if([](MESH_POLYGON* p) { return p->member_of_region(); }, [](MESH_POLYGON*) {});
}

// The same on leaving a scope, so that a failed assertion's early return does
// not leave the mesh to be torn down with polygons a region holds (it never
// finishes).
struct POLYGONS_HANDED_ON_EXIT {
  MESH& mesh;
  ~POLYGONS_HANDED_ON_EXIT() { hand_polygons_to_regions(mesh); }
};

TEST(Region, AddPolygonMovesItAndLeavesOnlyUsedVertices) {
  MESH mesh(resolution(1e-3, -1.0));
  fixtures::add_grid_plate(mesh, 1, 1);
  MESH_POLYGON* t2 = newest(mesh);  // (0,0) (1,1) (0,1)
  MESH_POLYGON* t1 = *++mesh.get_polygons().begin();
  auto* r1 = new TEST_REGION({0, 0, 0}, {0, 0, 1}, mesh.get_mesh_resolution());
  auto* r2 = new TEST_REGION({0, 0, 0}, {0, 0, 1}, mesh.get_mesh_resolution());
  mesh.get_regions().push_back(r1);
  mesh.get_regions().push_back(r2);
  EXPECT_TRUE(r1->add_polygon(t1));
  EXPECT_TRUE(r1->add_polygon(t2));
  EXPECT_FALSE(r1->add_polygon(t2));
  EXPECT_EQ(r1->get_vertices().size(), 4u);
  hand_polygons_to_regions(mesh);

  EXPECT_TRUE(r2->add_polygon(t2));
  EXPECT_EQ(t2->get_region(), r2);
  EXPECT_FALSE(r1->contains_polygon(t2));
  EXPECT_EQ(r1->get_vertices().size(), 3u) << "(0,1) was used by the moved triangle only";
  EXPECT_FALSE(r1->contains_vertex(mesh.get_mesh_vertex({0, 1, 0})));
  EXPECT_EQ(r2->get_vertices().size(), 3u);
}

TEST(Region, SurfaceReferencesBalance) {
  const std::size_t surfaces = surface::live_count();
  {
    MESH mesh(resolution(1e-3, -1.0));
    auto* r = new TEST_REGION({0, 0, 0}, {0, 0, 1}, mesh.get_mesh_resolution());
    mesh.get_regions().push_back(r);
    plane* p = new plane({0, 0, 0}, {0, 0, 1});
    r->set_surface(p, 0.5);
    r->set_surface(p, 0.25);
    EXPECT_EQ(p->ref_count(), 1u) << "the same surface again keeps one reference";
    EXPECT_EQ(r->get_surface_deviation(), 0.25);
    r->set_surface(new plane({0, 0, 1}, {0, 0, 1}), 0.0);
    EXPECT_FALSE(ENTITY::is_live(p));
    EXPECT_EQ(surface::live_count(), surfaces + 1);
  }
  EXPECT_EQ(surface::live_count(), surfaces);
}

TEST(Region, FaceSenseComparesThePlaneNormalWithTheSeeds) {
  const resolution res(1e-3, -1.0);
  struct SENSE_CASE {
    UNITVEC3 plane_normal;
    bool sense;
  };
  for (const SENSE_CASE& c : {SENSE_CASE{{0, 0, 1}, false}, SENSE_CASE{{0, 0, -1}, true},
                              SENSE_CASE{{1, 0, 0}, true} /* perpendicular: not positive */}) {
    TEST_REGION r({0, 0, 2}, {0, 0, 1}, res);
    r.set_surface(new plane({0, 0, 0}, c.plane_normal), 0.0);
    EXPECT_EQ(r.get_face_sense(), c.sense) << c.plane_normal.x << " " << c.plane_normal.z;
    r.set_surface(nullptr, qo_nan);
  }
}

TEST(FlatRegion, LoneTriangleKeepsItsSeedPlane) {
  MESH mesh(resolution(1e-3, -1.0));
  mesh.add_triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, from_corners);
  mesh.optimize(mesh.get_mesh_resolution());
  MESH_POLYGON* seed = newest(mesh);
  auto* r = new FLAT_MESH_REGION(seed, mesh.get_mesh_resolution());
  mesh.get_regions().push_back(r);
  surface* seed_plane = r->get_surface();
  EXPECT_FALSE(r->extend_region());
  hand_polygons_to_regions(mesh);
  EXPECT_EQ(r->get_surface(), seed_plane);
  EXPECT_EQ(r->get_surface_deviation(), 0.0);
  const plane* p = static_cast<const plane*>(r->get_surface());
  EXPECT_EQ(p->nor(), seed->get_normal());
  EXPECT_NEAR(dist(p->root_point(), {2.0 / 3, 2.0 / 3, 0}), 0.0, 1e-15);
  EXPECT_FALSE(r->get_face_sense());
  EXPECT_EQ(r->get_normal(), seed->get_normal());
}

// A seed (A, B, C) in z = 0 and a neighbour (B, A, D) across A B tilted by
// the given angle.
struct TILT_CASE {
  const char* what;
  double degrees;
  double resabs;
  bool taken;
  bool fitted;  // the candidate reached the fit
};

class Tilt : public ::testing::TestWithParam<TILT_CASE> {};

TEST_P(Tilt, ParallelLimitAndFitPrecisionDecide) {
  const TILT_CASE& k = GetParam();
  const std::size_t surfaces = surface::live_count();
  {
    MESH mesh(resolution(k.resabs, -1.0));
    const double t = k.degrees * qo_pi / 180.0;
    const POSITION3 a{0, 0, 0}, b{1, 0, 0};
    mesh.add_triangle(a, b, {0.5, 1, 0}, from_corners);
    MESH_POLYGON* seed = newest(mesh);
    mesh.add_triangle(b, a, {0.5, -std::cos(t), std::sin(t)}, from_corners);
    MESH_POLYGON* neighbour = newest(mesh);
    auto* r = new FLAT_MESH_REGION(seed, mesh.get_mesh_resolution());
    mesh.get_regions().push_back(r);
    const std::uint64_t fits = SURFACE_FITTER::fit_count();
    r->extend_region();
    hand_polygons_to_regions(mesh);
    EXPECT_EQ(r->contains_polygon(neighbour), k.taken) << k.what;
    EXPECT_EQ(SURFACE_FITTER::fit_count() - fits, k.fitted ? 2u : 1u) << k.what;
    if (!k.taken) {
      EXPECT_EQ(r->get_surface_deviation(), 0.0) << k.what << ": the seed plane stays";
      EXPECT_FALSE(neighbour->member_of_region());
    } else {
      EXPECT_GT(r->get_surface_deviation(), 0.0) << k.what;
      EXPECT_LE(r->get_surface_deviation(), k.resabs) << k.what;
    }
  }
  EXPECT_EQ(surface::live_count(), surfaces) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    FlatRegion, Tilt,
    ::testing::Values(TILT_CASE{"9.9 degrees passes the parallel test", 9.9, 0.5, true, true},
                      TILT_CASE{"10 degrees is rejected without a fit", 10.0, 0.5, false, false},
                      TILT_CASE{"nearly parallel but off the plane beyond the resolution", 5.0, 1e-3, false, true}),
    case_name<TILT_CASE>);

TEST(FlatRegion, NotchRejectedAgainstTheRefittedNormalIsFilledByConvexify) {
  // Seed S = (A, B, C) in z = 0; N = (B, A, X) is 9.3 degrees off and pops
  // first; the plane refitted through A, B, C, X turns the queue's normal so
  // that T = (C, B, X), 7.6 degrees off the seed, is 10.7 degrees off it and
  // is rejected. All of T's corners are in the region by then, and T is
  // parallel to the seed: the final pass takes it.
  const resolution loose(1.0, -1.0);  // every fit passes: only the normals decide
  MESH mesh(resolution(1e-3, -1.0));
  const POSITION3 a{0, 0, 0}, b{1, 0, 0}, c{0.75, 0.25, 0}, x{2.5, -0.55, -0.09};
  mesh.add_triangle(a, b, c, from_corners);
  MESH_POLYGON* seed = newest(mesh);
  mesh.add_triangle(b, a, x, from_corners);
  MESH_POLYGON* n = newest(mesh);
  mesh.add_triangle(c, b, x, from_corners);
  MESH_POLYGON* t = newest(mesh);
  PLANE_FITTER refit;
  for (const POSITION3& p : {a, b, c, x}) refit.add_point(p);
  ASSERT_TRUE(refit.fit_surface());
  const UNITVEC3 m = static_cast<const plane*>(refit.get_fitted_surface())->nor();
  ASSERT_TRUE(reasonably_parallel(seed->get_normal(), n->get_normal()));
  ASSERT_GT(dot(seed->get_normal(), t->get_normal()), dot(seed->get_normal(), n->get_normal()));
  ASSERT_FALSE(reasonably_parallel(dot(m, seed->get_normal()) >= 0 ? m : UNITVEC3(-m.x, -m.y, -m.z), t->get_normal()));
  ASSERT_TRUE(reasonably_parallel(seed->get_normal(), t->get_normal()));

  auto* r = new FLAT_MESH_REGION(seed, loose);
  mesh.get_regions().push_back(r);
  EXPECT_TRUE(r->extend_region());
  hand_polygons_to_regions(mesh);
  EXPECT_TRUE(r->contains_polygon(n));
  EXPECT_TRUE(r->contains_polygon(t));
  EXPECT_EQ(t->get_region(), r);
}

TEST(FlatRegion, CandidatesAreTriedLeastParallelFirst) {
  // A seed with neighbours tilted 2, 6 and 4 degrees across its three sides.
  MESH mesh(resolution(1e-3, -1.0));
  const POSITION3 a{0, 0, 0}, b{2, 0, 0}, c{1, 2, 0};
  mesh.add_triangle(a, b, c, from_corners);
  MESH_POLYGON* seed = newest(mesh);
  auto tilted = [&](const POSITION3& p, const POSITION3& q, double degrees) {
    // Apex outside the side p -> q, lifted so that the normal turns by degrees.
    const VECTOR3 side = uvec3(q - p);
    const VECTOR3 out = cross(side, VECTOR3{0, 0, 1});
    const double t = degrees * qo_pi / 180.0;
    mesh.add_triangle(q, p, midpoint(p, q) + std::cos(t) * out + std::sin(t) * VECTOR3{0, 0, 1}, from_corners);
    return newest(mesh);
  };
  MESH_POLYGON* two = tilted(a, b, 2.0);
  MESH_POLYGON* six = tilted(b, c, 6.0);
  MESH_POLYGON* four = tilted(c, a, 4.0);
  PERIMETER_QUEUE queue(seed);
  std::vector<MESH_POLYGON*> order;
  while (!queue.empty()) order.push_back(&queue.pop_flattest_perimeter_coedge()->get_owner_polygon());
  EXPECT_EQ(order, (std::vector<MESH_POLYGON*>{six, four, two}));
  EXPECT_TRUE(reasonably_parallel(seed->get_normal(), six->get_normal()));
}

// A PERIMETER_QUEUE beside a plain heap of coedges under NORMAL_COMPARATOR,
// driven through the same pops, reference normals and extensions.
class MIRRORED_QUEUE {
public:
  explicit MIRRORED_QUEUE(MESH_POLYGON* seed) : m_queue(seed), m_order(seed->get_normal()) {
    for (MESH_POLYGON_COEDGE* c = seed->get_start_coedge();;) {
      if (MESH_POLYGON_COEDGE* p = c->get_partner_coedge()) m_plain.push_back(p);
      if ((c = c->get_next()) == seed->get_start_coedge()) break;
    }
  }
  bool empty() const { return m_queue.empty(); }
  bool plain_empty() const { return m_plain.empty(); }
  std::size_t plain_size() const { return m_plain.size(); }
  // The queue's pop; the plain heap's is expected to be the same coedge or
  // one of the same key, which then stays in the plain heap in its place.
  MESH_POLYGON_COEDGE* pop() {
    EXPECT_FALSE(m_plain.empty());
    if (m_plain.empty()) return nullptr;
    if (m_rebuild) std::make_heap(m_plain.begin(), m_plain.end(), m_order);
    m_rebuild = false;
    std::pop_heap(m_plain.begin(), m_plain.end(), m_order);
    MESH_POLYGON_COEDGE* want = m_plain.back();
    m_plain.pop_back();
    MESH_POLYGON_COEDGE* got = m_queue.pop_flattest_perimeter_coedge();
    if (got != want) {
      const auto key = [this](const MESH_POLYGON_COEDGE* c) {
        return dot(m_order.normal(), c->get_owner_polygon().get_normal());
      };
      const auto at = std::find(m_plain.begin(), m_plain.end(), got);
      EXPECT_TRUE(at != m_plain.end() && key(got) == key(want)) << "a candidate not least parallel popped";
      if (at != m_plain.end()) *at = want;
    }
    return got;
  }
  // The same normal again, to the bit, keeps the order.
  void set_reference_normal(const UNITVEC3& n) {
    m_queue.set_reference_normal(n);
    const UNITVEC3& was = m_order.normal();
    m_rebuild = m_rebuild || n.x != was.x || n.y != was.y || n.z != was.z;
    m_order = NORMAL_COMPARATOR(n);
  }
  void extend(MESH_POLYGON_COEDGE* c) {
    m_queue.extend_to_partner_polygon(c);
    for (MESH_POLYGON_COEDGE* s = c->get_next(); s != c; s = s->get_next()) {
      MESH_POLYGON_COEDGE* q = s->get_partner_coedge();
      if (!q || q->get_owner_polygon().member_of_region()) continue;
      m_plain.push_back(q);
      if (!m_rebuild) std::push_heap(m_plain.begin(), m_plain.end(), m_order);
    }
  }

private:
  PERIMETER_QUEUE m_queue;
  NORMAL_COMPARATOR m_order;
  std::vector<MESH_POLYGON_COEDGE*> m_plain;
  bool m_rebuild = true;
};

// The queue against a plain heap of coedges: the same coedges must come out,
// each when the plain heap's top has its key (equal keys in either heap's
// order), on a plate (all ties), a
// sheet of slightly tilted facets and a tube whose rings repeat the normals
// bit for bit. The normal turns now and then by steps that reorder the
// candidates, or after every polygon by turns too small to reorder them (the
// keys the queue has then order as new ones would, and a push that finds the
// heap made under the new normal comes between), or by both in turn, so that
// runs of kept orders follow keys made again while normals come and go; and
// on a corrugated sheet (two normals, bit for bit) back and forth between two
// normals that order its slopes each their own way.
TEST(PerimeterQueue, PopsInTheOrderOfAPlainCoedgeHeap) {
  enum TURNS { SOMETIMES, SMALL, SMALL_AND_LARGE, BACK_AND_FORTH };
  auto corrugated = [](MESH& m) {
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 30; ++i) {
        const double z0 = (i % 2) * 0.25, z1 = ((i + 1) % 2) * 0.25;
        const POSITION3 a{double(i), double(j), z0}, b{i + 1.0, double(j), z1}, c{i + 1.0, j + 1.0, z1},
            d{double(i), j + 1.0, z0};
        m.add_triangle(a, b, c, from_corners);
        m.add_triangle(a, c, d, from_corners);
      }
  };
  struct QUEUE_CASE {
    const char* what;
    std::function<void(MESH&)> make;
    TURNS turns;
    std::size_t polygons;
  };
  const QUEUE_CASE cases[] = {
      {"plate", [](MESH& m) { fixtures::add_grid_plate(m, 30, 20); }, SOMETIMES, 1200},
      {"sheet", [](MESH& m) { fixtures::add_noisy_sheet(m, 30, 20, 0.05, 3); }, SOMETIMES, 1200},
      {"plate, small turns", [](MESH& m) { fixtures::add_grid_plate(m, 30, 20); }, SMALL, 1200},
      {"tube", [](MESH& m) { fixtures::add_tube(m, 90, 12, 50.0, 200.0, false); }, SOMETIMES, 2160},
      {"tube, small turns", [](MESH& m) { fixtures::add_tube(m, 90, 12, 50.0, 200.0, false); }, SMALL, 2160},
      {"tube, small and large turns", [](MESH& m) { fixtures::add_tube(m, 90, 12, 50.0, 200.0, false); },
       SMALL_AND_LARGE, 2160},
      {"corrugated sheet, back and forth", corrugated, BACK_AND_FORTH, 1200},
      // Few normals under many candidates: turns that keep their order leave
      // the heap as it is and move up only the candidates pushed meanwhile.
      {"long tube of few sides, small turns", [](MESH& m) { fixtures::add_tube(m, 8, 200, 50.0, 2000.0, false); },
       SMALL, 3200},
  };
  for (const QUEUE_CASE& k : cases) {
    MESH mesh(resolution(1e-3, -1.0));
    k.make(mesh);
    auto* region = new TEST_REGION({0, 0, 0}, {0, 0, 1}, mesh.get_mesh_resolution());
    mesh.get_regions().push_back(region);
    MESH_POLYGON* seed = newest(mesh);
    const UNITVEC3 seed_normal = seed->get_normal();
    MIRRORED_QUEUE queue(seed);
    POLYGONS_HANDED_ON_EXIT handed{mesh};
    region->add_polygon(seed);
    int step = 0;
    while (!queue.empty()) {
      MESH_POLYGON_COEDGE* got = queue.pop();
      ASSERT_FALSE(::testing::Test::HasFailure()) << k.what << ", pop " << step;
      MESH_POLYGON* p = &got->get_owner_polygon();
      if (p->member_of_region()) continue;
      region->add_polygon(p);
      ++step;
      if (k.turns == BACK_AND_FORTH) {
        queue.set_reference_normal(uvec3(VECTOR3(step % 2 ? 0.3 : -0.3, 0.0, 1.0)));
      } else if (k.turns == SOMETIMES ? step % 3 == 0 : step % 4 != 0) {
        // Every fourth polygon leaves the normal as it is.
        const double t = k.turns == SOMETIMES || (k.turns == SMALL_AND_LARGE && step % 7 == 0) ? 0.01 : 1e-9;
        queue.set_reference_normal(uvec3(seed_normal + t * VECTOR3(step % 7, -(step % 5), step % 3)));
      }
      queue.extend(got);
    }
    EXPECT_TRUE(queue.plain_empty()) << k.what;
    EXPECT_EQ(region->get_polygon_count(), k.polygons) << k.what;
  }
}

// After a turn that leaves the order of the queued normals as it was, the
// queue may keep keys made under the earlier normal; a candidate with another
// normal pushed before the next turn must still be ordered under the new one.
// A plate (normal z) folds at x = 8 into a strip tilted 30 degrees; the queue
// grows on the plate under z, turns 20 degrees toward the strip, pops, and then
// takes the strip's neighbour: under the new normal the strip's facet is the
// more parallel and pops after the plate's.
TEST(PerimeterQueue, CandidateAfterAKeptOrderIsKeyedUnderTheNewNormal) {
  MESH mesh(resolution(1e-3, -1.0));
  const double rise = std::tan(30.0 * qo_pi / 180.0);
  MESH_POLYGON* next_to_fold = nullptr;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 9; ++i) {
      const double z1 = i == 8 ? rise : 0.0;
      const POSITION3 a{double(i), double(j), 0.0}, b{i + 1.0, double(j), z1}, c{i + 1.0, j + 1.0, z1},
          d{double(i), j + 1.0, 0.0};
      mesh.add_triangle(a, b, c, from_corners);
      if (i == 7 && j == 1) next_to_fold = newest(mesh);
      mesh.add_triangle(a, c, d, from_corners);
    }
  }
  auto* region = new TEST_REGION({0, 0, 0}, {0, 0, 1}, mesh.get_mesh_resolution());
  mesh.get_regions().push_back(region);
  MESH_POLYGON* seed = nullptr;
  for (MESH_POLYGON* p : mesh.get_polygons())
    if (p->get_center_of_gravity().x < 1.0 && p->get_center_of_gravity().y < 1.0) seed = p;
  ASSERT_TRUE(seed && next_to_fold);
  MIRRORED_QUEUE queue(seed);
  POLYGONS_HANDED_ON_EXIT handed{mesh};
  region->add_polygon(seed);
  // Grown on the plate under z until a dozen candidates wait, far from the fold.
  while (queue.plain_size() < 12) {
    MESH_POLYGON_COEDGE* c = queue.pop();
    ASSERT_TRUE(c);
    ASSERT_LT(c->get_owner_polygon().get_center_of_gravity().x, 6.0);
    if (c->get_owner_polygon().member_of_region()) continue;
    region->add_polygon(&c->get_owner_polygon());
    queue.extend(c);
  }
  queue.set_reference_normal(uvec3(VECTOR3(-std::tan(20.0 * qo_pi / 180.0), 0.0, 1.0)));
  queue.pop();
  // The side of the plate's facet by the fold that is not on the fold: its
  // other sides lead to the strip and to the plate.
  MESH_POLYGON_COEDGE* side = next_to_fold->get_start_coedge();
  while (side->get_start_vertex().location().x == 8.0 || side->get_next()->get_start_vertex().location().x != 8.0)
    side = side->get_next();
  queue.extend(side);
  bool strip_seen = false;
  while (!queue.empty()) {
    MESH_POLYGON_COEDGE* c = queue.pop();
    ASSERT_NE(c, nullptr);
    if (c->get_owner_polygon().get_normal().x < -0.1) {
      strip_seen = true;
      EXPECT_TRUE(queue.empty()) << "the strip's facet is the most parallel: it pops last";
    }
  }
  EXPECT_TRUE(strip_seen);
  EXPECT_TRUE(queue.plain_empty());
}

TEST(PerimeterQueue, HeapPopsMoveAsTheStandardOnes) {
  // Keys drawn from a few values, so most comparisons tie and only the
  // moves themselves decide where equal entries end; sizes across the odd
  // and even lengths of the last level and past the levels fetched ahead.
  struct ITEM {
    int key;
    int id;
  };
  auto less = [](const ITEM& a, const ITEM& b) { return a.key > b.key; };
  std::mt19937 random(7);
  for (int distinct : {1, 3, 1000}) {
    for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 8u, 15u, 16u, 17u, 100u, 1023u, 1024u, 5000u}) {
      std::vector<ITEM> ours(n);
      for (std::size_t i = 0; i < n; ++i) ours[i] = {static_cast<int>(random() % distinct), static_cast<int>(i)};
      std::make_heap(ours.begin(), ours.end(), less);
      std::vector<ITEM> standard = ours;
      while (!ours.empty()) {
        pop_heap_fetching_ahead(ours.data(), ours.size(), less);
        std::pop_heap(standard.begin(), standard.end(), less);
        for (std::size_t i = 0; i < ours.size(); ++i)
          ASSERT_EQ(ours[i].id, standard[i].id) << distinct << " keys, " << n << " items, " << ours.size() << " left, place " << i;
        ours.pop_back();
        standard.pop_back();
        // Now and then a push between pops, as the growth does.
        if (ours.size() % 3 == 1) {
          const ITEM pushed{static_cast<int>(random() % distinct), static_cast<int>(n + ours.size())};
          ours.push_back(pushed);
          standard.push_back(pushed);
          std::push_heap(ours.begin(), ours.end(), less);
          std::push_heap(standard.begin(), standard.end(), less);
          pop_heap_fetching_ahead(ours.data(), ours.size(), less);
          std::pop_heap(standard.begin(), standard.end(), less);
          ASSERT_EQ(ours.back().id, standard.back().id);
          ours.pop_back();
          standard.pop_back();
        }
      }
    }
  }
}

TEST(PerimeterQueue, HeapMadeAsTheStandardOne) {
  // Arrays in no order, and heaps whose keys then moved a little (as a turn
  // of the normal moves them), with keys from a few values so that most
  // comparisons tie and only the moves decide where equal entries end; sizes
  // across the odd and even lengths of the last level.
  struct ITEM {
    int key;
    int id;
  };
  auto less = [](const ITEM& a, const ITEM& b) { return a.key > b.key; };
  std::mt19937 random(13);
  for (int distinct : {1, 2, 3, 10, 1000}) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 15u, 16u, 17u, 100u, 643u, 1024u, 5001u}) {
      for (bool from_heap : {false, true}) {
        std::vector<ITEM> ours(n);
        for (std::size_t i = 0; i < n; ++i) ours[i] = {static_cast<int>(random() % distinct), static_cast<int>(i)};
        if (from_heap) {
          std::make_heap(ours.begin(), ours.end(), less);
          for (ITEM& item : ours)
            if (random() % 4 == 0) item.key += static_cast<int>(random() % 3) - 1;
        }
        std::vector<ITEM> standard = ours;
        make_heap_as_standard(ours.data(), ours.size(), less);
        std::make_heap(standard.begin(), standard.end(), less);
        for (std::size_t i = 0; i < n; ++i)
          ASSERT_EQ(ours[i].id, standard[i].id)
              << distinct << " keys, " << n << " items, " << (from_heap ? "from a heap" : "in no order") << ", place " << i;
      }
    }
  }
}

TEST(FlatRegion, SmallRegionsPlaneIsThePlaneFittersToTheBit) {
  // Below a thousand points the growth sums its scatter as PLANE_FITTER does,
  // term by term in the same order, so the plane is PLANE_FITTER's over the
  // region's corners in the order they joined, to the last bit: a sum taken
  // in another order or fused with its product moves the last bits, and the
  // growth's later decisions with them.
  struct SHEET {
    const char* what;
    std::function<void(MESH&)> build;
  };
  const SHEET sheets[] = {
      {"tilted plate", [](MESH& m) { fixtures::add_grid_plate(m, 15, 9, 0.37, TRANSFORM3::rotation(uvec3(3, -1, 2), 0.4)); }},
      {"noisy sheet", [](MESH& m) { fixtures::add_noisy_sheet(m, 17, 11, 2e-5, 5, 0.61); }},
  };
  for (const SHEET& sheet : sheets) {
    MESH mesh(resolution(1e-3, -1.0));
    sheet.build(mesh);
    mesh.optimize(mesh.get_mesh_resolution());
    ASSERT_EQ(fixtures::grow_flat_regions(mesh), 1u) << sheet.what;
    MESH_REGION* r = mesh.get_regions().front();
    ASSERT_LT(r->get_vertices().size(), 1000u) << sheet.what;
    PLANE_FITTER refit;
    for (const MESH_VERTEX* v : r->get_vertices()) refit.add_point(v->location());
    ASSERT_TRUE(refit.fit_surface()) << sheet.what;
    const auto* want = static_cast<const plane*>(refit.get_fitted_surface());
    const auto* got = static_cast<const plane*>(r->get_surface());
    auto bits = [](const plane& p) {
      const UNITVEC3& n = p.nor();
      const POSITION3& c = p.root_point();
      std::vector<std::uint64_t> out;
      for (double d : {n.x, n.y, n.z, c.x, c.y, c.z}) out.push_back(std::bit_cast<std::uint64_t>(d));
      return out;
    };
    EXPECT_EQ(bits(*got), bits(*want)) << sheet.what << ": normal, then centre";
  }
}

TEST(FlatRegion, TenThousandTriangleGridBecomesOneRegionAndOnePolygon) {
  const std::size_t surfaces = surface::live_count();
  {
    MESH mesh(resolution(1e-3, -1.0));
    fixtures::add_grid_plate(mesh, 100, 50, 0.5, TRANSFORM3::rotation(uvec3(1, 2, 3), 0.7));
    mesh.optimize(mesh.get_mesh_resolution());
    ASSERT_EQ(mesh.get_polygon_count(), 10000u);
    ASSERT_EQ(fixtures::grow_flat_regions(mesh), 1u);
    MESH_REGION* r = mesh.get_regions().front();
    EXPECT_EQ(r->get_polygon_count(), 10000u);
    EXPECT_EQ(r->get_vertices().size(), 101u * 51u);
    EXPECT_LE(r->get_surface_deviation(), 1e-6);
    const UNITVEC3 n = static_cast<const plane*>(r->get_surface())->nor();
    const UNITVEC3 want = UNITVEC3(0, 0, 1) * TRANSFORM3::rotation(uvec3(1, 2, 3), 0.7);
    EXPECT_NEAR(std::fabs(dot(n, want)), 1.0, 1e-12);
    r->merge_polygons();
    ASSERT_EQ(region_polygons(mesh).size(), 1u);
    EXPECT_EQ(ring_size(region_polygons(mesh).front()), 2 * (100 + 50));
    EXPECT_EQ(check_rings(region_polygons(mesh), false), "");
  }
  EXPECT_EQ(surface::live_count(), surfaces);
}

TEST(FlatRegion, ClosedBoxGivesSixRegionsFacingOutward) {
  MESH mesh(resolution(1e-3, -1.0));
  fixtures::add_box(mesh, 4);
  mesh.optimize(mesh.get_mesh_resolution());
  ASSERT_EQ(fixtures::grow_flat_regions(mesh), 6u);
  for (MESH_REGION* r : mesh.get_regions()) {
    auto* flat = static_cast<FLAT_MESH_REGION*>(r);
    EXPECT_EQ(r->get_polygon_count(), 32u);
    // The oriented normal points away from the box centre.
    EXPECT_GT(dot(flat->get_normal(), r->get_reference_position() - POSITION3{0.5, 0.5, 0.5}), 0.0);
    int corners = 0;
    flat->for_each_polygon_vertex([&](MESH_VERTEX&) { ++corners; });
    EXPECT_EQ(corners, 96);
  }

  // A region whose polygons another region took gives up its surface and sets.
  const std::size_t surfaces = surface::live_count();
  auto* first = static_cast<FLAT_MESH_REGION*>(mesh.get_regions().front());
  std::vector<MESH_POLYGON*> taken(first->get_polygons().begin(), first->get_polygons().end());
  MESH_REGION* second = *++mesh.get_regions().begin();
  for (MESH_POLYGON* p : taken) second->add_polygon(p);
  first->set_merged();
  EXPECT_TRUE(first->is_merged());
  EXPECT_EQ(first->get_polygon_count(), 0u);
  EXPECT_TRUE(first->get_vertices().empty());
  EXPECT_EQ(surface::live_count(), surfaces - 1);
  EXPECT_EQ(second->get_polygon_count(), 64u);
}

// The order of a region's polygons and corners is what every later walk
// follows (joining, boundaries, faces, fitted points). It must be the order
// they joined in, not the order of their addresses: the same sheet grown
// again with its objects elsewhere in memory must walk its regions the same
// way, polygons taken back by convexify included. Before each run another
// mesh gives back a different scattered half of its polygons, whose blocks
// the sheet's polygons and sides then reuse.
TEST(FlatRegion, RegionsWalkTheSameWhereverTheMeshLies) {
  using WALK = std::vector<std::vector<double>>;
  const auto walk = [](MESH& mesh) {
    WALK out;
    for (MESH_REGION* r : mesh.get_regions()) {
      std::vector<double> w;
      for (MESH_POLYGON* p : r->get_polygons()) {
        const POSITION3 c = p->get_center_of_gravity();
        w.insert(w.end(), {c.x, c.y, c.z});
      }
      w.push_back(-1e300);  // between the polygons and the corners
      for (MESH_VERTEX* v : r->get_vertices()) w.insert(w.end(), {v->location().x, v->location().y});
      out.push_back(std::move(w));
    }
    return out;
  };
  std::vector<std::unique_ptr<MESH>> kept;
  WALK first;
  std::size_t regions = 0;
  for (int run = 0; run < 3; ++run) {
    kept.push_back(std::make_unique<MESH>(resolution(1e-3, -1.0)));
    fixtures::add_grid_plate(*kept.back(), 60, 60);
    std::uint32_t state = 17u + 101u * static_cast<std::uint32_t>(run);
    kept.back()->get_polygons().remove_if(
        [&](MESH_POLYGON*) {
          state = state * 1664525u + 1013904223u;
          return (state >> 16) & 1u;
        },
        [](MESH_POLYGON* p) { delete p; });
    kept.push_back(std::make_unique<MESH>(resolution(0.02, -1.0)));
    MESH& mesh = *kept.back();
    fixtures::add_noisy_sheet(mesh, 40, 40, 0.04, 7);
    mesh.optimize(mesh.get_mesh_resolution());
    regions = fixtures::grow_flat_regions(mesh);
    const WALK w = walk(mesh);
    if (run == 0) first = w;
    else EXPECT_TRUE(w == first) << "run " << run;
  }
  EXPECT_GT(regions, 3u);
  EXPECT_LT(regions, 1000u);
}

}  // namespace
