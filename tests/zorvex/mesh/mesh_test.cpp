// mesh_test.cpp: the mesh model: vertex merging, triangle intake and normals,
// partners, coedge removal, region membership, projection, the resolution
// estimate and the assertions the model reports.
#include "zorvex/mesh/src/mesh.h"

#include "host/kernel/services/assert.h"
#include "mesh_invariants.h"
#include "support/object_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

const UNITVEC3 no_normal(qo_nan, qo_nan, qo_nan);

std::vector<MESH_VERTEX*> corners(const MESH_POLYGON& p) {
  std::vector<MESH_VERTEX*> out;
  p.for_each_vertex([&](MESH_VERTEX& v) { out.push_back(&v); });
  return out;
}

// The coedge of p that starts at v.
MESH_POLYGON_COEDGE* coedge_from(const MESH_POLYGON& p, const MESH_VERTEX* v) {
  MESH_POLYGON_COEDGE* c = p.get_start_coedge();
  do {
    if (&c->get_start_vertex() == v) return c;
    c = c->get_next();
  } while (c != p.get_start_coedge());
  return nullptr;
}

class TEST_REGION : public MESH_REGION {
public:
  explicit TEST_REGION(const resolution& r) : MESH_REGION({0, 0, 0}, {0, 0, 1}, r) {}
  bool extend_region() override { return false; }
  void take(MESH_POLYGON* p) {
    p->set_region(this);
    m_polygons.insert(p);
    p->for_each_vertex([this](MESH_VERTEX& v) { add_vertex(&v); });
  }
  // Listed here while another region owns it, as a composite region lists
  // the polygons of its flat ones.
  void list(MESH_POLYGON* p) { m_polygons.insert(p); }
};

}  // namespace

TEST(MeshVertexMerging, SameCornersInAnyOrderShareVerticesAndFirstLocationStays) {
  MESH m(resolution(1e-3, -1.0));
  m.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, no_normal);
  m.add_triangle({0, 1, 0}, {0.0004, 0.0003, 0}, {1, 0, 0}, no_normal);
  ASSERT_EQ(m.get_polygon_count(), 2u);
  EXPECT_EQ(mesh_vertices(m).size(), 3u);
  MESH_POLYGON* newest = m.get_polygons().front();
  std::vector<MESH_VERTEX*> c = corners(*newest);
  EXPECT_EQ(c[1]->location(), POSITION3(0, 0, 0)) << "merged vertex keeps the first location";
  EXPECT_EQ(check_mesh(m), "");
}

namespace {

struct INDEXED_NODE : STL_OCTREE_NODE {
  INDEXED_NODE(const POSITION3& p, int i) : STL_OCTREE_NODE(p), id(i) {}
  int id;
};

// For each point, the creation index of the vertex it merged into: once from
// the mesh (cell grid, exact-position table, search hint, octree linked late)
// and once from a bare octree searched from its root every time. They must
// agree point for point, and the mesh's octree, once asked for, must have the
// bare octree's shape. The mesh is asked point by point, and again through
// add_triangles in batches (the points three by three as triangles, the last
// repeated to fill the last triangle; batches of 1, 7 and 200 triangles),
// which looks up a batch's corners ahead.
// release_at: the mesh gives back its merging grid before that point (its
// tables sized for the points first), and must still answer the same; point
// by point only.
void expect_same_merges(std::vector<POSITION3> points, double r, const char* what,
                        std::size_t release_at = std::size_t(-1)) {
  const resolution res(r, -1.0);
  if (release_at >= points.size())
    while (points.size() % 3) points.push_back(points.back());
  STL_OCTREE_NODE* root = nullptr;
  std::vector<int> expected;
  int plain_count = 0;
  for (const POSITION3& p : points) {
    STL_OCTREE_NODE*& slot = STL_OCTREE_NODE::find(p, root, res);
    if (!slot) slot = new INDEXED_NODE(p, plain_count++);
    expected.push_back(static_cast<INDEXED_NODE*>(slot)->id);
  }
  const auto check = [&](const MESH& m, const std::vector<const MESH_VERTEX*>& merged, const std::string& how) {
    std::unordered_map<const STL_OCTREE_NODE*, int> ids;
    for (std::size_t i = 0; i < merged.size(); ++i) {
      const int mesh_id = ids.emplace(merged[i], static_cast<int>(ids.size())).first->second;
      ASSERT_EQ(mesh_id, expected[i]) << what << ", " << how << ", point " << i;
    }
    EXPECT_EQ(static_cast<int>(ids.size()), plain_count) << what << ", " << how;
    std::vector<std::pair<const STL_OCTREE_NODE*, const STL_OCTREE_NODE*>> pairs{{m.get_vertex_tree(), root}};
    while (!pairs.empty()) {
      auto [a, b] = pairs.back();
      pairs.pop_back();
      ASSERT_EQ(a == nullptr, b == nullptr) << what << ", " << how << ": octree shapes differ";
      if (!a) continue;
      ASSERT_EQ(ids.at(a), static_cast<const INDEXED_NODE*>(b)->id) << what << ", " << how << ": octree shapes differ";
      for (unsigned k = 0; k < 8; ++k) pairs.push_back({a->child(k), b->child(k)});
    }
  };
  {
    MESH m(res);
    if (release_at < points.size()) m.reserve_vertices(points.size());
    std::vector<const MESH_VERTEX*> merged;
    for (size_t i = 0; i < points.size(); ++i) {
      if (i == release_at) m.release_merging_grid();
      merged.push_back(m.get_mesh_vertex(points[i]));
    }
    check(m, merged, "point by point");
  }
  if (release_at >= points.size()) {
    std::vector<MESH::TRIANGLE_INPUT> triangles;
    for (std::size_t i = 0; i < points.size(); i += 3)
      triangles.push_back({{points[i], points[i + 1], points[i + 2]}, no_normal});
    for (const std::size_t batch : {std::size_t(1), std::size_t(7), std::size_t(200)}) {
      MESH m(res);
      for (std::size_t i = 0; i < triangles.size(); i += batch)
        m.add_triangles(triangles.data() + i, std::min(batch, triangles.size() - i));
      // The polygon list runs from the last triangle to the first.
      std::vector<const MESH_VERTEX*> merged;
      for (const MESH_POLYGON* p : m.get_polygons()) {
        const MESH_POLYGON_COEDGE* c = p->get_start_coedge();
        for (int k = 0; k < 3; ++k, c = c->get_next()) merged.push_back(&c->get_start_vertex());
        std::reverse(merged.end() - 3, merged.end());
      }
      std::reverse(merged.begin(), merged.end());
      check(m, merged, "batches of " + std::to_string(batch));
    }
  }
  delete root;
}

// The corners of triangles as files list them.
std::vector<POSITION3> corners_of(const std::vector<std::array<POSITION3, 3>>& triangles) {
  std::vector<POSITION3> out;
  for (const auto& t : triangles) out.insert(out.end(), t.begin(), t.end());
  return out;
}

// A UV sphere ring by ring from a pole, float corners (as a binary STL holds them).
std::vector<std::array<POSITION3, 3>> float_sphere(int n) {
  const auto at = [&](int lat, int lon) {
    const double th = qo_pi * lat / n, ph = 2 * qo_pi * (lon % n) / n;
    return POSITION3(float(50 * std::sin(th) * std::cos(ph)), float(50 * std::sin(th) * std::sin(ph)),
                     float(50 * std::cos(th)));
  };
  std::vector<std::array<POSITION3, 3>> out;
  for (int lat = 0; lat < n; ++lat)
    for (int lon = 0; lon < n; ++lon) {
      const POSITION3 a = at(lat, lon), b = at(lat + 1, lon), c = at(lat + 1, lon + 1), d = at(lat, lon + 1);
      if (lat != n - 1) out.push_back({a, b, c});
      if (lat != 0) out.push_back({a, c, d});
    }
  return out;
}

// A square grid of n by n cells of size s on z = 0, row by row.
std::vector<std::array<POSITION3, 3>> flat_grid(int n, double s) {
  std::vector<std::array<POSITION3, 3>> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const POSITION3 a(s * i, s * j, 0), b(s * (i + 1), s * j, 0), c(s * (i + 1), s * (j + 1), 0),
          d(s * i, s * (j + 1), 0);
      out.push_back({a, b, c});
      out.push_back({a, c, d});
    }
  return out;
}

}  // namespace

TEST(MeshVertexMerging, FastPathsGiveTheBareOctreesAnswers) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<POSITION3> cloud;
  for (int i = 0; i < 4000; ++i) {
    if (i > 0 && i % 5 == 0) {
      cloud.push_back(cloud[rng() % cloud.size()]);  // exact duplicate
    } else if (i > 0 && i % 5 == 1) {
      const POSITION3 q = cloud[rng() % cloud.size()];
      cloud.push_back({q.x + 0.012 * u(rng), q.y + 0.012 * u(rng), q.z});  // near, within r or not
    } else {
      cloud.push_back({u(rng), u(rng), u(rng)});
    }
  }
  expect_same_merges(cloud, 0.01, "random cloud");
  expect_same_merges(cloud, 0.0, "random cloud, exact duplicates only");

  // A lattice of quarter steps merged at 0.5: distances of exactly the
  // resolution everywhere, nodes on each other's planes; visited row by row
  // (sorted, a deep tree) and then shuffled.
  std::vector<POSITION3> lattice;
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 3; ++k) lattice.push_back({0.25 * i, 0.25 * j, 0.25 * k});
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<POSITION3> twice = lattice;
    twice.insert(twice.end(), lattice.begin(), lattice.end());
    expect_same_merges(twice, 0.5, pass ? "shuffled lattice" : "sorted lattice");
    std::shuffle(lattice.begin(), lattice.end(), rng);
  }

  // Rings of a sphere in file order, float coordinates, with the tiny
  // resolution of the import.
  std::vector<POSITION3> rings;
  for (int lat = 1; lat < 40; ++lat)
    for (int lon = 0; lon <= 40; ++lon) {
      const double th = qo_pi * lat / 40, ph = 2 * qo_pi * (lon % 40) / 40;
      rings.push_back({float(50 * std::sin(th) * std::cos(ph)), float(50 * std::sin(th) * std::sin(ph)),
                       float(50 * std::cos(th))});
    }
  expect_same_merges(rings, resolution::_min_resabs, "sphere rings");

  // A search box that misses an octant by a hair: the mesh stops trusting its
  // exact-position table and must still answer as the bare octree.
  std::vector<POSITION3> hair = {{0, 0, 0}, {-0.1, 3, 0}, {0.5 + 1e-14, 0, 0}, {-0.1, 3, 0},
                                 {0.5 + 1e-14, 0, 0}, {0.3, 0.2, 0}, {0, 0, 0}};
  expect_same_merges(hair, 0.5, "thin prune");
}

// Meshes as files hold them, in file order and shuffled, with every corner
// moved by noise near the resolution (so that many corners lie within it of
// two vertices, where the octree's shape decides), and corners the cell grid
// cannot place.
TEST(MeshVertexMerging, FileOrderShuffledAndNoisyMeshesMergeAsTheBareOctree) {
  std::mt19937 rng(23);
  const double r_import = resolution::_min_resabs;
  struct CASE {
    const char* what;
    std::vector<std::array<POSITION3, 3>> triangles;
    double r;
    double noise;  // in resolutions, each coordinate
  };
  const std::vector<CASE> cases = {
      {"float sphere", float_sphere(40), r_import, 0.0},
      {"float sphere, noise 0.6 r", float_sphere(30), r_import, 0.6},
      {"grid", flat_grid(40, 0.25), 1e-3, 0.0},
      {"grid, noise 0.5 r", flat_grid(30, 0.25), 1e-3, 0.5},
      {"grid of 1.5 r cells, noise 0.4 r", flat_grid(30, 1.5e-3), 1e-3, 0.4},
      {"grid of exactly r cells", flat_grid(20, 1e-3), 1e-3, 0.0},
  };
  for (const CASE& c : cases) {
    std::uniform_real_distribution<double> u(-c.noise * c.r, c.noise * c.r);
    for (int order = 0; order < 2; ++order) {
      std::vector<std::array<POSITION3, 3>> t = c.triangles;
      if (order) std::shuffle(t.begin(), t.end(), rng);
      std::vector<POSITION3> points = corners_of(t);
      if (c.noise > 0)
        for (POSITION3& p : points) p = POSITION3(p.x + u(rng), p.y + u(rng), p.z + u(rng));
      SCOPED_TRACE(order ? "shuffled" : "file order");
      expect_same_merges(points, c.r, c.what);
      SCOPED_TRACE("grid released half-way");
      expect_same_merges(points, c.r, c.what, points.size() / 2);
    }
  }

  // Distances a hair either side of the resolution, on each axis and across.
  std::vector<POSITION3> edge;
  const double r = 1e-3;
  for (int i = 0; i < 200; ++i) {
    const POSITION3 o(0.01 * i, 0.3, -0.2);
    edge.push_back(o);
    const double d[] = {std::nextafter(r, 0.0), r, std::nextafter(r, 1.0)};
    edge.push_back({o.x + d[i % 3], o.y, o.z});
    edge.push_back({o.x, o.y - d[(i + 1) % 3], o.z});
    edge.push_back({o.x + d[i % 3] / std::sqrt(3.0), o.y + d[i % 3] / std::sqrt(3.0), o.z + d[i % 3] / std::sqrt(3.0)});
  }
  expect_same_merges(edge, r, "distances at the resolution's edge");

  // Coordinates the grid cannot place, and NaN: the octree alone answers
  // from then on.
  std::vector<POSITION3> far = {{0, 0, 0}, {1e-7, 0, 0}, {1e300, 0, 0}, {1e300, 1e-7, 0}, {0, 0, 0}, {2, 2, 2}};
  expect_same_merges(far, 1e-6, "a coordinate beyond the grid");
  std::vector<POSITION3> nan = {{0, 0, 0}, {qo_nan, 0, 0}, {1e-7, 0, 0}, {qo_nan, 0, 0}, {0, 0, 0}};
  expect_same_merges(nan, 1e-6, "NaN coordinates");
}

TEST(MeshVertexMerging, TriangleWithTwoEqualCornersIsAddedAndCounted) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, no_normal);
  EXPECT_EQ(m.get_polygon_count(), 1u);
  EXPECT_EQ(mesh_vertices(m).size(), 2u);
  EXPECT_TRUE(std::isnan(m.get_polygons().front()->get_normal().x)) << "collinear corners: no normal";
  EXPECT_EQ(check_mesh(m), "");
}

TEST(MeshPolygon, NormalIsComputedOnlyWhenTheGivenOneHasNaN) {
  struct CASE { const char* what; UNITVEC3 given; UNITVEC3 expected; } cases[] = {
      {"NaN normal is computed from the corners", no_normal, {0, 0, 1}},
      {"one NaN component is enough", {0, qo_nan, 1}, {0, 0, 1}},
      {"a given normal stays even against the corner order", {0, 0, -1}, {0, 0, -1}},
  };
  for (const CASE& c : cases) {
    MESH m(resolution(1e-6, -1.0));
    m.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c.given);
    const UNITVEC3& n = m.get_polygons().front()->get_normal();
    EXPECT_EQ(n, c.expected) << c.what;
  }
  // A thin triangle: the best corner product is used, and it is unit length.
  MESH m(resolution(1e-6, -1.0));
  MESH_VERTEX& a = *m.get_mesh_vertex({0, 0, 0});
  MESH_VERTEX& b = *m.get_mesh_vertex({0, 1e-3, 1});
  MESH_VERTEX& c = *m.get_mesh_vertex({0, 0, 2});
  m.add_triangle(a, b, c);
  const UNITVEC3& n = m.get_polygons().front()->get_normal();
  EXPECT_NEAR(n.x, 1.0, 1e-12);
  EXPECT_NEAR(len(n), 1.0, 1e-12);
}

TEST(MeshPolygon, RingGeometryAndQueries) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 0, 1});
  MESH_POLYGON& p = *m.get_polygons().front();
  EXPECT_EQ(p.get_center_of_gravity(), POSITION3(1, 1, 0));
  EXPECT_FALSE(p.is_degenerate());
  MESH_VERTEX* off = m.get_mesh_vertex({1, 1, -2});
  EXPECT_DOUBLE_EQ(p.dist(*off), 2.0);
  MESH_POLYGON_COEDGE* c = p.get_start_coedge();
  EXPECT_EQ(c->direction(), VECTOR3(3, 0, 0));
  EXPECT_DOUBLE_EQ(c->length2(), 9.0);
  double t = 0, d = 0;
  EXPECT_EQ(c->relax(*off, t, d), POSITION3(1, 0, 0));
  EXPECT_DOUBLE_EQ(t, 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(d, std::sqrt(5.0));
  // A point on the line: distance 0, never NaN from rounding.
  MESH_VERTEX* on = m.get_mesh_vertex({0.1, 0, 0});
  c->relax(*on, t, d);
  EXPECT_EQ(d, 0.0);
}

TEST(MeshPolygonCoedge, PartnersAreFoundThroughTheEndVertices) {
  MESH m(resolution(1e-6, -1.0));
  MESH_VERTEX& a = *m.get_mesh_vertex({0, 0, 0});
  MESH_VERTEX& b = *m.get_mesh_vertex({1, 0, 0});
  MESH_VERTEX& c = *m.get_mesh_vertex({0, 1, 0});
  MESH_VERTEX& d = *m.get_mesh_vertex({0, -1, 0});
  MESH_VERTEX& e = *m.get_mesh_vertex({0, 0, 1});
  m.add_triangle(a, b, c);
  MESH_POLYGON& abc = *m.get_polygons().front();
  MESH_POLYGON_COEDGE* ab = coedge_from(abc, &a);
  EXPECT_EQ(ab->get_partner_coedge(), nullptr) << "no partner";

  m.add_triangle(b, a, d);
  MESH_POLYGON_COEDGE* ba = coedge_from(*m.get_polygons().front(), &b);
  EXPECT_EQ(ab->get_partner_coedge(), ba);
  EXPECT_EQ(ba->get_partner_coedge(), ab);

  m.add_triangle(a, b, e);  // same direction as ab
  MESH_POLYGON_COEDGE* ab2 = coedge_from(*m.get_polygons().front(), &a);
  std::vector<MESH_POLYGON_COEDGE*> both;
  ab->get_partner_coedges(both, MESH_POLYGON_COEDGE::BOTH_DIRECTIONS);
  EXPECT_EQ(both, (std::vector<MESH_POLYGON_COEDGE*>{ba, ab2})) << "opposite partners first";
  std::vector<MESH_POLYGON_COEDGE*> none;
  ab->get_partner_coedges(none, static_cast<MESH_POLYGON_COEDGE::COEDGE_ALIGNMENT>(7));
  EXPECT_TRUE(none.empty());

  m.add_triangle(b, a, e);  // a second opposite side: no single partner
  EXPECT_EQ(ab->get_partner_coedge(), nullptr);
  std::vector<MESH_POLYGON_COEDGE*> ab_found;
  MESH_VERTEX::find_connecting_coedges(a, b, ab_found);
  EXPECT_EQ(ab_found.size(), 2u);
  EXPECT_EQ(check_mesh(m), "");
}

TEST(MeshPolygonCoedge, RemovingTheStartCoedgeMovesTheStartAndTheLastLeavesNone) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, no_normal);
  MESH_POLYGON& p = *m.get_polygons().front();
  MESH_POLYGON_COEDGE* c1 = p.get_start_coedge();
  MESH_POLYGON_COEDGE* c2 = c1->get_next();
  MESH_POLYGON_COEDGE* c3 = c2->get_next();
  MESH_VERTEX* first = &c1->get_start_vertex();
  EXPECT_EQ(p.remove_coedge(c1), c3);
  EXPECT_EQ(p.get_start_coedge(), c2);
  EXPECT_TRUE(first->get_outgoing_coedges().empty());
  EXPECT_EQ(c3->get_next(), c2);
  EXPECT_TRUE(p.is_degenerate());
  EXPECT_EQ(p.remove_coedge(c2), c3);
  EXPECT_EQ(p.remove_coedge(c3), nullptr) << "the only coedge has no previous";
  EXPECT_EQ(p.get_start_coedge(), nullptr);
  p.set_polygon_type(MERGED);
  EXPECT_EQ(check_mesh(m), "");
}

TEST(MeshPolygonCoedge, InsertingAndRestartingKeepTheOutgoingSets) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {2, 0, 0}, {0, 2, 0}, no_normal);
  MESH_POLYGON& p = *m.get_polygons().front();
  MESH_VERTEX& mid = *m.get_mesh_vertex({1, 0, 0});
  MESH_POLYGON_COEDGE* added = p.insert_coedge_after(p.get_start_coedge(), mid);
  EXPECT_EQ(p.get_start_coedge()->get_next(), added);
  EXPECT_EQ(corners(p).size(), 4u);
  EXPECT_EQ(check_mesh(m), "");
  MESH_VERTEX& other = *m.get_mesh_vertex({5, 5, 5});
  mid.transfer_coedges_to(mid);
  EXPECT_EQ(mid.get_outgoing_coedges().size(), 1u) << "transfer to itself does nothing";
  mid.transfer_coedges_to(other);
  EXPECT_TRUE(mid.get_outgoing_coedges().empty());
  EXPECT_EQ(&added->get_start_vertex(), &other);
  EXPECT_EQ(check_mesh(m), "");
}

// Many coedges leaving one vertex take the set past its small sizes into its
// hashed form; inserting, erasing and moving must keep every coedge once.
TEST(MeshPolygonCoedge, LargeFanKeepsEveryCoedgeOnce) {
  MESH m(resolution(1e-6, -1.0));
  MESH_VERTEX& hub = *m.get_mesh_vertex({0, 0, 0});
  std::vector<MESH_VERTEX*> rim;
  for (int i = 0; i <= 300; ++i) {
    const double a = 2 * qo_pi * i / 300.0;
    rim.push_back(m.get_mesh_vertex({std::cos(a), std::sin(a), i * 1e-3}));
  }
  for (int i = 0; i < 300; ++i) m.add_triangle(hub, *rim[i], *rim[i + 1]);
  EXPECT_EQ(hub.get_outgoing_coedges().size(), 300u);
  EXPECT_EQ(check_mesh(m), "");
  int removed = 0;
  for (MESH_POLYGON* p : m.get_polygons())
    if (++removed % 3 == 0) p->set_polygon_type(MERGED);
  EXPECT_EQ(hub.get_outgoing_coedges().size(), 200u);
  EXPECT_EQ(check_mesh(m), "");
  MESH_VERTEX& hub2 = *m.get_mesh_vertex({0, 0, 9});
  hub.transfer_coedges_to(hub2);
  EXPECT_EQ(hub2.get_outgoing_coedges().size(), 200u);
  EXPECT_EQ(check_mesh(m), "");
}

TEST(MeshPolygon, SetRegionKeepsAVertexWhileAnotherPolygonOfTheOldRegionUsesIt) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, no_normal);
  MESH_POLYGON* p1 = m.get_polygons().front();
  m.add_triangle({1, 0, 0}, {1, 1, 0}, {0, 1, 0}, no_normal);
  MESH_POLYGON* p2 = m.get_polygons().front();
  auto* old_region = new TEST_REGION(m.get_mesh_resolution());
  auto* new_region = new TEST_REGION(m.get_mesh_resolution());
  m.get_regions().push_back(old_region);
  m.get_regions().push_back(new_region);
  old_region->take(p1);
  old_region->take(p2);
  ASSERT_EQ(old_region->get_vertices().size(), 4u);
  MESH_VERTEX* only_p1 = m.get_mesh_vertex({0, 0, 0});
  MESH_VERTEX* shared = m.get_mesh_vertex({1, 0, 0});
  new_region->take(p1);
  EXPECT_EQ(p1->get_region(), new_region);
  EXPECT_FALSE(old_region->contains_polygon(p1));
  EXPECT_FALSE(old_region->contains_vertex(only_p1));
  EXPECT_TRUE(old_region->contains_vertex(shared));
  EXPECT_EQ(old_region->get_vertices().size(), 3u);
  // The mesh list no longer owns p1 and p2 once regions do.
  m.get_polygons().remove(p1);
  m.get_polygons().remove(p2);
  EXPECT_TRUE(m.get_polygons().empty());
  // Destroying the mesh destroys each region's own polygons exactly once
  // (checked under the sanitizer build).
}

// The mesh's end takes the rings of the regions' polygons apart several at a
// time: rings of every length, more rings than are walked at once, a ring
// already emptied, a polygon listed by a region that does not own it and
// polygons left in the mesh's list all go back to the pools exactly once.
TEST(MeshTeardown, RingsOfEveryLengthGoBackToThePoolsOnce) {
  using VERTICES = OBJECT_POOL<sizeof(MESH_VERTEX)>;
  using POLYGONS = OBJECT_POOL<sizeof(MESH_POLYGON)>;
  using COEDGES = OBJECT_POOL<sizeof(MESH_POLYGON_COEDGE)>;
  const std::size_t vertices = VERTICES::live(), polygons = POLYGONS::live(), coedges = COEDGES::live();
  {
    MESH m(resolution(1e-6, -1.0));
    std::vector<TEST_REGION*> regions;
    for (int k = 0; k < 3; ++k) {
      regions.push_back(new TEST_REGION(m.get_mesh_resolution()));
      m.get_regions().push_back(regions.back());
    }
    std::vector<MESH_POLYGON*> made;
    for (int k = 0; k < 45; ++k) {
      // A ring of 3 to 81 corners on a circle of its own.
      const int n = 3 + (k * 37) % 79;
      std::vector<MESH_VERTEX*> ring;
      for (int i = 0; i < n; ++i) {
        const double a = 2.0 * M_PI * i / n;
        ring.push_back(m.get_mesh_vertex({std::cos(a), std::sin(a), double(k)}));
      }
      m.add_polygon(ring.data(), ring.size(), no_normal);
      made.push_back(m.get_polygons().front());
      m.get_polygons().remove(made.back());
      regions[k % 3]->take(made.back());
    }
    regions[0]->list(made[1]);
    made[4]->set_polygon_type(MERGED);
    ASSERT_EQ(made[4]->get_start_coedge(), nullptr);
    m.add_triangle({0, 0, -1}, {1, 0, -1}, {0, 1, -1}, no_normal);
    m.add_triangle({1, 0, -1}, {1, 1, -1}, {0, 1, -1}, no_normal);
    ASSERT_GT(COEDGES::live() - coedges, 45u * 40u);
  }
  EXPECT_EQ(VERTICES::live(), vertices);
  EXPECT_EQ(POLYGONS::live(), polygons);
  EXPECT_EQ(COEDGES::live(), coedges);
}

TEST(MeshEstimateResolution, ThirdOfShortestSideAboveTwiceTheMergingResolution) {
  struct CASE { const char* what; double merge; std::vector<std::vector<POSITION3>> tris; double expected; } cases[] = {
      {"no polygon", 1e-6, {}, 0.5},
      {"shortest long side 0.3", 1e-6, {{{0, 0, 0}, {0.3, 0, 0}, {0, 0.4, 0}}}, 0.1},
      {"sides up to twice the resolution are ignored", 0.05,
       {{{0, 0, 0}, {0.1, 0, 0}, {0, 0.6, 0}}}, std::sqrt(0.36) / 3},
      {"capped at 0.5", 1e-6, {{{0, 0, 0}, {3, 0, 0}, {0, 4, 0}}}, 0.5},
      {"only short sides", 1.0, {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, 0.5},
  };
  for (const CASE& c : cases) {
    MESH m(resolution(c.merge, -1.0));
    for (auto& t : c.tris) m.add_triangle(t[0], t[1], t[2], no_normal);
    EXPECT_NEAR(m.estimate_resolution(), c.expected, 1e-12) << c.what;
  }
}

TEST(MeshAssertions, ReportTheirTextLineAndFunctionAndGoOn) {
  MESH m(resolution(1e-6, -1.0));
  m.add_triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, no_normal);
  m.add_triangle({5, 0, 0}, {6, 0, 0}, {5, 1, 0}, no_normal);
  MESH_POLYGON* newer = m.get_polygons().front();
  MESH_POLYGON* older = *++m.get_polygons().begin();

  struct EXPECTED { const char* file; int line; const char* function; const char* condition; };
  auto expect_report = [](const EXPECTED& e) {
    ASSERT_EQ(qrm_assert_reports().size(), 1u) << e.condition;
    const ASSERT_REPORT& r = qrm_assert_reports().front();
    EXPECT_EQ(r.file, e.file);
    EXPECT_EQ(r.line, e.line);
    EXPECT_EQ(r.function, e.function);
    EXPECT_EQ(r.condition, e.condition);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.severity, 2);
    EXPECT_EQ(r.code, 0);
    qrm_assert_clear_reports();
  };
  qrm_assert_clear_reports();

  MESH_VERTEX& v = *m.get_mesh_vertex({0.5, 0, 0});
  MESH_POLYGON_COEDGE* foreign = older->get_start_coedge();
  MESH_POLYGON_COEDGE* inserted = newer->insert_coedge_after(foreign, v);
  expect_report({"mesh/src/mesh_polygon", 74, "MESH_POLYGON::insert_coedge_after",
                 "coedge->get_owner_polygon() == *this"});
  EXPECT_EQ(&inserted->get_owner_polygon(), older) << "a ring never holds a foreign coedge";
  EXPECT_EQ(corners(*older).size(), 4u);

  // Only one neighbour given: reported, and the ring still closes.
  auto* half = new MESH_POLYGON_COEDGE(v, *newer, newer->get_start_coedge(), nullptr);
  expect_report({"mesh/src/mesh_polygon_coedge", 32, "MESH_POLYGON_COEDGE::MESH_POLYGON_COEDGE",
                 "_previous!=0 && _next != 0"});
  EXPECT_EQ(newer->get_start_coedge()->get_next(), half);
  EXPECT_EQ(check_mesh(m), "");

  newer->set_polygon_type(MERGED);
  EXPECT_TRUE(qrm_assert_reports().empty());
  newer->set_polygon_type(REGULAR);
  expect_report({"mesh/src/mesh_polygon", 215, "MESH_POLYGON::set_polygon_type", "_type != MERGED"});
  EXPECT_EQ(newer->get_polygon_type(), MERGED) << "an empty ring never becomes a polygon again";
  EXPECT_EQ(check_mesh(m), "");

  // Paused checks report nothing.
  __rpt = true;
  newer->set_polygon_type(REGULAR);
  __rpt = false;
  EXPECT_TRUE(qrm_assert_reports().empty());
}

namespace {
struct USING_UP {
  bool tree;  // the vertices linked into the octree first
  int fail_at;  // the call that throws, -1 for none
};
class MeshUsingUp : public ::testing::TestWithParam<USING_UP> {};
}  // namespace

// A body made from a mesh without regions takes the polygons one by one: the
// vertices go with their last polygon unless the octree holds them, and a
// failure half-way leaves a mesh that still destroys every vertex once.
TEST_P(MeshUsingUp, VerticesGoWithTheirLastPolygonAndAFailureLosesNone) {
  using POOL = OBJECT_POOL<sizeof(MESH_VERTEX)>;
  const std::size_t before = POOL::live();
  {
    MESH m(resolution(1e-6, -1.0));
    // An octahedron, and a vertex at no polygon.
    const POSITION3 x0{-1, 0, 0}, x1{1, 0, 0}, y0{0, -1, 0}, y1{0, 1, 0}, z0{0, 0, -1}, z1{0, 0, 1};
    for (const auto& [a, b] : {std::pair{x1, y1}, {y1, x0}, {x0, y0}, {y0, x1}}) {
      m.add_triangle(a, b, z1, no_normal);
      m.add_triangle(b, a, z0, no_normal);
    }
    m.get_mesh_vertex({5, 5, 5});
    ASSERT_EQ(POOL::live() - before, 7u);
    if (GetParam().tree) {
      ASSERT_NE(m.get_vertex_tree(), nullptr);
    }

    struct CALLS {
      int count = 0;
      int fail_at;
    } calls{0, GetParam().fail_at};
    auto face = [](MESH_POLYGON*, void* data) {
      auto& c = *static_cast<CALLS*>(data);
      if (c.count++ == c.fail_at) throw std::runtime_error("no face");
    };
    if (GetParam().fail_at < 0) {
      m.use_up_polygons(face, &calls);
      EXPECT_EQ(calls.count, 8);
      EXPECT_EQ(m.get_polygons().size(), 0u);
      EXPECT_EQ(POOL::live() - before, GetParam().tree ? 7u : 1u);
    } else {
      EXPECT_THROW(m.use_up_polygons(face, &calls), std::runtime_error);
      EXPECT_EQ(m.get_polygons().size(), std::size_t(8 - GetParam().fail_at - 1));
      EXPECT_EQ(check_mesh(m), "");
    }
    EXPECT_TRUE(m.get_spent_host_vertices().empty());  // no host vertex was made
  }
  EXPECT_EQ(POOL::live(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshUsingUp,
                         ::testing::Values(USING_UP{false, -1}, USING_UP{false, 0}, USING_UP{false, 5},
                                           USING_UP{true, -1}, USING_UP{true, 5}));
