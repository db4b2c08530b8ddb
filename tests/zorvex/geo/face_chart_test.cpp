// The prepared containment answers as the face does, point for point, on faces
// with many edges: a plane face with a wobbly periphery of a thousand edges and
// holes, a staircase (edges in line with the strips' borders), a plate of long
// slots (long edges in every strip), a cylinder band, a patch across angle 0
// and a bridged ring. Points are random, on and beside edges, on vertices and
// in line with vertex columns, at a fine and a coarse resolution.
#include "zorvex/geo/src/face_chart.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"
#include "tests/fixtures/brep_drafts.h"
#include "tests/fixtures/face_region_drafts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using RING = std::vector<POSITION3>;

constexpr double pi = 3.14159265358979323846;

// A plane through o spanned by the unit vectors a and b.
struct FRAME {
  POSITION3 o;
  VECTOR3 a, b;
  POSITION3 at(double x, double y) const { return o + x * a + y * b; }
};

RING in_frame(const FRAME& f, const std::vector<std::pair<double, double>>& xy) {
  RING r;
  for (auto [x, y] : xy) r.push_back(f.at(x, y));
  return r;
}

// n points around (cx, cy) at radius r(angle); reversed runs clockwise.
std::vector<std::pair<double, double>> around(double cx, double cy, int n, bool reversed, auto radius) {
  std::vector<std::pair<double, double>> out;
  for (int k = 0; k < n; ++k) {
    const double t = (reversed ? -k : k) * 2 * pi / n;
    out.emplace_back(cx + radius(t) * std::cos(t), cy + radius(t) * std::sin(t));
  }
  return out;
}

POSITION3 on_cylinder(double radius, double angle, double z) {
  return {radius * std::cos(angle), radius * std::sin(angle), z};
}

struct SHAPE {
  std::string name;
  FACE* face;
};

std::vector<SHAPE> shapes() {
  std::vector<SHAPE> out;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  {
    // Tilted plane: a periphery of 1,000 edges, two round holes and a square one.
    const UNITVEC3 n = uvec3(VECTOR3{1, 2, 3});
    const VECTOR3 a = uvec3(cross(n, VECTOR3{0, 0, 1}));
    const FRAME f{{5, -3, 2}, a, cross(n, a)};
    std::vector<RING> rings;
    rings.push_back(in_frame(f, around(0, 0, 1000, false, [&](double t) { return 40 + 6 * std::sin(7 * t) + jitter(rng); })));
    rings.push_back(in_frame(f, around(15, 5, 60, true, [](double) { return 6.0; })));
    rings.push_back(in_frame(f, around(-12, -10, 200, true, [](double t) { return 5 + std::cos(5 * t); })));
    rings.push_back(in_frame(f, {{-5, 20}, {-5, 28}, {5, 28}, {5, 20}}));
    out.push_back({"wobbly plate with holes", ring_face(new plane(f.o, n), rings)});
  }
  {
    // A staircase of 1,000 edges in the z = 0 plane, whose chart is (x, y):
    // vertical edges, and vertex columns at whole numbers.
    std::vector<std::pair<double, double>> xy{{0, 0}};
    for (int k = 0; k < 499; ++k) {
      xy.emplace_back(k + 1, k);
      xy.emplace_back(k + 1, k + 1);
    }
    xy.emplace_back(0, 499);
    out.push_back({"staircase", ring_face(new plane({0, 0, 0}, {0, 0, 1}), {in_frame({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, xy)})});
  }
  {
    // Long thin slots: every strip holds the edges of every slot.
    const FRAME f{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    std::vector<RING> rings{in_frame(f, {{0, 0}, {100, 0}, {100, 100}, {0, 100}})};
    for (int k = 0; k < 150; ++k) {
      const double y = 1 + k * 0.6, x0 = 2 + (k % 7), x1 = 98 - (k % 5);
      rings.push_back(in_frame(f, {{x0, y}, {x0, y + 0.3}, {x1, y + 0.3}, {x1, y}}));
    }
    out.push_back({"slotted plate", ring_face(new plane({0, 0, 0}, {0, 0, 1}), rings)});
  }
  const double r = 20;
  auto ring_at = [&](int n, bool reversed, auto height) {
    RING ring;
    for (int k = 0; k < n; ++k) {
      const double t = (reversed ? -k : k) * 2 * pi / n + 0.1;
      ring.push_back(on_cylinder(r, t, height(t)));
    }
    return ring;
  };
  {
    RING low = ring_at(700, false, [](double t) { return std::sin(3 * t); });
    RING high = ring_at(500, true, [](double t) { return 30 + 2 * std::cos(4 * t); });
    out.push_back({"cylinder band", ring_face(new cylinder({0, 0, 0}, {0, 0, 1}, r), {low, high})});
    // Around the bottom, up a bridge edge, around the top, down again.
    RING path(low);
    path.push_back(low.front());
    path.insert(path.end(), high.begin(), high.end());
    path.push_back(high.front());
    out.push_back({"bridged ring", ring_face(new cylinder({0, 0, 0}, {0, 0, 1}, r), {path})});
  }
  {
    // A patch from -40 to 40 degrees with wavy top and bottom sides.
    RING ring;
    const int n = 400;
    for (int k = 0; k <= n; ++k) ring.push_back(on_cylinder(r, (-40 + 80.0 * k / n) * pi / 180, 0.5 * std::sin(k)));
    for (int k = n; k >= 0; --k) ring.push_back(on_cylinder(r, (-40 + 80.0 * k / n) * pi / 180, 10 + 0.5 * std::cos(k)));
    out.push_back({"patch across angle 0", ring_face(new cylinder({0, 0, 0}, {0, 0, 1}, r), {ring})});
  }
  return out;
}

// Probe points: random ones over the face's box, every vertex, points along
// edges and beside them at multiples of the resolution, and points in line
// with vertex columns.
std::vector<POSITION3> probes(const FACE* f, double res, std::mt19937& rng) {
  std::vector<POSITION3> out;
  const BOX3 box = f->bounding_box();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto in_box = [&](const POSITION3& lo, const POSITION3& hi) {
    return POSITION3{lo.x + unit(rng) * (hi.x - lo.x), lo.y + unit(rng) * (hi.y - lo.y), lo.z + unit(rng) * (hi.z - lo.z)};
  };
  const POSITION3 lo = box.low() - VECTOR3{1, 1, 1}, hi = box.high() + VECTOR3{1, 1, 1};
  for (int k = 0; k < 2000; ++k) out.push_back(in_box(lo, hi));
  const VECTOR3 side = uvec3(VECTOR3{0.3, -0.5, 0.8});
  std::uniform_int_distribution<int> pick_offset(0, 7);
  const double offsets[] = {0.0, 0.5, 0.999, 1.001, 2.0, -0.999, -1.001, 10.0};
  for (LOOP* l = f->loop(); l; l = l->next()) {
    COEDGE* c = l->start();
    do {
      const POSITION3 a = c->start()->position(), b = c->end()->position();
      out.push_back(a);
      const POSITION3 on = a + unit(rng) * (b - a);
      out.push_back(on);
      // Beside the edge, across it in the surface's tangent plane (roughly).
      const VECTOR3 along = b - a;
      const VECTOR3 across = cross(along, side);
      if (len_sqr(across) > 0.0) out.push_back(on + offsets[pick_offset(rng)] * res * uvec3(across));
      out.push_back(a + offsets[pick_offset(rng)] * res * side);
      // In line with the vertex column, anywhere along the chart's v.
      out.push_back(POSITION3{a.x, a.y, lo.z + unit(rng) * (hi.z - lo.z)});
      out.push_back(POSITION3{a.x, lo.y + unit(rng) * (hi.y - lo.y), a.z});
      c = c->next();
    } while (c != l->start());
  }
  return out;
}

}  // namespace

TEST(FaceChart, AnswersAsTheFaceOnFacesWithManyEdges) {
  const LIVE_COUNTS before;
  const resolution saved = get_g5_geores();
  std::mt19937 rng(11);
  for (const SHAPE& s : shapes()) {
    const FACE_CHART chart(s.face);
    for (double res : {1e-6, 0.05, 3.0}) {
      ASSERT_EQ(get_g5_geores().set_resolution(res, SNAP_GRID_KEEP), nullptr);
      int seen[3] = {0, 0, 0};
      int differ = 0;
      for (const POSITION3& p : probes(s.face, res, rng)) {
        const int want = s.face->contains_point(p, 0, 0);
        const int got = chart.contains_point(p);
        if (got != want && ++differ <= 5)
          ADD_FAILURE() << s.name << " at res " << res << ": " << got << " for " << want << " at " << p.x << " " << p.y
                        << " " << p.z;
        if (want >= 0 && want <= 2) ++seen[want];
      }
      EXPECT_EQ(differ, 0) << s.name << " at res " << res;
      // Every answer occurs, so the comparison covers all three.
      for (int a = 0; a < 3; ++a) EXPECT_GT(seen[a], 0) << s.name << " at res " << res << ", answer " << a;
    }
    delete s.face;
  }
  get_g5_geores() = saved;
  expect_back_to(before);
}

// The kernel's containment table (face_region_test.cpp): the same answer
// from the chart, point for point.
TEST(FaceChart, AnswersTheKernelsContainmentTable) {
  for (const auto& c : face_region_drafts::containment_cases) {
    FACE* f = face_region_drafts::make(c.kind);
    EXPECT_EQ(FACE_CHART(f).contains_point(c.p), c.want) << c.kind << ", prepared";
    delete f;
  }
}

TEST(FaceChart, FacesWithoutAChartOrWithoutLoops) {
  const LIVE_COUNTS before;
  FACE* bare = ring_face(new sphere({0, 0, 0}, 1), {});
  FACE* sphere_with_loop = ring_face(new sphere({0, 0, 0}, 1), {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
  for (const POSITION3& p : {POSITION3{0, 0, 1}, POSITION3{5, 5, 5}, POSITION3{0.5, 0.5, 0.7}}) {
    EXPECT_EQ(FACE_CHART(bare).contains_point(p), bare->contains_point(p, 0, 0));
    EXPECT_EQ(FACE_CHART(sphere_with_loop).contains_point(p), sphere_with_loop->contains_point(p, 0, 0));
    EXPECT_EQ(FACE_CHART(nullptr).contains_point(p), test_point_face(p, nullptr));
  }
  delete bare;
  delete sphere_with_loop;
  expect_back_to(before);
}
