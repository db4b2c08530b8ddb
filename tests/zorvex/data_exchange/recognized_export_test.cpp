// recognized_export_test.cpp: bodies made from meshes with plane and
// cylinder recognition, tessellated by the host's STL export as the 3MF save
// meshes them. A closed mesh must come back closed (every edge of the written
// mesh used once each way, no facet without area) with the volume of the
// facets it was made from, and flat parts must stay planes.
#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/polygon_triangulation.h"
#include "host/kernel/tessellation/stl_export.h"
#include "host/kernel/tessellation/stl_writer.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/case_name.h"
#include "tests/zorvex/data_exchange/test_files.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_import.h"
#include "zorvex/data_exchange/src/seam_closing.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/mesh/src/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using MODE = MESH::SURFACE_RECONSTRUCTION;
using MAKE_MESH = std::function<std::unique_ptr<MESH>()>;

// ---- generated solids ------------------------------------------------------------

// A prism between z = 0 and z = height over a polygon with holes (rings[0]
// the outer ring): side walls of rows quads of two triangles per ring side,
// caps from the triangulation of the polygon; facets counter-clockwise seen
// from outside. Corners go through t and are rounded to float, as an STL
// file holds them.
void add_prism(MESH& mesh, std::vector<std::vector<PLANE_POINT>> rings, double height, int rows = 1,
               const TRANSFORM3& t = TRANSFORM3()) {
  for (size_t k = 0; k < rings.size(); ++k)
    if ((k == 0) != (ring_area(rings[k]) > 0)) std::reverse(rings[k].begin(), rings[k].end());
  std::vector<PLANE_POINT> all;
  for (const auto& r : rings) all.insert(all.end(), r.begin(), r.end());
  auto at = [&](const PLANE_POINT& p, double z) {
    const POSITION3 q = POSITION3(p.x, p.y, z) * t;
    return POSITION3(float(q.x), float(q.y), float(q.z));
  };
  auto add = [&](const POSITION3& a, const POSITION3& b, const POSITION3& c) {
    mesh.add_triangle(a, b, c, UNITVEC3{qo_nan, qo_nan, qo_nan});
  };
  bool ok = true;
  for (const auto& t : triangulate_polygon(rings, ok)) {
    const PLANE_POINT &a = all[size_t(t[0])], &b = all[size_t(t[1])], &c = all[size_t(t[2])];
    add(at(a, height), at(b, height), at(c, height));
    add(at(a, 0), at(c, 0), at(b, 0));
  }
  EXPECT_TRUE(ok);
  for (const auto& r : rings)
    for (size_t i = 0; i < r.size(); ++i)
      for (int k = 0; k < rows; ++k) {
        const PLANE_POINT &a = r[i], &b = r[(i + 1) % r.size()];
        const double z0 = height * k / rows, z1 = height * (k + 1) / rows;
        add(at(a, z0), at(b, z0), at(b, z1));
        add(at(a, z0), at(b, z1), at(a, z1));
      }
}

std::vector<PLANE_POINT> circle(double cx, double cy, double r, int n) {
  std::vector<PLANE_POINT> ring;
  for (int k = 0; k < n; ++k) ring.push_back({cx + r * std::cos(2 * qo_pi * k / n), cy + r * std::sin(2 * qo_pi * k / n)});
  return ring;
}

std::vector<PLANE_POINT> rectangle(double w, double h) { return {{0, 0}, {w, 0}, {w, h}, {0, h}}; }

// A w by h box of height z whose four top edges are rounded to radius r,
// each quarter arc in n steps, as a CAD program meshes it: the layers of the
// arcs are rectangles set in from the sides, joined by long quads along
// them, so two rounds meet at each top corner along a miter (in a plane
// upright through the corner) and share its corners there.
void add_rounded_box(MESH& mesh, double w, double h, double z, double r, int n) {
  std::vector<std::pair<double, double>> layers{{0.0, 0.0}};  // (height, inset)
  for (int j = 0; j <= n; ++j) {
    const double phi = 0.5 * qo_pi * j / n;
    layers.push_back({z - r + r * std::sin(phi), r - r * std::cos(phi)});
  }
  auto at = [&](const std::pair<double, double>& layer, int corner) {
    const double x = corner == 1 || corner == 2 ? w - layer.second : layer.second;
    const double y = corner >= 2 ? h - layer.second : layer.second;
    return POSITION3(float(x), float(y), float(layer.first));
  };
  auto add = [&](const POSITION3& a, const POSITION3& b, const POSITION3& c) {
    mesh.add_triangle(a, b, c, UNITVEC3{qo_nan, qo_nan, qo_nan});
  };
  const auto &bottom = layers.front(), &top = layers.back();
  add(at(bottom, 0), at(bottom, 2), at(bottom, 1)), add(at(bottom, 0), at(bottom, 3), at(bottom, 2));
  add(at(top, 0), at(top, 1), at(top, 2)), add(at(top, 0), at(top, 2), at(top, 3));
  for (size_t j = 0; j + 1 < layers.size(); ++j)
    for (int k = 0; k < 4; ++k) {
      const int l = (k + 1) % 4;
      add(at(layers[j], k), at(layers[j], l), at(layers[j + 1], l));
      add(at(layers[j], k), at(layers[j + 1], l), at(layers[j + 1], k));
    }
}

std::unique_ptr<MESH> repaired(const std::function<void(MESH&)>& fill) {
  auto mesh = std::make_unique<MESH>(resolution(1e-6, -1.0));
  fill(*mesh);
  mesh->optimize(mesh->get_mesh_resolution());
  return mesh;
}

std::unique_ptr<MESH> stl_mesh(const std::string& path, size_t which) {
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(wide(path).c_str(), meshes, nullptr);
  return which < meshes.size() ? std::move(meshes[which]) : nullptr;
}

std::unique_ptr<MESH> first_3mf_mesh(const std::string& path) {
  const auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(path), LIB3MF_CONTENT_3MF, nullptr);
  auto objects = model->GetMeshObjects();
  MESH_BUILDER builder(resolution::_min_resabs);
  if (!objects->MoveNext()) return nullptr;
  auto object = objects->GetCurrentMeshObject();
  return builder.make_mesh(object, model->GetUnit());
}

// ---- what the export gives -----------------------------------------------------------

struct EXPORTED {
  STL_TESSELLATION t;
  int faces = 0;
  std::vector<double> radii;  // of the faces on cylinders
  double area = 0.0;
  double chord_sag = 0.0;  // how far the body's edges on cylinders stand off them, at most
  std::size_t read_back = 0;  // triangles lib3mf read back
  int open_edges = 0;  // edges of the written mesh not used exactly once each way
  int flat_facets = 0;  // written facets without area
  double volume = 0.0;
};

// The largest distance of an edge's middle from the face's cylinder (0 on a
// plane): a fitted face's loop is made of mesh chords.
double chord_sag_of(const FACE& face) {
  const auto* cy = dynamic_cast<const cylinder*>(face.get_surface());
  double sag = 0.0;
  for (LOOP* l = cy ? face.loop() : nullptr; l; l = l->next()) {
    const COEDGE* c = l->start();
    do {
      const VECTOR3 q = midpoint(c->start()->position(), c->end()->position()) - cy->axis_point();
      sag = std::max(sag, std::fabs(len(q - cy->axis() * dot(q, cy->axis())) - std::fabs(cy->radius())));
      c = c->next();
    } while (c != l->start());
  }
  return sag;
}

// The mesh as lib3mf reads it back from the 3MF file the save would write
// of these facets: a binary STL file, read and welded exactly as the save
// reads the host's export (its open seams closed), written as a 3MF package
// and loaded.
struct READ_BACK {
  std::vector<sPosition> vertices;
  std::vector<sTriangle> triangles;
};

READ_BACK write_and_read(const std::vector<STL_FACET>& facets) {
  const std::string stl = scratch_path("recognized_export.stl"), package = scratch_path("recognized_export.3mf");
  write_binary_stl(stl, facets);
  EXACT_MESH exact = read_stl_exactly(wide(stl));
  close_seams(exact);
  {
    auto model = Lib3mfAdapter::CreateModel();
    auto mesh = model->AddMeshObject();
    mesh->SetGeometry(exact.vertices, exact.triangles);
    model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
    Lib3mfAdapter::GetInstance()->SaveModel(model, wide(package), LIB3MF_CONTENT_3MF, nullptr);
  }
  READ_BACK r;
  const auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(package), LIB3MF_CONTENT_3MF, nullptr);
  auto objects = model->GetMeshObjects();
  if (objects->MoveNext()) {
    auto object = objects->GetCurrentMeshObject();
    object->GetVertices(r.vertices);
    object->GetTriangleIndices(r.triangles);
  }
  return r;
}

EXPORTED export_made_body(const BODY& body, const TESSELLATION_ACCURACY& acc);

EXPORTED export_body(MESH& mesh, MODE mode, const TESSELLATION_ACCURACY& acc, double r = qo_nan) {
  BODY_FACTORY factory(nullptr, 100);
  std::uint64_t faces = 0;
  std::unique_ptr<BODY> body(factory.make_body(mesh, r, 150000, mode, faces));
  EXPORTED e = export_made_body(*body, acc);
  e.faces = int(faces);
  return e;
}

// The body's faces tessellated as the STL export does, written as binary
// STL and read back by lib3mf; counted and measured there.
EXPORTED export_made_body(const BODY& body_ref, const TESSELLATION_ACCURACY& acc) {
  EXPORTED e;
  const BODY* body = &body_ref;
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    const FACE& face = *body->shell(0)->face(i);
    e.chord_sag = std::max(e.chord_sag, chord_sag_of(face));
    if (auto* cy = dynamic_cast<const cylinder*>(face.get_surface())) e.radii.push_back(std::fabs(cy->radius()));
  }
  e.t = tessellate_body(*body, acc);
  const READ_BACK m = write_and_read(e.t.facets);
  e.read_back = m.triangles.size();
  auto at = [&](uint32_t v) {
    const float* c = m.vertices[v].m_Coordinates;
    return POSITION3(c[0], c[1], c[2]);
  };
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  for (const sTriangle& t : m.triangles) {
    const uint32_t* v = t.m_Indices;
    for (int k = 0; k < 3; ++k) ++uses[{v[k], v[(k + 1) % 3]}];
    const POSITION3 a = at(v[0]), b = at(v[1]), c = at(v[2]);
    e.flat_facets += !(len(cross(b - a, c - a)) > 0.0);
    e.area += 0.5 * len(cross(b - a, c - a));
    e.volume += dot(to_vector(a), cross(to_vector(b), to_vector(c))) / 6.0;
  }
  for (const auto& [edge, n] : uses) {
    auto back = uses.find({edge.second, edge.first});
    e.open_edges += n != 1 || back == uses.end() || back->second != 1;
  }
  return e;
}

struct SOLID_CASE {
  const char* fault;
  MAKE_MESH make;
  std::size_t cylinders;  // faces on cylinders after recognition
};

void PrintTo(const SOLID_CASE& c, std::ostream* os) { *os << c.fault; }

std::vector<SOLID_CASE> solids() {
  const std::string examples = std::string(ZVX_SOURCE_ROOT) + "/examples/";
  return {
      {"box", [] { return repaired([](MESH& m) { fixtures::add_box(m, 3, 10.0); }); }, 0},
      {"capped tube", [] { return repaired([](MESH& m) { fixtures::add_tube(m, 64, 3, 10.0, 30.0, true); }); }, 1},
      {"tube with a hole",
       [] { return repaired([](MESH& m) { add_prism(m, {circle(0, 0, 10, 64), circle(0, 0, 6, 48)}, 20); }); }, 2},
      {"plate with a round hole",
       [] { return repaired([](MESH& m) { add_prism(m, {rectangle(100, 60), circle(50, 30, 8, 40)}, 5); }); }, 1},
      {"example capped tube", [examples] { return stl_mesh(examples + "capped_tube.stl", 0); }, 1},
      {"example two solids, the cube", [examples] { return stl_mesh(examples + "two_solids.stl", 0); }, 0},
      {"example two solids, the tetrahedron", [examples] { return stl_mesh(examples + "two_solids.stl", 1); }, 0},
      {"example binary cube", [examples] { return stl_mesh(examples + "cube_binary.stl", 0); }, 0},
      {"sample cylinder", [] { return first_3mf_mesh(sample_3mf("core/cylinder.3mf")); }, 1},
      // Its caps' corners all lie on the mantle's cylinder: taken into it,
      // they dropped the cylinder; they stay planes beside it.
      {"grid tube", [] { return repaired([](MESH& m) { fixtures::add_grid_tube(m, 12, 50.0); }); }, 1},
      // The rounds' loops bend between two rulings along each miter, and
      // both faces there laid the same facets into the miter's plane, one
      // turned over: the saved mesh used their sides four times.
      {"box with rounded top edges",
       [] { return repaired([](MESH& m) { add_rounded_box(m, 20.0, 10.0, 2.0, 0.5, 16); }); }, 4},
  };
}

class RecognizedExport : public ::testing::TestWithParam<SOLID_CASE> {};

TEST_P(RecognizedExport, ClosedMeshStaysClosedWithItsVolume) {
  const SOLID_CASE& c = GetParam();
  auto plain = c.make();
  ASSERT_TRUE(plain);
  const EXPORTED facets = export_body(*plain, MESH::RECONSTRUCT_NONE, TESSELLATION_ACCURACY{});
  ASSERT_EQ(facets.open_edges, 0) << c.fault << ": the unrecognized body is closed";
  for (TESSELLATION_ACCURACY acc : {TESSELLATION_ACCURACY{0.05, 0.26}, TESSELLATION_ACCURACY{0.005, 0.05}}) {
    auto mesh = c.make();
    const EXPORTED e = export_body(*mesh, MESH::RECONSTRUCT_CYLINDERS, acc);
    EXPECT_EQ(e.t.skipped_faces + e.t.degenerate_faces, 0) << c.fault;
    EXPECT_EQ(e.read_back, e.t.facets.size()) << c.fault << ": lib3mf dropped facets";
    EXPECT_EQ(e.radii.size(), c.cylinders) << c.fault << ": tubes and holes stay cylinders";
    EXPECT_EQ(e.open_edges, 0) << c.fault << " at " << acc.distance;
    EXPECT_EQ(e.flat_facets, 0) << c.fault << " at " << acc.distance;
    // The facets lie between the mesh (chords) and the recognized surfaces.
    EXPECT_NEAR(e.volume, facets.volume, facets.area * (acc.distance + e.chord_sag)) << c.fault << " at " << acc.distance;
  }
}

INSTANTIATE_TEST_SUITE_P(Solids, RecognizedExport, ::testing::ValuesIn(solids()),
                         case_name<SOLID_CASE>);

// A finely divided pointed cone: a cylinder along one of its rulings holds
// the corners of a sector of its fan (the apex and the base between) within
// the resolution, while the facets between them sag off it. Faces on such
// cylinders, ruled along their axes between those corners, missed the cone
// by a quarter of a percent of its volume here (a 64,000-sided one was saved
// half a percent short); its planes hold it.
TEST(RecognizedExport, PointedConeKeepsItsVolume) {
  auto fill = [](MESH& m) { fixtures::add_pointed_cone(m, 2000, 20.0, 30.0); };
  auto plain = repaired(fill);
  const EXPORTED facets = export_body(*plain, MESH::RECONSTRUCT_NONE, TESSELLATION_ACCURACY{});
  auto mesh = repaired(fill);
  const EXPORTED e = export_body(*mesh, MESH::RECONSTRUCT_CYLINDERS, TESSELLATION_ACCURACY{0.005, 0.05}, 1e-3);
  EXPECT_EQ(e.open_edges, 0);
  EXPECT_EQ(e.flat_facets, 0);
  EXPECT_NEAR(e.volume, facets.volume, 5e-4 * facets.volume);
}

}  // namespace

namespace {

// A placement that leaves no coordinate exact in float.
TRANSFORM3 askew() {
  return TRANSFORM3::translation({12.3456789, -7.654321, 3.14159}) *
         TRANSFORM3::rotation(uvec3(VECTOR3(1, 2, 3)), 0.4321);
}

// A plate with three round holes, placed askew and rounded to float. With a
// fine resolution the plane fits of its large faces fail on rounding alone,
// so each splits into several flat regions; two of them with next to the
// same normal gave a "cylinder" of a radius of millions through both.
void add_plate_with_holes(MESH& m) {
  add_prism(m, {rectangle(100, 60), circle(20, 30, 6, 32), circle(50, 30, 6, 32), circle(80, 30, 6, 32)}, 5, 1, askew());
}

TEST(RecognizedExport, FlatFacesSplitByRoundingStayPlanes) {
  const double hole = 0.5 * 32 * 36 * std::sin(2 * qo_pi / 32), side = 2 * 6 * std::sin(qo_pi / 32);
  const double volume = (6000 - 3 * hole) * 5, area = 2 * (6000 - 3 * hole) + (320 + 3 * 32 * side) * 5;
  for (double r : {1e-8, 1e-7}) {
    auto mesh = repaired(add_plate_with_holes);
    const TESSELLATION_ACCURACY acc;
    const EXPORTED e = export_body(*mesh, MESH::RECONSTRUCT_CYLINDERS, acc, r);
    ASSERT_FALSE(e.radii.empty()) << r << ": the holes are cylinders";
    for (double radius : e.radii) EXPECT_NEAR(radius, 6.0, 0.01) << r << ": only the holes are cylinders";
    EXPECT_EQ(e.open_edges, 0) << r;
    EXPECT_NEAR(e.volume, volume, area * (acc.distance + e.chord_sag)) << r;
  }
}

}  // namespace

namespace {

// What the saved file of a closed part must be: every face tessellated
// whole, no facet lost (closing a seam splits facets), every edge used once
// each way, no facet without area, and the volume of source's facets within
// a hundredth, or the accuracy and the mesh's own chords where that is
// tighter.
void expect_closed_with_volume(const EXPORTED& e, const EXPORTED& source, const TESSELLATION_ACCURACY& acc,
                               const char* fault) {
  EXPECT_EQ(e.t.skipped_faces + e.t.degenerate_faces, 0) << fault << " at " << acc.distance;
  EXPECT_GE(e.read_back, e.t.facets.size()) << fault << ": facets were dropped";
  EXPECT_EQ(e.open_edges, 0) << fault << " at " << acc.distance;
  EXPECT_EQ(e.flat_facets, 0) << fault << " at " << acc.distance;
  const double tolerance = std::min(0.01 * std::fabs(source.volume), source.area * (acc.distance + e.chord_sag));
  EXPECT_NEAR(e.volume, source.volume, tolerance) << fault << " at " << acc.distance;
}

// Real CAD meshes nobody here modelled, closed and manifold as they stand,
// imported as the load dialog does with planes and cylinders: each body's
// facets read back closed at two accuracies, with the source's volume
// within a hundredth (or the accuracy and the mesh's own chords, where that
// is tighter).
struct REAL_CAD_CASE {
  const char* fault;
  const char* file;
};

void PrintTo(const REAL_CAD_CASE& c, std::ostream* os) { *os << c.fault; }

class RealCadExport : public ::testing::TestWithParam<REAL_CAD_CASE> {};

TEST_P(RealCadExport, ReadsBackClosedWithTheSourceVolume) {
  const REAL_CAD_CASE& c = GetParam();
  const std::string path = real_cad_mesh(c.file);
  ASSERT_FALSE(path.empty()) << c.file << " is not beside the project (../shared/testdata/real-cad)";
  IMPORT_OPTIONS plain;
  plain.path = wide(path);
  const std::optional<IMPORT_RESULT> source = import_stl_file(plain);
  ASSERT_TRUE(source && source->bodies.size() == 1) << c.fault;
  const EXPORTED facets = export_made_body(*source->bodies[0].body, TESSELLATION_ACCURACY{});
  ASSERT_EQ(facets.open_edges, 0) << c.fault << ": the source is closed";
  IMPORT_OPTIONS o = plain;
  o.mode = MESH::RECONSTRUCT_CYLINDERS;
  const std::optional<IMPORT_RESULT> r = import_stl_file(o);
  ASSERT_TRUE(r && r->bodies.size() == 1) << c.fault;
  for (TESSELLATION_ACCURACY acc : {TESSELLATION_ACCURACY{}, TESSELLATION_ACCURACY{0.005, 0.05}}) {
    const EXPORTED e = export_made_body(*r->bodies[0].body, acc);
    expect_closed_with_volume(e, facets, acc, c.fault);
  }
}

// Every real part's import, so8_package's too: the import's own check finds
// the body closed with the mesh's volume, and the part stays recognized (far
// fewer faces than facets), not left as its facets.
class RealCadImport : public ::testing::TestWithParam<const char*> {};

TEST_P(RealCadImport, BodyPassesTheImportsCheckAndStaysRecognized) {
  const std::string path = real_cad_mesh(GetParam());
  ASSERT_FALSE(path.empty()) << GetParam() << " is not beside the project (../shared/testdata/real-cad)";
  IMPORT_OPTIONS o;
  o.path = wide(path);
  o.mode = MESH::RECONSTRUCT_CYLINDERS;
  const std::optional<IMPORT_RESULT> r = import_stl_file(o);
  ASSERT_TRUE(r && r->bodies.size() == 1) << GetParam();
  EXPECT_EQ(r->bodies[0].body->find_attribute(FACE_PART_ATT::type), nullptr) << GetParam();
  EXPECT_LT(5 * r->bodies[0].face_count, r->bodies[0].facet_count) << GetParam();
  // Kept as first recognized, not made again with less.
  EXPECT_EQ(r->bodies[0].mode, MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS) << GetParam();
  EXPECT_TRUE(r->warnings.empty()) << GetParam() << ": " << (r->warnings.empty() ? "" : r->warnings[0]);
}

INSTANTIATE_TEST_SUITE_P(Files, RealCadImport,
                         ::testing::Values("plate_holes.stl", "angle_block.stl", "pin_header_3.stl", "chip_2225.stl",
                                           "chip_2512.stl", "so8_package.stl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           name.erase(name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                           return name;
                         });

// A part recognizes the same wherever it lies. Each real part is placed far
// from the origin (its corners rounding to floats there) and the same
// floats are moved back by the same offset, exactly: both files hold the
// same shape, so the same faces must come of them.
struct FAR_CASE {
  const char* file;
  std::array<float, 3> offset;
};

class RealCadFarAway : public ::testing::TestWithParam<FAR_CASE> {};

TEST_P(RealCadFarAway, RecognizesAsNearTheOrigin) {
  const FAR_CASE& c = GetParam();
  const std::string path = real_cad_mesh(c.file);
  ASSERT_FALSE(path.empty()) << c.file << " is not beside the project (../shared/testdata/real-cad)";
  const EXACT_MESH mesh = read_stl_exactly(wide(path));
  std::vector<std::array<float, 3>> far(mesh.vertices), near(mesh.vertices);
  for (std::size_t i = 0; i < far.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      far[i][k] = mesh.vertices[i][k] + c.offset[k];
      near[i][k] = far[i][k] - c.offset[k];
    }
  std::vector<BIN_FACET> far_facets, near_facets;
  for (const std::array<uint32_t, 3>& t : mesh.triangles) {
    const auto& [a, b, d] = std::array{near[t[0]], near[t[1]], near[t[2]]};
    VECTOR3 n = cross(VECTOR3(b[0] - a[0], b[1] - a[1], b[2] - a[2]), VECTOR3(d[0] - a[0], d[1] - a[1], d[2] - a[2]));
    if (len(n) > 0.0) n = n / len(n);
    BIN_FACET f;
    f.values[0] = float(n.x), f.values[1] = float(n.y), f.values[2] = float(n.z);
    for (auto* out : {&far_facets, &near_facets}) {
      const auto& v = out == &far_facets ? far : near;
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) f.values[3 + 3 * k + j] = v[t[k]][j];
      out->push_back(f);
    }
  }
  std::array<uint64_t, 2> faces{};
  for (int i = 0; i < 2; ++i) {
    const std::string file = scratch_path(std::string(i ? "near_" : "far_") + c.file);
    const auto& facets = i ? near_facets : far_facets;
    write_file(file, binary_stl(facets, uint32_t(facets.size())));
    IMPORT_OPTIONS o;
    o.path = wide(file);
    o.mode = MESH::RECONSTRUCT_CYLINDERS;
    const std::optional<IMPORT_RESULT> r = import_stl_file(o);
    ASSERT_TRUE(r && r->bodies.size() == 1) << c.file;
    faces[i] = r->bodies[0].face_count;
  }
  EXPECT_EQ(faces[0], faces[1]) << c.file << ": far from the origin, then near it";
}

INSTANTIATE_TEST_SUITE_P(Files, RealCadFarAway,
                         ::testing::Values(FAR_CASE{"angle_block.stl", {1e3f, 2e3f, -5e2f}},
                                           FAR_CASE{"pin_header_3.stl", {5e4f, 5e4f, 5e4f}},
                                           FAR_CASE{"plate_holes.stl", {1e5f, 0.0f, 0.0f}}),
                         [](const ::testing::TestParamInfo<FAR_CASE>& info) {
                           std::string name = info.param.file;
                           name.erase(name.find('.'));
                           name.erase(std::remove(name.begin(), name.end(), '_'), name.end());
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(
    Files, RealCadExport,
    ::testing::Values(
        REAL_CAD_CASE{"plate with many holes: sliver facets across it took for a hole's cylinder", "plate_holes.stl"},
        REAL_CAD_CASE{"inch block: a flat cap with its corners on a hole's rim as a face on the cylinder",
                      "angle_block.stl"},
        REAL_CAD_CASE{"pin header: flat D-shaped caps of the pins as faces on their cylinders", "pin_header_3.stl"},
        REAL_CAD_CASE{"chip with end caps: ruling points of small cylinders left out beside a neighbour",
                      "chip_2225.stl"},
        REAL_CAD_CASE{"chip: its coplanar tops and their chamfers taken for one cylinder of a large radius",
                      "chip_2512.stl"}),
    case_name<REAL_CAD_CASE>);

// The load dialog recognizes planes at a resolution of 0.001 in every file
// over the face-count limit, however small its parts: a plate of many
// packages gets it. There so8_package's lower side wall takes the rounded
// parting line above its leads, and its ring passes twice through a corner
// at the wall's end; the run along the parting line became one chord that
// passed under the leads' top corners, the face's ring crossed itself and
// its facets folded: the save cut two leads off the body, and with the part
// moved along the plate left an edge used four times.
struct FIXED_RESOLUTION_CASE {
  const char* fault;
  const char* file;
  double dy;  // the part moved along y, its corners rounded to float there
};

void PrintTo(const FIXED_RESOLUTION_CASE& c, std::ostream* os) { *os << c.fault; }

// The binary STL file moved by dy along y, as a plate of copies holds it.
std::string moved_stl(const std::string& path, double dy) {
  std::string bytes = file_text(path);
  for (std::size_t at = 84; at + 50 <= bytes.size(); at += 50)
    for (int k = 0; k < 3; ++k) {
      float y;
      std::memcpy(&y, &bytes[at + 16 + 12 * k], 4);
      y = float(double(y) + dy);
      std::memcpy(&bytes[at + 16 + 12 * k], &y, 4);
    }
  const std::string moved = scratch_path("moved_" + std::to_string(dy) + "_" +
                                         path.substr(path.find_last_of('/') + 1));
  write_file(moved, bytes);
  return moved;
}

class RealCadAtFixedResolution : public ::testing::TestWithParam<FIXED_RESOLUTION_CASE> {};

TEST_P(RealCadAtFixedResolution, ReadsBackClosedWithTheSourceVolume) {
  const FIXED_RESOLUTION_CASE& c = GetParam();
  const std::string path = real_cad_mesh(c.file);
  ASSERT_FALSE(path.empty()) << c.file << " is not beside the project (../shared/testdata/real-cad)";
  IMPORT_OPTIONS plain;
  plain.path = wide(c.dy == 0.0 ? path : moved_stl(path, c.dy));
  const std::optional<IMPORT_RESULT> source = import_stl_file(plain);
  ASSERT_TRUE(source && source->bodies.size() == 1) << c.fault;
  const EXPORTED facets = export_made_body(*source->bodies[0].body, TESSELLATION_ACCURACY{});
  ASSERT_EQ(facets.open_edges, 0) << c.fault << ": the source is closed";
  IMPORT_OPTIONS o = plain;
  o.mode = MESH::RECONSTRUCT_PLANES;
  o.resolution = 0.001;
  const std::optional<IMPORT_RESULT> r = import_stl_file(o);
  ASSERT_TRUE(r && r->bodies.size() == 1) << c.fault;
  for (TESSELLATION_ACCURACY acc : {TESSELLATION_ACCURACY{}, TESSELLATION_ACCURACY{0.005, 0.05}}) {
    const EXPORTED e = export_made_body(*r->bodies[0].body, acc);
    expect_closed_with_volume(e, facets, acc, c.fault);
    // Every face laid out in its own plane: a face whose ring crosses itself
    // there is made of its ring's points, whose facets fold into walls inside
    // the part (2.7 % of its area here).
    EXPECT_EQ(e.t.mended_faces, 0) << c.fault << " at " << acc.distance;
    EXPECT_NEAR(e.area, facets.area, 0.001 * facets.area) << c.fault << " at " << acc.distance;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RealCadAtFixedResolution,
    ::testing::Values(
        FIXED_RESOLUTION_CASE{"so8 package: its side wall and the parting line above the leads", "so8_package.stl", 0.0},
        FIXED_RESOLUTION_CASE{"so8 package moved along a plate of copies", "so8_package.stl", 136.0321033000946}),
    case_name<FIXED_RESOLUTION_CASE>);

}  // namespace

namespace {

// Parts of the kinds the real CAD meshes are, generated: each is checked as
// the real ones are, at two accuracies, and keeps its holes as cylinders.

// A 100 x 60 plate with a grid of holes of three sizes.
void add_plate_with_hole_grid(MESH& m) {
  std::vector<std::vector<PLANE_POINT>> rings{rectangle(100, 60)};
  const double radii[] = {2.0, 3.5, 6.0};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) rings.push_back(circle(14 + 24 * i, 12 + 18 * j, radii[(i + j) % 3], 16 + 8 * ((i + j) % 3)));
  add_prism(m, rings, 6.35, 1, askew());
}

// A block about 1.3 x 1.0 x 1.35 inches with one face at 30 degrees, a
// round hole through it, in inch units.
void add_angled_block(MESH& m) {
  const double t = std::tan(qo_pi / 6);
  add_prism(m, {{{0, 0}, {1.3, 0}, {1.3, 1.0 - 0.4 * t}, {0.9, 1.0}, {0, 1.0}}, circle(0.5, 0.5, 0.125, 24)}, 1.35, 1,
            askew());
}

// Points of an arc about (cx, cy) from angle a0 to a1, both ends included,
// in chords that stand off the arc by sag at most, as a CAD exporter cuts a
// curve at its chord tolerance.
std::vector<PLANE_POINT> arc(double cx, double cy, double r, double a0, double a1, double sag) {
  const double step = 2 * std::acos(std::max(0.0, 1 - sag / r));
  const int n = std::max(1, int(std::ceil(std::fabs(a1 - a0) / step - 1e-9)));
  std::vector<PLANE_POINT> points;
  for (int k = 0; k <= n; ++k) {
    const double a = a0 + (a1 - a0) * k / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return points;
}

void append(std::vector<PLANE_POINT>& ring, const std::vector<PLANE_POINT>& points) {
  for (const PLANE_POINT& p : points)
    if (ring.empty() || std::hypot(p.x - ring.back().x, p.y - ring.back().y) > 1e-12) ring.push_back(p);
}

// The outline of a gull-wing lead 0.2 thick: out from the package, bent
// down by 75 degrees, a leg, bent back level and a foot; both bends with an
// inner radius of 0.15 and an outer one of 0.35, each side cut at the sag.
std::vector<PLANE_POINT> gull_wing_outline(double sag) {
  const double t = 0.2, rc = 0.25, phi = 75.0 * qo_pi / 180.0;
  // A walk along the middle line: straight pieces and turns (ccw > 0); each
  // side offset by half the thickness, left (+1) or right (-1).
  struct PIECE {
    double length, turn;
  };
  const PIECE pieces[] = {{0.3, 0}, {0, -phi}, {0.5, 0}, {0, phi}, {0.5, 0}};
  auto side = [&](double s) {
    std::vector<PLANE_POINT> points;
    PLANE_POINT p{0, 0};
    double heading = 0;
    auto normal = [](double h) { return PLANE_POINT{-std::sin(h), std::cos(h)}; };
    append(points, {{p.x + s * t / 2 * normal(heading).x, p.y + s * t / 2 * normal(heading).y}});
    for (const PIECE& piece : pieces) {
      if (piece.turn == 0) {
        p = {p.x + piece.length * std::cos(heading), p.y + piece.length * std::sin(heading)};
        append(points, {{p.x + s * t / 2 * normal(heading).x, p.y + s * t / 2 * normal(heading).y}});
        continue;
      }
      const double sigma = piece.turn > 0 ? 1 : -1;
      const PLANE_POINT c{p.x + sigma * rc * normal(heading).x, p.y + sigma * rc * normal(heading).y};
      // The side's point at heading h is c + (s t/2 - sigma rc) n(h).
      const double k = s * t / 2 - sigma * rc;
      const double a0 = std::atan2(k * normal(heading).y, k * normal(heading).x);
      append(points, arc(c.x, c.y, std::fabs(k), a0, a0 + piece.turn, sag));
      heading += piece.turn;
      p = {c.x - sigma * rc * normal(heading).x, c.y - sigma * rc * normal(heading).y};
    }
    return points;
  };
  std::vector<PLANE_POINT> ring = side(1), right = side(-1);
  std::reverse(right.begin(), right.end());
  append(ring, right);
  return ring;
}

// A lead 0.5 wide, its sides cut at a fifth of a percent of its diagonal of
// about 1.6 (3 microns), as a CAD exporter meshes a package, or at a
// twentieth of a percent.
template <int per_mille_x10>
void add_gull_wing_lead(MESH& m) {
  add_prism(m, {gull_wing_outline(per_mille_x10 * 1e-4 * 1.6)}, 0.5, 1, askew());
}

// A 3.2 x 1.6 x 0.6 chip: a body 0.5 high between metal end caps 0.5 long
// whose outer edges are rounded with a radius of 0.25, cut at a fifth of a
// percent of its diagonal of about 3.6, or at a twentieth of a percent.
template <int per_mille_x10>
void add_rounded_end_chip(MESH& m) {
  const double L = 3.2, H = 0.6, c = 0.5, step = 0.05, r = 0.25, sag = per_mille_x10 * 1e-4 * 3.6;
  const double q = 0.5 * qo_pi;
  std::vector<PLANE_POINT> ring;
  append(ring, {{c, 0}, {c, step}, {L - c, step}, {L - c, 0}});
  append(ring, arc(L - r, r, r, -q, 0, sag));
  append(ring, arc(L - r, H - r, r, 0, q, sag));
  append(ring, {{L - c, H}, {L - c, H - step}, {c, H - step}, {c, H}});
  append(ring, arc(r, H - r, r, q, 2 * q, sag));
  append(ring, arc(r, r, r, 2 * q, 3 * q, sag));
  add_prism(m, {ring}, 1.6, 1, askew());
}

struct GENERATED_CASE {
  const char* fault;
  void (*add)(MESH&);
};

void PrintTo(const GENERATED_CASE& c, std::ostream* os) { *os << c.fault; }

class GeneratedPartExport : public ::testing::TestWithParam<GENERATED_CASE> {};

TEST_P(GeneratedPartExport, ReadsBackClosedWithTheSourceVolume) {
  const GENERATED_CASE& c = GetParam();
  auto plain = repaired(c.add);
  const EXPORTED facets = export_body(*plain, MESH::RECONSTRUCT_NONE, TESSELLATION_ACCURACY{});
  ASSERT_EQ(facets.open_edges, 0) << c.fault << ": the generated part is closed";
  for (TESSELLATION_ACCURACY acc : {TESSELLATION_ACCURACY{}, TESSELLATION_ACCURACY{0.005, 0.05}}) {
    auto mesh = repaired(c.add);
    const EXPORTED e = export_body(*mesh, MESH::RECONSTRUCT_CYLINDERS, acc);
    EXPECT_FALSE(e.radii.empty()) << c.fault << ": its round parts are cylinders";
    expect_closed_with_volume(e, facets, acc, c.fault);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GeneratedPartExport,
    ::testing::Values(GENERATED_CASE{"plate with a grid of holes of three sizes", add_plate_with_hole_grid},
                      GENERATED_CASE{"block with an angled face and a hole at inch scale", add_angled_block},
                      GENERATED_CASE{"gull-wing lead with inner and outer bend radii", add_gull_wing_lead<20>},
                      GENERATED_CASE{"gull-wing lead with inner and outer bend radii, finely cut", add_gull_wing_lead<5>},
                      GENERATED_CASE{"chip with rounded metal end caps", add_rounded_end_chip<20>},
                      GENERATED_CASE{"chip with rounded metal end caps, finely cut", add_rounded_end_chip<5>}),
    case_name<GENERATED_CASE>);

// A solid of revolution about the z axis, the profile's (r, z) corners turned
// in segments steps, from a corner on the axis round to another: each row
// between two corners two triangles a step, a fan where a corner is on the
// axis, normals outward.
void add_revolved(MESH& m, int segments, const std::vector<PLANE_POINT>& profile) {
  auto at = [&](std::size_t k, int j) {
    const double u = 2 * qo_pi * j / segments;
    return POSITION3(profile[k].x * std::cos(u), profile[k].x * std::sin(u), profile[k].y);
  };
  for (std::size_t k = 0; k + 1 < profile.size(); ++k)
    for (int j = 0; j < segments; ++j) {
      const POSITION3 a = at(k, j), b = at(k, j + 1), c = at(k + 1, j + 1), d = at(k + 1, j);
      if (profile[k].x > 0) m.add_triangle(a, b, c, UNITVEC3{qo_nan, qo_nan, qo_nan});
      if (profile[k + 1].x > 0) m.add_triangle(a, c, d, UNITVEC3{qo_nan, qo_nan, qo_nan});
    }
}

// A cylinder of radius 10 and height 20 in 48 strips, both edges broken by a
// chamfer 0.5 high and depth deep: its rows lie a few degrees off the strips,
// within the estimated resolution (a third of the chamfer's side).
template <int hundredths>
void add_chamfered_cylinder(MESH& m) {
  const double r = 10.0, depth = 0.01 * hundredths;
  add_revolved(m, 48, {{0, 0}, {r - depth, 0}, {r, 0.5}, {r, 19.5}, {r - depth, 20}, {0, 20}});
}

// The same cylinder with both edges rounded by 2 in rows of 15 degrees: the
// rows next to the mantle lie 7.5 degrees off it.
void add_filleted_cylinder(MESH& m) {
  std::vector<PLANE_POINT> profile{{0, 0}};
  for (int i = 0; i <= 6; ++i) profile.push_back({8 + 2 * std::sin(i * qo_pi / 12), 2 - 2 * std::cos(i * qo_pi / 12)});
  for (int i = 6; i >= 0; --i) profile.push_back({8 + 2 * std::sin(i * qo_pi / 12), 18 + 2 * std::cos(i * qo_pi / 12)});
  profile.push_back({0, 20});
  add_revolved(m, 48, profile);
}

// Strips that take in the rows of a fine chamfer or fillet meet their
// neighbours a few degrees apart, along a line that misses the rows' corners
// by the chamfer's depth: the boundary straightened along it cut the whole
// mantle in by that depth, a percent of the volume, well within the hundredth
// the other parts are held to. A shallower chamfer's rows, tilted towards the
// next strip, pass the parallel test against it: a strip took them in, and
// then the next strip's facet between them as a notch, across the ridge.
class FineEdgeBreakExport : public ::testing::TestWithParam<GENERATED_CASE> {};

TEST_P(FineEdgeBreakExport, ReadsBackWithTheSourceVolumeWithinAThousandth) {
  const GENERATED_CASE& c = GetParam();
  auto plain = repaired(c.add);
  const EXPORTED facets = export_body(*plain, MESH::RECONSTRUCT_NONE, TESSELLATION_ACCURACY{});
  auto mesh = repaired(c.add);
  const EXPORTED e = export_body(*mesh, MESH::RECONSTRUCT_CYLINDERS, TESSELLATION_ACCURACY{});
  expect_closed_with_volume(e, facets, TESSELLATION_ACCURACY{}, c.fault);
  EXPECT_NEAR(e.volume, facets.volume, 1e-3 * facets.volume) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Cylinders, FineEdgeBreakExport,
    ::testing::Values(GENERATED_CASE{"chamfer 0.07 deep", add_chamfered_cylinder<7>},
                      GENERATED_CASE{"chamfer 0.05 deep, rows parallel to the next strip", add_chamfered_cylinder<5>},
                      GENERATED_CASE{"fillet of 2 in rows of 15 degrees", add_filleted_cylinder}),
    case_name<GENERATED_CASE>);

}  // namespace
