// recognize_surfaces_test.cpp: the recognition driver on generated meshes:
// the regions and surfaces it ends with per mode, the invariants the shell
// factory relies on (empty polygon list, every polygon names its region,
// every region has a surface, references balance), mode none, and polygons
// of other types.
#include "../../fixtures/case_name.h"
#include "host/kernel/brep/surface.h"
#include "mesh_invariants.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/composite_mesh_region.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};
const resolution res(1e-3, -1.0);

using MODE = MESH::SURFACE_RECONSTRUCTION;
const MODE planes = MESH::RECONSTRUCT_PLANES;
const MODE cylinders = static_cast<MODE>(MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS);

// An open tube of n strips of radius r around z, closed at the bottom (and
// with both, at the top too) by a fan from one rim corner (every cap corner
// lies on the rim).
void add_tube_with_rim_caps(MESH& mesh, int n, double r, double length, bool both = true) {
  fixtures::add_tube(mesh, n, 1, r, length, false);
  auto rim = [&](int i, double z) {
    const double a = 2.0 * qo_pi * (i % n) / n;
    return POSITION3(r * std::cos(a), r * std::sin(a), z);
  };
  for (int i = 1; i + 1 < n; ++i) {
    mesh.add_triangle(rim(0, 0), rim(i + 1, 0), rim(i, 0), from_corners);
    if (both) mesh.add_triangle(rim(0, length), rim(i, length), rim(i + 1, length), from_corners);
  }
}

// Two strips of a 12-sided tube: a pair, but only two flat regions.
void add_two_strips(MESH& mesh) {
  auto rim = [](int i, double z) {
    const double a = 2.0 * qo_pi * i / 12;
    return POSITION3(5 * std::cos(a), 5 * std::sin(a), z);
  };
  for (int i = 0; i < 2; ++i) {
    mesh.add_triangle(rim(i, 0), rim(i + 1, 0), rim(i + 1, 4), from_corners);
    mesh.add_triangle(rim(i, 0), rim(i + 1, 4), rim(i, 4), from_corners);
  }
}

// What the shell factory relies on; the first broken rule as text.
std::string check_recognized(MESH& mesh) {
  if (!mesh.get_polygons().empty()) return "the polygon list is not empty";
  std::map<const surface*, std::uint32_t> holders;
  std::unordered_set<MESH_POLYGON*> seen;
  for (MESH_REGION* r : mesh.get_regions()) {
    const surface* s = r->get_surface();
    if (!s) return "a region without surface";
    if (!s->is_a(plane::type) && !s->is_a(cylinder::type)) return "a surface that is neither plane nor cylinder";
    ++holders[s];
    if (std::none_of(r->get_polygons().begin(), r->get_polygons().end(),
                     [](MESH_POLYGON* p) { return p->get_polygon_type() != MERGED; }))
      return "a region left without a polygon";
    if (auto* c = dynamic_cast<COMPOSITE_MESH_REGION*>(r); c && c->get_aggregation_count() != 0)
      return "a kept composite region still aggregates flat regions";
    for (MESH_POLYGON* p : r->get_polygons()) {
      if (!seen.insert(p).second) return "a polygon in two regions";
      if (p->get_polygon_type() == MERGED) continue;
      if (p->get_region() != r) return "a polygon does not name its region";
      if (p->get_surface() != s) return "a polygon's surface is not its region's";
    }
  }
  for (auto [s, n] : holders)
    if (s->ref_count() != n) return "surface references do not balance";
  return {};
}

constexpr std::size_t any = static_cast<std::size_t>(-1);

struct DRIVER_CASE {
  const char* what;
  std::function<void(MESH&)> build;
  MODE mode;
  std::size_t regions;
  std::size_t cylinders;  // regions whose surface is a cylinder
  double radius;          // of every cylinder (when there is one)
};

class RecognizeSurfaces : public ::testing::TestWithParam<DRIVER_CASE> {};

TEST_P(RecognizeSurfaces, EndsWithTheExpectedRegionsAndSoundInvariants) {
  const DRIVER_CASE& c = GetParam();
  const std::size_t live = surface::live_count();
  {
    MESH mesh(res);
    c.build(mesh);
    mesh.optimize(res);
    mesh.recognize_surfaces(c.mode, res, nullptr);
    EXPECT_EQ(check_recognized(mesh), "") << c.what;
    if (c.regions != any) {
      EXPECT_EQ(mesh.get_regions().size(), c.regions) << c.what;
    }
    std::size_t cylinders = 0;
    for (MESH_REGION* r : mesh.get_regions())
      if (r->get_surface() && r->get_surface()->is_a(cylinder::type)) {
        ++cylinders;
        if (c.cylinders == any) continue;
        EXPECT_NEAR(static_cast<const cylinder*>(r->get_surface())->radius(), c.radius, 1e-6) << c.what;
        EXPECT_LE(r->get_surface_deviation(), res.resabs()) << c.what;
      }
    if (c.cylinders != any) {
      EXPECT_EQ(cylinders, c.cylinders) << c.what;
    }
  }
  EXPECT_EQ(surface::live_count(), live) << c.what << ": a surface reference was lost or kept";
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RecognizeSurfaces,
    ::testing::Values(
        DRIVER_CASE{"box of 12 triangles, planes", [](MESH& m) { fixtures::add_box(m, 1); }, planes, 6, 0, 0},
        DRIVER_CASE{"box: faces at right angles never pair", [](MESH& m) { fixtures::add_box(m, 3); }, cylinders, 6, 0, 0},
        DRIVER_CASE{"open tube of 12 strips", [](MESH& m) { fixtures::add_tube(m, 12, 3, 5.0, 10.0, false); },
                    cylinders, 1, 1, 5.0},
        DRIVER_CASE{"open tube, planes only", [](MESH& m) { fixtures::add_tube(m, 12, 3, 5.0, 10.0, false); }, planes,
                    12, 0, 0},
        DRIVER_CASE{"fan caps around a centre point stay planes",
                    [](MESH& m) { fixtures::add_tube(m, 16, 2, 3.0, 8.0, true); }, cylinders, 3, 1, 3.0},
        DRIVER_CASE{"a cap with every corner on the rim joins the cylinder",
                    [](MESH& m) { add_tube_with_rim_caps(m, 12, 5.0, 10.0, false); }, cylinders, 1, 1, 5.0},
        // Joined into one region, the closed surface would leave no polygon.
        DRIVER_CASE{"a tube closed by such caps stays planes",
                    [](MESH& m) { add_tube_with_rim_caps(m, 12, 5.0, 10.0); }, cylinders, 14, 0, 0},
        DRIVER_CASE{"octagonal prism: strips 45 degrees apart never pair",
                    [](MESH& m) { fixtures::add_tube(m, 8, 1, 5.0, 10.0, false); }, cylinders, 8, 0, 0},
        DRIVER_CASE{"two strips pair but are not kept", add_two_strips, cylinders, 2, 0, 0},
        DRIVER_CASE{"plate with a hole", [](MESH& m) { fixtures::add_plate_with_hole(m, 8, 2); }, cylinders, 1, 0, 0},
        // Three triangles of a noisy sheet give five points, which some
        // cylinder always passes through: such cylinders are legitimate.
        DRIVER_CASE{"noisy sheet", [](MESH& m) { fixtures::add_noisy_sheet(m, 12, 12, 0.05, 3); }, cylinders, any,
                    any, 0}),
    case_name<DRIVER_CASE>);

// Where the body must close, caps whose corners all lie on the rim stay
// planes beside the tube's cylinder: taken into it, a face on the cylinder
// through them would bound nothing, and the cylinder was dropped for them.
TEST(RecognizeSurfaces, ClosingKeepsRimCapsPlanesBesideTheCylinder) {
  for (const bool both : {false, true}) {
    MESH mesh(res);
    add_tube_with_rim_caps(mesh, 12, 5.0, 10.0, both);
    mesh.optimize(res);
    mesh.set_closing_regions(true);
    mesh.recognize_surfaces(cylinders, res, nullptr);
    EXPECT_EQ(check_recognized(mesh), "") << both;
    EXPECT_EQ(mesh.get_regions().size(), both ? 3u : 2u) << both;
    std::vector<double> radii;
    for (MESH_REGION* r : mesh.get_regions())
      if (const auto* cy = dynamic_cast<const cylinder*>(r->get_surface())) radii.push_back(std::fabs(cy->radius()));
    ASSERT_EQ(radii.size(), 1u) << both;
    EXPECT_NEAR(radii[0], 5.0, 1e-6) << both;
  }
}

// A sheet bent like a lead: a flat 2 long, a quarter turn of radius 1 in six
// strips of 15 degrees, a flat 2 long, 1 wide. Within a resolution of 0.1
// a flat may take the strip beside it (7.5 degrees off, its far side 0.034
// off the flat's plane), and the whole sheet lies on a cylinder of radius
// 2.2 (which the recognition alone takes).
void add_bent_sheet(MESH& mesh) {
  std::vector<std::pair<double, double>> profile{{-2, 0}};
  for (int k = 0; k <= 6; ++k) {
    const double a = -0.5 * qo_pi + 0.5 * qo_pi * k / 6;
    profile.push_back({std::cos(a), 1 + std::sin(a)});
  }
  profile.push_back({1, 3});
  for (size_t i = 0; i + 1 < profile.size(); ++i) {
    const auto [x0, z0] = profile[i];
    const auto [x1, z1] = profile[i + 1];
    mesh.add_triangle(POSITION3(x0, 0, z0), POSITION3(x1, 0, z1), POSITION3(x1, 1, z1), from_corners);
    mesh.add_triangle(POSITION3(x0, 0, z0), POSITION3(x1, 1, z1), POSITION3(x0, 1, z0), from_corners);
  }
}

// With closing regions and a tolerance well below the resolution, every
// region keeps its corners on its surface: the flats stay planes and the
// bend is one cylinder of its own radius. The recognition alone, within the
// resolution, lets a flat take a strip or a cylinder of the wrong radius
// take the flats.
TEST(RecognizeSurfaces, ClosingToleranceKeepsABendFromItsFlats) {
  const resolution coarse(0.1, -1.0);
  for (const double tolerance : {qo_plus_infinity, 1e-4}) {
    MESH mesh(res);
    add_bent_sheet(mesh);
    mesh.optimize(res);
    mesh.set_closing_regions(true, tolerance);
    mesh.recognize_surfaces(cylinders, coarse, nullptr);
    EXPECT_EQ(check_recognized(mesh), "") << tolerance;
    double worst = 0.0;
    std::vector<double> radii;
    for (MESH_REGION* r : mesh.get_regions()) {
      worst = std::max(worst, r->get_surface_deviation());
      if (const auto* cy = dynamic_cast<const cylinder*>(r->get_surface())) radii.push_back(std::fabs(cy->radius()));
    }
    if (std::isfinite(tolerance)) {
      EXPECT_EQ(mesh.get_regions().size(), 3u);
      EXPECT_LE(worst, 1e-9) << "a region's corners stand off its surface";
      ASSERT_EQ(radii.size(), 1u);
      EXPECT_NEAR(radii[0], 1.0, 1e-9);
    } else {
      EXPECT_GT(worst, 1e-3) << "the recognition alone keeps to the resolution";
    }
  }
}

// A prism 10 long over a half disc of radius 10 whose arc has n strips, the
// middle one as wide as five others, and a point below its diameter: every
// strip lies on one cylinder, and a face on it through the wide strip would
// bulge off the facet.
void add_half_disc_prism(MESH& mesh, int n) {
  std::vector<POSITION3> profile;
  const double step = qo_pi / (n + 4);
  for (int k = 0, at = 0; k <= n; ++k) {
    profile.emplace_back(10 * std::cos(at * step), 10 * std::sin(at * step), 0.0);
    at += k == n / 2 ? 5 : 1;
  }
  // A corner off the circle, so that no cap lies with all its corners on
  // the cylinder.
  profile.emplace_back(0.0, -5.0, 0.0);
  const VECTOR3 up(0, 0, 10);
  const std::size_t m = profile.size();
  for (std::size_t k = 0; k < m; ++k) {
    const POSITION3 &a = profile[k], &b = profile[(k + 1) % m];
    mesh.add_triangle(a, b, b + up, from_corners);
    mesh.add_triangle(a, b + up, a + up, from_corners);
    if (k > 0 && k + 1 < m) {
      mesh.add_triangle(profile[0], b, a, from_corners);
      mesh.add_triangle(profile[0] + up, a + up, b + up, from_corners);
    }
  }
}

// Each strip of the half disc's arc grows the same cylinder region over the
// whole arc, which the wide strip keeps from closing the body, and it is
// dropped. Seeded from every strip, the fits grew with the square of the
// strips; twice the strips now take about twice the fits, and the arc keeps
// its planes.
TEST(RecognizeSurfaces, StripsOfDroppedRegionsDoNotSeedOverAndOver) {
  auto fits = [](int n) {
    MESH mesh(res);
    add_half_disc_prism(mesh, n);
    mesh.optimize(res);
    mesh.set_closing_regions(true, 1e-3);
    const std::uint64_t before = SURFACE_FITTER::fit_count();
    // Fine enough that each flat holds one strip.
    mesh.recognize_surfaces(cylinders, resolution(1e-5, -1.0), nullptr);
    const std::uint64_t fits = SURFACE_FITTER::fit_count() - before;
    EXPECT_EQ(check_recognized(mesh), "") << n;
    for (MESH_REGION* r : mesh.get_regions()) EXPECT_FALSE(r->get_surface()->is_a(cylinder::type)) << n;
    return fits;
  };
  const std::uint64_t fewer = fits(100), more = fits(200);
  EXPECT_LT(more, 3 * fewer) << fewer << " fits with 100 strips, " << more << " with 200";
}

// A band of a cylinder of radius 15 around z, 3 high, cut as a
// finite-element mesher cuts it: rings of corners a third of the height
// apart, each ring turned half a step against the one below, so that no
// side runs along the axis. Turned by angle about (1, 2, 3).
void add_staggered_band(MESH& mesh, double angle) {
  const int n = 90, rows = 3;
  const UNITVEC3 k = uvec3(VECTOR3(1, 2, 3));
  auto corner = [&](int i, int row) {
    const double a = 2.0 * qo_pi * (i + 0.5 * row) / n;
    const VECTOR3 p(15 * std::cos(a), 15 * std::sin(a), 1.0 * row);
    // Rodrigues' rotation.
    const VECTOR3 turned = p * std::cos(angle) + cross(k, p) * std::sin(angle) + k * (dot(k, p) * (1 - std::cos(angle)));
    return POSITION3(turned.x, turned.y, turned.z);
  };
  for (int row = 0; row < rows; ++row)
    for (int i = 0; i < n; ++i) {
      mesh.add_triangle(corner(i, row), corner(i + 1, row), corner(i, row + 1), from_corners);
      mesh.add_triangle(corner(i + 1, row), corner(i + 1, row + 1), corner(i, row + 1), from_corners);
    }
}

// Two facets of such a band pair on a cylinder about their shared side,
// which is no ruling, and it takes no third facet: every facet stayed a
// plane however the band lay, but for a seed or two that paired by chance.
// The seeds left so grow from all their neighbours at once.
TEST(RecognizeSurfaces, FacetsCutAcrossTheAxisGrowOneCylinderHoweverTurned) {
  for (const double angle : {0.0, 0.3, 0.5, 1.5}) {
    MESH mesh(res);
    add_staggered_band(mesh, angle);
    mesh.optimize(res);
    mesh.set_closing_regions(true, 1e-3);
    mesh.recognize_surfaces(cylinders, resolution(0.2, -1.0), nullptr);
    EXPECT_EQ(check_recognized(mesh), "") << angle;
    std::size_t planes = 0;
    std::vector<double> radii;
    for (MESH_REGION* r : mesh.get_regions()) {
      if (const auto* cy = dynamic_cast<const cylinder*>(r->get_surface()))
        radii.push_back(std::fabs(cy->radius()));
      else
        ++planes;
    }
    EXPECT_EQ(planes, 0u) << angle;
    ASSERT_EQ(radii.size(), 1u) << angle;
    EXPECT_NEAR(radii[0], 15.0, 1e-3) << angle;
  }
}

// The box of 12 triangles: each side ends as one quadrilateral.
TEST(RecognizeSurfaces, BoxOfTwelveTrianglesGivesSixQuadrilaterals) {
  MESH mesh(res);
  fixtures::add_box(mesh, 1);
  mesh.optimize(res);
  mesh.recognize_surfaces(cylinders, res, nullptr);
  ASSERT_EQ(mesh.get_regions().size(), 6u);
  for (MESH_REGION* r : mesh.get_regions()) {
    ASSERT_TRUE(r->get_surface()->is_a(plane::type));
    std::size_t live = 0;
    for (MESH_POLYGON* p : r->get_polygons()) {
      if (p->get_polygon_type() == MERGED) continue;
      ++live;
      std::size_t sides = 0;
      p->for_each_vertex([&](MESH_VERTEX&) { ++sides; });
      EXPECT_EQ(sides, 4u);
    }
    EXPECT_EQ(live, 1u);
  }
}

TEST(RecognizeSurfaces, ModeNoneOrNegativeLeavesTheMeshUnchanged) {
  for (int mode : {0, -1, -3}) {
    MESH mesh(res);
    fixtures::add_box(mesh, 2);
    mesh.optimize(res);
    const std::size_t before = mesh.get_polygons().size();
    mesh.recognize_surfaces(static_cast<MODE>(mode), res, nullptr);
    EXPECT_EQ(mesh.get_polygons().size(), before) << mode;
    EXPECT_TRUE(mesh.get_regions().empty()) << mode;
    EXPECT_EQ(check_mesh(mesh), "") << mode;
  }
}

// Polygons that are neither REGULAR nor MERGED when recognition starts are
// destroyed unless a region took them; without any REGULAR polygon no region
// is made and the list ends empty.
TEST(RecognizeSurfaces, PolygonsOfOtherTypesAreDestroyedUnlessTaken) {
  MESH mesh(res);
  fixtures::add_grid_plate(mesh, 2, 2);  // not repaired: every polygon UNCLASSIFIED
  mesh.recognize_surfaces(cylinders, res, nullptr);
  EXPECT_TRUE(mesh.get_polygons().empty());
  EXPECT_TRUE(mesh.get_regions().empty());
}

// The regions refer to the mesh's copy of the resolution, not the caller's.
TEST(RecognizeSurfaces, RegionsOutliveTheCallersResolution) {
  MESH mesh(res);
  fixtures::add_tube(mesh, 12, 2, 5.0, 10.0, true);
  mesh.optimize(res);
  {
    const resolution temporary(1e-3, -1.0);
    mesh.recognize_surfaces(cylinders, temporary, nullptr);
  }
  for (MESH_REGION* r : mesh.get_regions()) EXPECT_EQ(r->get_mesh_resolution().resabs(), 1e-3);
}

// ---- independence from addresses ---------------------------------------------------

// The benchmarks' UV sphere (rings from the north pole, 2 n (n - 1) facets),
// or only its caps of `caps` rings about each pole when that is positive.
void add_uv_sphere(MESH& mesh, int n, double r, int caps = 0) {
  auto at = [&](int lat, int lon) {
    const double th = qo_pi * lat / n, ph = 2 * qo_pi * (lon % n) / n;
    return POSITION3(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th));
  };
  for (int lat = 0; lat < n; ++lat)
    for (int lon = 0; lon < n; ++lon) {
      if (caps > 0 && lat >= caps && lat < n - caps) continue;
      if (lat == 0) {
        mesh.add_triangle(at(0, 0), at(1, lon), at(1, lon + 1), from_corners);
      } else if (lat == n - 1) {
        mesh.add_triangle(at(lat, lon), at(n, 0), at(lat, lon + 1), from_corners);
      } else {
        mesh.add_triangle(at(lat, lon), at(lat + 1, lon), at(lat + 1, lon + 1), from_corners);
        mesh.add_triangle(at(lat, lon), at(lat + 1, lon + 1), at(lat, lon + 1), from_corners);
      }
    }
}

// The regions as comparable data: per region its surface kind and its
// polygons' corner count, sorted.
std::vector<std::pair<bool, std::size_t>> region_summary(MESH& mesh) {
  std::vector<std::pair<bool, std::size_t>> out;
  for (MESH_REGION* r : mesh.get_regions()) {
    std::size_t corners = 0;
    for (MESH_POLYGON* p : r->get_polygons())
      if (p->get_polygon_type() != MERGED) p->for_each_vertex([&](MESH_VERTEX&) { ++corners; });
    out.push_back({r->get_surface() && r->get_surface()->is_a(cylinder::type), corners});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The fault: the order in which a region's polygons were joined, and so
// where the rings start and which equal chords pair first, followed the
// polygons' addresses; the same sphere gave 64,906 to 64,913 faces from one
// heap layout to another. The same mesh recognized again with its objects
// elsewhere in memory (other meshes' polygons hold the first blocks) must
// give the same regions. The pole caps of a sphere of 400 slices (fans of
// thin triangles, many equal chords) show it at a small size.
TEST(RecognizeSurfaces, SameMeshGivesTheSameRegionsWhereverItLies) {
  std::vector<std::pair<bool, std::size_t>> first;
  std::vector<std::unique_ptr<MESH>> padding;
  for (int run = 0; run < 3; ++run) {
    MESH mesh(res);
    add_uv_sphere(mesh, 400, 50.0, 10);
    mesh.optimize(res);
    mesh.recognize_surfaces(cylinders, res, nullptr);
    auto summary = region_summary(mesh);
    if (run == 0) first = summary;
    else EXPECT_EQ(summary, first) << "run " << run;
    // Shift where the next run's objects go.
    padding.push_back(std::make_unique<MESH>(res));
    add_uv_sphere(*padding.back(), 7 + 13 * run, 1.0);
  }
}


// Every region's polygons as rings of corners from their start, sorted.
std::vector<std::vector<std::vector<double>>> region_rings(MESH& mesh) {
  std::vector<std::vector<std::vector<double>>> out;
  for (MESH_REGION* r : mesh.get_regions()) {
    std::vector<std::vector<double>> rings;
    for (MESH_POLYGON* p : r->get_polygons()) {
      if (p->get_polygon_type() == MERGED) continue;
      std::vector<double> ring;
      p->for_each_vertex([&](MESH_VERTEX& v) { ring.insert(ring.end(), {v.location().x, v.location().y, v.location().z}); });
      rings.push_back(std::move(ring));
    }
    std::sort(rings.begin(), rings.end());
    out.push_back(std::move(rings));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// At a resolution above the spacing of a pole's first ring the fan collapses
// in the repair, beside a pole of a thousand outgoing sides (a hashed set).
// The same caps, repaired and recognized again with their objects elsewhere
// in memory, must give the same polygons, ring starts included.
TEST(RecognizeSurfaces, CollapsedPoleFansGiveTheSameRegionsWhereverTheyLie) {
  for (MODE mode : {planes, cylinders}) {
    std::vector<std::vector<std::vector<double>>> first;
    // Every mesh stays, so that each run's objects lie elsewhere.
    std::vector<std::unique_ptr<MESH>> kept;
    for (int run = 0; run < 3; ++run) {
      kept.push_back(std::make_unique<MESH>(res));
      add_uv_sphere(*kept.back(), 9 + 17 * run, 1.0);
      kept.push_back(std::make_unique<MESH>(res));
      MESH& mesh = *kept.back();
      add_uv_sphere(mesh, 1000, 50.0, 3);  // first ring's corners 0.00099 apart
      mesh.optimize(res);
      mesh.recognize_surfaces(mode, res, nullptr);
      auto rings = region_rings(mesh);
      if (run == 0) {
        first = std::move(rings);
      } else {
        EXPECT_EQ(rings, first) << "mode " << mode << " run " << run;
      }
    }
  }
}

}  // namespace
