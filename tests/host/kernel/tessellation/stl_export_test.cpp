// The host's STL export: polygon triangulation with holes, and parts written
// through STL-PRIM::PRIM-STL-STORE and read back with lib3mf's STL reader.
#include "tests/fixtures/case_name.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/tessellation/face_mend.h"
#include "host/kernel/tessellation/face_rings.h"
#include "host/kernel/tessellation/stl_export.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/tessellation/edge_discretization.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "support/temp_files.h"

#include "Model/COM/NMR_DLLInterfaces.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// A file of this process alone in the temporary folder: the test programs
// of two builds may run side by side.
std::string own_temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
}

// ---- triangulation -------------------------------------------------------------

double tri_area(const std::vector<PLANE_POINT>& pts, const std::array<int, 3>& t) {
  const PLANE_POINT &a = pts[size_t(t[0])], &b = pts[size_t(t[1])], &c = pts[size_t(t[2])];
  return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

struct POLYGON_CASE {
  const char* fault;
  std::vector<std::vector<PLANE_POINT>> rings;
  double area;
};

class TriangulatePolygon : public ::testing::TestWithParam<POLYGON_CASE> {};

TEST_P(TriangulatePolygon, CoversTheAreaWithCounterClockwiseTriangles) {
  const POLYGON_CASE& c = GetParam();
  bool ok = false;
  auto tris = triangulate_polygon(c.rings, ok);
  EXPECT_TRUE(ok) << c.fault;
  std::vector<PLANE_POINT> pts;
  size_t n = 0;
  for (const auto& r : c.rings) pts.insert(pts.end(), r.begin(), r.end()), n += r.size();
  double sum = 0.0;
  for (const auto& t : tris) {
    // Positive, and more than a rounding error of its longest side: a
    // triangle without area is dropped when written, opening a gap.
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const PLANE_POINT &p = pts[size_t(t[size_t(k)])], &q = pts[size_t(t[size_t((k + 1) % 3)])];
      longest = std::max(longest, (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
    }
    EXPECT_GT(tri_area(pts, t), 1e-9 * longest) << c.fault;
    sum += tri_area(pts, t);
  }
  EXPECT_NEAR(sum, c.area, 1e-9) << c.fault;
  // A polygon of n corners and h holes has n + 2h - 2 triangles.
  EXPECT_EQ(tris.size(), n + 2 * (c.rings.size() - 1) - 2) << c.fault;
}

const std::vector<PLANE_POINT> kSquare{{0, 0}, {10, 0}, {10, 10}, {0, 10}};

// A plate with a 13-gon hole as one ring, the way merged mesh polygons
// come: the outer ring, a slit in to the hole, the hole clockwise with each
// side cut in two (the points its neighbouring face puts there), and the
// slit back out.
std::vector<PLANE_POINT> slit_ring() {
  std::vector<PLANE_POINT> r{{30, -50}, {30, 50}, {-30, 50}, {-30, -50}, {30, -50}};
  for (int k = 0; k < 13; ++k) {
    const PLANE_POINT a{8 * std::cos(-2 * qo_pi * k / 13), 8 * std::sin(-2 * qo_pi * k / 13)};
    const PLANE_POINT b{8 * std::cos(-2 * qo_pi * (k + 1) / 13), 8 * std::sin(-2 * qo_pi * (k + 1) / 13)};
    r.push_back(a);
    r.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
  }
  r.push_back({8, 0});
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TriangulatePolygon,
    ::testing::Values(
        POLYGON_CASE{"a square given clockwise", {{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}, 100},
        POLYGON_CASE{"a concave L: no triangle outside", {{{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}}}, 64},
        POLYGON_CASE{"a hole is left out", {kSquare, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}}, 84},
        POLYGON_CASE{"two holes side by side", {kSquare, {{1, 1}, {4, 1}, {4, 4}, {1, 4}}, {{6, 6}, {9, 6}, {9, 9}, {6, 9}}}, 82},
        POLYGON_CASE{"a hole joined to the outer ring by a slit, its sides cut in two: no corner skipped",
                     {slit_ring()},
                     6000 - 0.5 * 13 * 64 * std::sin(2 * qo_pi / 13)},
        POLYGON_CASE{"a hole whose nearest corner hides behind a notch",
                     {{{0, 0}, {10, 0}, {10, 10}, {6, 10}, {6, 6}, {5, 6}, {5, 10}, {0, 10}},
                      {{7, 2}, {8, 2}, {8, 3}, {7, 3}}},
                     95}),
    case_name<POLYGON_CASE>);

// A ring whose corners all lie on one line (a sliver face seen edge-on in its
// plane) or in one place bounds nothing: no triangle, and nothing failed.
TEST(TriangulatePolygon, CornersOnOneLineBoundNothing) {
  const std::vector<std::vector<PLANE_POINT>> rings = {
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
      {{0, 0}, {2, 0}, {1, 0}, {3, 0}, {2, 0}},
      {{0, 5}, {0, 1}, {0, 3}, {0, 2}},
      {{4, 4}, {4, 4}, {4, 4}, {4, 4}},
  };
  for (const auto& r : rings) {
    bool ok = false;
    EXPECT_TRUE(triangulate_polygon({r}, ok).empty()) << r.size();
    EXPECT_TRUE(ok) << r.size();
  }
}

// Rings of fitted faces with a part of no width along a straight line, out
// along one long side and back over short ones (or the other way), their
// corners a hair off the line on either side in turn, as rounding puts them:
// the long side crossed the short ones, or a triangle spanned corners along
// the line and, too thin to be written, left a hole. Each must cover its
// area with triangles that have area, every side used once, those without
// a way back along a ring side in its direction and as long as the region's
// boundary.
struct SPUR_CASE {
  const char* fault;
  std::vector<PLANE_POINT> ring;
  double area;
  double boundary;
};

void PrintTo(const SPUR_CASE& c, std::ostream* os) { *os << c.fault; }

// A point at t along the line through o in direction d, off it by a hair
// to one side or the other with k.
PLANE_POINT along(double t, int k, double w = 0.0) {
  const PLANE_POINT d{std::cos(0.3), std::sin(0.3)}, n{-d.y, d.x};
  const double hair = (k % 2 ? 1 : -1) * 3e-14 + w;
  return {t * d.x + hair * n.x, t * d.y + hair * n.y};
}

// A strip between the line and one to its right at width 1 from t = 3 to 8
// (9 on the far side), with a spur out along the line to t = 23 and back
// in one side to t = -5, then over short sides up to the strip again.
SPUR_CASE spur_case() {
  std::vector<PLANE_POINT> r{along(3, 0), along(3, 0, -1)};
  for (int t = 4; t <= 9; ++t) r.push_back(along(t, 0, -1));
  for (int t = 8; t <= 23; ++t) r.push_back(along(t, t));
  for (int t = -5; t <= 2; ++t) r.push_back(along(t, t));
  return {"a spur out over short sides and back along one long side", r, 5.5, 2 * 5.0 + 1.0 + std::hypot(1.0, 1.0) + 1.0};
}

// A square with a slit in from its bottom side: up the slit along one long
// side, down over short ones.
SPUR_CASE slit_case() {
  std::vector<PLANE_POINT> r{{0, 0}, {5, 0}, {5, 6}};
  for (int k = 5; k >= 1; --k) r.push_back({5 + (k % 2 ? 3e-14 : -3e-14), double(k)});
  for (const PLANE_POINT& p : {PLANE_POINT{5, 0}, PLANE_POINT{10, 0}, PLANE_POINT{10, 10}, PLANE_POINT{0, 10}}) r.push_back(p);
  return {"a slit up along one long side and down over short ones", r, 100, 40};
}

// All of a ring along one line: a face of no width.
SPUR_CASE line_case() {
  std::vector<PLANE_POINT> r{along(6, 0), along(0, 0)};
  for (int t = 1; t <= 5; ++t) r.push_back(along(t, t));
  return {"a ring all along one line, out in one side and back over five", r, 0, 0};
}

class TriangulateSpur : public ::testing::TestWithParam<SPUR_CASE> {};

TEST_P(TriangulateSpur, CoversOnlyTheRegionAndClosesAgainstTheRing) {
  const SPUR_CASE& c = GetParam();
  bool ok = false;
  const TRIANGLES tris = triangulate_polygon({c.ring}, ok);
  EXPECT_TRUE(ok) << c.fault;
  const std::vector<PLANE_POINT>& pts = c.ring;
  double sum = 0.0;
  std::map<std::pair<int, int>, int> uses;
  for (const auto& t : tris) {
    double longest = 0.0;
    for (int k = 0; k < 3; ++k) {
      const PLANE_POINT &p = pts[size_t(t[size_t(k)])], &q = pts[size_t(t[size_t((k + 1) % 3)])];
      longest = std::max(longest, (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y));
      ++uses[{t[size_t(k)], t[size_t((k + 1) % 3)]}];
    }
    EXPECT_GT(tri_area(pts, t), 1e-9 * longest) << c.fault;
    sum += tri_area(pts, t);
  }
  EXPECT_NEAR(sum, c.area, 1e-9) << c.fault;
  // Along a ring side a -> b, in its direction: both ends on it.
  auto on_ring_side = [&](const PLANE_POINT& p, const PLANE_POINT& q) {
    for (size_t i = 0; i < pts.size(); ++i) {
      const PLANE_POINT &a = pts[i], &b = pts[(i + 1) % pts.size()];
      const double l = std::hypot(b.x - a.x, b.y - a.y);
      auto off = [&](const PLANE_POINT& x) { return std::fabs(cross2(a, b, x)) / l; };
      auto at = [&](const PLANE_POINT& x) { return ((x.x - a.x) * (b.x - a.x) + (x.y - a.y) * (b.y - a.y)) / l; };
      if (l > 0 && off(p) < 1e-9 && off(q) < 1e-9 && at(p) > -1e-9 && at(q) < l + 1e-9 && at(q) > at(p)) return true;
    }
    return false;
  };
  double boundary = 0.0;
  for (const auto& [side, n] : uses) {
    EXPECT_EQ(n, 1) << c.fault;
    if (uses.count({side.second, side.first})) continue;
    const PLANE_POINT &p = pts[size_t(side.first)], &q = pts[size_t(side.second)];
    EXPECT_TRUE(on_ring_side(p, q)) << c.fault << ": an open side off the ring, " << side.first << "-" << side.second;
    boundary += std::hypot(q.x - p.x, q.y - p.y);
  }
  EXPECT_NEAR(boundary, c.boundary, 1e-9) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(Faults, TriangulateSpur, ::testing::Values(spur_case(), slit_case(), line_case()),
                         case_name<SPUR_CASE>);

// The one-triangle shortcut must decide as the polygon triangulation does:
// orientation, and which nearly flat triangles it keeps.
TEST(TriangulateTriangle, AnswersWhatThePolygonTriangulationAnswers) {
  const double big = 1e8, nan = std::nan("");
  std::vector<std::array<PLANE_POINT, 3>> rings = {
      {{{0, 0}, {1, 0}, {0, 1}}},
      {{{0, 0}, {0, 1}, {1, 0}}},
      {{{0, 0}, {1, 1}, {2, 2}}},
      {{{0, 0}, {2, 2}, {1, 1}}},
      {{{0, 0}, {1, 1e-15}, {2, 0}}},
      {{{0, 0}, {1, -1e-15}, {2, 0}}},
      {{{0, 0}, {1, 1e-13}, {2, 0}}},
      {{{0, 0}, {0, 0}, {1, 1}}},
      {{{3, 3}, {3, 3}, {3, 3}}},
      {{{big, big}, {big + 1, big}, {big, big + 1}}},
      {{{big, big}, {big, big + 1}, {big + 1, big}}},
      {{{nan, 0}, {1, 0}, {0, 1}}},
      {{{0, 0}, {1, nan}, {0, 1}}},
  };
  // Corners on a small grid with rare offsets: many flat and nearly flat
  // triangles in both orientations.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> grid(-3, 3), offset(0, 7);
  for (int i = 0; i < 20000; ++i) {
    std::array<PLANE_POINT, 3> r;
    for (PLANE_POINT& p : r) {
      p = {double(grid(random)), double(grid(random))};
      if (offset(random) == 0) p.y += std::ldexp(1.0, -40 - offset(random) * 2);
    }
    rings.push_back(r);
  }
  for (const auto& r : rings) {
    bool ok = false;
    const TRIANGLES polygon = triangulate_polygon({{r.begin(), r.end()}}, ok);
    const auto triangle = triangulate_triangle(r);
    ASSERT_LE(polygon.size(), 1u);
    EXPECT_TRUE(ok);
    ASSERT_EQ(triangle.has_value(), !polygon.empty()) << r[0].x << " " << r[0].y << ", " << r[1].x << " " << r[1].y
                                                      << ", " << r[2].x << " " << r[2].y;
    if (triangle) {
      EXPECT_EQ(*triangle, polygon[0]);
    }
  }
}

// ---- bodies ----------------------------------------------------------------------

// A body of one shell; each face is a surface and its loops as corner index
// lists. Edges are straight and shared between faces by their corner pair.
struct FACE_LOOPS {
  surface* sf;
  std::vector<std::vector<int>> loops;
  bool sense = false;  // the face's normal against its surface's
};

BODY* make_body(const std::vector<POSITION3>& corners, const std::vector<FACE_LOOPS>& faces) {
  std::vector<VERTEX*> vertices;
  for (const POSITION3& p : corners) vertices.push_back(new VERTEX(new point3(p)));
  std::map<std::pair<int, int>, EDGE*> edges;
  SHELL* shell = new SHELL;
  for (const FACE_LOOPS& f : faces) {
    FACE* face = new FACE(f.sf, f.sense);
    for (size_t k = 0; k < f.loops.size(); ++k) {
      const std::vector<int>& l = f.loops[k];
      COEDGE *first = nullptr, *last = nullptr;
      for (size_t i = 0; i < l.size(); ++i) {
        const int s = l[i], e = l[(i + 1) % l.size()];
        const int lo = std::min(s, e), hi = std::max(s, e);
        EDGE*& edge = edges[{lo, hi}];
        if (!edge) {
          MOD_INFO* error = nullptr;
          edge = new EDGE(vertices[size_t(lo)], vertices[size_t(hi)],
                          new straight(corners[size_t(lo)], uvec3(corners[size_t(hi)] - corners[size_t(lo)])), error);
        }
        last = new COEDGE(edge, s > e, last, nullptr);
        if (!first) first = last;
      }
      last->set_next(first);
      first->set_previous(last);
      new LOOP(first, face, k == 0 ? LOOP_OUTER : LOOP_INNER, true, true);
    }
    shell->add_face(face);
  }
  return new BODY(shell, 1e-6);
}

plane* plane_of(const std::vector<POSITION3>& c, const std::vector<int>& f) {
  const POSITION3& a = c[size_t(f[0])];
  return new plane(a, uvec3(cross(c[size_t(f[1])] - a, c[size_t(f[2])] - a)));
}

// A 10 x 20 x 30 box whose faces run counter-clockwise seen from outside.
BODY* make_box() {
  const std::vector<POSITION3> c = {{0, 0, 0},   {10, 0, 0},  {10, 20, 0},  {0, 20, 0},
                                    {0, 0, 30},  {10, 0, 30}, {10, 20, 30}, {0, 20, 30}};
  std::vector<std::vector<int>> f = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  std::vector<FACE_LOOPS> faces;
  for (const auto& l : f) faces.push_back({plane_of(c, l), {l}});
  return make_body(c, faces);
}

constexpr double kRadius = 10.0;
constexpr double kHeight = 20.0;
// Boundary points along each arc of the quarter cylinder: its straight
// edges stand off the surface by 10 (1 - cos(11.25 deg / 2)) = 0.048.
constexpr int kSteps = 8;

// A quarter of a cylinder around z (radius 10, height 20): one face, its top
// and bottom arcs as polylines with their corners on the surface.
BODY* make_quarter_cylinder() {
  std::vector<POSITION3> c;
  for (int k = 0; k <= kSteps; ++k) {
    double th = 0.5 * qo_pi * k / kSteps;
    c.push_back({kRadius * std::cos(th), kRadius * std::sin(th), 0});
  }
  for (int k = 0; k <= kSteps; ++k) {
    double th = 0.5 * qo_pi * k / kSteps;
    c.push_back({kRadius * std::cos(th), kRadius * std::sin(th), kHeight});
  }
  std::vector<int> loop;
  for (int k = 0; k <= kSteps; ++k) loop.push_back(k);
  for (int k = kSteps; k >= 0; --k) loop.push_back(kSteps + 1 + k);
  return make_body(c, {{new cylinder({0, 0, 0}, {0, 0, 1}, kRadius), {loop}}});
}

// A 10 x 10 plate face at z = 0 with a square hole.
BODY* make_holed_face() {
  const std::vector<POSITION3> c = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0},
                                    {3, 3, 0}, {3, 7, 0},  {7, 7, 0},   {7, 3, 0}};
  return make_body(c, {{new plane({0, 0, 0}, {0, 0, 1}), {{0, 1, 2, 3}, {4, 5, 6, 7}}}});
}

// ---- reading back ------------------------------------------------------------------

struct READ_MESH {
  std::vector<POSITION3> vertices;
  std::vector<std::array<unsigned, 3>> triangles;
};

READ_MESH read_with_lib3mf(const std::string& path) {
  READ_MESH out;
  NMR::PLib3MFModel* model = nullptr;
  EXPECT_EQ(NMR::lib3mf_createmodel(&model), 0);
  NMR::PLib3MFModelReader* reader = nullptr;
  EXPECT_EQ(NMR::lib3mf_model_queryreader(model, "stl", &reader), 0);
  EXPECT_EQ(NMR::lib3mf_reader_readfromfileutf8(reader, path.c_str()), 0) << path;
  NMR::PLib3MFModelResourceIterator* it = nullptr;
  EXPECT_EQ(NMR::lib3mf_model_getmeshobjects(model, &it), 0);
  BOOL has = false;
  if (it && NMR::lib3mf_resourceiterator_movenext(it, &has) == 0 && has) {
    NMR::PLib3MFModelResource* mesh = nullptr;
    NMR::lib3mf_resourceiterator_getcurrent(it, &mesh);
    DWORD nv = 0, nt = 0;
    NMR::lib3mf_meshobject_getvertexcount(mesh, &nv);
    NMR::lib3mf_meshobject_gettrianglecount(mesh, &nt);
    for (DWORD i = 0; i < nv; ++i) {
      NMR::MODELMESHVERTEX v;
      NMR::lib3mf_meshobject_getvertex(mesh, i, &v);
      out.vertices.push_back({v.m_fPosition[0], v.m_fPosition[1], v.m_fPosition[2]});
    }
    for (DWORD i = 0; i < nt; ++i) {
      NMR::MODELMESHTRIANGLE t;
      NMR::lib3mf_meshobject_gettriangle(mesh, i, &t);
      out.triangles.push_back({t.m_nIndices[0], t.m_nIndices[1], t.m_nIndices[2]});
    }
    NMR::lib3mf_release(mesh);
  }
  if (it) NMR::lib3mf_release(it);
  if (reader) NMR::lib3mf_release(reader);
  NMR::lib3mf_release(model);
  return out;
}

// ---- through the host's Lisp -----------------------------------------------------

BODY* g_next_body = nullptr;

// (formvane::test-body) -> a handle of the body the test made.
void Ltest_body() {
  check_args(0, 0);
  vs_return(make_entity_handle(g_next_body));
}

class StlExport : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static char name[] = "stl_export_test";
    static char* argv[] = {name, nullptr};
    hx_boot_lisp(1, argv);
    make_package_function("TEST-BODY", Ltest_body, lisp_package("FORMVANE"), SYM_INTERNAL);
    eval("(setf *print-pretty* nil)");
  }

  static std::string eval(const std::string& text) {
    HX_EVAL_RESULT r = hx_eval_text(text);
    EXPECT_TRUE(r.ok) << text << "\n" << r.error;
    return r.values;
  }

  // Makes a part of body under the model root, exports it in binary with
  // the given accuracy and answers the file's name.
  static std::string export_part(BODY* body, double distance, double angle) {
    g_next_body = body;
    std::string file = eval(
        "(let ((p (torv::create_npart3)) (root (torv::sel_item-item torv::root-parcel-sel-item)))"
        "  (torv::add_body_to_part p (formvane::test-body))"
        "  (torv::insert_child root -1 p t)"
        "  (torv::prim-set-part-accuracy (list p) :deviation " + std::to_string(distance) +
        "d0 :angular-error " + std::to_string(angle) + "d0 :regenerate t)"
        "  (let ((f (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension \".stl\")))"
        "    (stl-prim::prim-stl-set-file-mode :binary)"
        "    (stl-prim::prim-stl-store (list (list root p)) f :background nil)"
        "    f))");
    return file.size() > 2 ? file.substr(1, file.size() - 2) : file;
  }
};

TEST_F(StlExport, BoxPartReadsBackAsTwelveOutwardTriangles) {
  READ_MESH m = read_with_lib3mf(export_part(make_box(), 0.1, 0.2));
  ASSERT_EQ(m.triangles.size(), 12u);
  // Outward orientation: the signed volume is the box's volume.
  double volume = 0.0;
  for (const auto& t : m.triangles)
    volume += dot(to_vector(m.vertices[t[0]]), cross(to_vector(m.vertices[t[1]]), to_vector(m.vertices[t[2]]))) / 6.0;
  EXPECT_NEAR(volume, 10.0 * 20.0 * 30.0, 1e-6);
}

TEST_F(StlExport, PlanarFaceWithHoleIsExact) {
  STL_TESSELLATION t = tessellate_body(*make_holed_face(), TESSELLATION_ACCURACY{});
  EXPECT_EQ(t.degenerate_faces, 0);
  ASSERT_EQ(t.facets.size(), 8u);
  double area = 0.0;
  for (const STL_FACET& f : t.facets) {
    area += 0.5 * len(cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]));
    EXPECT_EQ(f.normal, (VECTOR3{0, 0, 1}));
    EXPECT_GT(cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]).z, 0.0);
  }
  EXPECT_NEAR(area, 100.0 - 16.0, 1e-12);
}

// A mesh imported as it is: a UV sphere of radius 10 far off the origin,
// its corners jittered, one face per facet; every third face lies on the
// reversed plane and is turned back by its sense.
BODY* make_facet_sphere(int slices = 24, int stacks = 12) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  std::vector<POSITION3> c = {{1e4, 0, 10}, {1e4, 0, -10}};
  for (int i = 1; i < stacks; ++i)
    for (int j = 0; j < slices; ++j) {
      const double th = qo_pi * i / stacks, ph = 2 * qo_pi * j / slices;
      c.push_back({1e4 + 10 * std::sin(th) * std::cos(ph) + jitter(random),
                   10 * std::sin(th) * std::sin(ph) + jitter(random), 10 * std::cos(th) + jitter(random)});
    }
  auto at = [&](int i, int j) { return 2 + (i - 1) * slices + (j % slices); };
  std::vector<std::vector<int>> tris;
  for (int j = 0; j < slices; ++j) {
    tris.push_back({0, at(1, j), at(1, j + 1)});
    tris.push_back({1, at(stacks - 1, j + 1), at(stacks - 1, j)});
    for (int i = 1; i + 1 < stacks; ++i) {
      tris.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      tris.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  std::vector<FACE_LOOPS> faces;
  for (size_t k = 0; k < tris.size(); ++k) {
    const std::vector<int>& f = tris[k];
    const bool turned = k % 3 == 0;
    const POSITION3& a = c[size_t(f[0])];
    const VECTOR3 n = cross(c[size_t(f[1])] - a, c[size_t(f[2])] - a) * (turned ? -1.0 : 1.0);
    faces.push_back({new plane(a, uvec3(n)), {f}, turned});
  }
  return make_body(c, faces);
}

// A 16-sided prism whose sides are triangles on one cylinder and whose caps
// are fans of triangles on their own planes: at a fine accuracy the rulings
// put points on the rims, which the cap triangles must share.
BODY* make_faceted_prism(int n = 16) {
  std::vector<POSITION3> c = {{0, 0, 0}, {0, 0, 5}};
  for (int z = 0; z < 2; ++z)
    for (int k = 0; k < n; ++k) c.push_back({10 * std::cos(2 * qo_pi * k / n), 10 * std::sin(2 * qo_pi * k / n), 5.0 * z});
  auto bottom = [&](int k) { return 2 + k % n; };
  auto top = [&](int k) { return 2 + n + k % n; };
  auto* side = new cylinder({0, 0, 0}, {0, 0, 1}, 10);
  std::vector<FACE_LOOPS> faces;
  for (int k = 0; k < n; ++k) {
    const std::vector<int> low = {0, bottom(k + 1), bottom(k)}, high = {1, top(k), top(k + 1)};
    faces.push_back({plane_of(c, low), {low}});
    faces.push_back({plane_of(c, high), {high}});
    faces.push_back({side, {{bottom(k), bottom(k + 1), top(k + 1)}}});
    faces.push_back({side, {{bottom(k), top(k + 1), top(k)}}});
  }
  return make_body(c, faces);
}

// Directed edges of the mesh not matched by exactly one use the other way.
int unpaired_edges(const READ_MESH& m) {
  std::map<std::pair<unsigned, unsigned>, int> uses;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k) ++uses[{t[size_t(k)], t[size_t((k + 1) % 3)]}];
  int open = 0;
  for (const auto& [edge, n] : uses) {
    const auto back = uses.find({edge.second, edge.first});
    open += n != 1 || back == uses.end() || back->second != 1;
  }
  return open;
}

// Triangular faces are exported as they stand, without the general planar
// triangulation: the facets must be those it gives, bit for bit, face for
// face, and the mesh closed.
TEST(TriangleFaces, ExportAsThePlanarTriangulationDoes) {
  struct BODY_CASE {
    const char* name;
    BODY* (*make)();
    TESSELLATION_ACCURACY acc;
  };
  for (const BODY_CASE& c : {BODY_CASE{"facet sphere", [] { return make_facet_sphere(); }, {}},
                             BODY_CASE{"faceted prism", [] { return make_faceted_prism(); }, {0.001, 0.05}}}) {
    std::unique_ptr<BODY> body(c.make());
    STL_TESSELLATION each;
    for (int i = 0; i < body->shell(0)->number_of_faces(); ++i)
      append(each, tessellate_face(*body->shell(0)->face(i), c.acc));
    const STL_TESSELLATION t = tessellate_body(*body, c.acc);
    EXPECT_EQ(t.skipped_faces + t.degenerate_faces, 0) << c.name;
    ASSERT_EQ(t.facets.size(), each.facets.size()) << c.name;
    for (size_t k = 0; k < t.facets.size(); ++k) {
      ASSERT_EQ(t.facets[k].normal, each.facets[k].normal) << c.name << " facet " << k;
      for (int i = 0; i < 3; ++i) ASSERT_EQ(t.facets[k].corner[i], each.facets[k].corner[i]) << c.name << " facet " << k;
    }
    const std::string path = own_temp_path("stl_export_triangle_faces.stl");
    write_binary_stl(path, t.facets);
    const READ_MESH m = read_with_lib3mf(path);
    std::filesystem::remove(path);
    EXPECT_EQ(m.triangles.size(), t.facets.size()) << c.name;
    EXPECT_EQ(unpaired_edges(m), 0) << c.name;
  }
}

// An open flat grid of n x n cells: every third cell a
// quadrilateral face (a polygon only the calling thread tessellates), the
// others two triangular faces, so that runs of triangles and other faces
// alternate through every chunk.
BODY* make_mixed_grid(int n) {
  std::vector<POSITION3> c;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) c.push_back({double(i), double(j), 0.0});
  auto at = [&](int i, int j) { return i * (n + 1) + j; };
  std::vector<FACE_LOOPS> faces;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const int a = at(i, j), b = at(i + 1, j), d = at(i + 1, j + 1), e = at(i, j + 1);
      if ((i + j) % 3 == 0) {
        faces.push_back({new plane(c[size_t(a)], {0, 0, 1}), {{a, b, d, e}}});
      } else {
        faces.push_back({plane_of(c, {a, b, d}), {{a, b, d}}});
        faces.push_back({plane_of(c, {a, d, e}), {{a, d, e}}});
      }
    }
  return make_body(c, faces);
}

// A body of many faces is tessellated on worker threads beside the calling
// one: the same file, byte for byte, and the same counts as the calling
// thread alone makes, whether its faces are all triangles, or triangles
// between faces only the calling thread tessellates (on cylinders), in
// chunks enough to go round the window of chunks made ahead; and the same
// file again when it is written while its records are made.
TEST(SharedTessellation, WritesTheFileTheCallingThreadAloneWrites) {
  struct BODY_CASE {
    const char* name;
    BODY* (*make)();
    TESSELLATION_ACCURACY acc;
  };
  for (const BODY_CASE& c :
       {BODY_CASE{"facet sphere, 160,000 faces", [] { return make_facet_sphere(400, 201); }, {}},
        BODY_CASE{"grid of triangles and quadrilaterals", [] { return make_mixed_grid(300); }, {}},
        BODY_CASE{"faceted prism, every other face on a cylinder", [] { return make_faceted_prism(6000); }, {0.01, 0.2}},
        BODY_CASE{"box", make_box, {}}}) {
    std::unique_ptr<BODY> body(c.make());
    std::string alone;
    TESSELLATION_COUNTS alone_counts;
    for (unsigned workers : {0u, 1u, 3u, 7u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << workers << " workers");
      BINARY_STL file;
      const TESSELLATION_COUNTS counts = tessellate_body(*body, c.acc, file, workers);
      const std::string path = own_temp_path("stl_export_shared.stl");
      file.write(path);
      std::ifstream in(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::filesystem::remove(path);
      ASSERT_EQ(bytes.size(), 84 + 50 * file.size());
      if (workers == 0) {
        alone = bytes;
        alone_counts = counts;
        EXPECT_GT(file.size(), 0u);
        continue;
      }
      EXPECT_TRUE(bytes == alone) << "the files differ";
      BINARY_STL streamed;
      streamed.write_while_made(path);
      tessellate_body(*body, c.acc, streamed, workers);
      streamed.write(path);
      std::ifstream again(path, std::ios::binary);
      const std::string streamed_bytes((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(streamed_bytes == alone) << "the file written while made differs";
      std::filesystem::remove(path);
      EXPECT_EQ(counts.skipped_faces, alone_counts.skipped_faces);
      EXPECT_EQ(counts.degenerate_faces, alone_counts.degenerate_faces);
      EXPECT_EQ(counts.mended_faces, alone_counts.mended_faces);
    }
  }
}

// Records added, parts joined and records added again keep their order;
// the count in the file is all of them.
TEST(BinaryStl, JoinedPartsKeepTheirPlaceAmongAddedFacets) {
  auto facet = [](double x) { return STL_FACET{UNITVEC3(0, 0, 1), {POSITION3(x, 0, 0), POSITION3(x + 1, 0, 0), POSITION3(x, 1, 0)}}; };
  BINARY_STL file;
  file.add(facet(0));
  std::unique_ptr<FACET_SINK> first = file.fork(), second = file.fork(), empty = file.fork();
  first->add(facet(1));
  first->add(facet(2));
  second->add(facet(4));
  file.join(*first);
  file.add(facet(3));
  file.join(*empty);
  file.join(*second);
  file.add(facet(5));
  // A part of more records than it keeps by itself.
  std::unique_ptr<FACET_SINK> many = file.fork();
  for (int k = 6; k < 26; ++k) many->add(facet(k));
  file.join(*many);
  file.add(facet(26));
  EXPECT_EQ(file.size(), 27u);
  const std::string path = own_temp_path("stl_export_joined.stl");
  file.write(path);
  const READ_MESH m = read_with_lib3mf(path);
  std::filesystem::remove(path);
  ASSERT_EQ(m.triangles.size(), 27u);
  for (size_t k = 0; k < 27; ++k) EXPECT_EQ(m.vertices[m.triangles[k][0]].x, double(k)) << "facet " << k;
  EXPECT_THROW(static_cast<BINARY_STL&>(*file.fork()).write(path), std::logic_error);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Checks every facet of a mesh of a cylinder face around z (radius, height):
// within the distance and angle of the accuracy, outward. Facets on the
// face's straight top and bottom edges inherit the edges' own distance from
// the surface and their turn against it (edges spanning `step` radians).
// Answers the area and the number of facets off those edges.
std::pair<double, size_t> check_cylinder_facets(const READ_MESH& m, double radius, double height, double step,
                                                double distance, double angle) {
  const double edge_sag = radius * (1 - std::cos(step / 2));
  double area = 0.0;
  size_t inner = 0;
  for (const auto& t : m.triangles) {
    const POSITION3 &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    const bool on_edge = std::min({a.z, b.z, c.z}) < 1e-6 || std::max({a.z, b.z, c.z}) > height - 1e-6;
    inner += !on_edge;
    const double distance_limit = distance + (on_edge ? edge_sag : 0.0) + 1e-5;
    const double angle_limit = angle + (on_edge ? step / 2 : 0.0) + 1e-5;
    const POSITION3 centre((a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3);
    // A flat facet is farthest from the cylinder inside: at its centre or an edge's middle.
    for (const POSITION3& p : {midpoint(a, b), midpoint(b, c), midpoint(c, a), centre})
      EXPECT_LE(std::fabs(std::hypot(p.x, p.y) - radius), distance_limit) << distance;
    VECTOR3 n = cross(b - a, c - a);
    area += 0.5 * len(n);
    const double cosine = dot(uvec3(n), uvec3(VECTOR3(centre.x, centre.y, 0)));
    EXPECT_LE(std::acos(std::min(1.0, cosine)), angle_limit) << angle << " (also fails for inward normals)";
  }
  return {area, inner};
}

TEST_F(StlExport, CylinderPartStaysWithinItsAccuracy) {
  struct ACCURACY_CASE {
    double distance, angle;
  };
  size_t previous = 0;
  for (ACCURACY_CASE acc : {ACCURACY_CASE{0.5, 0.5}, ACCURACY_CASE{0.1, 0.1}, ACCURACY_CASE{0.01, 0.02}}) {
    READ_MESH m = read_with_lib3mf(export_part(make_quarter_cylinder(), acc.distance, acc.angle));
    ASSERT_FALSE(m.triangles.empty());
    auto [area, inner] = check_cylinder_facets(m, kRadius, kHeight, 0.5 * qo_pi / kSteps, acc.distance, acc.angle);
    if (acc.distance < 0.1) {
      EXPECT_GT(inner, 0u) << "the finest accuracy needs facets off the edges";
    }
    EXPECT_NEAR(area, 0.5 * qo_pi * kRadius * kHeight, 0.02 * 0.5 * qo_pi * kRadius * kHeight) << acc.distance;
    EXPECT_GT(m.triangles.size(), previous) << "a finer accuracy gives more facets";
    previous = m.triangles.size();
  }
}

// A whole tube (radius 5, height 10) between two 24-gons around z, the top
// one run the other way: the face goes around the cylinder.
BODY* make_tube() {
  constexpr int n = 24;
  std::vector<POSITION3> c;
  for (int z : {0, 10})
    for (int k = 0; k < n; ++k) c.push_back({5 * std::cos(2 * qo_pi * k / n), 5 * std::sin(2 * qo_pi * k / n), double(z)});
  std::vector<int> bottom, top;
  for (int k = 0; k < n; ++k) bottom.push_back(k), top.push_back(2 * n - 1 - k);
  return make_body(c, {{new cylinder({0, 0, 0}, {0, 0, 1}, 5), {bottom, top}}});
}

TEST_F(StlExport, TubeFaceAroundTheCylinderIsCutAtASeam) {
  READ_MESH m = read_with_lib3mf(export_part(make_tube(), 0.01, 0.05));
  ASSERT_FALSE(m.triangles.empty());
  auto [area, inner] = check_cylinder_facets(m, 5, 10, 2 * qo_pi / 24, 0.01, 0.05);
  EXPECT_GT(inner, 0u);
  EXPECT_NEAR(area, 2 * qo_pi * 5 * 10, 0.01 * 2 * qo_pi * 5 * 10) << "the whole tube, once";
}

// ---- fitted cylinders ----------------------------------------------------------------

// A face the module fitted to a mesh: a cylinder around z and a loop of mesh
// corners standing off it, alternately in and out (and jittered in height),
// so the loop's straight chords miss the surface by more than the accuracy;
// the top arc has few corners, so triangles between the arcs span wide angles.
struct FITTED_CASE {
  const char* shape;
  double radius, angle, height;  // the face spans angles 0 .. angle
  int bottom, top;  // corners along each arc
  double off;  // the corners' distance from the cylinder
};

BODY* make_fitted_face(const FITTED_CASE& f, std::vector<POSITION3>& corners) {
  corners.clear();
  for (int side = 0; side < 2; ++side) {
    const int n = side == 0 ? f.bottom : f.top;
    for (int k = 0; k < n; ++k) {
      const int i = side == 0 ? k : n - 1 - k;
      const double th = f.angle * i / (n - 1);
      const double rho = f.radius + (i % 2 ? f.off : -f.off);
      const double z = (side == 0 ? 0.0 : f.height) + 0.02 * f.height * ((i % 3) - 1);
      corners.push_back({rho * std::cos(th), rho * std::sin(th), z});
    }
  }
  std::vector<int> loop(corners.size());
  for (size_t i = 0; i < loop.size(); ++i) loop[i] = int(i);
  return make_body(corners, {{new cylinder({0, 0, 0}, {0, 0, 1}, f.radius), {loop}}});
}

// Names the case in test listings (the default prints its bytes).
void PrintTo(const FITTED_CASE& f, std::ostream* out) { *out << f.shape; }

class FittedCylinderFace : public ::testing::TestWithParam<FITTED_CASE> {};

// The fault: a subdivision driven by the face's widest triangle and applied
// to every triangle in both directions gave millions of facets on imported
// meshes. The facets must stay within a small multiple of the loop's corners
// plus the slabs the angle needs, close up against the loop exactly and put
// every point off the loop on the cylinder.
TEST_P(FittedCylinderFace, StaysFewAndClosesAgainstItsLoop) {
  const FITTED_CASE& f = GetParam();
  const TESSELLATION_ACCURACY acc;  // 0.05 and 15 degrees; the corners stand off by more
  ASSERT_GT(f.off, acc.distance);
  std::vector<POSITION3> corners;
  STL_TESSELLATION t = tessellate_body(*make_fitted_face(f, corners), acc);
  EXPECT_EQ(t.skipped_faces, 0) << f.shape;
  EXPECT_EQ(t.degenerate_faces, 0) << f.shape;

  const double span = std::min({acc.angle, qo_pi / 2, 2 * std::acos(1 - acc.distance / f.radius)});
  const double slabs = std::ceil(f.angle / span);
  EXPECT_LE(double(t.facets.size()), 2 * (double(corners.size()) + 4 * slabs)) << f.shape;

  // Every edge inside the face is used once each way; the edges used once
  // are the loop's own chords (cut at most, never left open or overlapped).
  auto key = [](const POSITION3& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
  std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, int> uses;
  // Developed into the plane (arc length, height), the facets cover the
  // loop's polygon once: none folds back, and their areas add up to its.
  auto developed = [&](const POSITION3& p) {
    double th = std::atan2(p.y, p.x);
    if (th < -1e-9) th += 2 * qo_pi;
    return PLANE_POINT{f.radius * th, p.z};
  };
  auto developed_area = [&](const POSITION3& a, const POSITION3& b, const POSITION3& c) {
    return tri_area({developed(a), developed(b), developed(c)}, {0, 1, 2});
  };
  double area = 0.0, loop_area = 0.0;
  for (size_t i = 1; i + 1 < corners.size(); ++i) loop_area += developed_area(corners[0], corners[i], corners[i + 1]);
  for (const STL_FACET& s : t.facets) {
    for (int k = 0; k < 3; ++k) ++uses[{key(s.corner[size_t(k)]), key(s.corner[size_t((k + 1) % 3)])}];
    const double a = developed_area(s.corner[0], s.corner[1], s.corner[2]);
    EXPECT_GE(a, -1e-9 * loop_area) << f.shape << ": a facet folds back";
    area += a;
    const POSITION3 centre((s.corner[0].x + s.corner[1].x + s.corner[2].x) / 3,
                           (s.corner[0].y + s.corner[1].y + s.corner[2].y) / 3, 0.0);
    EXPECT_GT(dot(s.normal, to_vector(centre)), 0.0) << f.shape << ": facets face away from the axis";
  }
  double open_length = 0.0, perimeter = 0.0;
  std::map<std::array<double, 3>, bool> on_boundary;
  for (const auto& [edge, n] : uses) {
    const int back = uses.count({edge.second, edge.first}) ? uses.at({edge.second, edge.first}) : 0;
    EXPECT_LE(n, 1) << f.shape << ": an edge used twice the same way";
    if (back == 0) {
      open_length += std::hypot(edge.first[0] - edge.second[0], edge.first[1] - edge.second[1],
                                edge.first[2] - edge.second[2]);
      on_boundary[edge.first] = on_boundary[edge.second] = true;
    }
  }
  for (size_t i = 0; i < corners.size(); ++i) perimeter += len(corners[(i + 1) % corners.size()] - corners[i]);
  EXPECT_NEAR(open_length, perimeter, 1e-9 * perimeter) << f.shape << ": the open edges are the loop";
  for (const auto& [edge, n] : uses)
    for (const auto& p : {edge.first, edge.second})
      if (!on_boundary.count(p)) {
        EXPECT_NEAR(std::hypot(p[0], p[1]), f.radius, 1e-9) << f.shape << ": a point inside off the cylinder";
      }
  EXPECT_NEAR(area, loop_area, 0.005 * loop_area) << f.shape;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FittedCylinderFace,
    ::testing::Values(FITTED_CASE{"a patch of a large-radius cylinder", 2000, 0.05, 30, 40, 3, 0.3},
                      FITTED_CASE{"a thin sliver", 50, 2.0, 0.5, 60, 5, 0.2},
                      FITTED_CASE{"nearly a whole turn", 20, 6.0, 15, 80, 8, 0.25}),
    case_name<FITTED_CASE>);

// Two faces of one curved part fitted a hair apart (two cylinders whose
// radii and axes differ by 1e-7) meet at a slanted edge that both faces'
// rulings cross. The crossings lie a hair apart too: kept both, they gave
// facets whose corners coincide once written in float. The edge is cut once
// where the rulings meet it, and both faces close against that point.
TEST(TwoFitsOfOneCylinder, CutTheirSharedEdgeOnce) {
  const double r = 10.0, h = 20.0;
  auto at = [&](double th, double z) { return POSITION3(r * std::cos(th), r * std::sin(th), z); };
  std::vector<POSITION3> c;
  for (double th : {0.0, 0.2, 0.4}) c.push_back(at(th, 0));  // 0 1 2, face A's bottom
  for (double th : {0.7, 1.0}) c.push_back(at(th, 0));  // 3 4, face B's bottom
  for (double th : {1.0, 0.8, 0.6}) c.push_back(at(th, h));  // 5 6 7, face B's top
  for (double th : {0.3, 0.0}) c.push_back(at(th, h));  // 8 9, face A's top
  std::unique_ptr<BODY> body(make_body(
      c, {{new cylinder({0, 0, 0}, {0, 0, 1}, r), {{0, 1, 2, 7, 8, 9}}},
          {new cylinder({1e-7, 0, 0}, uvec3(VECTOR3(1e-7, 0, 1)), r + 1e-7), {{2, 3, 4, 5, 6, 7}}}}));
  const STL_TESSELLATION t = tessellate_body(*body, TESSELLATION_ACCURACY{});
  EXPECT_EQ(t.skipped_faces + t.degenerate_faces + t.mended_faces, 0);
  auto key = [](const POSITION3& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
  std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, int> uses;
  double shortest = qo_plus_infinity;
  for (const STL_FACET& f : t.facets)
    for (int k = 0; k < 3; ++k) {
      const POSITION3 &a = f.corner[size_t(k)], &b = f.corner[size_t((k + 1) % 3)];
      ++uses[{key(a), key(b)}];
      shortest = std::min(shortest, len(b - a));
    }
  EXPECT_GT(shortest, 1e-3) << "points a hair apart";
  // The shared edge's pieces are used once each way, the rest once.
  int shared = 0;
  for (const auto& [edge, n] : uses) {
    EXPECT_EQ(n, 1);
    const POSITION3 m((edge.first[0] + edge.second[0]) / 2, (edge.first[1] + edge.second[1]) / 2,
                      (edge.first[2] + edge.second[2]) / 2);
    const VECTOR3 d = c[7] - c[2], q = m - c[2];
    if (len(q - d * (dot(q, d) / dot(d, d))) < 1e-9) {
      ++shared;
      EXPECT_EQ(uses.count({edge.second, edge.first}), 1u) << "the shared edge left open at height " << m.z;
    }
  }
  EXPECT_GE(shared, 4) << "the shared edge is cut where the rulings cross it";
}

// A part far from the origin (1e5 mm, where floats step by 0.0078 mm) whose
// cylinder face has a corner a few thousandths of a millimetre past a ruling:
// the ruling cut the edge there, and the cut and the corner became one point
// in the file, a facet with a corner twice and the mesh folded (a filleted
// box saved at a fine accuracy leaked two edges). Each corner's offset past
// the ruling falls between the old snap and a float step; the facets, in
// float, must keep three corners each and use no side twice the same way.
TEST(CylinderFaceFarFromTheOrigin, KeepsItsFacetsApartInFloat) {
  const double r = 10.0, h = 20.0, far = 1e5;
  const TESSELLATION_ACCURACY acc;  // 32 rulings around: one stands at 90 degrees
  auto at = [&](double th, double z) { return POSITION3(far + r * std::cos(th), far + r * std::sin(th), far + z); };
  for (double past : {0.0021, 0.0025, 0.0029, 0.0033, 0.0037}) {
    const double th = qo_pi / 2 + past / r;
    const std::vector<POSITION3> c{at(th - 0.15, 0), at(th, 0), at(th + 0.15, 0), at(th + 0.15, h), at(th - 0.15, h)};
    std::unique_ptr<BODY> body(make_body(c, {{new cylinder(at(0, 0) - VECTOR3(r, 0, 0), {0, 0, 1}, r), {{0, 1, 2, 3, 4}}}}));
    const STL_TESSELLATION t = tessellate_body(*body, acc);
    EXPECT_EQ(t.skipped_faces + t.degenerate_faces + t.mended_faces, 0) << past;
    using FLOATS = std::array<float, 3>;
    auto written = [](const POSITION3& p) { return FLOATS{float(p.x), float(p.y), float(p.z)}; };
    std::map<std::pair<FLOATS, FLOATS>, int> uses;
    for (const STL_FACET& f : t.facets) {
      const FLOATS a = written(f.corner[0]), b = written(f.corner[1]), d = written(f.corner[2]);
      EXPECT_TRUE(a != b && b != d && d != a) << past << ": a facet with a corner twice in the file";
      ++uses[{a, b}], ++uses[{b, d}], ++uses[{d, a}];
    }
    for (const auto& [side, n] : uses) EXPECT_EQ(n, 1) << past << ": a side used twice the same way";
  }
}

// A face fitted far from the origin to a rounded corner of 0.03 mm radius
// (so8_package moved to 5e4 mm, read with recognition): its corners lie on
// the file's float grid, a step of 1/256 mm apart, nearer each other than a
// ruling's stops snap to (two float steps each way), and a ruling crosses it.
// Segments between stops off the ruling crossed the loop's sides: the pieces
// overlapped and left a side out, and the saved mesh had 8 open edges. The
// facets, in float, must use each side of the loop once and every other side
// once each way.
TEST(CylinderFaceFarFromTheOrigin, SmallFaceTiledOnceWhereTheSnapExceedsItsCorners) {
  const int steps[][3] = {{611, 486, 85}, {613, 488, 86}, {613, 490, 87}, {614, 491, 89}, {615, 491, 91},
                          {615, 490, 89}, {614, 489, 87}, {614, 487, 86}, {615, 488, 87}, {616, 487, 87},
                          {617, 486, 87}, {618, 487, 89}, {619, 487, 91}, {620, 486, 91}, {619, 486, 89},
                          {618, 485, 87}, {616, 485, 86}, {614, 484, 85}, {613, 485, 85}, {612, 486, 85}};
  const double far = 5e4, step = 1.0 / 256;
  std::vector<POSITION3> c;
  std::vector<int> loop;
  for (const auto& s : steps) {
    loop.push_back(int(c.size()));
    c.push_back(POSITION3(far + s[0] * step, far + s[1] * step, far + s[2] * step));
  }
  auto* cy = new cylinder(POSITION3(far + 2.3897185, far + 1.8890653, far + 0.3612845),
                          uvec3(VECTOR3(-0.698333945, 0.715608333, 0.015310631)), 0.0299541763);
  std::unique_ptr<BODY> body(make_body(c, {{cy, {loop}}}));
  const STL_TESSELLATION t = tessellate_body(*body, TESSELLATION_ACCURACY{});  // the save's
  EXPECT_EQ(t.skipped_faces + t.degenerate_faces + t.mended_faces, 0);
  using FLOATS = std::array<float, 3>;
  auto written = [](const POSITION3& p) { return FLOATS{float(p.x), float(p.y), float(p.z)}; };
  std::map<std::pair<FLOATS, FLOATS>, int> uses;
  for (const STL_FACET& f : t.facets)
    for (int k = 0; k < 3; ++k) ++uses[{written(f.corner[size_t(k)]), written(f.corner[size_t((k + 1) % 3)])}];
  std::set<std::pair<FLOATS, FLOATS>> ring;
  for (size_t i = 0; i < c.size(); ++i) {
    const FLOATS a = written(c[i]), b = written(c[(i + 1) % c.size()]);
    ring.insert({a, b}), ring.insert({b, a});
  }
  auto count = [&uses](const FLOATS& a, const FLOATS& b) {
    const auto u = uses.find({a, b});
    return u == uses.end() ? 0 : u->second;
  };
  for (size_t i = 0; i < c.size(); ++i) {
    const FLOATS a = written(c[i]), b = written(c[(i + 1) % c.size()]);
    EXPECT_EQ(count(a, b) + count(b, a), 1) << "the loop's side from corner " << i;
  }
  for (const auto& [side, n] : uses) {
    if (ring.count(side)) continue;
    EXPECT_TRUE(n == 1 && count(side.second, side.first) == 1) << "a side inside the face not used once each way";
  }
}

// A fitted face's loop may run along a ruling of the export: a mesh's edges
// parallel to the axis, at a ruling's angle (a CAD mesher's regular
// subdivision of a circle meets our rulings there). The ruling's segment
// through the face spans the run and more; drawn over the run's corners it
// made pieces that overlap, and the face came out mended from its loop's
// points (a band of a boss lost an eighth of the part's volume). Each case
// is a loop in (ruling steps, height) on a cylinder around z; the facets
// must cover the face once, every edge inside used once each way.
TEST(CylinderFaceAlongARuling, CoversTheFaceOnce) {
  struct RUN_CASE {
    const char* shape;
    std::vector<std::pair<double, double>> loop;  // counter-clockwise seen from outside
  };
  const double r = 4.0;
  const TESSELLATION_ACCURACY acc;
  cylinder probe({0, 0, 0}, {0, 0, 1}, r);
  const CYLINDER_RULINGS g = cylinder_rulings(probe, acc);
  for (const RUN_CASE& c :
       {RUN_CASE{"a step whose riser lies on a ruling, corners along it",
                 {{0.5, 0}, {3, 0}, {3, 2.5}, {3, 5}, {6.5, 5}, {6.5, 10}, {0.5, 10}}},
        RUN_CASE{"a notch whose sides lie on rulings",
                 {{0.5, 0}, {6.5, 0}, {6.5, 10}, {5, 10}, {5, 6}, {5, 4}, {2, 4}, {2, 7}, {2, 10}, {0.5, 10}}},
        RUN_CASE{"a slit down a ruling from the top",
                 {{0.5, 0}, {6.5, 0}, {6.5, 10}, {3, 10}, {3, 5}, {3, 7.5}, {3, 10}, {0.5, 10}}}}) {
    std::vector<POSITION3> corners;
    for (const auto& [k, z] : c.loop) {
      const double th = k * g.step;
      corners.push_back(g.c + (g.e1 * std::cos(th) + g.e2 * std::sin(th)) * r + g.a * z);
    }
    std::vector<int> loop(corners.size());
    for (size_t i = 0; i < loop.size(); ++i) loop[i] = int(i);
    std::unique_ptr<BODY> body(make_body(corners, {{new cylinder({0, 0, 0}, {0, 0, 1}, r), {loop}}}));
    const STL_TESSELLATION t = tessellate_body(*body, acc);
    EXPECT_EQ(t.skipped_faces + t.degenerate_faces + t.mended_faces, 0) << c.shape;
    // Developed, the facets cover the loop's polygon once.
    auto developed = [&](const POSITION3& p) { return PLANE_POINT{r * g.angle_of(p), dot(p - g.c, g.a)}; };
    std::vector<PLANE_POINT> ring;
    for (const auto& [k, z] : c.loop) ring.push_back({r * k * g.step, z});
    double area = 0.0;
    auto key = [](const POSITION3& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
    std::map<std::pair<std::array<double, 3>, std::array<double, 3>>, int> uses;
    for (const STL_FACET& f : t.facets) {
      const double a = tri_area({developed(f.corner[0]), developed(f.corner[1]), developed(f.corner[2])}, {0, 1, 2});
      EXPECT_GT(a, 0.0) << c.shape << ": a facet folds back or has no area";
      area += a;
      for (int k = 0; k < 3; ++k) ++uses[{key(f.corner[size_t(k)]), key(f.corner[size_t((k + 1) % 3)])}];
    }
    EXPECT_NEAR(area, ring_area(ring), 1e-9 * ring_area(ring)) << c.shape;
    for (const auto& [edge, n] : uses) EXPECT_EQ(n, 1) << c.shape << ": an edge used twice the same way";
  }
}

// The way a 3MF save meshes a part: a temporary instance under the root at
// the identity placement, the save's accuracy, the export, then back to the
// checkpoint, which removes the instance and restores the accuracy.
TEST_F(StlExport, ExportBetweenCheckpointLeavesTheModelAsItWas) {
  g_next_body = make_box();
  std::string out = eval(
      "(let* ((root (torv::sel_item-item torv::root-parcel-sel-item))"
      "       (asm (torv::create_nasmb3)) (p (torv::create_npart3)))"
      "  (torv::add_body_to_part p (formvane::test-body))"
      "  (torv::insert_child root -1 asm t) (torv::insert_child asm -1 p t)"
      "  (torv::set_tm p (g5::make-matrix-3d :t0 100d0))"
      "  (let* ((before (formvane::model-tree-text))"
      "         (cp (ulx::hx-set-model-checkpoint))"
      "         (mode (torv::prim-get-tristrip-generation-mode))"
      "         (inst (torv::convert-entity (torv::create_instance p)))"
      "         (file (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension \".stl\")))"
      "    (torv::set_tm inst (g5::make-matrix-3d))"
      "    (torv::insert_child root -1 inst t)"
      "    (torv::prim-set-tristrip-generation-mode :stl-out)"
      "    (torv::prim-set-part-accuracy (list p) :deviation 0.5d0 :angular-error 0.3d0 :regenerate t)"
      "    (ulx::hx-set-model-checkpoint)"
      "    (stl-prim::prim-stl-set-file-mode :binary)"
      "    (stl-prim::prim-stl-store (list (list root inst)) file :background nil)"
      "    (ulx::hx-return-to-model-checkpoint cp)"
      "    (torv::prim-set-tristrip-generation-mode mode)"
      "    (list file (string= before (formvane::model-tree-text)) (torv::exists-p inst)"
      "          (multiple-value-list (torv::prim-get-part-accuracy (list p)))"
      "          (equalp (torv::get_part_body p) (formvane::test-body)))))");
  EXPECT_NE(out.find("\" T NIL (0.05d0 0.2617993877991494d0) T)"), std::string::npos) << out;
  const std::string file = out.substr(2, out.find('"', 2) - 2);
  READ_MESH m = read_with_lib3mf(file);
  ASSERT_EQ(m.triangles.size(), 12u);
  // In the part's own frame: the part's placement (x + 100) is not applied.
  for (const POSITION3& v : m.vertices) EXPECT_LE(v.x, 10.0);
}

TEST_F(StlExport, RefusesWhatItCannotExport) {
  // A part without body and a path that is no path of the model.
  EXPECT_FALSE(hx_eval_text("(let ((p (torv::create_npart3)) (root (torv::sel_item-item torv::root-parcel-sel-item)))"
                            " (torv::insert_child root -1 p t)"
                            " (stl-prim::prim-stl-store (list (list root p)) \"/tmp/never-written.stl\"))")
                   .ok);
  EXPECT_FALSE(hx_eval_text("(stl-prim::prim-stl-store (list (list (torv::create_npart3))) \"/tmp/never-written.stl\")").ok);
  EXPECT_FALSE(hx_eval_text("(stl-prim::prim-stl-set-file-mode :wavefront)").ok);
}

// ---- faces the surface's tessellation cannot make whole -------------------------------

// Whether facets close the rings they were made from, by position (what an
// exact weld sees): each ring side used once in its ring's direction and
// never back, every other side once each way. Answers what is wrong.
std::string ring_closure_fault(const std::vector<std::vector<POSITION3>>& rings, const std::vector<STL_FACET>& facets) {
  using P = std::array<double, 3>;
  auto pt = [](const POSITION3& p) { return P{p.x, p.y, p.z}; };
  std::map<std::pair<P, P>, int> uses, ring_sides;
  for (const STL_FACET& f : facets)
    for (int k = 0; k < 3; ++k) ++uses[{pt(f.corner[k]), pt(f.corner[(k + 1) % 3])}];
  for (const auto& r : rings)
    for (size_t i = 0; i < r.size(); ++i) ++ring_sides[{pt(r[i]), pt(r[(i + 1) % r.size()])}];
  for (const auto& [s, n] : ring_sides) {
    if (uses[s] != 1) return "a ring side used " + std::to_string(uses[s]) + " times its way";
    if (uses.count({s.second, s.first}) && uses[{s.second, s.first}] > 0) return "a ring side used back";
  }
  for (const auto& [s, n] : uses) {
    if (n == 0 || ring_sides.count(s)) continue;
    const auto back = uses.find({s.second, s.first});
    if (n != 1 || back == uses.end() || back->second != 1) return "an inner side not paired";
  }
  for (const STL_FACET& f : facets)
    for (const POSITION3& c : f.corner)
      if (!std::isfinite(c.x + c.y + c.z)) return "a corner not finite";
  return "";
}

// The area the facets span along n (counter-clockwise about it positive).
double area_along(const std::vector<STL_FACET>& facets, const VECTOR3& n) {
  double a = 0.0;
  for (const STL_FACET& f : facets) a += 0.5 * dot(cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]), n);
  return a;
}

std::vector<POSITION3> circle(double r, double z, int n, bool clockwise, double phase = 0.0) {
  std::vector<POSITION3> c;
  for (int k = 0; k < n; ++k) {
    const double th = phase + (clockwise ? -1 : 1) * 2 * qo_pi * k / n;
    c.push_back({r * std::cos(th), r * std::sin(th), z});
  }
  return c;
}

std::vector<POSITION3> joined(std::vector<POSITION3> a, const std::vector<POSITION3>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct MEND_CASE {
  const char* fault;
  std::vector<std::vector<POSITION3>> rings;
  RING_MEND how;
  double area_z;  // the area along +z it must span, NaN where it means nothing
  bool unfolded;  // no facet turned against +z
};

void PrintTo(const MEND_CASE& c, std::ostream* out) { *out << c.fault; }

class MendRings : public ::testing::TestWithParam<MEND_CASE> {};

TEST_P(MendRings, ClosesEveryRingSideOnceItsWay) {
  const MEND_CASE& c = GetParam();
  STL_TESSELLATION t;
  EXPECT_EQ(mend_rings(c.rings, t), c.how) << c.fault;
  ASSERT_FALSE(t.facets.empty()) << c.fault;
  EXPECT_EQ(ring_closure_fault(c.rings, t.facets), "") << c.fault;
  if (!std::isnan(c.area_z)) {
    EXPECT_NEAR(area_along(t.facets, {0, 0, 1}), c.area_z, 1e-9 * std::fabs(c.area_z) + 1e-12) << c.fault;
  }
  if (c.unfolded) {
    for (const STL_FACET& f : t.facets) EXPECT_GT(area_along({f}, {0, 0, 1}), 0.0) << c.fault;
  }
}

// The area of an n-gon of radius 5.
double gon(int n) { return 0.5 * n * 25 * std::sin(2 * qo_pi / n); }
const double k24gon = gon(24);

INSTANTIATE_TEST_SUITE_P(
    Faults, MendRings,
    ::testing::Values(
        // A flat cap whose corners all lie on a hole's rim, joined to the
        // hole's cylinder: one loop around it, which the development cannot
        // lay out as a band.
        MEND_CASE{"one loop once around the cylinder: the cap it bounds is flat", {circle(5, 3, 24, false)}, RING_MEND::plane, k24gon, true},
        MEND_CASE{"a plate with two holes, given in any ring order",
                  {{{3, 3, 0}, {3, 4, 0}, {4, 4, 0}, {4, 3, 0}}, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                   {{6, 6, 0}, {6, 7, 0}, {7, 7, 0}, {7, 6, 0}}},
                  RING_MEND::plane, 98, true},
        // Coedges that cross in every plane: only a topological mend.
        MEND_CASE{"a loop crossing itself", {{{10, 0, 0}, {0, 10, 20}, {0, 10, 0}, {10, 0, 20}}}, RING_MEND::topological, NAN, false},
        // The whole tube between two loops run opposite ways: Newell's
        // normal cancels, no plane lays them out.
        MEND_CASE{"a band around the cylinder, its loops at different angles and counts",
                  {circle(5, 0, 24, false), circle(5, 10, 17, true, 0.3)}, RING_MEND::topological, k24gon - gon(17), false},
        MEND_CASE{"three loops around the cylinder",
                  {circle(5, 0, 12, false), circle(5, 5, 12, true), circle(5, 10, 12, true)}, RING_MEND::topological, NAN, false},
        // A hole whose ring runs as the outer one does: no face with a hole
        // in that plane.
        MEND_CASE{"a hole running the outer ring's way", {circle(5, 0, 24, false), circle(2, 0, 8, false)},
                  RING_MEND::topological, NAN, false},
        MEND_CASE{"a hole crossing the outer ring",
                  {joined({{0, 0, 0}, {10, 0, 0}}, {{10, 10, 0}, {0, 10, 0}}), {{8, 4, 0}, {8, 6, 0}, {12, 6, 0}, {12, 4, 0}}},
                  RING_MEND::topological, 92, false}),
    case_name<MEND_CASE>);

// A band around a cylinder as the face merge leaves it: one loop, joined
// along its seam by a side walked up and back, with holes joined to the
// bottom ring by slits that run across rulings (a recognized tube with radial
// holes). Laid out as one ring, each slit crossed the rulings with both its
// sides and the pieces cut along them overlapped: the face was mended from
// its points, across the bore, and the saved tube held twice its volume.
// Each loop around also has a corner a hair past the seam, where the seam is
// cut at the corner: the corner must come back as it is, since a point a
// last bit off it left the seam open against the neighbouring face.
TEST(CylinderBandJoinedBySlits, ClosesAgainstItsRingsOnTheSurface) {
  constexpr int n = 24;
  const double r = 5.0, height = 10.0, phase = 1e-7;
  std::vector<POSITION3> c;
  for (double z : {0.0, height})
    for (int k = 0; k < n; ++k) c.push_back({r * std::cos(phase + 2 * qo_pi * k / n), r * std::sin(phase + 2 * qo_pi * k / n), z});
  std::vector<int> bottom, top{n};
  for (int k = 0; k < n; ++k) bottom.push_back(k);
  for (int k = n - 1; k > 0; --k) top.push_back(n + k);
  // Holes clockwise seen from outside, each joined from a bottom corner.
  std::vector<std::vector<int>> holes;
  std::vector<int> joined_loop;
  for (int k = 0; k < n; ++k) {
    joined_loop.push_back(k);
    if (k % 8 != 3) continue;
    const double phi = phase + 2 * qo_pi * (k + 1.6) / n;
    std::vector<int> hole;
    for (auto [dphi, z] : {std::pair{-0.2, 3.5}, {-0.2, 6.5}, {0.0, 6.8}, {0.2, 6.5}, {0.2, 3.5}, {0.0, 3.2}}) {
      hole.push_back(int(c.size()));
      c.push_back({r * std::cos(phi + dphi), r * std::sin(phi + dphi), z});
    }
    holes.push_back(hole);
    joined_loop.insert(joined_loop.end(), hole.begin(), hole.end());
    joined_loop.push_back(hole[0]);
    joined_loop.push_back(k);
  }
  joined_loop.push_back(0);
  joined_loop.insert(joined_loop.end(), top.begin(), top.end());
  joined_loop.push_back(n);
  const TESSELLATION_ACCURACY acc{0.01, 0.1};
  std::unique_ptr<BODY> joined_body(make_body(c, {{new cylinder({0, 0, 0}, {0, 0, 1}, r), {joined_loop}}}));
  std::vector<std::vector<int>> apart{bottom, top};
  apart.insert(apart.end(), holes.begin(), holes.end());
  std::unique_ptr<BODY> apart_body(make_body(c, {{new cylinder({0, 0, 0}, {0, 0, 1}, r), apart}}));
  const FACE* apart_face = apart_body->shell(0)->face(0);
  ASSERT_NE(apart_face, nullptr);
  const auto rings = face_rings(*apart_face, acc);
  for (BODY* body : {joined_body.get(), apart_body.get()}) {
    const char* shape = body == joined_body.get() ? "joined by slits" : "loops apart";
    const STL_TESSELLATION t = tessellate_body(*body, acc);
    EXPECT_EQ(t.skipped_faces + t.degenerate_faces + t.mended_faces, 0) << shape;
    EXPECT_EQ(ring_closure_fault(rings, t.facets), "") << shape;
    for (const STL_FACET& f : t.facets)
      for (const POSITION3& p : f.corner) EXPECT_LE(std::hypot(p.x, p.y), r + 1e-9) << shape << ": a corner off the tube";
  }
}

// A pin: a tube around z between two 24-gons, a flat bottom, and a top cap
// with every corner on the rim lying on the tube's cylinder (the recognizer
// joins such a cap to it). The cap's one loop goes around the cylinder,
// which its development cannot follow.
BODY* make_pin_with_cylinder_cap() {
  constexpr int n = 24;
  std::vector<POSITION3> c;
  for (int z : {0, 10})
    for (int k = 0; k < n; ++k) c.push_back({5 * std::cos(2 * qo_pi * k / n), 5 * std::sin(2 * qo_pi * k / n), double(z)});
  std::vector<int> bottom_up, top_up, bottom_down, top_down;
  for (int k = 0; k < n; ++k) bottom_up.push_back(k), top_up.push_back(n + k);
  bottom_down.assign(bottom_up.rbegin(), bottom_up.rend());
  top_down.assign(top_up.rbegin(), top_up.rend());
  auto* side = new cylinder({0, 0, 0}, {0, 0, 1}, 5);
  return make_body(c, {{side, {bottom_up, top_down}}, {new plane({0, 0, 0}, {0, 0, -1}), {bottom_down}}, {side, {top_up}}});
}

// The export mends what it cannot tessellate on the surface instead of
// refusing the save: it used to stop with "1 face could not be tessellated
// whole; nothing was written" for a closed body. Now the file is written,
// closed, with the body's volume, and the count comes back.
TEST_F(StlExport, FaceItCannotTessellateWholeIsMendedAndTheFileClosed) {
  std::unique_ptr<BODY> probe(make_pin_with_cylinder_cap());
  const STL_TESSELLATION t = tessellate_body(*probe, TESSELLATION_ACCURACY{0.01, 0.1});
  EXPECT_EQ(t.mended_faces, 1);
  EXPECT_EQ(t.skipped_faces + t.degenerate_faces, 0);

  g_next_body = make_pin_with_cylinder_cap();
  const std::string out = eval(
      "(let ((p (torv::create_npart3)) (root (torv::sel_item-item torv::root-parcel-sel-item))"
      "      (f (frame2::inquire-unique-filename (frame2::inquire-temporary-directory) :extension \".stl\")))"
      "  (torv::add_body_to_part p (formvane::test-body))"
      "  (torv::insert_child root -1 p t)"
      "  (torv::prim-set-part-accuracy (list p) :deviation 0.01d0 :angular-error 0.1d0 :regenerate t)"
      "  (stl-prim::prim-stl-set-file-mode :binary)"
      "  (cons f (multiple-value-list (stl-prim::prim-stl-store (list (list root p)) f :background nil))))");
  const std::string file = out.substr(2, out.find('"', 2) - 2);
  EXPECT_NE(out.find(" 1)"), std::string::npos) << out << ": one face mended";
  const READ_MESH m = read_with_lib3mf(file);
  std::filesystem::remove(file);
  ASSERT_FALSE(m.triangles.empty());
  EXPECT_EQ(unpaired_edges(m), 0);
  double volume = 0.0;
  for (const auto& tri : m.triangles)
    volume += dot(to_vector(m.vertices[tri[0]]), cross(to_vector(m.vertices[tri[1]]), to_vector(m.vertices[tri[2]]))) / 6.0;
  // Between the 24-gon prism (flat caps) and the true cylinder.
  EXPECT_GE(volume, 10 * k24gon - 1e-3);
  EXPECT_LE(volume, 10 * qo_pi * 25 + 1e-3);
}

// A loop crossing itself on a cylinder, the face alone: the export writes
// the facets of the mend, and they close the loop.
TEST_F(StlExport, CrossingLoopIsMendedClosedAgainstItsEdges) {
  const std::vector<POSITION3> c = {{10, 0, 0}, {0, 10, 20}, {0, 10, 0}, {10, 0, 20}};
  std::unique_ptr<BODY> body(make_body(c, {{new cylinder({0, 0, 0}, {0, 0, 1}, 10), {{0, 1, 2, 3}}}}));
  const STL_TESSELLATION t = tessellate_body(*body, TESSELLATION_ACCURACY{});
  EXPECT_EQ(t.mended_faces, 1);
  EXPECT_EQ(t.degenerate_faces, 0);
  EXPECT_EQ(ring_closure_fault(face_rings(*body->shell(0)->face(0), TESSELLATION_ACCURACY{}), t.facets), "");
}

// ---- the file ------------------------------------------------------------------

namespace fs = std::filesystem;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A folder of its own under root, emptied, holding part.stl with the text "earlier".
std::string folder_with_earlier_file(const fs::path& root, const std::string& name) {
  const fs::path dir = root / (name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "part.stl") << "earlier";
  return dir.string();
}

// Files are put in place one way in an ordinary folder (synced) and another
// in the process's private temporary folder (exchanged, not synced).
const std::vector<std::pair<const char*, fs::path (*)()>> kRoots = {
    {"ordinary folder", [] { return fs::temp_directory_path(); }},
    {"private temporary folder", [] { return fs::path(hx_temporary_directory()); }}};

const std::vector<STL_FACET> kManyFacets(2000, STL_FACET{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});

using WRITE_STL = void (*)(const std::string&, const std::vector<STL_FACET>&);
const std::vector<std::pair<const char*, WRITE_STL>> kFormats = {
    {"binary", write_binary_stl},
    {"binary, written while made",
     [](const std::string& path, const std::vector<STL_FACET>& facets) {
       BINARY_STL file;
       file.write_while_made(path);
       for (const STL_FACET& f : facets) {
         std::unique_ptr<FACET_SINK> part = file.fork();
         part->add(f);
         file.join(*part);
       }
       file.write(path);
     }},
    {"text", [](const std::string& path, const std::vector<STL_FACET>& f) { write_text_stl(path, f, "part"); }}};

// A write that fails part way (the file size limit stands in for a full
// disk) reports why and leaves the earlier file whole, with nothing beside it.
TEST(StlFile, FailedWriteLeavesTheEarlierFile) {
  for (const auto& [where, root] : kRoots) {
    for (const auto& [format_name, write] : kFormats) {
      const std::string format = std::string(format_name) + ", " + where;
      const std::string dir = folder_with_earlier_file(root(), "stl_export_failed_write");
      int pipe_fds[2];
      ASSERT_EQ(::pipe(pipe_fds), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(pipe_fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16 * 1024, 16 * 1024};
        std::string error = "no error";
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        try {
          write(dir + "/part.stl", kManyFacets);
        } catch (const std::runtime_error& e) {
          error = e.what();
        }
        (void)!::write(pipe_fds[1], error.data(), error.size());
        ::_exit(0);
      }
      ::close(pipe_fds[1]);
      std::string error;
      char buffer[512];
      for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) error.append(buffer, size_t(n));
      ::close(pipe_fds[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << format;
      EXPECT_NE(error.find("File too large"), std::string::npos) << format << ": " << error;
      EXPECT_NE(error.find(dir + "/part.stl"), std::string::npos) << format << ": " << error;
      EXPECT_TRUE(file_text(dir + "/part.stl") == "earlier") << format << ": the earlier file changed";
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"part.stl"}) << format;
      fs::remove_all(dir);
    }
  }
}

// A process killed while it writes (here before the file is whole) leaves
// the earlier file whole, with nothing beside it: the new file has no name
// until it is put in place.
TEST(StlFile, KilledWriteLeavesTheEarlierFileAlone) {
  using KILLED_WRITE = void (*)(const std::string&);
  const std::vector<std::pair<const char*, KILLED_WRITE>> writes = {
      {"written while made",
       [](const std::string& path) {
         BINARY_STL file;
         file.write_while_made(path);
         for (const STL_FACET& f : kManyFacets) file.add(f);
         ::raise(SIGKILL);
       }},
      {"atomic file",
       [](const std::string& path) {
         HX_ATOMIC_FILE file(path);
         file.append(std::string(100000, 'x'));
         ::raise(SIGKILL);
       }}};
  for (const auto& [where, root] : kRoots) {
    for (const auto& [how, write] : writes) {
      const std::string what = std::string(how) + ", " + where;
      const std::string dir = folder_with_earlier_file(root(), "stl_export_killed");
      const pid_t pid = ::fork();
      if (pid == 0) {
        write(dir + "/part.stl");
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
      EXPECT_TRUE(file_text(dir + "/part.stl") == "earlier") << what << ": the earlier file changed";
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"part.stl"}) << what;
      fs::remove_all(dir);
    }
  }
}

// A file written while made and then given up (an error while its records
// were made) leaves the earlier file whole, with nothing beside it; it is
// completed only under the name it was begun with.
TEST(StlFile, FileGivenUpWhileMadeLeavesTheEarlierFile) {
  for (const auto& [where, root] : kRoots) {
    const std::string dir = folder_with_earlier_file(root(), "stl_export_given_up");
    {
      BINARY_STL file;
      file.write_while_made(dir + "/part.stl");
      for (const STL_FACET& f : kManyFacets) file.add(f);
      EXPECT_THROW(file.write(dir + "/other.stl"), std::logic_error);
    }
    EXPECT_TRUE(file_text(dir + "/part.stl") == "earlier") << where;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"part.stl"}) << where;
    fs::remove_all(dir);
  }
}

// The written file, whole, for write's format.
void expect_written(const std::string& path, const std::string& format) {
  const std::string written = file_text(path);
  if (format.starts_with("binary"))
    EXPECT_EQ(written.size(), 84 + 50 * kManyFacets.size()) << format;
  else
    EXPECT_TRUE(written.starts_with("solid part\n") && written.ends_with("endsolid part\n")) << format;
}

// An earlier file at the name (the save's STL files are named by a file
// made empty first) is replaced whole, and nothing else stays beside it.
TEST(StlFile, EarlierFileIsReplacedWithNothingBesideIt) {
  for (const auto& [where, root] : kRoots) {
    for (const auto& [format_name, write] : kFormats) {
      const std::string format = std::string(format_name) + ", " + where;
      const std::string dir = folder_with_earlier_file(root(), "stl_export_replaced");
      ::chmod((dir + "/part.stl").c_str(), 0640);
      write(dir + "/part.stl", kManyFacets);
      expect_written(dir + "/part.stl", format);
      EXPECT_EQ(fs::status(dir + "/part.stl").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
          << format << ": the earlier file's mode";
      EXPECT_EQ(names_in(dir), std::vector<std::string>{"part.stl"}) << format;
      fs::remove_all(dir);
    }
  }
}

// A link planted at the name is replaced by the file, never followed.
TEST(StlFile, PlantedLinkIsReplacedNotFollowed) {
  for (const auto& [where, root] : kRoots) {
    for (const auto& [format_name, write] : kFormats) {
      const std::string format = std::string(format_name) + ", " + where;
      const std::string dir = folder_with_earlier_file(root(), "stl_export_planted_link");
      const std::string target = dir + "/linked.stl";
      fs::create_symlink(dir + "/part.stl", target);
      write(target, kManyFacets);
      EXPECT_TRUE(file_text(dir + "/part.stl") == "earlier") << format << ": the linked file was written";
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target))) << format;
      expect_written(target, format);
      EXPECT_EQ(names_in(dir), (std::vector<std::string>{"linked.stl", "part.stl"})) << format;
      fs::remove_all(dir);
    }
  }
}

}  // namespace
