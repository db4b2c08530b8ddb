// growth_equivalence_test.cpp: the region growth against its reference
// form (reference_growth.h) on the same meshes: fixture shapes, the
// recognition benchmark's shapes at small sizes, and meshes with shuffled
// facet order and noisy corners. The two must make the same flat regions
// (the same polygons in each, planes and deviations within rounding) and the
// same cylinder regions from them (the shipped growth taking the pairing
// descents worked out ahead on worker threads). The joining of each region's
// polygons against its reference form (reference_joining.h) on the same
// meshes and on long tubes: the same polygons survive in the same regions,
// with the same rings from the same start sides. The straightening of the
// boundaries between regions against its reference form
// (reference_boundaries.h) after that joining: the same rings, the same host
// edges shared by the same sides, on the same host vertices and lines.
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"
#include "reference_growth.h"
#include "reference_boundaries.h"
#include "reference_joining.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"
#include "zorvex/mesh/src/pairing_descents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};
const double resabs = 1e-3;

using TRIANGLE = std::array<POSITION3, 3>;

// ---- shapes as triangle lists (so that they can be shuffled and disturbed) ----

void box_triangles(std::vector<TRIANGLE>& out, int n, double size) {
  // Each side an n by n grid, normals outward.
  auto side = [&](auto at) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        out.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        out.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      }
  };
  const double s = size / n;
  side([&](int i, int j) { return POSITION3(j * s, i * s, 0.0); });
  side([&](int i, int j) { return POSITION3(i * s, j * s, size); });
  side([&](int i, int j) { return POSITION3(i * s, 0.0, j * s); });
  side([&](int i, int j) { return POSITION3(j * s, size, i * s); });
  side([&](int i, int j) { return POSITION3(0.0, i * s, j * s); });
  side([&](int i, int j) { return POSITION3(size, j * s, i * s); });
}

void tube_triangles(std::vector<TRIANGLE>& out, int segments, int rings, double r, double length) {
  auto at = [&](int i, int k) {
    const double a = 2.0 * qo_pi * (i % segments) / segments;
    return POSITION3(r * std::cos(a), r * std::sin(a), length * k / rings);
  };
  for (int k = 0; k < rings; ++k)
    for (int i = 0; i < segments; ++i) {
      out.push_back({at(i, k), at(i + 1, k), at(i + 1, k + 1)});
      out.push_back({at(i, k), at(i + 1, k + 1), at(i, k + 1)});
    }
  for (int i = 0; i < segments; ++i) {
    out.push_back({POSITION3(0, 0, 0), at(i + 1, 0), at(i, 0)});
    out.push_back({POSITION3(0, 0, length), at(i, rings), at(i + 1, rings)});
  }
}

// The benchmarks' UV sphere: rings from the north pole, 2 n (n - 1) facets.
void sphere_triangles(std::vector<TRIANGLE>& out, int n, double r) {
  auto at = [&](int lat, int lon) {
    const double th = qo_pi * lat / n, ph = 2 * qo_pi * (lon % n) / n;
    return POSITION3(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th));
  };
  for (int lat = 0; lat < n; ++lat)
    for (int lon = 0; lon < n; ++lon) {
      if (lat == 0) {
        out.push_back({at(0, 0), at(1, lon), at(1, lon + 1)});
      } else if (lat == n - 1) {
        out.push_back({at(lat, lon), at(n, 0), at(lat, lon + 1)});
      } else {
        out.push_back({at(lat, lon), at(lat + 1, lon), at(lat + 1, lon + 1)});
        out.push_back({at(lat, lon), at(lat + 1, lon + 1), at(lat, lon + 1)});
      }
    }
}

// Each corner moved by up to `amplitude` per coordinate, the same amount
// wherever the corner occurs (a function of its position's bits).
POSITION3 disturbed(const POSITION3& p, double amplitude, std::uint64_t seed) {
  if (amplitude == 0.0) return p;
  auto mix = [](std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  };
  std::uint64_t h = seed;
  for (double c : {p.x, p.y, p.z}) {
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    h = mix(h ^ bits);
  }
  auto unit = [&](int k) { return double(mix(h + k) >> 11) / double(1ULL << 53) * 2.0 - 1.0; };
  return POSITION3(p.x + amplitude * unit(1), p.y + amplitude * unit(2), p.z + amplitude * unit(3));
}

struct SHUFFLED {
  std::function<void(std::vector<TRIANGLE>&)> shape;
  double amplitude;
  std::uint32_t seed;
};

std::function<void(MESH&)> shuffled(SHUFFLED s) {
  return [s](MESH& mesh) {
    std::vector<TRIANGLE> tris;
    s.shape(tris);
    std::mt19937 rng(s.seed);
    std::shuffle(tris.begin(), tris.end(), rng);
    for (const TRIANGLE& t : tris)
      mesh.add_triangle(disturbed(t[0], s.amplitude, s.seed), disturbed(t[1], s.amplitude, s.seed),
                        disturbed(t[2], s.amplitude, s.seed), from_corners);
  };
}

// ---- the comparison ----------------------------------------------------------------

// One mesh grown one way: its polygons in list order and the flat regions in
// the order they were made.
struct GROWN {
  std::unique_ptr<MESH> mesh;
  std::vector<MESH_POLYGON*> polygons;
  std::vector<FLAT_MESH_REGION*> flats;
  std::unordered_map<const MESH_REGION*, int> flat_index;
};

template <class FLAT>
GROWN grow_flat(const std::function<void(MESH&)>& build) {
  GROWN g;
  const resolution res(resabs, -1.0);
  g.mesh = std::make_unique<MESH>(res);
  build(*g.mesh);
  g.mesh->optimize(res);
  for (MESH_POLYGON* p : g.mesh->get_polygons()) g.polygons.push_back(p);
  // The shipped growth keeps its working memory from region to region, as
  // the driver does.
  FLAT_MESH_REGION::GROWTH_MEMORY memory;
  for (MESH_POLYGON* p : g.polygons) {
    if (p->member_of_region() || p->get_polygon_type() != REGULAR) continue;
    auto* region = new FLAT(p, g.mesh->get_mesh_resolution());
    g.mesh->get_regions().push_back(region);
    if constexpr (std::is_same_v<FLAT, FLAT_MESH_REGION>)
      region->extend_region(memory);
    else
      region->extend_region();
    g.flat_index[region] = static_cast<int>(g.flats.size());
    g.flats.push_back(region);
  }
  g.mesh->get_polygons().remove_if([](MESH_POLYGON* p) { return p->member_of_region(); }, [](MESH_POLYGON*) {});
  return g;
}

// The region (as its index among the flat regions, or -1) of each polygon.
std::vector<int> partition(const GROWN& g) {
  std::vector<int> out;
  for (MESH_POLYGON* p : g.polygons) {
    auto it = g.flat_index.find(p->get_region());
    out.push_back(it == g.flat_index.end() ? -1 : it->second);
  }
  return out;
}

// Within rounding: relative to the size of the values.
bool near(double a, double b, double scale) { return std::fabs(a - b) <= 1e-9 * (1.0 + scale); }
bool near(const VECTOR3& a, const VECTOR3& b, double scale) {
  return near(a.x, b.x, scale) && near(a.y, b.y, scale) && near(a.z, b.z, scale);
}

std::string surface_difference(const surface* a, const surface* b, double deviation_a, double deviation_b) {
  if (!a || !b) return a == b ? "" : "one surface missing";
  if (!near(deviation_a, deviation_b, resabs)) return "deviation " + std::to_string(deviation_a) + " vs " + std::to_string(deviation_b);
  if (a->is_a(plane::type) && b->is_a(plane::type)) {
    const auto& pa = *static_cast<const plane*>(a);
    const auto& pb = *static_cast<const plane*>(b);
    if (!near(pa.nor(), pb.nor(), 1.0)) return "plane normal";
    if (!near(to_vector(pa.root_point()), to_vector(pb.root_point()), len(to_vector(pa.root_point()))))
      return "plane root";
    return "";
  }
  if (a->is_a(cylinder::type) && b->is_a(cylinder::type)) {
    const auto& ca = *static_cast<const cylinder*>(a);
    const auto& cb = *static_cast<const cylinder*>(b);
    const double r = std::fabs(ca.radius());
    // The axis points may sit anywhere along the axis; compare the lines.
    const VECTOR3 d = ca.axis_point() - cb.axis_point();
    const VECTOR3 across = d - dot(d, cb.axis()) * VECTOR3(cb.axis());
    if (!near(ca.radius(), cb.radius(), r)) return "cylinder radius";
    if (!(near(ca.axis(), cb.axis(), 1.0) || near(ca.axis(), -VECTOR3(cb.axis()), 1.0))) return "cylinder axis";
    if (len(across) > 1e-9 * (1.0 + r)) return "cylinder axis line";
    return "";
  }
  return "surface kinds differ";
}

void expect_same_growth(const std::function<void(MESH&)>& build, bool with_cylinders) {
  GROWN fast = grow_flat<FLAT_MESH_REGION>(build);
  GROWN ref = grow_flat<REFERENCE_FLAT_REGION>(build);
  ASSERT_EQ(fast.polygons.size(), ref.polygons.size());
  ASSERT_EQ(fast.flats.size(), ref.flats.size());
  ASSERT_EQ(partition(fast), partition(ref));
  for (std::size_t i = 0; i < fast.flats.size(); ++i)
    ASSERT_EQ(surface_difference(fast.flats[i]->get_surface(), ref.flats[i]->get_surface(),
                                 fast.flats[i]->get_surface_deviation(), ref.flats[i]->get_surface_deviation()),
              "")
        << "flat region " << i;
  if (!with_cylinders) return;
  // The reference growth sums over the points at every fit; the shipped
  // growth's fits from kept moments are compared with those apart
  // (CylinderMoments below).
  CYLINDER_FITTER::SUMS_OVER_POINTS sums;

  // Cylinder regions from every flat region still on its own, in the order
  // the flat regions were made; kept when they aggregate three or more.
  auto flats_of = [](const GROWN& g, MESH_REGION& cyl) {
    std::vector<int> out;
    for (MESH_POLYGON* p : cyl.get_polygons()) out.push_back(g.flat_index.at(p->get_region()));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  // The shipped growth takes the pairing descents that worker threads work
  // out for the seeds ahead, as the driver does; a seed or candidate taken
  // meanwhile by an earlier region makes a prepared descent stale, and a
  // taken candidate is passed over in its seeds' trials.
  PAIRING_DESCENTS ahead(3, resabs);
  CYLINDER_REGION::GROWTH_MEMORY memory;
  std::size_t unprepared = 0;
  for (std::size_t i = 0; i < fast.flats.size(); ++i) {
    for (unprepared = std::max(unprepared, i + 1); unprepared < fast.flats.size() && ahead.has_room(); ++unprepared)
      if (!fast.flats[unprepared]->is_merged()) ahead.prepare(*fast.flats[unprepared]);
    ASSERT_EQ(fast.flats[i]->is_merged(), ref.flats[i]->is_merged());
    if (fast.flats[i]->is_merged()) {
      ahead.forget(fast.flats[i], true);
      continue;
    }
    auto* b = new REFERENCE_CYLINDER_REGION(ref.flats[i]);
    // A seed without a neighbour to try makes no region, as in the driver:
    // the reference growth aggregates nothing from it either.
    if (!CYLINDER_REGION::may_pair(*fast.flats[i], memory)) {
      ahead.forget(fast.flats[i]);
      ASSERT_FALSE(b->extend_region()) << "seed " << i;
      ASSERT_EQ(b->get_aggregation_count(), 1u) << "seed " << i;
      delete b;
      continue;
    }
    auto* a = new CYLINDER_REGION(fast.flats[i]);
    // The work counted is the reference growth's as well: a fit spared
    // (worked out ahead, or a repeated trial) counts as the fit it spares.
    const std::uint64_t evaluations = GRADIENT_DESCENT_FITTER::total_energy_evaluations(),
                        steps = GRADIENT_DESCENT_FITTER::total_descent_steps();
    const bool ga = a->extend_region(memory, &ahead);
    const std::uint64_t evaluations_a = GRADIENT_DESCENT_FITTER::total_energy_evaluations() - evaluations,
                        steps_a = GRADIENT_DESCENT_FITTER::total_descent_steps() - steps;
    const bool gb = b->extend_region();
    ahead.forget(fast.flats[i]);
    ASSERT_EQ(ga, gb) << "seed " << i;
    ASSERT_EQ(evaluations_a,
              GRADIENT_DESCENT_FITTER::total_energy_evaluations() - evaluations - evaluations_a)
        << "seed " << i;
    ASSERT_EQ(steps_a, GRADIENT_DESCENT_FITTER::total_descent_steps() - steps - steps_a) << "seed " << i;
    ASSERT_EQ(flats_of(fast, *a), flats_of(ref, *b)) << "seed " << i;
    ASSERT_EQ(surface_difference(a->get_surface(), b->get_surface(), a->get_surface_deviation(),
                                 b->get_surface_deviation()),
              "")
        << "seed " << i;
    if (ga && a->get_aggregation_count() >= 3) {
      for (MESH_POLYGON* p : a->get_polygons())
        if (auto* taken = dynamic_cast<FLAT_MESH_REGION*>(p->get_region())) ahead.forget(taken, true);
      a->take_ownership();
      b->take_ownership();
      fast.mesh->get_regions().push_front(a);
      ref.mesh->get_regions().push_front(b);
    } else {
      delete a;
      delete b;
    }
  }
}

struct CASE {
  std::string name;
  std::function<void(MESH&)> build;
  bool cylinders;
};

std::string case_name(const testing::TestParamInfo<CASE>& info) { return info.param.name; }
void PrintTo(const CASE& c, std::ostream* os) { *os << c.name; }

class GrowthEquivalence : public testing::TestWithParam<CASE> {};

TEST_P(GrowthEquivalence, SameRegionsAsTheReferenceGrowth) {
  expect_same_growth(GetParam().build, GetParam().cylinders);
}


std::vector<CASE> shapes() {
  return {
        // The fixtures and the recognition benchmark's shapes at small sizes.
        CASE{"GridPlate", [](MESH& m) { fixtures::add_grid_plate(m, 60, 30); }, false},
        CASE{"TiltedGridPlate",
             [](MESH& m) {
               fixtures::add_grid_plate(m, 50, 40, 0.7, TRANSFORM3::rotation(UNITVEC3(0.6, 0.0, 0.8), 0.3));
             },
             false},
        CASE{"NoisySheet", [](MESH& m) { fixtures::add_noisy_sheet(m, 70, 70, 0.4 * resabs, 7); }, false},
        CASE{"NoisySheetBench", [](MESH& m) { fixtures::add_noisy_sheet(m, 50, 50, 0.01, 7); }, true},
        CASE{"Box", [](MESH& m) { fixtures::add_box(m, 29); }, true},
        CASE{"CappedTube", [](MESH& m) { fixtures::add_tube(m, 64, 40, 50.0, 200.0, true); }, true},
        // Caps whose centres carry hundreds of sides: partner searches from
        // the rim into such a fan.
        CASE{"FanCappedTube", [](MESH& m) { fixtures::add_tube(m, 400, 3, 20.0, 40.0, true); }, true},
        // Long thin strips of a finely sliced mantle: each flat strip's plane
        // turns about its length as it widens, where a plane's kept bound on
        // its points' distances may settle a refit without measuring them.
        CASE{"FinelySlicedTube", [](MESH& m) { fixtures::add_tube(m, 4000, 1, 50.0, 100.0, true); }, true},
        CASE{"PlateWithHole", [](MESH& m) { fixtures::add_plate_with_hole(m, 70, 8); }, true},
        CASE{"Sphere", shuffled({[](auto& t) { sphere_triangles(t, 60, 50.0); }, 0.0, 0}), true},
        // Shuffled facet order, corners moved by noise.
        CASE{"ShuffledBox", shuffled({[](auto& t) { box_triangles(t, 25, 10.0); }, 0.0, 3}), true},
        CASE{"ShuffledNoisyBox", shuffled({[](auto& t) { box_triangles(t, 25, 10.0); }, 0.3 * resabs, 5}), true},
        CASE{"ShuffledNoisyTube", shuffled({[](auto& t) { tube_triangles(t, 48, 20, 20.0, 60.0); }, 0.2 * resabs, 11}),
             true},
        CASE{"ShuffledNoisySphere", shuffled({[](auto& t) { sphere_triangles(t, 80, 30.0); }, 0.3 * resabs, 13}),
             true},
        CASE{"ShuffledRoughSphere", shuffled({[](auto& t) { sphere_triangles(t, 50, 5.0); }, 3.0 * resabs, 17}),
             true}};
}

INSTANTIATE_TEST_SUITE_P(Shapes, GrowthEquivalence, testing::ValuesIn(shapes()), case_name);

// ---- cylinder fits from kept moments --------------------------------------------------

// What the shipped cylinder growth made from one seed.
struct GROWN_CYLINDER {
  bool grew = false;
  std::vector<int> flats;
  double radius = 0.0, deviation = 0.0;
  POSITION3 axis_point{0, 0, 0};
  UNITVEC3 axis{0, 0, 1};
  double extent = 0.0;
};

// Cylinder regions grown by the shipped growth, as the driver grows them
// (worker threads ahead), from every flat region still on its own.
std::vector<GROWN_CYLINDER> grow_cylinders(GROWN& g) {
  std::vector<GROWN_CYLINDER> out;
  PAIRING_DESCENTS ahead(3, resabs);
  CYLINDER_REGION::GROWTH_MEMORY memory;
  std::size_t unprepared = 0;
  for (std::size_t i = 0; i < g.flats.size(); ++i) {
    for (unprepared = std::max(unprepared, i + 1); unprepared < g.flats.size() && ahead.has_room(); ++unprepared)
      if (!g.flats[unprepared]->is_merged()) ahead.prepare(*g.flats[unprepared]);
    if (g.flats[i]->is_merged() || !CYLINDER_REGION::may_pair(*g.flats[i], memory)) {
      ahead.forget(g.flats[i], g.flats[i]->is_merged());
      continue;
    }
    auto* a = new CYLINDER_REGION(g.flats[i]);
    GROWN_CYLINDER c;
    c.grew = a->extend_region(memory, &ahead);
    ahead.forget(g.flats[i]);
    for (MESH_POLYGON* p : a->get_polygons()) c.flats.push_back(g.flat_index.at(p->get_region()));
    std::sort(c.flats.begin(), c.flats.end());
    c.flats.erase(std::unique(c.flats.begin(), c.flats.end()), c.flats.end());
    if (const auto* cy = dynamic_cast<const cylinder*>(a->get_surface())) {
      c.radius = cy->radius(), c.axis_point = cy->axis_point(), c.axis = cy->axis();
      c.deviation = a->get_surface_deviation();
      BOX3 box;
      for (MESH_VERTEX* v : a->get_vertices()) box |= v->location();
      c.extent = len(box.high() - box.low());
    }
    out.push_back(c);
    if (c.grew && a->get_aggregation_count() >= 3) {
      for (MESH_POLYGON* p : a->get_polygons())
        if (auto* taken = dynamic_cast<FLAT_MESH_REGION*>(p->get_region())) ahead.forget(taken, true);
      a->take_ownership();
      g.mesh->get_regions().push_front(a);
    } else {
      delete a;
    }
  }
  return out;
}

// The growth's refits from kept moments against the same growth summing
// over the points at every fit: the same strips in the same regions, their
// cylinders' radii, axes and deviations within a tenth of the resolution.
void expect_same_cylinders_from_moments(const std::function<void(MESH&)>& build) {
  GROWN with_moments = grow_flat<FLAT_MESH_REGION>(build), with_sums = grow_flat<FLAT_MESH_REGION>(build);
  const std::vector<GROWN_CYLINDER> a = grow_cylinders(with_moments);
  std::vector<GROWN_CYLINDER> b;
  {
    CYLINDER_FITTER::SUMS_OVER_POINTS sums;
    b = grow_cylinders(with_sums);
  }
  ASSERT_EQ(a.size(), b.size());
  const double within = 0.1 * resabs;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].grew, b[i].grew) << "seed " << i;
    ASSERT_EQ(a[i].flats, b[i].flats) << "seed " << i;
    EXPECT_NEAR(a[i].radius, b[i].radius, within) << "seed " << i;
    EXPECT_NEAR(a[i].deviation, b[i].deviation, within) << "seed " << i;
    // The axes apart by less than within over the region's extent.
    EXPECT_LT(len(cross(a[i].axis, b[i].axis)) * a[i].extent, within) << "seed " << i;
    const VECTOR3 d = a[i].axis_point - b[i].axis_point;
    EXPECT_LT(len(d - dot(d, b[i].axis) * VECTOR3(b[i].axis)), within) << "seed " << i;
  }
}

// Random tubes: radius, slices, rings and noise drawn per seed, most with
// more corners than CYLINDER_FITTER::moment_points.
std::function<void(MESH&)> random_tube(std::uint32_t seed) {
  std::mt19937 rng(seed);
  const double r = std::uniform_real_distribution<double>(2.0, 80.0)(rng);
  const int segments = std::uniform_int_distribution<int>(300, 1500)(rng);
  const int rings = std::uniform_int_distribution<int>(2, 10)(rng);
  const double length = std::uniform_real_distribution<double>(1.0, 4.0)(rng) * r;
  const double noise = std::uniform_real_distribution<double>(0.0, 0.4)(rng) * resabs;
  return shuffled({[=](auto& t) { tube_triangles(t, segments, rings, r, length); }, noise, seed});
}

// The regions the recognition ends with, as comparable data: per region
// whether it is a cylinder, its polygons' corner count and its radius.
struct RECOGNIZED {
  bool cylinder;
  std::size_t corners;
  double radius;
  bool operator<(const RECOGNIZED& o) const {
    return std::tie(cylinder, corners, radius) < std::tie(o.cylinder, o.corners, o.radius);
  }
};
std::vector<RECOGNIZED> recognized(const std::function<void(MESH&)>& build) {
  const resolution res(resabs, -1.0);
  MESH mesh(res);
  build(mesh);
  mesh.optimize(res);
  mesh.recognize_surfaces(static_cast<MESH::SURFACE_RECONSTRUCTION>(MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS),
                          res, nullptr);
  std::vector<RECOGNIZED> out;
  for (MESH_REGION* r : mesh.get_regions()) {
    std::size_t corners = 0;
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_polygon_type() != MERGED) p->for_each_vertex([&](MESH_VERTEX&) { ++corners; });
    const auto* cy = dynamic_cast<const cylinder*>(r->get_surface());
    out.push_back({cy != nullptr, corners, cy ? cy->radius() : 0.0});
  }
  std::sort(out.begin(), out.end());
  return out;
}

class CylinderMoments : public testing::TestWithParam<CASE> {};

TEST_P(CylinderMoments, SameRegionsAsTheFitsOverThePoints) { expect_same_cylinders_from_moments(GetParam().build); }

// The recognition as a whole ends with the same regions, each cylinder's
// radius within a tenth of the resolution.
TEST_P(CylinderMoments, SameRecognizedRegionsAsTheFitsOverThePoints) {
  const std::vector<RECOGNIZED> a = recognized(GetParam().build);
  std::vector<RECOGNIZED> b;
  {
    CYLINDER_FITTER::SUMS_OVER_POINTS sums;
    b = recognized(GetParam().build);
  }
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].cylinder, b[i].cylinder) << i;
    EXPECT_EQ(a[i].corners, b[i].corners) << i;
    EXPECT_NEAR(a[i].radius, b[i].radius, 0.1 * resabs) << i;
  }
}

std::vector<CASE> moment_shapes() {
  std::vector<CASE> out;
  for (const CASE& c : shapes())
    if (c.cylinders) out.push_back(c);
  for (std::uint32_t seed : {21u, 22u, 23u, 24u, 25u, 26u})
    out.push_back(CASE{"RandomTube" + std::to_string(seed), random_tube(seed), true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Shapes, CylinderMoments, testing::ValuesIn(moment_shapes()), case_name);

// ---- the joining of polygons ---------------------------------------------------------

// A mesh grown with the shipped growth, its regions' polygons joined one way,
// then cylinder regions grown from its flat regions and their polygons joined
// the same way (as the recognition driver does). Per region, each polygon by
// its place in the repaired mesh, its type, and its ring from the start side,
// each side by its polygon's place and its own place in that polygon's ring
// before the joining: after the flat regions' joining, then after the
// cylinders'. polygons: those of the repaired mesh; survivors: those left
// in the regions at the end.
// With straighten, the boundaries are straightened that way at the end and
// described once more, each side with its host edge (by the order edges and
// host vertices are first met: their ends, points and lines to the bit) and
// the number of host entities and curves the straightening left alive.
std::vector<std::string> joined(const std::function<void(MESH&)>& build, bool cylinders,
                                void (*join)(MESH_REGION&), std::size_t& polygons, std::size_t& survivors,
                                void (*straighten)(MESH&) = nullptr) {
  GROWN g = grow_flat<FLAT_MESH_REGION>(build);
  polygons = g.polygons.size();
  std::unordered_map<const MESH_POLYGON*, int> polygon_at;
  std::unordered_map<const MESH_POLYGON_COEDGE*, std::string> side_name;
  for (std::size_t i = 0; i < g.polygons.size(); ++i) {
    polygon_at[g.polygons[i]] = static_cast<int>(i);
    int k = 0;
    if (MESH_POLYGON_COEDGE* c = g.polygons[i]->get_start_coedge()) do {
        side_name[c] = std::to_string(i) + "." + std::to_string(k++);
        c = c->get_next();
      } while (c != g.polygons[i]->get_start_coedge());
  }
  std::vector<std::string> out;
  std::unordered_map<const EDGE*, int> edge_at;
  std::unordered_map<const VERTEX*, int> vertex_at;
  auto bits = [](const VECTOR3& v) {
    char text[96];
    std::snprintf(text, sizeof text, "%a %a %a", v.x, v.y, v.z);
    return std::string(text);
  };
  auto vertex_name = [&](const VERTEX* v) {
    if (!v) return std::string("none");
    auto [it, added] = vertex_at.try_emplace(v, static_cast<int>(vertex_at.size()));
    std::string s = "v" + std::to_string(it->second);
    if (added) s += "(" + bits(to_vector(v->position())) + ")";
    return s;
  };
  auto edge_name = [&](const MESH_POLYGON_COEDGE* c) {
    const EDGE* e = c->host_edge();
    if (!e) return std::string(" no edge");
    auto [it, added] = edge_at.try_emplace(e, static_cast<int>(edge_at.size()));
    std::string s = " e" + std::to_string(it->second) + (c->is_reversed() ? "r" : "");
    if (added) {
      s += "(" + vertex_name(e->start()) + " " + vertex_name(e->end());
      if (const auto* line = dynamic_cast<const straight*>(e->get_curve()))
        s += " " + bits(to_vector(line->root_point())) + " " + bits(line->direction());
      s += ")";
    }
    return s;
  };
  bool with_edges = false;
  auto describe = [&] {
    survivors = 0;
    for (MESH_REGION* r : g.mesh->get_regions()) {
      std::string s = "region";
      for (MESH_POLYGON* p : r->get_polygons()) {
        ++survivors;
        s += " | " + std::to_string(polygon_at.at(p)) + " type " + std::to_string(p->get_polygon_type()) + ":";
        if (p->get_region() != r) s += " (in another region)";
        if (MESH_POLYGON_COEDGE* c = p->get_start_coedge()) do {
            s += " " + side_name.at(c);
            if (&c->get_owner_polygon() != p) s += " (owned by another polygon)";
            if (with_edges) s += edge_name(c);
            c = c->get_next();
          } while (c != p->get_start_coedge());
      }
      out.push_back(s);
    }
  };
  for (MESH_REGION* r : g.mesh->get_regions())
    if (r->get_surface()) join(*r);
  describe();
  // A straight edge makes its line when first asked for it, and the two
  // straightenings ask about different edges: every side's line is asked for
  // before the counts, so that they hold each edge with its line.
  auto ask_lines = [&] {
    for (MESH_REGION* r : g.mesh->get_regions())
      for (MESH_POLYGON* p : r->get_polygons())
        if (MESH_POLYGON_COEDGE* c = p->get_start_coedge()) do {
            if (const EDGE* e = c->host_edge()) e->get_curve();
            c = c->get_next();
          } while (c != p->get_start_coedge());
  };
  auto straightened = [&] {
    ask_lines();
    const std::size_t entities = ENTITY::live_count(), curves = curve::live_count();
    straighten(*g.mesh);
    ask_lines();
    out.push_back("straightened: " + std::to_string(ENTITY::live_count() - entities) + " entities, " +
                  std::to_string(curve::live_count() - curves) + " curves");
    with_edges = true;
    describe();
  };
  if (!cylinders) {
    if (straighten) straightened();
    return out;
  }
  for (FLAT_MESH_REGION* flat : g.flats) {
    if (flat->is_merged()) continue;
    auto* cylinder = new CYLINDER_REGION(flat);
    if (!cylinder->extend_region() || cylinder->get_aggregation_count() < 3 || !cylinder->is_a_cylinder()) {
      delete cylinder;
      continue;
    }
    cylinder->take_ownership();
    g.mesh->get_regions().push_front(cylinder);
  }
  for (MESH_REGION* r : g.mesh->get_regions())
    if (r->get_surface() && dynamic_cast<CYLINDER_REGION*>(r)) join(*r);
  out.push_back("after the cylinders");
  describe();
  if (straighten) straightened();
  return out;
}

void shipped_joining(MESH_REGION& r) { r.merge_polygons(); }

class JoiningEquivalence : public testing::TestWithParam<CASE> {};

TEST_P(JoiningEquivalence, SameRingsAsTheReferenceJoining) {
  std::size_t polygons = 0, survivors = 0;
  const std::vector<std::string> fast =
      joined(GetParam().build, GetParam().cylinders, shipped_joining, polygons, survivors);
  const std::vector<std::string> reference =
      joined(GetParam().build, GetParam().cylinders, reference_merge_polygons, polygons, survivors);
  ASSERT_EQ(fast.size(), reference.size());
  for (std::size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i], reference[i]) << "region " << i;
  // Not a comparison of two walks that joined nothing.
  EXPECT_LT(survivors, polygons);
}

// The growth's shapes, and long tubes: each strip between two rings of the
// tube's sides is a plane of a few hundred triangles that the walk takes in
// one after another.
std::vector<CASE> joining_shapes() {
  std::vector<CASE> cases = shapes();
  cases.push_back({"LongCappedTube", [](MESH& m) { fixtures::add_tube(m, 64, 300, 50.0, 200.0, true); }, true});
  cases.push_back({"ShuffledNoisyLongTube",
                   shuffled({[](auto& t) { tube_triangles(t, 24, 250, 20.0, 300.0); }, 0.2 * resabs, 19}), true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, JoiningEquivalence, testing::ValuesIn(joining_shapes()), case_name);

// ---- the straightening of boundaries ---------------------------------------------------

void shipped_straightening(MESH& mesh) { mesh.optimize_region_boundaries(); }

class BoundaryEquivalence : public testing::TestWithParam<CASE> {};

TEST_P(BoundaryEquivalence, SameRingsAndEdgesAsTheReferenceStraightening) {
  std::size_t polygons = 0, survivors = 0;
  const std::vector<std::string> fast =
      joined(GetParam().build, GetParam().cylinders, shipped_joining, polygons, survivors, shipped_straightening);
  const std::vector<std::string> reference = joined(GetParam().build, GetParam().cylinders, shipped_joining,
                                                    polygons, survivors, reference_optimize_region_boundaries);
  ASSERT_EQ(fast.size(), reference.size());
  for (std::size_t i = 0; i < fast.size(); ++i) ASSERT_EQ(fast[i], reference[i]) << "line " << i;
}

// The joining's shapes, and noisy sheets whose regions are one or two
// facets (nearly every side a boundary between two planes) in file order
// and shuffled.
std::vector<CASE> boundary_shapes() {
  std::vector<CASE> cases = joining_shapes();
  cases.push_back({"NoisySheetPlanes", [](MESH& m) { fixtures::add_noisy_sheet(m, 60, 45, 0.01, 23); }, false});
  cases.push_back({"ShuffledNoisyGrid", shuffled({[](auto& t) { box_triangles(t, 20, 10.0); }, 30.0 * resabs, 29}),
                   false});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shapes, BoundaryEquivalence, testing::ValuesIn(boundary_shapes()), case_name);

}  // namespace
