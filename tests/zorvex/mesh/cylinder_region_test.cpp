// cylinder_region_test.cpp: boundaries between flat regions and the growth
// of one cylinder region: stretches found whatever side a ring starts on, a
// rejected first neighbour that must not spoil later pairings, and the
// aggregation and ownership transfer of a faceted tube, and a composite region
// listing the corners its growth found new to it.
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/cylinder_region.h"
#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/flat_region_boundary.h"
#include "zorvex/mesh/src/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <vector>

namespace {

const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};
const resolution res(1e-3, -1.0);
const auto planes = MESH::RECONSTRUCT_PLANES;

// The flat region whose polygons use both vertices at a and b.
FLAT_MESH_REGION* region_with(MESH& mesh, const POSITION3& a, const POSITION3& b) {
  MESH_VERTEX* va = mesh.get_mesh_vertex(a);
  MESH_VERTEX* vb = mesh.get_mesh_vertex(b);
  for (MESH_REGION* r : mesh.get_regions())
    if (r->contains_vertex(va) && r->contains_vertex(vb)) return dynamic_cast<FLAT_MESH_REGION*>(r);
  return nullptr;
}

POSITION3 rim(int i, int n, double r, double z) {
  const double a = 2.0 * qo_pi * (i % n) / n;
  return {r * std::cos(a), r * std::sin(a), z};
}

// A strip of an open tube has two neighbours; whichever of its sides the
// ring starts on, both stretches are found (none may be lost at the end of
// the walk), each one side long.
TEST(FlatRegionBoundary, OpenTubeStripFindsBothNeighboursFromAnyStartSide) {
  MESH mesh(res);
  fixtures::add_tube(mesh, 12, 1, 5.0, 10.0, false);
  mesh.optimize(res);
  mesh.recognize_surfaces(planes, res, nullptr);
  ASSERT_EQ(mesh.get_regions().size(), 12u);
  FLAT_MESH_REGION* strip = region_with(mesh, rim(0, 12, 5, 0), rim(1, 12, 5, 10));
  ASSERT_NE(strip, nullptr);
  ASSERT_EQ(strip->get_polygon_count(), 1u);
  MESH_POLYGON* p = *strip->get_polygons().begin();
  MESH_POLYGON_COEDGE* const start = p->get_start_coedge();
  MESH_POLYGON_COEDGE* c = start;
  do {
    p->set_start_coedge(c);
    std::vector<std::shared_ptr<FLAT_REGION_BOUNDARY>> found;
    std::unordered_set<const MESH_REGION*> visited;
    FLAT_REGION_BOUNDARY::gather_manifold_boundaries(*strip, found, visited);
    EXPECT_EQ(found.size(), 2u);
    for (const auto& b : found) {
      EXPECT_NE(&b->get_flat_neighbor_region(), strip);
      EXPECT_EQ(b->coedge_count(), 1u);
      EXPECT_NEAR(b->measure_secant_length2(), 100.0, 1e-9) << "the shared side is a full ruling";
      EXPECT_EQ(&b->get_neighbor_start(), b->get_end().get_partner_coedge());
      EXPECT_TRUE(b->is_locally_convex());
    }
    EXPECT_TRUE(visited.count(strip));
    // The same stretches with the sides listed for fetching ahead, and with
    // a listing that starts elsewhere (left unused).
    std::vector<MESH_POLYGON_COEDGE*> listed, shifted;
    for (MESH_POLYGON_COEDGE* s = c;;) {
      listed.push_back(s);
      shifted.push_back(s->get_next());
      s = s->get_next();
      if (s == c) break;
    }
    listed.push_back(nullptr);
    shifted.push_back(nullptr);
    for (const std::vector<MESH_POLYGON_COEDGE*>* sides : {&listed, &shifted}) {
      std::vector<std::shared_ptr<FLAT_REGION_BOUNDARY>> again;
      std::unordered_set<const MESH_REGION*> seen;
      FLAT_REGION_BOUNDARY::gather_manifold_boundaries(*strip, again, seen, sides);
      ASSERT_EQ(again.size(), found.size());
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(&again[i]->get_start(), &found[i]->get_start());
        EXPECT_EQ(&again[i]->get_end(), &found[i]->get_end());
        EXPECT_EQ(&again[i]->get_neighbor_polygon(), &found[i]->get_neighbor_polygon());
      }
    }
    c = c->get_next();
  } while (c != start);
  p->set_start_coedge(start);
}

// Neighbours already visited give no boundary.
TEST(FlatRegionBoundary, VisitedNeighboursAreLeftOut) {
  MESH mesh(res);
  fixtures::add_tube(mesh, 12, 1, 5.0, 10.0, false);
  mesh.optimize(res);
  mesh.recognize_surfaces(planes, res, nullptr);
  FLAT_MESH_REGION* strip = region_with(mesh, rim(0, 12, 5, 0), rim(1, 12, 5, 10));
  FLAT_MESH_REGION* left = region_with(mesh, rim(11, 12, 5, 0), rim(0, 12, 5, 10));
  ASSERT_TRUE(strip && left);
  std::vector<std::shared_ptr<FLAT_REGION_BOUNDARY>> found;
  std::unordered_set<const MESH_REGION*> visited{left};
  FLAT_REGION_BOUNDARY::gather_manifold_boundaries(*strip, found, visited);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(&found[0]->get_flat_neighbor_region(), left);
}

// A 12-strip tube whose rulings have different heights, so that the seed's
// neighbour across the longer ruling is tried first, and whose strip there
// is bent out of the cylinder (its far top corner slides along its own
// plane): that trial fails. The pairing across the other side must still
// find the cylinder; the rejected strip's points must not stay in the fit.
TEST(CylinderRegion, RejectedFirstNeighbourDoesNotSpoilTheNextPairing) {
  const int n = 12;
  const double r = 10.0;
  auto height = [](int i) { return i == 1 ? 12.0 : 10.0; };
  auto bottom = [&](int i) { return rim(i, n, r, 0.0); };
  auto top = [&](int i) {
    POSITION3 t = rim(i, n, r, height(i % n));
    if (i % n == 2) t = t + 3.0 * (bottom(2) - bottom(1)) / dist(bottom(2), bottom(1));
    return t;
  };
  MESH mesh(res);
  for (int i = 0; i < n; ++i) {
    mesh.add_triangle(bottom(i), bottom(i + 1), top(i + 1), from_corners);
    mesh.add_triangle(bottom(i), top(i + 1), top(i), from_corners);
  }
  mesh.optimize(res);
  mesh.recognize_surfaces(planes, res, nullptr);
  FLAT_MESH_REGION* seed = region_with(mesh, bottom(0), top(1));
  FLAT_MESH_REGION* bent = region_with(mesh, bottom(1), bottom(2));
  ASSERT_TRUE(seed && bent);
  ASSERT_EQ(seed->get_polygon_count(), 1u);
  ASSERT_TRUE(bent->contains_vertex(mesh.get_mesh_vertex(top(2)))) << "the bent strip must be one flat region";

  const std::size_t live = surface::live_count();
  {
    CYLINDER_REGION cyl(seed);
    ASSERT_TRUE(cyl.extend_region());
    ASSERT_NE(cyl.get_surface(), nullptr);
    ASSERT_TRUE(cyl.get_surface()->is_a(cylinder::type));
    const auto* c = static_cast<const cylinder*>(cyl.get_surface());
    EXPECT_NEAR(c->radius(), r, 1e-6);
    EXPECT_NEAR(std::fabs(c->axis().z), 1.0, 1e-9);
    EXPECT_LE(cyl.get_surface_deviation(), res.resabs());
    EXPECT_GE(cyl.get_aggregation_count(), 10u) << "every strip on the cylinder joins";
    for (MESH_POLYGON* p : bent->get_polygons()) EXPECT_FALSE(cyl.contains_polygon(p));
    // Not kept: the polygons still name their flat regions.
    for (MESH_POLYGON* p : cyl.get_polygons()) EXPECT_NE(p->get_region(), &cyl);
  }
  EXPECT_EQ(surface::live_count(), live) << "a cylinder region not kept leaves no surface behind";
}

// take_ownership moves every polygon and merges the flat regions.
TEST(CylinderRegion, TakeOwnershipMovesPolygonsAndMergesFlatRegions) {
  MESH mesh(res);
  fixtures::add_tube(mesh, 12, 2, 5.0, 10.0, false);
  mesh.optimize(res);
  mesh.recognize_surfaces(planes, res, nullptr);
  std::vector<FLAT_MESH_REGION*> flats;
  std::size_t polygons = 0;
  for (MESH_REGION* r : mesh.get_regions()) {
    flats.push_back(static_cast<FLAT_MESH_REGION*>(r));
    polygons += r->get_polygon_count();
  }
  ASSERT_EQ(flats.size(), 12u);
  auto* cyl = new CYLINDER_REGION(flats.front());
  ASSERT_TRUE(cyl->extend_region());
  EXPECT_EQ(cyl->get_aggregation_count(), 12u);
  cyl->take_ownership();
  mesh.get_regions().push_front(cyl);
  EXPECT_EQ(cyl->get_aggregation_count(), 0u);
  EXPECT_EQ(cyl->get_polygon_count(), polygons);
  for (MESH_POLYGON* p : cyl->get_polygons()) EXPECT_EQ(p->get_region(), cyl);
  for (FLAT_MESH_REGION* f : flats) {
    EXPECT_TRUE(f->is_merged());
    EXPECT_EQ(f->get_polygon_count(), 0u);
    EXPECT_TRUE(f->get_vertices().empty());
  }
}

// Lists flat regions as a cylinder's growth does, without a surface.
class LISTING : public COMPOSITE_MESH_REGION {
public:
  explicit LISTING(FLAT_MESH_REGION* seed) : COMPOSITE_MESH_REGION(seed) {}
  using COMPOSITE_MESH_REGION::add_flat_region;
  bool extend_region() override { return false; }
};

template <class SET>
std::vector<const void*> in_order(const SET& set) {
  std::vector<const void*> out;
  for (const auto* x : set) out.push_back(x);
  return out;
}

// Given the corners new to it (repeats and all, as the growth finds them
// before its fit), a region lists the same polygons and corners in the same
// order as one that looks every corner of every polygon up.
TEST(CompositeRegion, CornersGivenAsNewAreListedAsLookingEachUpListsThem) {
  MESH mesh(res);
  fixtures::add_tube(mesh, 12, 3, 5.0, 10.0, false);
  mesh.optimize(res);
  // Strips not joined: their triangles share corners, so corners repeat.
  // The regions take the polygons from the mesh's list, as recognition does.
  std::vector<FLAT_MESH_REGION*> flats;
  FLAT_MESH_REGION::GROWTH_MEMORY memory;
  while (MESH_POLYGON* p = mesh.get_polygons().pop_front()) {
    ASSERT_EQ(p->get_polygon_type(), REGULAR);
    if (p->member_of_region()) continue;
    auto* f = new FLAT_MESH_REGION(p, res);
    f->extend_region(memory);
    mesh.get_regions().push_front(f);
    flats.push_back(f);
  }
  ASSERT_EQ(flats.size(), 12u);
  LISTING every(flats.front()), given(flats.front());
  std::size_t repeats = 0;
  // Strips in an order that takes some next to the listed ones, some apart.
  for (std::size_t i = 1; i < flats.size(); ++i) {
    FLAT_MESH_REGION* F = flats[i * 5 % flats.size()];
    std::vector<MESH_VERTEX*> corners;
    F->for_each_polygon_vertex([&](MESH_VERTEX& v) {
      if (!given.contains_vertex(&v)) corners.push_back(&v);
    });
    repeats += corners.size() - std::set<MESH_VERTEX*>(corners.begin(), corners.end()).size();
    EXPECT_TRUE(every.add_flat_region(F));
    EXPECT_TRUE(given.add_flat_region(F, corners));
    ASSERT_EQ(in_order(given.get_vertices()), in_order(every.get_vertices())) << "after strip " << i;
    ASSERT_EQ(in_order(given.get_polygons()), in_order(every.get_polygons())) << "after strip " << i;
  }
  EXPECT_GT(repeats, 0u) << "the case of a corner of several polygons is not met";
  EXPECT_FALSE(given.add_flat_region(flats[1], {})) << "a region aggregated already";
}

}  // namespace
