// Face merging (merge_faces.h): bodies whose planar and cylindrical regions
// are split into many faces come out with one face per surface, valid rings
// (partners, closure, outer loop first), the right Euler characteristic and
// every removed entity, surface and curve freed, and a merged cylinder band
// still exported whole; faces that are not on one surface, or kept apart by
// their subshell, stay.
#include "../fixtures/case_name.h"
#include "host/kernel/merge_faces.h"

#include "host/kernel/brep.h"
#include "host/kernel/curve.h"
#include "host/kernel/stl_export.h"
#include "host/kernel/surface.h"
#include "live_counts.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// A face as corner indices, counter-clockwise seen from outside; on sf when
// given, else on a plane through its corners.
struct FACE_DRAFT {
  std::vector<int> ring;
  surface* sf = nullptr;
  bool sense = false;
};

enum PLANES { OWN_PLANES, SHARED_PLANES };

UNITVEC3 newell_normal(const std::vector<POSITION3>& pts, const std::vector<int>& ring) {
  VECTOR3 n(0, 0, 0);
  for (size_t i = 0; i < ring.size(); ++i)
    n = n + cross(to_vector(pts[ring[i]]), to_vector(pts[ring[(i + 1) % ring.size()]]));
  return uvec3(n);
}

// One straight edge per corner pair, shared by the faces on both sides.
// OWN_PLANES: every face its own plane (a face per facet); SHARED_PLANES:
// faces on one plane share one plane object (a recognized region).
BODY* build(const std::vector<POSITION3>& pts, const std::vector<FACE_DRAFT>& faces, PLANES planes) {
  std::vector<VERTEX*> vertices;
  for (const POSITION3& p : pts) vertices.push_back(new VERTEX(new point3(p)));
  std::map<std::pair<int, int>, EDGE*> edges;
  std::map<std::array<long long, 4>, surface*> shared;
  SHELL* shell = new SHELL;
  for (const FACE_DRAFT& draft : faces) {
    surface* sf = draft.sf;
    if (!sf) {
      const UNITVEC3 n = newell_normal(pts, draft.ring);
      const POSITION3& a = pts[draft.ring[0]];
      if (planes == SHARED_PLANES) {
        auto key = [](double x) { return std::llround(x * 1e9); };
        surface*& s = shared[{key(n.x), key(n.y), key(n.z), key(dot(to_vector(a), n))}];
        if (!s) s = new plane(a, n);
        sf = s;
      } else {
        sf = new plane(a, n);
      }
    }
    FACE* face = new FACE(sf, draft.sense);
    COEDGE* first = nullptr;
    COEDGE* last = nullptr;
    for (size_t i = 0; i < draft.ring.size(); ++i) {
      const int s = draft.ring[i], e = draft.ring[(i + 1) % draft.ring.size()];
      const int lo = std::min(s, e), hi = std::max(s, e);
      EDGE*& edge = edges[{lo, hi}];
      if (!edge) {
        MOD_INFO* error = nullptr;
        edge = new EDGE(vertices[lo], vertices[hi], new straight(pts[lo], uvec3(pts[hi] - pts[lo])), error);
      }
      last = new COEDGE(edge, s > e, last, nullptr);
      if (!first) first = last;
    }
    last->set_next(first);
    first->set_previous(last);
    new LOOP(first, face, LOOP_OUTER, true, true);
    shell->add_face(face);
  }
  // A face made a reference of its own on each surface; ours is dropped.
  for (auto& [key, sf] : shared) {
    sf->add_ref();
    sf->release();
  }
  for (VERTEX* v : vertices)
    if (v->number_of_edges() == 0) delete v;
  return new BODY(shell, 1e-6);
}

// The box [0, n]^3 with each side cut into n x n squares, or into twice as
// many triangles; top_origin_square: the top's square at x = y = 0.
struct BOX_DRAFT {
  std::vector<POSITION3> pts;
  std::vector<FACE_DRAFT> faces;
  int top_origin_square = -1;
};

BOX_DRAFT box_draft(int n, bool triangles) {
  BOX_DRAFT draft;
  std::map<std::array<int, 3>, int> index;
  auto at = [&](std::array<int, 3> g) {
    auto [it, fresh] = index.emplace(g, int(draft.pts.size()));
    if (fresh) draft.pts.push_back({double(g[0]), double(g[1]), double(g[2])});
    return it->second;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      // (u, v) with u x v along the outward normal.
      int u = (axis + 1) % 3, v = (axis + 2) % 3;
      if (side == 0) std::swap(u, v);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          auto corner = [&](int di, int dj) {
            std::array<int, 3> g{};
            g[axis] = side * n;
            g[u] = i + di;
            g[v] = j + dj;
            return at(g);
          };
          const int a = corner(0, 0), b = corner(1, 0), c = corner(1, 1), d = corner(0, 1);
          if (axis == 2 && side == 1 && i == 0 && j == 0) draft.top_origin_square = int(draft.faces.size());
          if (triangles) {
            draft.faces.push_back({{a, b, c}});
            draft.faces.push_back({{a, c, d}});
          } else {
            draft.faces.push_back({{a, b, c, d}});
          }
        }
    }
  return draft;
}

BODY* split_box(int n, bool triangles, PLANES planes) {
  const BOX_DRAFT draft = box_draft(n, triangles);
  return build(draft.pts, draft.faces, planes);
}

// The unit box with a vertex halfway along one edge, in both faces' loops.
BODY* box_with_edge_midpoint() {
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                                    {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0, 0}};
  return build(c, {{{0, 3, 2, 1, 8}}, {{4, 5, 6, 7}}, {{0, 8, 1, 5, 4}}, {{1, 2, 6, 5}}, {{2, 3, 7, 6}}, {{3, 0, 4, 7}}},
               OWN_PLANES);
}

// The unit box whose top loop runs out to a point inside the top and back
// (a spur edge, both its coedges in one loop).
BODY* box_with_spur() {
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1},
                                    {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0.5, 0.5, 1}};
  return build(c, {{{0, 3, 2, 1}}, {{4, 8, 4, 5, 6, 7}}, {{0, 1, 5, 4}}, {{1, 2, 6, 5}}, {{2, 3, 7, 6}}, {{3, 0, 4, 7}}},
               OWN_PLANES);
}

// A 3 x 3 x 1 plate with a 1 x 1 square hole through its middle. Its top is
// the eight squares around the hole, or (keyhole) one face whose loop runs
// around the outside, along a slit to the hole, around the hole and back.
BODY* plate_with_hole(bool keyhole) {
  std::vector<POSITION3> pts;
  auto at = [](int i, int j, int k) { return (k * 4 + j) * 4 + i; };
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) pts.push_back({double(i), double(j), double(k)});
  std::vector<FACE_DRAFT> faces;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && j == 1) continue;
      faces.push_back({{at(i, j, 0), at(i, j + 1, 0), at(i + 1, j + 1, 0), at(i + 1, j, 0)}});
      if (!keyhole) faces.push_back({{at(i, j, 1), at(i + 1, j, 1), at(i + 1, j + 1, 1), at(i, j + 1, 1)}});
    }
  // The outer boundary counter-clockwise from above, and the hole's.
  const std::vector<std::pair<int, int>> outer = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2},
                                                  {3, 3}, {2, 3}, {1, 3}, {0, 3}, {0, 2}, {0, 1}};
  const std::vector<std::pair<int, int>> hole = {{1, 1}, {2, 1}, {2, 2}, {1, 2}};
  if (keyhole)
    faces.push_back({{at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(1, 2, 1), at(2, 2, 1), at(2, 1, 1), at(1, 1, 1),
                      at(1, 0, 1), at(2, 0, 1), at(3, 0, 1), at(3, 1, 1), at(3, 2, 1), at(3, 3, 1), at(2, 3, 1),
                      at(1, 3, 1), at(0, 3, 1), at(0, 2, 1), at(0, 1, 1)}});
  for (int side = 0; side < 4; ++side) {
    std::vector<int> ring;
    for (int k = 0; k < 4; ++k) ring.push_back(at(outer[(3 * side + k) % 12].first, outer[(3 * side + k) % 12].second, 0));
    for (int k = 3; k >= 0; --k) ring.push_back(at(outer[(3 * side + k) % 12].first, outer[(3 * side + k) % 12].second, 1));
    faces.push_back({ring});
  }
  for (int k = 0; k < 4; ++k) {
    auto [i0, j0] = hole[k];
    auto [i1, j1] = hole[(k + 1) % 4];
    faces.push_back({{at(i1, j1, 0), at(i0, j0, 0), at(i0, j0, 1), at(i1, j1, 1)}});
  }
  return build(pts, faces, OWN_PLANES);
}

// An n-sided prism on the cylinder of radius 1 about the z axis (tilted by
// tilt towards x, corners turned by phase), height 1: its sides split into two triangles each on one shared cylinder, its caps
// fans of triangles about their centres, each on its own plane.
BODY* split_cylinder(int n, double tilt = 0.0, double phase = 0.0) {
  std::vector<POSITION3> pts;
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < n; ++i) {
      const double t = 2 * 3.14159265358979323846 * i / n + phase;
      pts.push_back({std::cos(t), std::sin(t), double(k)});
    }
  pts.push_back({0, 0, 0});
  pts.push_back({0, 0, 1});
  const int bottom_centre = 2 * n, top_centre = 2 * n + 1;
  cylinder* side = new cylinder({0, 0, 0.5}, uvec3(tilt, 0, 1), 1.0);
  std::vector<FACE_DRAFT> faces;
  for (int i = 0; i < n; ++i) {
    const int j = (i + 1) % n;
    faces.push_back({{i, j, n + j}, side});
    faces.push_back({{i, n + j, n + i}, side});
    faces.push_back({{bottom_centre, j, i}});
    faces.push_back({{top_centre, n + i, n + j}});
  }
  side->add_ref();
  BODY* body = build(pts, faces, OWN_PLANES);
  side->release();
  return body;
}

// An n x n grid of unit squares on z = 0, two triangles each, every triangle
// its own face on its own plane (an import without reconstruction).
BODY* flat_sheet(int n) {
  std::vector<POSITION3> pts;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) pts.push_back({double(i), double(j), 0});
  std::vector<FACE_DRAFT> faces;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
      faces.push_back({{a, b, c}});
      faces.push_back({{a, c, d}});
    }
  return build(pts, faces, OWN_PLANES);
}

struct TOPOLOGY {
  int vertices = 0, edges = 0, faces = 0, loops = 0;
  std::vector<std::string> faults;
  // V - E + 2F - L: 2 (shells - genus) for a closed body.
  int euler() const { return vertices - edges + 2 * faces - loops; }
};

// Counts the body's entities and checks every ring: closed, linked both
// ways, owned by its loop and face, each coedge's end the next one's start,
// partners on the same edge running the other way (closed: exactly two), and
// on planes the outer loop first, counter-clockwise about the face's normal.
TOPOLOGY inspect(const BODY& body, bool closed) {
  TOPOLOGY t;
  std::set<const EDGE*> edges;
  std::set<const VERTEX*> vertices;
  for (int s = 0; s < body.number_of_shells(); ++s) {
    const SHELL* shell = body.shell(s);
    std::vector<const SHELL*> pending{shell};
    while (!pending.empty()) {
      const SHELL* sh = pending.back();
      pending.pop_back();
      for (int k = 0; k < sh->number_of_subshells(); ++k) pending.push_back(sh->subshell(k));
      for (int i = 0; i < sh->number_of_faces(); ++i) {
        const FACE* f = sh->face(i);
        ++t.faces;
        int index = 0;
        for (const LOOP* l = f->loop(); l; l = l->next(), ++index) {
          ++t.loops;
          if (l->face() != f) t.faults.push_back("loop of another face");
          const COEDGE* c = l->start();
          VECTOR3 area(0, 0, 0);
          const POSITION3 o = c->start()->position();
          int guard = 0;
          do {
            if (!c->next() || c->next()->previous() != c) t.faults.push_back("ring not linked both ways");
            if (c->loop() != l) t.faults.push_back("coedge of another loop");
            if (!c->edge() || c->end() != c->next()->start()) t.faults.push_back("ring does not join up");
            const COEDGE* p = c->partner();
            const int uses = c->edge() ? c->edge()->number_of_coedges() : 0;
            if (closed ? uses != 2 : (uses < 1 || uses > 2)) t.faults.push_back("edge without its partner");
            if (p != c && (p->edge() != c->edge() || p->reversed() == c->reversed()))
              t.faults.push_back("partners do not run opposite ways");
            edges.insert(c->edge());
            vertices.insert(c->start());
            area = area + cross(c->start()->position() - o, c->end()->position() - o);
            c = c->next();
          } while (c && c != l->start() && ++guard < 100000);
          if (c != l->start()) t.faults.push_back("ring does not close");
          if (const auto* pl = dynamic_cast<const plane*>(f->get_surface())) {
            const VECTOR3 n = f->sense() ? -VECTOR3(pl->nor()) : VECTOR3(pl->nor());
            const double a = dot(area, n);
            if ((index == 0) != (a > 0)) t.faults.push_back("outer loop not first or a hole runs the wrong way");
            if ((index == 0) != (l->loop_type() == LOOP_OUTER)) t.faults.push_back("loop type");
          }
        }
      }
    }
  }
  t.vertices = int(vertices.size());
  t.edges = int(edges.size());
  return t;
}

std::string faults(const TOPOLOGY& t) {
  std::string s;
  for (const std::string& f : t.faults) s += f + "; ";
  return s;
}

const FACE* face_with_loops(const BODY& body, int loops) {
  for (int i = 0; i < body.shell(0)->number_of_faces(); ++i)
    if (body.shell(0)->face(i)->number_of_loops() == loops) return body.shell(0)->face(i);
  return nullptr;
}

// ---- bodies that merge ------------------------------------------------------------

struct MERGE_CASE {
  const char* fault;
  BODY* (*make)();
  bool closed;
  int faces, edges, vertices, loops, euler;
};

class MergeFaces : public ::testing::TestWithParam<MERGE_CASE> {};

TEST_P(MergeFaces, LeavesOneValidFacePerSurfaceAndFreesTheRest) {
  const MERGE_CASE& m = GetParam();
  const LIVE_COUNTS before;
  BODY* body = m.make();
  const TOPOLOGY built = inspect(*body, m.closed);
  ASSERT_TRUE(built.faults.empty()) << "fixture: " << faults(built);
  const std::size_t entities = ENTITY::live_count();
  const std::size_t surfaces = surface::live_count();

  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, false);
  ASSERT_TRUE(r.ok) << m.fault;
  const TOPOLOGY t = inspect(*body, m.closed);
  EXPECT_TRUE(t.faults.empty()) << m.fault << ": " << faults(t);
  EXPECT_EQ(t.faces, m.faces) << m.fault;
  EXPECT_EQ(t.edges, m.edges) << m.fault;
  EXPECT_EQ(t.vertices, m.vertices) << m.fault;
  EXPECT_EQ(t.loops, m.loops) << m.fault;
  EXPECT_EQ(t.euler(), m.euler) << m.fault;
  EXPECT_EQ(t.euler(), built.euler()) << m.fault << ": merging changed the Euler characteristic";
  EXPECT_EQ(r.faces_removed, std::uint64_t(built.faces - t.faces)) << m.fault;
  EXPECT_EQ(r.edges_removed, std::uint64_t(built.edges - t.edges)) << m.fault;
  EXPECT_EQ(r.vertices_removed, std::uint64_t(built.vertices - t.vertices)) << m.fault;
  EXPECT_LT(ENTITY::live_count(), entities) << m.fault;
  EXPECT_LE(surface::live_count(), surfaces) << m.fault;

  // A second merge finds nothing left to do.
  const std::size_t merged = ENTITY::live_count();
  const MERGE_FACES_RESULT again = merge_faces_on_same_surface(*body, true);
  EXPECT_TRUE(again.ok && again.faces_removed == 0 && again.edges_removed == 0 && again.vertices_removed == 0)
      << m.fault;
  EXPECT_EQ(ENTITY::live_count(), merged) << m.fault;

  delete body;
  expect_back_to(before);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, MergeFaces,
    ::testing::Values(
        MERGE_CASE{"box sides of 2 x 2 squares sharing a plane per side", [] { return split_box(2, false, SHARED_PLANES); },
                   true, 6, 12, 8, 6, 2},
        MERGE_CASE{"box sides of 3 x 3 x 2 triangles each on its own equal plane",
                   [] { return split_box(3, true, OWN_PLANES); }, true, 6, 12, 8, 6, 2},
        MERGE_CASE{"plate top of eight squares around the hole: one face, outer and hole loop",
                   [] { return plate_with_hole(false); }, true, 10, 24, 16, 12, 0},
        MERGE_CASE{"keyhole face: its slit edge splits the loop into outer and hole",
                   [] { return plate_with_hole(true); }, true, 10, 24, 16, 12, 0},
        MERGE_CASE{"cylinder band of triangles on one cylinder, fan caps", [] { return split_cylinder(12); }, true,
                   3, 24, 24, 4, 2},
        MERGE_CASE{"flat sheet of one face per facet: one face, corners only",
                   [] { return flat_sheet(5); }, false, 1, 4, 4, 1, 1},
        MERGE_CASE{"a vertex halfway along a box edge joins its two edges", box_with_edge_midpoint, true, 6, 12,
                   8, 6, 2},
        MERGE_CASE{"a spur into the top goes with its end vertex", box_with_spur, true, 6, 12, 8, 6, 2}),
    case_name<MERGE_CASE>);

TEST(MergeFaces, TopOfThePlateKeepsItsHoleAsSecondLoop) {
  for (bool keyhole : {false, true}) {
    BODY* body = plate_with_hole(keyhole);
    ASSERT_TRUE(merge_faces_on_same_surface(*body, false).ok);
    // Top and bottom: an outer loop of the 3 x 3 square, a hole of 1 x 1.
    int holed = 0;
    for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
      const FACE* f = body->shell(0)->face(i);
      if (f->number_of_loops() != 2) continue;
      ++holed;
      EXPECT_EQ(f->loop()->loop_type(), LOOP_OUTER);
      EXPECT_EQ(f->get_loop(1)->loop_type(), LOOP_INNER);
      const BOX3 box = f->bounding_box();
      EXPECT_DOUBLE_EQ(box.high().x - box.low().x, 3.0);
      int corners = 0;
      const COEDGE* c = f->get_loop(1)->start();
      do {
        ++corners;
        EXPECT_TRUE(c->start()->position().x >= 1 && c->start()->position().x <= 2);
        c = c->next();
      } while (c != f->get_loop(1)->start());
      EXPECT_EQ(corners, 4);
    }
    EXPECT_EQ(holed, 2) << (keyhole ? "keyhole" : "squares");
    delete body;
  }
}

TEST(MergeFaces, CylinderBandHasTwoLoopsAroundTheAxis) {
  BODY* body = split_cylinder(8);
  ASSERT_TRUE(merge_faces_on_same_surface(*body, false).ok);
  const FACE* band = face_with_loops(*body, 2);
  ASSERT_NE(band, nullptr);
  EXPECT_TRUE(band->get_surface()->is_a(cylinder::type));
  for (int k = 0; k < 2; ++k) {
    int n = 0;
    double z = band->get_loop(k)->start()->start()->position().z;
    const COEDGE* c = band->get_loop(k)->start();
    do {
      ++n;
      EXPECT_EQ(c->start()->position().z, z) << "a loop that runs along the band, not around it";
      c = c->next();
    } while (c != band->get_loop(k)->start());
    EXPECT_EQ(n, 8);
  }
  delete body;
}

TEST(MergeFaces, MergedCylinderBandExportsTheVolumeOfItsFacets) {
  // A fitted axis is never exactly the mesh's: tilted, a band's loop start
  // sits a rounding error, or a sliver, off the seam the export cuts it at.
  const double prism = 0.5 * 48 * std::sin(2 * 3.14159265358979323846 / 48);
  for (double tilt : {0.0, 1e-9, -1e-9, 1.5e-8, 1e-6, -1e-4})
    for (int turn = 0; turn < 12; ++turn) {
      BODY* body = split_cylinder(48, tilt, turn * 0.5235987755982988);
      ASSERT_TRUE(merge_faces_on_same_surface(*body, false).ok);
      const STL_TESSELLATION t = tessellate_body(*body, TESSELLATION_ACCURACY{});
      double volume = 0.0;
      for (const STL_FACET& f : t.facets)
        volume += dot(to_vector(f.corner[0]), cross(to_vector(f.corner[1]), to_vector(f.corner[2]))) / 6.0;
      // Between the 48-gon prism and the cylinder it approximates.
      EXPECT_GT(volume, prism - 1e-6) << "tilt " << tilt << " turn " << turn;
      EXPECT_LT(volume, 3.14159265358979323846 + 1e-6) << "tilt " << tilt << " turn " << turn;
      EXPECT_EQ(t.skipped_faces + t.degenerate_faces, 0) << "tilt " << tilt << " turn " << turn;
      delete body;
    }
}

// ---- what stays ------------------------------------------------------------------

TEST(MergeFaces, AMinimalBodyIsLeftAsItIs) {
  const LIVE_COUNTS before;
  const std::vector<POSITION3> c = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                    {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  BODY* box = build(c, {{{0, 3, 2, 1}}, {{4, 5, 6, 7}}, {{0, 1, 5, 4}}, {{1, 2, 6, 5}}, {{2, 3, 7, 6}}, {{3, 0, 4, 7}}},
                    OWN_PLANES);
  const std::size_t entities = ENTITY::live_count();
  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*box, true);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.faces_removed + r.edges_removed + r.vertices_removed, 0u);
  EXPECT_EQ(ENTITY::live_count(), entities);
  delete box;
  expect_back_to(before);
}

// The 2 x 2 box: the square of its top at the origin on a plane 1e-4 above
// the others (the body's resolution is 1e-6), or in a subshell of its own.
enum TOP_SQUARE { LIFTED, IN_SUBSHELL };

BODY* box_with_odd_top_square(TOP_SQUARE how) {
  BOX_DRAFT draft = box_draft(2, false);
  const int k = draft.top_origin_square;
  plane* lifted = nullptr;
  if (how == LIFTED) draft.faces[k].sf = lifted = new plane({0, 0, 2 + 1e-4}, {0, 0, 1});
  BODY* body = build(draft.pts, draft.faces, SHARED_PLANES);
  if (how == IN_SUBSHELL) {
    SUBSHELL* sub = new SUBSHELL;
    sub->add_face(body->shell(0)->face(k));
    body->shell(0)->attach_subshell(sub);
  }
  return body;
}

TEST(MergeFaces, FacesOnAnOffsetParallelPlaneOrInAnotherSubshellStay) {
  struct ROW {
    const char* fault;
    TOP_SQUARE how;
    bool ignore_attributes;
    int faces;
  };
  const ROW rows[] = {
      {"a plane 100 resolutions above is another surface", LIFTED, true, 7},
      {"a face of another subshell stays apart", IN_SUBSHELL, false, 7},
      {"ignoring attributes, the subshell does not keep it apart", IN_SUBSHELL, true, 6},
  };
  for (const ROW& row : rows) {
    const LIVE_COUNTS before;
    BODY* body = box_with_odd_top_square(row.how);
    const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, row.ignore_attributes);
    ASSERT_TRUE(r.ok) << row.fault;
    const TOPOLOGY t = inspect(*body, true);
    EXPECT_TRUE(t.faults.empty()) << row.fault << ": " << faults(t);
    EXPECT_EQ(t.faces, row.faces) << row.fault;
    EXPECT_EQ(t.euler(), 2) << row.fault;
    delete body;
    expect_back_to(before);
  }
}

TEST(MergeFaces, ARingThatDoesNotCloseIsRefusedAndNothingChanges) {
  const LIVE_COUNTS before;
  BODY* body = split_box(2, false, SHARED_PLANES);
  COEDGE* c = body->shell(0)->face(3)->loop()->start();
  COEDGE* next = c->next();
  c->set_next(nullptr);
  const std::size_t entities = ENTITY::live_count();
  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.faces_removed + r.edges_removed + r.vertices_removed, 0u);
  EXPECT_EQ(ENTITY::live_count(), entities);
  c->set_next(next);
  EXPECT_EQ(inspect(*body, true).faces, 24);
  delete body;
  expect_back_to(before);
}

// ---- which surfaces count as one -------------------------------------------------

TEST(IdenticalSurfaces, SameObjectOrEqualWithinResolutionAndFacingTheSameWay) {
  const double resabs = 1e-6, resnor = 1e-10;
  plane* z0 = new plane({0, 0, 0}, {0, 0, 1});
  plane* z0_elsewhere = new plane({5, -3, 0.5e-6}, {0, 0, 1});
  plane* z0_down = new plane({1, 1, 0}, {0, 0, -1});
  plane* z_lifted = new plane({0, 0, 2e-6}, {0, 0, 1});
  plane* z_tilted = new plane({0, 0, 0}, uvec3(1e-9, 0, 1));
  cylinder* c1 = new cylinder({0, 0, 0}, {0, 0, 1}, 2.0);
  cylinder* c1_reversed_axis = new cylinder({0, 0, 7}, {0, 0, -1}, 2.0);
  cylinder* c1_inward = new cylinder({0, 0, 0}, {0, 0, 1}, -2.0);
  cylinder* c_wider = new cylinder({0, 0, 0}, {0, 0, 1}, 2.0 + 1e-5);
  cylinder* c_shifted = new cylinder({1e-5, 0, 0}, {0, 0, 1}, 2.0);
  struct ROW {
    const char* what;
    const surface* a;
    bool sense_a;
    const surface* b;
    bool sense_b;
    bool identical;
  };
  const ROW rows[] = {
      {"one plane, one sense", z0, false, z0, false, true},
      {"one plane, faces facing apart", z0, false, z0, true, false},
      {"equal planes with other roots", z0, false, z0_elsewhere, false, true},
      {"opposite normals, opposite senses: same side out", z0, false, z0_down, true, true},
      {"opposite normals, same sense", z0, false, z0_down, false, false},
      {"parallel, two resolutions apart", z0, false, z_lifted, false, false},
      {"tilted beyond the angular resolution", z0, false, z_tilted, false, false},
      {"one cylinder, axis given the other way", c1, false, c1_reversed_axis, false, true},
      {"cylinder facing in against one facing out", c1, false, c1_inward, false, false},
      {"inward radius turned by the sense", c1, false, c1_inward, true, true},
      {"radius off by ten resolutions", c1, false, c_wider, false, false},
      {"axis moved by ten resolutions", c1, false, c_shifted, false, false},
      {"a plane is no cylinder", z0, false, c1, false, false},
      {"no surface", nullptr, false, nullptr, false, false},
  };
  for (const ROW& r : rows) {
    EXPECT_EQ(identical_surfaces(r.a, r.sense_a, r.b, r.sense_b, resabs, resnor), r.identical) << r.what;
    EXPECT_EQ(identical_surfaces(r.b, r.sense_b, r.a, r.sense_a, resabs, resnor), r.identical) << r.what << " (swapped)";
  }
  for (surface* s : std::initializer_list<surface*>{z0, z0_elsewhere, z0_down, z_lifted, z_tilted, c1, c1_reversed_axis,
                                                    c1_inward, c_wider, c_shifted})
    s->release();
}

}  // namespace
