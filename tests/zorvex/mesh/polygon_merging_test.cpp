// Polygon merging and host edges: shared straight edges with the right
// flags, reuse of an existing edge, joining neighbours of one region only,
// spur removal (also against its reference form), straightening boundary
// runs (and where it must not), a region ring around a hole, and the
// straightening's convexity test against its plain walk on random rings and
// past a hole joined to the outline at the run's start.
#include "../../fixtures/case_name.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "polygon_rings.h"
#include "reference_boundaries.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/polygon_merging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};

// A region whose surface the test chooses.
class TEST_REGION : public MESH_REGION {
public:
  TEST_REGION(const POSITION3& p, const UNITVEC3& n, const resolution& res) : MESH_REGION(p, n, res) {
    set_surface(new plane(p, n), 0.0);
  }
  bool extend_region() override { return false; }
};

MESH_POLYGON* newest(MESH& m) { return m.get_polygons().front(); }

TEST(HostEdges, PartnersShareOneEdgeWithOppositeFlags) {
  MESH mesh(resolution(1e-6, -1.0));
  fixtures::add_grid_plate(mesh, 1, 1);  // triangles (0,0)(1,0)(1,1) and (0,0)(1,1)(0,1)
  MESH_POLYGON* t2 = newest(mesh);
  MESH_POLYGON_COEDGE* diagonal = t2->get_start_coedge();  // (0,0) -> (1,1)
  MESH_POLYGON_COEDGE* partner = diagonal->get_partner_coedge();
  ASSERT_NE(partner, nullptr);

  const std::size_t entities = ENTITY::live_count();
  bool reversed = true;
  EXPECT_EQ(diagonal->get_edge(reversed, false), nullptr) << "without create nothing is made";
  EXPECT_FALSE(reversed);
  EXPECT_EQ(ENTITY::live_count(), entities);

  EDGE* e = diagonal->get_edge(reversed, true);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(reversed);
  EXPECT_EQ(e->start(), diagonal->get_start_vertex().host_vertex());
  EXPECT_EQ(e->end(), diagonal->get_end_vertex().host_vertex());
  ASSERT_TRUE(e->get_curve()->is_a(straight::type));
  const auto* line = static_cast<const straight*>(e->get_curve());
  EXPECT_NEAR(line->direction().x, std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(line->distance({2, 2, 0}), 0.0, 1e-12);

  bool partner_reversed = false;
  EXPECT_EQ(partner->get_edge(partner_reversed, false), e);
  EXPECT_TRUE(partner_reversed);
  EXPECT_EQ(diagonal->get_edge(reversed, true), e) << "asked again, the same edge";
  delete_host_entities(mesh);
  EXPECT_EQ(ENTITY::live_count(), entities);
}

// A curve that is no straight line.
struct CURVED : curve {
  HX_ENTITY_TYPE_DECL
  double distance(const POSITION3&) const override { return 0.0; }
};
const ENTITY_TYPE CURVED::type{"curved", &curve::type};

TEST(HostEdges, ExistingStraightEdgeIsFoundInEitherDirectionAndOthersAreNot) {
  MESH mesh(resolution(1e-6, -1.0));
  fixtures::add_grid_plate(mesh, 1, 1);
  MESH_POLYGON_COEDGE* c = newest(mesh)->get_start_coedge();  // (0,0) -> (1,1)
  VERTEX* a = c->get_start_vertex().get_vertex(true);
  VERTEX* b = c->get_end_vertex().get_vertex(true);
  MOD_INFO* error = nullptr;
  EDGE* not_straight = new EDGE(a, b, new CURVED, error);
  EDGE* existing = new EDGE(b, a, new straight(b->position(), uvec3(a->position() - b->position())), error);
  bool reversed = false;
  EXPECT_EQ(c->get_edge(reversed, false), existing);
  EXPECT_TRUE(reversed) << "the existing edge runs from B to A";
  EXPECT_EQ(not_straight->number_of_coedges(), 0);
  delete_host_entities(mesh);
}

// The edges between a and b, each straight or not and from a or from b,
// made after `before` other edges at a and `before_b` at b, with `after`
// and `after_b` more made after them.
struct BRIDGE_CASE {
  const char* fault;
  int before, after, before_b, after_b;
  std::vector<std::pair<bool, bool>> between;  // (straight, runs from a to b)
};

class FirstBridge : public ::testing::TestWithParam<BRIDGE_CASE> {};

// The search that walks b's list beside a's must answer as a's scan alone:
// the same edge, the same direction, for a fan's centre against its rim.
TEST_P(FirstBridge, AnswersAsTheScanOfAsList) {
  const BRIDGE_CASE& c = GetParam();
  const std::size_t entities = ENTITY::live_count();
  std::vector<EDGE*> edges;
  auto* a = new VERTEX(new point3({0, 0, 0}));
  auto* b = new VERTEX(new point3({1, 0, 0}));
  MOD_INFO* error = nullptr;
  int spoke = 0;
  auto spokes = [&](VERTEX* at, int n) {
    for (int i = 0; i < n; ++i) {
      auto* rim = new VERTEX(new point3({0.5, 1.0 + spoke++, 0}));
      edges.push_back(new EDGE(at, rim, new straight(at->position(), uvec3(rim->position() - at->position())), error));
    }
  };
  spokes(a, c.before);
  spokes(b, c.before_b);
  for (const auto& [is_straight, from_a] : c.between) {
    VERTEX* s = from_a ? a : b;
    VERTEX* e = from_a ? b : a;
    curve* k = is_straight ? static_cast<curve*>(new straight(s->position(), uvec3(e->position() - s->position())))
                           : new CURVED;
    edges.push_back(new EDGE(s, e, k, error));
  }
  spokes(a, c.after);
  spokes(b, c.after_b);
  BRIDGE_SEARCH plain{a, b};
  a->scan_edges(find_bridge, &plain);
  BRIDGE_SEARCH walked{a, b};
  find_first_bridge(walked);
  EXPECT_EQ(walked.found, plain.found) << c.fault;
  EXPECT_EQ(walked.reversed, plain.reversed) << c.fault;
  const bool any_straight = std::any_of(c.between.begin(), c.between.end(), [](const auto& e) { return e.first; });
  EXPECT_EQ(plain.found != nullptr, any_straight) << c.fault;
  for (EDGE* e : edges) delete e;
  EXPECT_EQ(ENTITY::live_count(), entities) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FirstBridge,
    ::testing::Values(
        BRIDGE_CASE{"no edge between a fan's centre and its rim corner", 300, 300, 2, 0, {}},
        BRIDGE_CASE{"no edge, and b's list the longer", 2, 0, 300, 300, {}},
        BRIDGE_CASE{"one straight edge from a, deep in a's list", 300, 300, 1, 1, {{true, true}}},
        BRIDGE_CASE{"one straight edge from b, the direction reversed", 300, 300, 1, 1, {{true, false}}},
        BRIDGE_CASE{"one straight edge, b's list the longer", 1, 1, 300, 300, {{true, false}}},
        BRIDGE_CASE{"the only edge between them is no straight line", 300, 300, 1, 1, {{false, true}}},
        BRIDGE_CASE{"a curved and then a straight edge: the straight one", 300, 300, 1, 1, {{false, true}, {true, false}}},
        BRIDGE_CASE{"a straight and then a curved edge: the straight one", 300, 300, 1, 1, {{true, false}, {false, true}}},
        BRIDGE_CASE{"two straight edges: the first in a's order", 300, 300, 1, 1, {{true, true}, {true, false}}},
        BRIDGE_CASE{"two straight edges made the other way round", 300, 300, 1, 1, {{true, false}, {true, true}}},
        BRIDGE_CASE{"two straight edges, b's list the longer", 1, 1, 300, 300, {{true, false}, {true, true}}},
        BRIDGE_CASE{"two lists of one edge each", 0, 0, 0, 0, {{true, true}}}),
    case_name<BRIDGE_CASE>);

TEST(Merging, TwoCoplanarTrianglesJoinIntoAQuad) {
  MESH mesh(resolution(1e-3, -1.0));
  fixtures::add_grid_plate(mesh, 1, 1);
  mesh.optimize(mesh.get_mesh_resolution());
  ASSERT_EQ(fixtures::grow_flat_regions(mesh), 1u);
  MESH_REGION* region = mesh.get_regions().front();
  ASSERT_EQ(region->get_polygon_count(), 2u);
  MESH_POLYGON* p = *region->get_polygons().begin();
  MESH_POLYGON* other = nullptr;
  for (MESH_POLYGON* q : region->get_polygons())
    if (q != p) other = q;
  EXPECT_TRUE(p->merge());
  EXPECT_EQ(ring_size(p), 4);
  EXPECT_EQ(other->get_polygon_type(), MERGED);
  EXPECT_EQ(other->get_start_coedge(), nullptr);
  EXPECT_EQ(check_rings({p}, false), "");
}

TEST(Merging, NeighboursInOtherRegionsOrWithoutSingleOppositeSideStayApart) {
  // A box: six regions of two triangles each become six quads, never joined
  // across a box edge; each box edge then has one shared host edge.
  MESH mesh(resolution(1e-3, -1.0));
  fixtures::add_box(mesh, 1);
  mesh.optimize(mesh.get_mesh_resolution());
  ASSERT_EQ(fixtures::grow_flat_regions(mesh), 6u);
  for (MESH_REGION* r : mesh.get_regions()) r->merge_polygons();
  std::vector<MESH_POLYGON*> quads = region_polygons(mesh);
  ASSERT_EQ(quads.size(), 6u);
  for (MESH_POLYGON* q : quads) EXPECT_EQ(ring_size(q), 4);
  int removed = 0;
  for (MESH_REGION* r : mesh.get_regions()) removed += r->merge_coedges();
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(check_rings(region_polygons(mesh), true), "");
  std::set<EDGE*> edges;
  for (MESH_POLYGON* q : region_polygons(mesh)) {
    MESH_POLYGON_COEDGE* c = q->get_start_coedge();
    do {
      edges.insert(c->host_edge());
      c = c->get_next();
    } while (c != q->get_start_coedge());
  }
  EXPECT_EQ(edges.size(), 12u);
  // Each line made (a straight edge makes its own when first asked), so each goes with its edge.
  for (const EDGE* e : edges) ASSERT_TRUE(e && e->get_curve());
  const std::size_t entities = ENTITY::live_count();
  delete_host_entities(mesh);
  EXPECT_EQ(ENTITY::live_count(), entities - 2 * 12 - 2 * 8) << "twelve edges on their lines, eight corners on "
                                                                "their points, nothing else";

  // A side A -> B with two sides B -> A in other polygons has no single
  // opposite side: nothing is joined even within one region.
  MESH fan(resolution(1e-3, -1.0));
  const POSITION3 a{0, 0, 0}, b{1, 0, 0};
  fan.add_triangle(a, b, {0.5, 1, 0}, from_corners);
  MESH_POLYGON* t1 = newest(fan);
  fan.add_triangle(b, a, {0.5, -1, 0}, from_corners);
  MESH_POLYGON* t2 = newest(fan);
  fan.add_triangle(b, a, {0.5, -1, 0.5}, from_corners);
  MESH_POLYGON* t3 = newest(fan);
  auto* region = new TEST_REGION(a, {0, 0, 1}, fan.get_mesh_resolution());
  fan.get_regions().push_back(region);
  for (MESH_POLYGON* t : {t1, t2, t3}) region->add_polygon(t);
  fan.get_polygons().remove_if([](MESH_POLYGON*) { return true; }, [](MESH_POLYGON*) {});
  EXPECT_TRUE(t1->merge());
  EXPECT_EQ(ring_size(t1), 3);
  EXPECT_NE(t2->get_polygon_type(), MERGED);
  EXPECT_NE(t3->get_polygon_type(), MERGED);
}

TEST(Merging, SpurChainsAreRemovedTwoCoedgesAtATime) {
  MESH mesh(resolution(1e-6, -1.0));
  MESH_VERTEX* a = mesh.get_mesh_vertex({0, 0, 0});
  MESH_VERTEX* b = mesh.get_mesh_vertex({1, 0, 0});
  MESH_VERTEX* c = mesh.get_mesh_vertex({2, 0, 0});
  MESH_VERTEX* d = mesh.get_mesh_vertex({3, 0, 0});
  MESH_VERTEX* e = mesh.get_mesh_vertex({1, 1, 0});
  // Corners a b c d c b e: the chain b -> c -> d -> c -> b runs out and back.
  mesh.add_triangle(*a, *b, *e);
  MESH_POLYGON* p = newest(mesh);
  MESH_POLYGON_COEDGE* from_b = p->get_start_coedge()->get_next();
  MESH_POLYGON_COEDGE* x = p->insert_coedge_after(from_b, *c);
  x = p->insert_coedge_after(x, *d);
  x = p->insert_coedge_after(x, *c);
  p->insert_coedge_after(x, *b);
  ASSERT_EQ(ring_size(p), 7);
  EXPECT_EQ(p->merge_spurs(), 4);
  EXPECT_EQ(ring_size(p), 3);
  EXPECT_NE(p->get_polygon_type(), MERGED);
  EXPECT_TRUE(b->get_outgoing_coedges().size() == 1 && c->get_outgoing_coedges().empty());

  // Left with two coedges (a -> b -> a), the polygon becomes MERGED.
  mesh.add_triangle(*a, *b, *d);
  MESH_POLYGON* q = newest(mesh);
  q->remove_coedge(q->get_start_coedge()->get_previous());
  EXPECT_EQ(q->merge_spurs(), 2);
  EXPECT_EQ(q->get_polygon_type(), MERGED);
}

// Rings of three to six corners with no, a single or a double spur at each
// corner and the start side at each corner: every spur is removed, and the
// ring left, its start side, the count and the type are what the ring scanned
// once from its start side gives, through the polygon's own spur removal and
// through the joining walk's.
TEST(Merging, SpursAnywhereInTheRingAreRemovedAsByOneScanFromTheStart) {
  // The ring p0 .. p(n-1) at height z with chains of depth[k] corners out
  // from pk and back, starting at pk's side.
  auto build = [](MESH& mesh, int n, const std::vector<int>& depth, int start, double z) {
    std::vector<MESH_VERTEX*> p;
    for (int k = 0; k < n; ++k)
      p.push_back(mesh.get_mesh_vertex({std::cos(2.0 * qo_pi * k / n), std::sin(2.0 * qo_pi * k / n), z}));
    mesh.add_triangle(*p[0], *p[1], *p[2]);
    MESH_POLYGON* polygon = newest(mesh);
    MESH_POLYGON_COEDGE* last = polygon->get_start_coedge()->get_previous();
    for (int k = 3; k < n; ++k) last = polygon->insert_coedge_after(last, *p[k]);
    std::vector<MESH_POLYGON_COEDGE*> sides;
    MESH_POLYGON_COEDGE* c = polygon->get_start_coedge();
    for (int k = 0; k < n; ++k, c = c->get_next()) sides.push_back(c);
    for (int k = 0; k < n; ++k) {
      MESH_POLYGON_COEDGE* x = sides[k];
      std::vector<MESH_VERTEX*> chain;
      for (int d = 1; d <= depth[k]; ++d) chain.push_back(mesh.get_mesh_vertex({2.0 + k, 1.0 * d, z}));
      for (int d = depth[k] - 2; d >= 0; --d) chain.push_back(chain[d]);
      if (depth[k] > 0) chain.push_back(p[k]);
      for (MESH_VERTEX* v : chain) x = polygon->insert_coedge_after(x, *v);
    }
    polygon->set_start_coedge(sides[start]);
    return polygon;
  };
  auto ring = [](MESH_POLYGON* p) {
    std::string s;
    if (MESH_POLYGON_COEDGE* c = p->get_start_coedge()) do {
        const POSITION3 at = c->get_start_vertex().location();
        s += " (" + std::to_string(at.x) + "," + std::to_string(at.y) + ")";
        c = c->get_next();
      } while (c != p->get_start_coedge());
    return s;
  };
  // Each case a polygon of its own height in the same three meshes; the
  // third goes through the joining walk's spur pass.
  MESH a(resolution(1e-6, -1.0)), b(resolution(1e-6, -1.0)), c(resolution(1e-6, -1.0));
  POLYGON_JOINING joining;
  POLYGON_JOINING::WALK walk;
  double z = 0.0;
  for (int n = 3; n <= 6; ++n) {
    std::vector<int> depth(n, 0);
    for (int code = 0; code < int(std::pow(3, n)); ++code) {
      for (int k = 0, rest = code; k < n; ++k, rest /= 3) depth[k] = rest % 3;
      for (int start = 0; start < n; ++start, z += 1.0) {
        MESH_POLYGON* pa = build(a, n, depth, start, z);
        MESH_POLYGON* pb = build(b, n, depth, start, z);
        const int removed = pa->merge_spurs();
        ASSERT_EQ(removed, reference_merge_spurs(*pb)) << n << " corners, code " << code << ", start " << start;
        ASSERT_EQ(pa->get_polygon_type(), pb->get_polygon_type()) << n << " corners, code " << code;
        ASSERT_EQ(ring(pa), ring(pb)) << n << " corners, code " << code << ", start " << start;
        ASSERT_EQ(ring_size(pa), n) << n << " corners, code " << code << ", start " << start;
        MESH_POLYGON* pc = build(c, n, depth, start, z);
        walk.assign(1, pc);
        joining.start(walk);
        ASSERT_EQ(joining.merge_spurs(0), removed) << n << " corners, code " << code << ", start " << start;
        joining.finish();
        ASSERT_EQ(pc->get_polygon_type(), pb->get_polygon_type()) << n << " corners, code " << code;
        ASSERT_EQ(ring(pc), ring(pb)) << "joining, " << n << " corners, code " << code << ", start " << start;
      }
    }
  }
}

// A plate (z = 0, x 0..5, y 0..1) meeting a wall (y = 0, z -1..0) along five
// collinear facet sides; optionally a tab on the plate beyond x = 5 that puts
// a plate corner right of the shared line, and a host vertex on the line.
struct RUN_CASE {
  const char* what;
  bool tab;
  bool host_vertex_at_2;
  bool direct_side;  // a triangle elsewhere with a side from (0,0,0) to (5,0,0)
  int removed;       // coedges of the plate removed by merge_coedges
  int line_sides;    // plate sides left on the shared line
};

class Straightening : public ::testing::TestWithParam<RUN_CASE> {};

TEST_P(Straightening, RunsBecomeOneStraightSideWhereAllowed) {
  const RUN_CASE& k = GetParam();
  const std::size_t surfaces = surface::live_count();
  {
    MESH mesh(resolution(1e-3, -1.0));
    fixtures::add_grid_plate(mesh, 5, 1);
    if (k.tab) {
      mesh.add_triangle({5, -1, 0}, {6, -1, 0}, {6, 0, 0}, from_corners);
      mesh.add_triangle({5, -1, 0}, {6, 0, 0}, {5, 0, 0}, from_corners);
      mesh.add_triangle({5, 0, 0}, {6, 0, 0}, {6, 1, 0}, from_corners);
      mesh.add_triangle({5, 0, 0}, {6, 1, 0}, {5, 1, 0}, from_corners);
    }
    fixtures::add_grid_plate(mesh, 5, 1, 1.0,
                             TRANSFORM3::rotation({1, 0, 0}, qo_pi / 2) * TRANSFORM3::translation({0, 0, -1}));
    MESH_POLYGON* direct = nullptr;
    if (k.direct_side) {
      mesh.add_triangle({0, 0, 0}, {5, 0, 0}, {2.5, -3, -3}, from_corners);
      direct = newest(mesh);
    }
    mesh.optimize(mesh.get_mesh_resolution());
    ASSERT_EQ(fixtures::grow_flat_regions(mesh), k.direct_side ? 3u : 2u) << k.what;
    for (MESH_REGION* r : mesh.get_regions()) r->merge_polygons();
    MESH_REGION* plate = nullptr;
    for (MESH_REGION* r : mesh.get_regions())
      if (std::fabs(static_cast<const plane*>(r->get_surface())->nor().z) > 0.5) plate = r;
    ASSERT_NE(plate, nullptr);
    ASSERT_EQ(region_polygons(mesh).size(), k.direct_side ? 3u : 2u) << k.what;
    if (k.host_vertex_at_2) mesh.get_mesh_vertex({2, 0, 0})->get_vertex(true);

    EXPECT_EQ(plate->merge_coedges(), k.removed) << k.what;
    MESH_POLYGON* p = *plate->get_polygons().begin();
    int on_line = 0;
    MESH_POLYGON_COEDGE* c = p->get_start_coedge();
    do {
      const POSITION3& s = c->get_start_vertex().location();
      const POSITION3& e = c->get_end_vertex().location();
      if (s.y == 0 && e.y == 0 && s.z == 0 && e.z == 0 && s.x <= 5 && e.x <= 5) {
        ++on_line;
        MESH_POLYGON_COEDGE* q = c->get_partner_coedge();
        ASSERT_NE(q, nullptr) << k.what;
        EXPECT_EQ(q->host_edge(), c->host_edge()) << k.what;
        EXPECT_NE(q->is_reversed(), c->is_reversed()) << k.what;
      }
      c = c->get_next();
    } while (c != p->get_start_coedge());
    EXPECT_EQ(on_line, k.line_sides) << k.what;
    if (direct) {
      MESH_POLYGON_COEDGE* side = direct->get_start_coedge();  // (0,0,0) -> (5,0,0)
      ASSERT_NE(side->host_edge(), nullptr) << "the existing side's edge is reused";
      c = p->get_start_coedge();
      while (&c->get_start_vertex() != &side->get_start_vertex()) c = c->get_next();
      EXPECT_EQ(c->host_edge(), side->host_edge()) << k.what;
      EXPECT_EQ(c->is_reversed(), side->is_reversed()) << k.what;
    }
    EXPECT_EQ(check_rings(region_polygons(mesh), false), "") << k.what;
    delete_host_entities(mesh);
  }
  EXPECT_EQ(surface::live_count(), surfaces) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    Merging, Straightening,
    ::testing::Values(RUN_CASE{"five collinear sides become one", false, false, false, 4, 1},
                      RUN_CASE{"a host vertex cuts the run", false, true, false, 3, 2},
                      RUN_CASE{"a corner right of the chord keeps every side", true, false, false, 0, 5},
                      RUN_CASE{"an existing side from A to B gives its edge", false, false, true, 4, 1}),
    case_name<RUN_CASE>);

// The plate and the wall of the runs above (no tab), the corner of their
// shared line at x = 2 moved out of the edge by 0.0004, off both planes by
// 0.0003, within their resolution of 0.001. Every corner further from the chord than
// the tolerance stays, so the faces keep the facets' volume.
struct OFF_CHORD_CASE {
  const char* what;
  double tolerance;
  int removed;     // coedges of the plate removed by merge_coedges
  int line_sides;  // plate sides left along the shared line
};

class StraighteningOffChord : public ::testing::TestWithParam<OFF_CHORD_CASE> {};

TEST_P(StraighteningOffChord, KeepsCornersBeyondTheTolerance) {
  const OFF_CHORD_CASE& k = GetParam();
  const std::size_t surfaces = surface::live_count();
  {
    MESH mesh(resolution(1e-3, -1.0));
    const double off = 0.0004 / std::sqrt(2.0);
    auto at = [&](double x, double y, double z) {
      return x == 2 && y == 0 && z == 0 ? POSITION3(x, -off, off) : POSITION3(x, y, z);
    };
    for (int i = 0; i < 5; ++i) {
      mesh.add_triangle(at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 1, 0), from_corners);
      mesh.add_triangle(at(i, 0, 0), at(i + 1, 1, 0), at(i, 1, 0), from_corners);
      mesh.add_triangle(at(i, 0, -1), at(i + 1, 0, -1), at(i + 1, 0, 0), from_corners);
      mesh.add_triangle(at(i, 0, -1), at(i + 1, 0, 0), at(i, 0, 0), from_corners);
    }
    mesh.optimize(mesh.get_mesh_resolution());
    ASSERT_EQ(fixtures::grow_flat_regions(mesh), 2u) << k.what;
    for (MESH_REGION* r : mesh.get_regions()) r->merge_polygons();
    MESH_REGION* plate = nullptr;
    for (MESH_REGION* r : mesh.get_regions())
      if (std::fabs(static_cast<const plane*>(r->get_surface())->nor().z) > 0.5) plate = r;
    ASSERT_NE(plate, nullptr);

    EXPECT_EQ(plate->merge_coedges(k.tolerance), k.removed) << k.what;
    MESH_POLYGON* p = *plate->get_polygons().begin();
    int on_line = 0;
    MESH_POLYGON_COEDGE* c = p->get_start_coedge();
    do {
      const POSITION3& s = c->get_start_vertex().location();
      const POSITION3& e = c->get_end_vertex().location();
      on_line += std::fabs(s.y) < 1e-3 && std::fabs(e.y) < 1e-3 && std::fabs(s.z) < 1e-3 && std::fabs(e.z) < 1e-3;
      c = c->get_next();
    } while (c != p->get_start_coedge());
    EXPECT_EQ(on_line, k.line_sides) << k.what;
    EXPECT_EQ(check_rings(region_polygons(mesh), false), "") << k.what;
    delete_host_entities(mesh);
  }
  EXPECT_EQ(surface::live_count(), surfaces) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    Merging, StraighteningOffChord,
    ::testing::Values(OFF_CHORD_CASE{"a corner beyond the tolerance keeps every side", 0.0002, 0, 5},
                      OFF_CHORD_CASE{"a corner within the tolerance is straightened", 0.0006, 4, 1},
                      OFF_CHORD_CASE{"without a tolerance the run is straightened", qo_plus_infinity, 4, 1}),
    case_name<OFF_CHORD_CASE>);

TEST(Merging, RegionAroundAHoleKeepsASoundRingWithItsBridge) {
  const std::size_t surfaces = surface::live_count();
  {
    MESH mesh(resolution(1e-3, -1.0));
    fixtures::add_plate_with_hole(mesh, 6, 2);
    mesh.optimize(mesh.get_mesh_resolution());
    ASSERT_EQ(fixtures::grow_flat_regions(mesh), 1u);
    MESH_REGION* r = mesh.get_regions().front();
    r->merge_polygons();
    ASSERT_EQ(region_polygons(mesh).size(), 1u);
    MESH_POLYGON* p = region_polygons(mesh).front();
    // Outer boundary 24 sides, hole 8, a bridge of two sides per its length.
    bool own_partner = false;
    MESH_POLYGON_COEDGE* c = p->get_start_coedge();
    do {
      MESH_POLYGON_COEDGE* q = c->get_partner_coedge();
      if (q && &q->get_owner_polygon() == p) own_partner = true;
      c = c->get_next();
    } while (c != p->get_start_coedge());
    EXPECT_TRUE(own_partner) << "the ring runs in and out along a bridge";
    r->merge_coedges();
    EXPECT_EQ(check_rings(region_polygons(mesh), true), "");
    EXPECT_GE(ring_size(p), 24 + 8 + 2);
    delete_host_entities(mesh);
  }
  EXPECT_EQ(surface::live_count(), surfaces);
}

TEST(Merging, RegionInTwoPiecesStopsJoining) {
  // Two triangles of one region that share no side: merge_polygons must end
  // with both instead of walking forever.
  MESH mesh(resolution(1e-3, -1.0));
  mesh.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, from_corners);
  MESH_POLYGON* t1 = newest(mesh);
  mesh.add_triangle({5, 0, 0}, {6, 0, 0}, {5, 1, 0}, from_corners);
  MESH_POLYGON* t2 = newest(mesh);
  auto* region = new TEST_REGION({0, 0, 0}, {0, 0, 1}, mesh.get_mesh_resolution());
  mesh.get_regions().push_back(region);
  region->add_polygon(t1);
  region->add_polygon(t2);
  mesh.get_polygons().remove_if([](MESH_POLYGON*) { return true; }, [](MESH_POLYGON*) {});
  region->merge_polygons();
  EXPECT_EQ(region->get_polygon_count(), 2u);
  EXPECT_EQ(check_rings({t1, t2}, false), "");
}

// ---- the convexity test ----------------------------------------------------------------

struct RING_CASE {
  const char* what;
  double scale;   // size of the ring
  double offset;  // distance of the ring from the origin, in its sizes
  int shape;      // 0 jittered circle, 1 strip with straight sides, 2 collinear grid corners, 3 star,
                  // 4 star passing some corners again, 5 star with a neighbour on the same corners
};

class ChordTest : public ::testing::TestWithParam<RING_CASE> {};

// Random rings in a tilted plane, tested at random runs while runs and single
// sides are removed as the straightening removes them: every answer equals the
// plain walk's.
TEST_P(ChordTest, AnswersAsThePlainWalkWhileTheRingShortens) {
  const RING_CASE& k = GetParam();
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::size_t answers[2] = {0, 0};
  for (int round = 0; round < 40; ++round) {
    const UNITVEC3 normal = uvec3(VECTOR3{0.3 * unit(rng), 0.3 * unit(rng), 1.0});
    const VECTOR3 nz{normal.x, normal.y, normal.z};
    const VECTOR3 u = cross(nz, VECTOR3{1.0, 0.0, 0.0});
    const VECTOR3 w = cross(nz, u);
    const POSITION3 origin{k.offset * k.scale, -0.5 * k.offset * k.scale, 0.25 * k.offset * k.scale};
    auto at = [&](double x, double y) {
      return POSITION3{origin.x + k.scale * (x * u.x + y * w.x), origin.y + k.scale * (x * u.y + y * w.y),
                       origin.z + k.scale * (x * u.z + y * w.z)};
    };
    const int n = 20 + static_cast<int>(rng() % 200);
    std::vector<std::unique_ptr<MESH_VERTEX>> corners;
    std::vector<MESH_VERTEX*> ring;
    for (int i = 0; i < n; ++i) {
      const double t = 2.0 * qo_pi * i / n;
      const int half = n / 2;
      POSITION3 p;
      if (k.shape == 0) {
        const double r = 1.0 + 1e-9 * unit(rng);
        p = at(r * std::cos(t), r * std::sin(t));
      } else if (k.shape == 1) {
        // Down one long side and back the other, corners off the line by a
        // unit of the last place or so, or exactly on it.
        const double x = i < half ? double(i) / half : double(n - i) / (n - half);
        const double y = (i < half ? 0.0 : 0.01) + (rng() % 3 == 0 ? 1e-16 * unit(rng) : 0.0);
        p = at(x, y);
      } else if (k.shape == 2) {
        // Grid corners on two lines: the expression is exactly zero along each.
        p = i < half ? POSITION3{origin.x + k.scale * i, origin.y + k.scale * 3.0 * i, origin.z}
                     : POSITION3{origin.x + k.scale * (n - i), origin.y + k.scale * (3.0 * (n - i) + 1.0), origin.z};
      } else {
        const double r = 1.0 + 0.3 * unit(rng);
        p = at(r * std::cos(t), r * std::sin(t));
      }
      corners.push_back(std::make_unique<MESH_VERTEX>(p));
      ring.push_back(corners.back().get());
    }
    if (k.shape == 4)
      for (int i = 0; i < 6; ++i) ring.insert(ring.begin() + (rng() % ring.size()), ring[rng() % ring.size()]);
    auto make = [&](const std::vector<MESH_VERTEX*>& r) {
      auto* polygon = new MESH_POLYGON(*r[0], *r[1], *r[2], normal);
      MESH_POLYGON_COEDGE* last = polygon->get_start_coedge()->get_next()->get_next();
      for (std::size_t i = 3; i < r.size(); ++i) last = polygon->insert_coedge_after(last, *r[i]);
      return polygon;
    };
    MESH_POLYGON* polygon = make(ring);
    MESH_POLYGON* neighbour = k.shape == 5 ? make(std::vector<MESH_VERTEX*>(ring.rbegin(), ring.rend())) : nullptr;
    const VECTOR3 nv = round % 2 ? -nz : nz;
    for (int test = 0; test < 150 && ring_size(polygon) > 6; ++test) {
      std::vector<MESH_POLYGON_COEDGE*> sides;
      MESH_POLYGON_COEDGE* c = polygon->get_start_coedge();
      do {
        sides.push_back(c);
        c = c->get_next();
      } while (c != polygon->get_start_coedge());
      const std::size_t i1 = rng() % sides.size();
      const std::size_t run = 1 + rng() % std::min<std::size_t>(8, sides.size() - 3);
      MESH_POLYGON_COEDGE* c1 = sides[i1];
      MESH_POLYGON_COEDGE* c2 = sides[(i1 + run) % sides.size()];
      const bool walked = reference_chord_keeps_left(c1, c2, nv);
      ++answers[walked];
      ASSERT_EQ(MESH_POLYGON::chord_keeps_left(c1, c2, nv), walked) << k.what << ", round " << round;
      if (rng() % 3 == 0)
        polygon->merge(c1, c2);
      else if (rng() % 4 == 0)
        polygon->remove_coedge(c2);
    }
    delete polygon;
    delete neighbour;
  }
  // Not a comparison of answers that were all the same (far below or above the
  // normal range every cross product is zero or not finite).
  if (k.shape >= 3 && k.scale > 1e-100 && k.scale < 1e100) {
    EXPECT_GT(answers[0], 100u) << k.what;
    EXPECT_GT(answers[1], 100u) << k.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Merging, ChordTest,
    ::testing::Values(RING_CASE{"near-circle", 1.0, 0.0, 0}, RING_CASE{"near-circle far out", 1.0, 1e7, 0},
                      RING_CASE{"strip", 1.0, 0.0, 1}, RING_CASE{"strip far out", 1.0, 3e5, 1},
                      RING_CASE{"collinear", 1.0, 0.0, 2}, RING_CASE{"collinear huge", 1e300, 0.0, 2},
                      RING_CASE{"star", 1.0, 0.0, 3}, RING_CASE{"star tiny", 1e-300, 0.0, 3},
                      RING_CASE{"star below the normal range", 1e-310, 0.0, 3},
                      RING_CASE{"star huge", 1e300, 0.0, 3}, RING_CASE{"pinched star", 1.0, 0.0, 4},
                      RING_CASE{"pinched star far out", 1.0, 1e5, 4},
                      RING_CASE{"star with a neighbour", 1.0, 0.0, 5}),
    case_name<RING_CASE>);

// A ring that passes the run's start corner a again before it comes back to
// the run: a triangular hole joined to the outline at a. The run a (0,0) ->
// (2,-1) -> e (4,0) bulges out below the chord, the outline goes on round
// (4,3) and (0,3) to a, then round the hole a -> (3,1) -> hole_corner -> a.
// A hole corner below the chord would lie outside the face once the run is
// straightened, and the face's ring would cross itself (so8_package's side
// wall at a resolution of 0.001 folded so in the saved file).
struct PASSED_AGAIN_CASE {
  const char* what;
  double hole_corner_y;  // at x = 2
  bool keeps_left;
};

class ChordPastTheStartAgain : public ::testing::TestWithParam<PASSED_AGAIN_CASE> {};

TEST_P(ChordPastTheStartAgain, TestsTheHoleJoinedThereToo) {
  const PASSED_AGAIN_CASE& k = GetParam();
  std::vector<std::unique_ptr<MESH_VERTEX>> corners;
  for (const POSITION3& p : std::vector<POSITION3>{{0, 0, 0}, {2, -1, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {3, 1, 0},
                                                   {2, k.hole_corner_y, 0}})
    corners.push_back(std::make_unique<MESH_VERTEX>(p));
  const std::vector<int> ring{0, 1, 2, 3, 4, 0, 5, 6};
  auto* polygon = new MESH_POLYGON(*corners[0], *corners[1], *corners[2], UNITVEC3{0, 0, 1});
  MESH_POLYGON_COEDGE* last = polygon->get_start_coedge()->get_next()->get_next();
  for (std::size_t i = 3; i < ring.size(); ++i) last = polygon->insert_coedge_after(last, *corners[ring[i]]);
  MESH_POLYGON_COEDGE* c1 = polygon->get_start_coedge();
  EXPECT_EQ(MESH_POLYGON::chord_keeps_left(c1, c1->get_next(), VECTOR3{0, 0, 1}), k.keeps_left) << k.what;
  EXPECT_EQ(reference_chord_keeps_left(c1, c1->get_next(), VECTOR3{0, 0, 1}), k.keeps_left) << k.what;
  delete polygon;
}

INSTANTIATE_TEST_SUITE_P(
    Merging, ChordPastTheStartAgain,
    ::testing::Values(PASSED_AGAIN_CASE{"hole corner below the chord", -0.5, false},
                      PASSED_AGAIN_CASE{"hole clear of the chord", 0.5, true}),
    case_name<PASSED_AGAIN_CASE>);

}  // namespace
