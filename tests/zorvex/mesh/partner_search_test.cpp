// partner_search_test.cpp: the partner search of a polygon side (which walks
// the smaller fan of the side's two corners) against the reference search
// (the whole fan of the side's end corner), side by side on every live side:
// on fixture shapes, on tubes whose caps meet in corners of huge valence, and
// on random triangle soups whose edges carry several sides either way; each
// as built, after the repair, and after recognition has grown regions and
// joined their polygons (rings spliced, sides taken out of fans).
#include "../../fixtures/case_name.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};
using SIDES = std::vector<MESH_POLYGON_COEDGE*>;

// The reference search: every side leaving `from` that ends at `to`,
// other than c, in the order of from's fan.
SIDES scanned(const MESH_POLYGON_COEDGE* c, const MESH_VERTEX& from, const MESH_VERTEX& to) {
  SIDES out;
  for (MESH_POLYGON_COEDGE* o : from.get_outgoing_coedges())
    if (o != c && &o->get_end_vertex() == &to) out.push_back(o);
  return out;
}

SIDES sorted(SIDES s) {
  std::sort(s.begin(), s.end());
  return s;
}

// Every live side of the mesh's own polygons and of its regions' polygons.
SIDES live_sides(MESH& mesh) {
  SIDES out;
  auto ring = [&](MESH_POLYGON* p) {
    MESH_POLYGON_COEDGE* start = p->get_start_coedge();
    if (!start || p->get_polygon_type() == MERGED) return;
    MESH_POLYGON_COEDGE* c = start;
    do {
      out.push_back(c);
      c = c->get_next();
    } while (c != start);
  };
  for (MESH_POLYGON* p : mesh.get_polygons()) ring(p);
  for (MESH_REGION* r : mesh.get_regions())
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_region() == r) ring(p);
  return out;
}

// What each side's searches find, against the reference search; the
// number of sides with one partner, several and none, so that a table row
// shows it reached the cases it is there for.
struct TALLY {
  std::size_t sides = 0, single = 0, several = 0, large_fans = 0;
};

void expect_same_partners(MESH& mesh, const std::string& stage, TALLY& t) {
  for (MESH_POLYGON_COEDGE* c : live_sides(mesh)) {
    const MESH_VERTEX& a = c->get_start_vertex();
    const MESH_VERTEX& b = c->get_end_vertex();
    const SIDES opposite = scanned(c, b, a);
    const SIDES same = scanned(c, a, b);
    ++t.sides;
    t.single += opposite.size() == 1;
    t.several += opposite.size() > 1;
    t.large_fans += std::max(a.get_outgoing_coedges().size(), b.get_outgoing_coedges().size()) > 16;

    MESH_POLYGON_COEDGE* expected = opposite.size() == 1 ? opposite.front() : nullptr;
    ASSERT_EQ(c->get_partner_coedge(), expected) << stage;
    bool several = !opposite.empty();  // must be overwritten
    ASSERT_EQ(c->get_partner_coedge(several), expected) << stage;
    ASSERT_EQ(several, opposite.size() > 1) << stage;

    SIDES found_opposite, found_same, found_both;
    c->get_partner_coedges(found_opposite, MESH_POLYGON_COEDGE::OPPOSITE_DIRECTION);
    c->get_partner_coedges(found_same, MESH_POLYGON_COEDGE::SAME_DIRECTION);
    c->get_partner_coedges(found_both, MESH_POLYGON_COEDGE::BOTH_DIRECTIONS);
    ASSERT_EQ(sorted(found_opposite), sorted(opposite)) << stage;
    ASSERT_EQ(sorted(found_same), sorted(same)) << stage;
    SIDES joined = found_opposite;
    joined.insert(joined.end(), found_same.begin(), found_same.end());
    ASSERT_EQ(found_both, joined) << stage << ": the opposite sides first, then the same way";
  }
}

// A tube of radius 20 and length 40 along z, `segments` around and `rings`
// along; caps fanned around a centre point, or from the first corner of the
// rim (a corner of both the cap's fan and the mantle).
void add_fanned_tube(MESH& mesh, int segments, int rings, bool from_rim) {
  auto at = [&](int i, int k) {
    const double a = 2.0 * qo_pi * (i % segments) / segments;
    return POSITION3(20.0 * std::cos(a), 20.0 * std::sin(a), 40.0 * k / rings);
  };
  for (int k = 0; k < rings; ++k)
    for (int i = 0; i < segments; ++i) {
      mesh.add_triangle(at(i, k), at(i + 1, k), at(i + 1, k + 1), from_corners);
      mesh.add_triangle(at(i, k), at(i + 1, k + 1), at(i, k + 1), from_corners);
    }
  if (from_rim) {
    for (int i = 1; i + 1 < segments; ++i) {
      mesh.add_triangle(at(0, 0), at(i + 1, 0), at(i, 0), from_corners);
      mesh.add_triangle(at(0, rings), at(i, rings), at(i + 1, rings), from_corners);
    }
  } else {
    for (int i = 0; i < segments; ++i) {
      mesh.add_triangle(POSITION3(0, 0, 0), at(i + 1, 0), at(i, 0), from_corners);
      mesh.add_triangle(POSITION3(0, 0, 40.0), at(i, rings), at(i + 1, rings), from_corners);
    }
  }
}

// Triangles on corners drawn from a few points (a few of them favoured, so
// that their fans grow large): edges with several sides either way, sides
// the same way twice, fans of every size.
void add_soup(MESH& mesh, int points, int triangles, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<POSITION3> p;
  std::uniform_real_distribution<double> coordinate(0.0, 10.0);
  for (int i = 0; i < points; ++i) p.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
  std::uniform_int_distribution<int> any(0, points - 1), favoured(0, 2);
  auto pick = [&] { return rng() % 3 == 0 ? favoured(rng) : any(rng); };
  for (int k = 0; k < triangles; ++k) {
    const int i = pick(), j = pick(), l = pick();
    if (i == j || j == l || i == l) continue;
    mesh.add_triangle(p[i], p[j], p[l], from_corners);
  }
}

struct CASE {
  std::string shape;
  std::function<void(MESH&)> build;
  bool recognize;  // recognition takes a soup apart at random; left out there
  bool several;    // the shape has edges with several opposite sides
  bool large;      // and corners with large fans
};

void PrintTo(const CASE& c, std::ostream* os) { *os << c.shape; }

class PartnerSearch : public testing::TestWithParam<CASE> {};

TEST_P(PartnerSearch, FindsWhatTheWholeEndFanFinds) {
  const CASE& c = GetParam();
  const resolution res(1e-3, -1.0);
  MESH mesh(res);
  c.build(mesh);
  TALLY built, later;
  ASSERT_NO_FATAL_FAILURE(expect_same_partners(mesh, "as built", built));
  EXPECT_GT(built.single, 0u);
  EXPECT_EQ(built.several > 0, c.several);
  EXPECT_EQ(built.large_fans > 0, c.large);

  mesh.optimize(res);
  ASSERT_NO_FATAL_FAILURE(expect_same_partners(mesh, "repaired", later));
  if (!c.recognize) return;
  mesh.recognize_surfaces(MESH::RECONSTRUCT_CYLINDERS, res, nullptr);
  ASSERT_NO_FATAL_FAILURE(expect_same_partners(mesh, "recognized", later));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PartnerSearch,
    testing::Values(
        CASE{"box", [](MESH& m) { fixtures::add_box(m, 6); }, true, false, false},
        CASE{"plate with hole", [](MESH& m) { fixtures::add_plate_with_hole(m, 20, 6); }, true, false, false},
        CASE{"noisy sheet", [](MESH& m) { fixtures::add_noisy_sheet(m, 20, 20, 0.01, 7); }, true, false, false},
        CASE{"tube capped around its centres", [](MESH& m) { add_fanned_tube(m, 300, 3, false); }, true, false,
             true},
        CASE{"tube capped from a rim corner", [](MESH& m) { add_fanned_tube(m, 120, 40, true); }, true, false,
             true},
        CASE{"soup of many points", [](MESH& m) { add_soup(m, 40, 600, 1); }, false, true, true},
        CASE{"soup of few points", [](MESH& m) { add_soup(m, 9, 400, 2); }, false, true, true},
        CASE{"soup of fans of mixed sizes", [](MESH& m) { add_soup(m, 25, 300, 3); }, false, true, true}),
    case_name<CASE>);

}  // namespace
