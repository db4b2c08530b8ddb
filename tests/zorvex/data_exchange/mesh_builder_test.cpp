// mesh_builder_test.cpp: STL solids and 3MF mesh objects into repaired
// meshes: vertices merged, every solid of a file read, units converted,
// failures reported with the right message.
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "host/kernel/services/errors.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using TRI = std::array<std::array<double, 3>, 3>;

// The unit cube, outward facing, 12 triangles.
std::vector<TRI> cube(double s = 1.0) {
  // The corners of a cube of side s with one corner at the origin.
  const double v[8][3] = {{0, 0, 0}, {s, 0, 0}, {s, s, 0}, {0, s, 0},
                          {0, 0, s}, {s, 0, s}, {s, s, s}, {0, s, s}};
  // The corner order makes each normal point outward. For {0, 2, 1} the edges (s, s, 0) and (s, 0,
  // 0) have the cross product (0, 0, -s²), pointing down from the bottom face.
  const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                        {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::vector<TRI> out;
  for (const auto& t : f)
    out.push_back({{{v[t[0]][0], v[t[0]][1], v[t[0]][2]},
                    {v[t[1]][0], v[t[1]][1], v[t[1]][2]},
                    {v[t[2]][0], v[t[2]][1], v[t[2]][2]}}});
  return out;
}

// Every facet gets the same normal text. std::to_string writes six decimals, so coordinates reach
// the file rounded to 1e-6.
std::string text_solid(const std::vector<TRI>& tris, const std::string& normal = "0 0 0") {
  std::string s = "solid s\n";
  for (const TRI& t : tris) {
    s += "facet normal " + normal + "\nouter loop\n";
    for (const auto& p : t)
      s += "vertex " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
           std::to_string(p[2]) + "\n";
    s += "endloop\nendfacet\n";
  }
  return s + "endsolid s\n";
}

std::string binary_solid(const std::vector<TRI>& tris) {
  std::vector<BIN_FACET> facets;
  for (const TRI& t : tris) {
    // The first three values are the normal, left at zero; corner c, axis k goes to value 3 + 3c +
    // k, as a float.
    BIN_FACET f{{0, 0, 0}, ""};
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) f.values[3 + 3 * c + k] = float(t[c][k]);
    facets.push_back(f);
  }
  // The count in the header is the actual number of facets.
  return binary_stl(facets, uint32_t(facets.size()));
}

// Collects one point per node of the vertex tree, so the size is the number of vertices after
// welding. A mesh without a tree gives none.
std::vector<POSITION3> vertices_of(const MESH& mesh) {
  std::vector<POSITION3> out;
  if (!mesh.get_vertex_tree()) return out;
  mesh.get_vertex_tree()->scan(
      [](STL_OCTREE_NODE* node, void* data) {
        static_cast<std::vector<POSITION3>*>(data)->push_back(node->location());
        return SCAN_CONTINUE;
      },
      &out);
  return out;
}

struct STL_CASE {
  const char* fault;
  std::string bytes;
  // One entry per mesh expected, in file order; empty lists expect no mesh at all.
  std::vector<uint64_t> polygons;  // per mesh
  std::vector<size_t> vertices;    // per mesh
};

class BuilderStl : public ::testing::TestWithParam<STL_CASE> {};

TEST_P(BuilderStl, OneRepairedMeshPerSolidWithFacets) {
  const STL_CASE& c = GetParam();
  const std::string path = scratch_path("builder.stl");
  write_file(path, c.bytes);
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  PROGRESS bar;
  builder.import_stl(wide(path).c_str(), meshes, &bar);
  // Every listed file is read to its end, so the bar ends at 100.
  EXPECT_EQ(bar.ticks(), 100) << c.fault;
  ASSERT_EQ(meshes.size(), c.polygons.size()) << c.fault;
  for (size_t i = 0; i < meshes.size(); ++i) {
    EXPECT_EQ(meshes[i]->get_polygon_count(), c.polygons[i]) << c.fault << " mesh " << i;
    EXPECT_EQ(vertices_of(*meshes[i]).size(), c.vertices[i]) << c.fault << " mesh " << i;
  }
}

// The first four triangles (bottom and top faces) already use all 8 corners, as do the last six
// (four side faces). So both partial solids expect 8 vertices.
const std::vector<TRI> kCube = cube();
const std::vector<TRI> kFour(kCube.begin(), kCube.begin() + 4);
const std::vector<TRI> kSix(kCube.begin() + 6, kCube.end());

// A solid with no facets gives no mesh, so the 4, 0, 6 file gives two meshes, and an empty file or
// a binary count of 0 gives none.
INSTANTIATE_TEST_SUITE_P(
    Files, BuilderStl,
    ::testing::Values(
        STL_CASE{"text cube", text_solid(kCube), {12}, {8}},
        STL_CASE{"binary cube", binary_solid(kCube), {12}, {8}},
        STL_CASE{"solids of 4, 0 and 6 facets: the third is read too",
                 text_solid(kFour) + text_solid({}) + text_solid(kSix), {4, 6}, {8, 8}},
        STL_CASE{"file without facets", text_solid({}), {}, {}},
        STL_CASE{"binary file with count 0", binary_solid({}), {}, {}},
        STL_CASE{"binary box with a colour in every field", colour_box_stl(), {260}, {132}},
        STL_CASE{"binary torus with filler in every field", filler_torus_stl(), {894}, {447}}),
    case_name<STL_CASE>);

// The error is thrown as HX_EXCEPTION; its cause is read from the module's current message id.
TEST(BuilderStlErrors, MissingFileRaisesCannotOpenAndAddsNothing) {
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  try {
    builder.import_stl(wide(scratch_path("nothing_here.stl")).c_str(), meshes, nullptr);
    FAIL() << "no error";
  } catch (const HX_EXCEPTION&) {
    EXPECT_EQ(sModule.current_id(), MSG_CANNOT_OPEN_FILE);
  }
  EXPECT_TRUE(meshes.empty());
}

TEST(BuilderStlErrors, MalformedSecondSolidKeepsTheFirstMesh) {
  const std::string path = scratch_path("second_bad.stl");
  // The second solid breaks off at a vertex with only two coordinates.
  write_file(path, text_solid(kCube) + "solid b\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n");
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  PROGRESS bar;
  try {
    builder.import_stl(wide(path).c_str(), meshes, &bar);
    FAIL() << "no error";
  } catch (const HX_EXCEPTION&) {
    // The broken solid makes the whole import fail with the unknown-format message. The first
    // cube's mesh is still in the list, and the bar still reaches 100.
    EXPECT_EQ(sModule.current_id(), MSG_FILE_UNKNOWN_FORMAT);
  }
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]->get_polygon_count(), 12u);
  EXPECT_EQ(bar.ticks(), 100);
}

TEST(BuilderStl, ZeroNormalIsReplacedByTheCornersNormal) {
  const std::string path = scratch_path("zero_normal.stl");
  // With the normal given as zero, the corners decide: (1, 0, 0) × (0, 1, 0) = (0, 0, 1).
  write_file(path, text_solid({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}, "0 0 0"));
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(wide(path).c_str(), meshes, nullptr);
  ASSERT_EQ(meshes.size(), 1u);
  ASSERT_FALSE(meshes[0]->get_polygons().empty());
  const UNITVEC3& n = meshes[0]->get_polygons().front()->get_normal();
  EXPECT_NEAR(n.z, 1.0, 1e-12);
}

// A vertex's rounding margin grows with its coordinates: far from the origin
// it spans hundreds of the vertex grid's cells per axis, and a weld that
// entered the vertex in each of them took minutes and gigabytes. The solid
// welds there as near the origin, plain or as a mesh.
TEST(BuilderStl, SolidFarFromTheOriginWeldsAsNearIt) {
  // Side 64 shifted by 1e8. Floats near 1e8 are spaced 8 apart, and both 1e8 and 1e8 + 64 are
  // multiples of 8, so the binary file keeps the corners exact.
  std::vector<TRI> far = cube(64.0);
  for (TRI& t : far)
    for (auto& p : t)
      for (double& c : p) c += 1e8;
  for (const auto& [name, bytes] : {std::pair<std::string, std::string>{"far_text.stl", text_solid(far)},
                                    std::pair<std::string, std::string>{"far_binary.stl", binary_solid(far)}}) {
    const std::string path = scratch_path(name);
    write_file(path, bytes);
    // The import is made with plain_below at 0 and at 150000. The solid may come back either as a
    // plain solid or as a mesh, and the counts are checked in whichever form is given.
    for (const uint64_t plain_below : {uint64_t(0), uint64_t(150000)}) {
      SCOPED_TRACE(name + ", plain below " + std::to_string(plain_below));
      MESH_BUILDER builder(resolution::_min_resabs);
      STL_SOLID_LIST solids;
      builder.import_stl(wide(path).c_str(), solids, nullptr, plain_below);
      ASSERT_EQ(solids.size(), 1u);
      const STL_SOLID& s = solids[0];
      if (s.plain) {
        EXPECT_EQ(s.plain->facet_count(), 12u);
        EXPECT_EQ(s.plain->vertex_count(), 8u);
      } else {
        EXPECT_EQ(s.mesh->get_polygon_count(), 12u);
        EXPECT_EQ(vertices_of(*s.mesh).size(), 8u);
      }
    }
  }
}

// The loaded model is handed back through model so the caller holds it along with the object and
// can read its unit. Returns nullptr when the package has no mesh object.
std::shared_ptr<LIB3MF_MESH_OBJECT> first_mesh_object(const std::string& model_xml,
                                                      std::shared_ptr<LIB3MF_MODEL>& model) {
  const std::string path = scratch_path("builder.3mf");
  write_3mf(path, model_xml);
  model = Lib3mfAdapter::GetInstance()->LoadModel(wide(path), LIB3MF_CONTENT_3MF, nullptr);
  auto it = model->GetMeshObjects();
  if (!it->MoveNext()) return nullptr;
  return it->GetCurrentMeshObject();
}

// Builds one object with id 1, placed by one build item without a transform, in the unit given.
std::string model_xml(const char* unit, const std::vector<std::array<double, 3>>& vertices,
                      const std::vector<std::array<int, 3>>& triangles) {
  std::string v, t;
  for (const auto& p : vertices)
    v += "<vertex x=\"" + std::to_string(p[0]) + "\" y=\"" + std::to_string(p[1]) + "\" z=\"" +
         std::to_string(p[2]) + "\"/>";
  for (const auto& i : triangles)
    t += "<triangle v1=\"" + std::to_string(i[0]) + "\" v2=\"" + std::to_string(i[1]) +
         "\" v3=\"" + std::to_string(i[2]) + "\"/>";
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"") + unit +
         "\" xml:lang=\"en-US\" xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\">"
         "<resources><object id=\"1\" type=\"model\"><mesh><vertices>" + v +
         "</vertices><triangles>" + t +
         "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>";
}

TEST(Builder3mf, CubeInInchesGivesEightVerticesInMillimetres) {
  std::vector<std::array<double, 3>> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<std::array<int, 3>> t = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7},
                                             {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                                             {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  std::shared_ptr<LIB3MF_MODEL> model;
  // The cube of side 1 inch, read in inches.
  auto object = first_mesh_object(model_xml("inch", v, t), model);
  ASSERT_TRUE(object);
  MESH_BUILDER builder(resolution::_min_resabs);
  const std::unique_ptr<MESH> mesh = builder.make_mesh(object, model->GetUnit());
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->get_polygon_count(), 12u);
  const auto vertices = vertices_of(*mesh);
  EXPECT_EQ(vertices.size(), 8u);
  bool found = false;
  // The exact comparison requires the inch factor to be applied as 25.4 exactly.
  for (const POSITION3& p : vertices) found |= p == POSITION3(25.4, 0, 0);
  EXPECT_TRUE(found) << "the inch vertex (1, 0, 0) becomes (25.4, 0, 0)";
}

TEST(Builder3mf, VerticesWithinTheResolutionMerge) {
  const std::vector<std::array<double, 3>> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},
                                                {1, 0, 0.0000004}, {1, 1, 0}};
  std::shared_ptr<LIB3MF_MODEL> model;
  // With a resolution of 1e-6, vertex 3 merges with vertex 1, so five given vertices leave four,
  // and both triangles remain.
  auto object = first_mesh_object(model_xml("millimeter", v, {{0, 1, 2}, {3, 4, 2}}), model);
  ASSERT_TRUE(object);
  MESH_BUILDER builder(1e-6);
  const std::unique_ptr<MESH> mesh = builder.make_mesh(object, MODELUNIT_MILLIMETER);
  EXPECT_EQ(vertices_of(*mesh).size(), 4u);
  EXPECT_EQ(mesh->get_polygon_count(), 2u);
}

TEST(Builder3mf, MeshObjectWithoutTrianglesGivesAnEmptyMesh) {
  const auto model = Lib3mfAdapter::CreateModel();
  std::shared_ptr<LIB3MF_MESH_OBJECT> object = model->AddMeshObject();
  MESH_BUILDER builder(resolution::_min_resabs);
  // A mesh object with no triangles still gives a mesh, just empty.
  const std::unique_ptr<MESH> mesh = builder.make_mesh(object, MODELUNIT_MILLIMETER);
  ASSERT_TRUE(mesh);
  EXPECT_EQ(mesh->get_polygon_count(), 0u);
  EXPECT_TRUE(mesh->get_polygons().empty());
}

TEST(Builder, ImportResolutionIsTheGivenOneOrTheDefault) {
  EXPECT_EQ(MESH_BUILDER(0.01).get_mesh_import_resolution().resabs(), 0.01);
  // A resolution that is not positive, such as -1, falls back to 1e-6.
  EXPECT_EQ(MESH_BUILDER(-1.0).get_mesh_import_resolution().resabs(), 1e-6);
}

}  // namespace

namespace {

// The example files stay readable and mean what their generator says.
TEST(Examples, StlExamplesGiveTheirSolids) {
  // The examples are read from the source tree, not from the scratch folder.
  const std::string dir = std::string(ZVX_SOURCE_ROOT) + "/examples/";
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(wide(dir + "two_solids.stl").c_str(), meshes, nullptr);
  // two_solids.stl holds a 12-facet cube with 8 vertices and a second solid of 4 facets.
  ASSERT_EQ(meshes.size(), 2u);
  EXPECT_EQ(meshes[0]->get_polygon_count(), 12u);
  EXPECT_EQ(vertices_of(*meshes[0]).size(), 8u);
  EXPECT_EQ(meshes[1]->get_polygon_count(), 4u);
  // Cleared so the next counts cover only cube_binary.stl's solids.
  meshes.clear();
  builder.import_stl(wide(dir + "cube_binary.stl").c_str(), meshes, nullptr);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(vertices_of(*meshes[0]).size(), 8u);
}

TEST(Examples, ThreeMfExampleHasComponentsColoursAndMetadata) {
  const auto model = Lib3mfAdapter::GetInstance()->LoadModel(
      wide(std::string(ZVX_SOURCE_ROOT) + "/examples/assembly_colours.3mf"), LIB3MF_CONTENT_3MF,
      nullptr);
  // The example has 3 metadata entries and 2 mesh objects.
  EXPECT_EQ(model->GetMetaDataCount(), 3u);
  auto meshes = model->GetMeshObjects();
  MESH_BUILDER builder(resolution::_min_resabs);
  int coloured = 0, count = 0;
  while (meshes->MoveNext()) {
    auto object = meshes->GetCurrentMeshObject();
    sColor c;
    // GetObjectLevelColor returns whether the object has a colour; the bool adds 1 per coloured
    // object.
    coloured += object->GetObjectLevelColor(c);
    // Each mesh object must also build into a non-empty mesh in the model's unit.
    EXPECT_GT(builder.make_mesh(object, model->GetUnit())->get_polygon_count(), 0u);
    ++count;
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(coloured, 2);
  auto assemblies = model->GetComponentsObjects();
  ASSERT_TRUE(assemblies->MoveNext());
  // The assembly joins 2 components.
  EXPECT_EQ(assemblies->GetCurrentComponentsObject()->GetComponentCount(), 2u);
}

}  // namespace
