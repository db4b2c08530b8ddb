// mf_import_test.cpp: the import of STL and 3MF files into bodies without
// Lisp: the entries of the plain result in file order, the mode one mesh
// widens kept for the later ones, the resolution refused only where a mesh
// uses it, and a failure that leaves no body behind.
#include "../../fixtures/case_name.h"
#include "test_files.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_import.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// A text STL of strips of squares, one solid each, in the plane z = index:
// n squares make 2n facets, nothing for the repair to do.
std::string strips_stl(const std::string& name, const std::vector<int>& squares) {
  std::ostringstream s;
  for (std::size_t k = 0; k < squares.size(); ++k) {
    s << "solid strip\n";
    auto facet = [&](int ax, int ay, int bx, int by, int cx, int cy) {
      s << "facet normal 0 0 1\nouter loop\n";
      for (auto [x, y] : {std::pair{ax, ay}, {bx, by}, {cx, cy}}) s << "vertex " << x << " " << y << " " << k << "\n";
      s << "endloop\nendfacet\n";
    };
    for (int i = 0; i < squares[k]; ++i) {
      facet(i, 0, i + 1, 0, i + 1, 1);
      facet(i, 0, i + 1, 1, i, 1);
    }
    s << "endsolid strip\n";
  }
  const std::string path = scratch_path(name);
  write_file(path, s.str());
  return path;
}

IMPORT_OPTIONS options_for(const std::string& path) {
  IMPORT_OPTIONS o;
  o.path = wide(path);
  return o;
}

TEST(ImportStlFile, SolidsBecomeBodiesInFileOrderWithTheWidenedModeKept) {
  IMPORT_OPTIONS o = options_for(strips_stl("widen.stl", {10, 3}));
  o.facecount_limit = 15;
  PROGRESS bar(205);
  o.progress = &bar;
  const resolution global = get_g5_geores();
  const std::optional<IMPORT_RESULT> r = import_stl_file(o);
  ASSERT_TRUE(r);
  EXPECT_TRUE(get_g5_geores() == global);
  EXPECT_EQ(r->root_name, L"widen.stl");
  EXPECT_FALSE(r->metadata);
  EXPECT_TRUE(r->assemblies.empty());
  ASSERT_EQ(r->bodies.size(), 2u);
  ASSERT_EQ(r->root_components.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const IMPORT_BODY& b = r->bodies[i];
    EXPECT_EQ(b.id, std::int64_t(i));
    EXPECT_EQ(b.name, L"Mesh");
    ASSERT_TRUE(b.body);
    EXPECT_EQ(b.facet_count, i == 0 ? 20u : 6u);
    EXPECT_EQ(b.mode, MESH::RECONSTRUCT_PLANES) << i;
    EXPECT_FALSE(b.color);
    EXPECT_EQ(r->root_components[i].target, std::int64_t(i));
    EXPECT_FALSE(r->root_components[i].placement);
  }
  // The first reached the limit without a resolution: 0.001; the second was
  // only widened, so its own estimate.
  EXPECT_EQ(r->bodies[0].resolution, 0.001);
  EXPECT_NE(r->bodies[1].resolution, 0.001);
  EXPECT_EQ(r->mode, MESH::RECONSTRUCT_PLANES);
  EXPECT_EQ(bar.ticks(), 200);
}

TEST(ImportStlFile, FileWithoutFacetsGivesNothing) {
  const std::string path = scratch_path("no_facets.stl");
  write_file(path, "solid empty\nendsolid empty\n");
  IMPORT_OPTIONS o = options_for(path);
  o.resolution_unreadable = true;  // no mesh uses it
  EXPECT_FALSE(import_stl_file(o));
}

struct RESOLUTION_CASE {
  const char* fault;
  std::optional<double> resolution;
  bool unreadable;
  MESH::SURFACE_RECONSTRUCTION mode;
  bool imports;
};

class ImportResolution : public ::testing::TestWithParam<RESOLUTION_CASE> {};

TEST_P(ImportResolution, IsRefusedOnlyWhereAMeshUsesIt) {
  const RESOLUTION_CASE& c = GetParam();
  IMPORT_OPTIONS o = options_for(strips_stl("resolution.stl", {2, 3}));
  o.resolution = c.resolution;
  o.resolution_unreadable = c.unreadable;
  o.mode = c.mode;
  const std::size_t entities = ENTITY::live_count();
  const resolution global = get_g5_geores();
  if (c.imports) {
    const std::optional<IMPORT_RESULT> r = import_stl_file(o);
    ASSERT_TRUE(r) << c.fault;
    EXPECT_EQ(r->bodies.size(), 2u) << c.fault;
  } else {
    EXPECT_THROW(import_stl_file(o), HX_EXCEPTION) << c.fault;
    EXPECT_EQ(ENTITY::live_count(), entities) << c.fault;
  }
  EXPECT_TRUE(get_g5_geores() == global) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportResolution,
    ::testing::Values(
        RESOLUTION_CASE{"zero without reconstruction is unused", 0.0, false, MESH::RECONSTRUCT_NONE, true},
        RESOLUTION_CASE{"negative without reconstruction is unused", -1.0, false, MESH::RECONSTRUCT_NONE, true},
        RESOLUTION_CASE{"zero with planes is refused", 0.0, false, MESH::RECONSTRUCT_PLANES, false},
        RESOLUTION_CASE{"negative with planes is refused", -1.0, false, MESH::RECONSTRUCT_PLANES, false},
        RESOLUTION_CASE{"too fine for the host is refused", 1e-12, false, MESH::RECONSTRUCT_PLANES, false},
        RESOLUTION_CASE{"a given one with planes imports", 0.01, false, MESH::RECONSTRUCT_PLANES, true},
        RESOLUTION_CASE{"no number fails the first mesh", std::nullopt, true, MESH::RECONSTRUCT_NONE, false}),
    case_name<RESOLUTION_CASE>);

TEST(Import3mfFile, ModelGivesBuildItemsAssembliesColouredBodiesAndMetadataInFileOrder) {
  auto model = Lib3mfAdapter::CreateModel();
  model->SetUnit(MODELUNIT_INCH);
  auto red = model->AddMeshObject();
  red->SetGeometry({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}},
                   {{{0, 2, 1}}, {{0, 1, 3}}, {{1, 2, 3}}, {{2, 0, 3}}});
  red->SetObjectLevelColor(sColor{255, 0, 0, 255});
  auto plain = model->AddMeshObject();
  plain->SetGeometry({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, {{{0, 1, 2}}});
  plain->SetName("Bracket");
  auto group = model->AddComponentsObject();
  group->AddComponent(*red, sTransform{{{1, 0, 0, 2}, {0, 1, 0, 0}, {0, 0, 1, 0}}});
  group->AddComponent(*plain, sTransform{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}});
  model->AddBuildItem(*group, sTransform{{{1, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 1, 0}}});
  model->AddMetaData("Title", "Fixture");
  model->AddMetaData("Designer", "Zorvex tests");
  const std::string path = scratch_path("plain.3mf");
  Lib3mfAdapter::GetInstance()->SaveModel(model, wide(path), LIB3MF_CONTENT_3MF, nullptr);

  const IMPORT_RESULT r = import_3mf_file(options_for(path));
  EXPECT_EQ(r.root_name, L"plain.3mf");
  ASSERT_EQ(r.root_components.size(), 1u);
  EXPECT_EQ(r.root_components[0].target, group->GetResourceID());
  ASSERT_TRUE(r.root_components[0].placement);
  EXPECT_DOUBLE_EQ((*r.root_components[0].placement)(1, 3), 25.4);
  ASSERT_EQ(r.assemblies.size(), 1u);
  EXPECT_EQ(r.assemblies[0].name, L"Components");
  ASSERT_EQ(r.assemblies[0].components.size(), 2u);
  EXPECT_EQ(r.assemblies[0].components[0].target, red->GetResourceID());
  EXPECT_DOUBLE_EQ((*r.assemblies[0].components[0].placement)(0, 3), 50.8);
  const auto& second = r.assemblies[0].components[1].placement;
  EXPECT_TRUE(!second || second->is_identity());
  ASSERT_EQ(r.bodies.size(), 2u);
  EXPECT_EQ(r.bodies[0].id, red->GetResourceID());
  EXPECT_EQ(r.bodies[0].name, L"Mesh");
  ASSERT_TRUE(r.bodies[0].color);
  EXPECT_EQ(int32_t(*r.bodies[0].color), int32_t(0xFFFF0000u));
  EXPECT_EQ(r.bodies[1].name, L"Bracket");
  ASSERT_TRUE(r.bodies[1].color);
  EXPECT_EQ(int32_t(*r.bodies[1].color), 0);
  ASSERT_TRUE(r.metadata);
  EXPECT_EQ(*r.metadata, (std::vector<std::pair<std::string, std::string>>{{"Title", "Fixture"},
                                                                          {"Designer", "Zorvex tests"}}));
}

TEST(Import3mfFile, FailureOfALaterMeshLeavesNoBodyAndNoResolutionChange) {
  const std::string path = scratch_path("bad_second.3mf");
  write_3mf(path,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
            "<object id=\"1\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
            "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
            "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
            "<object id=\"2\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
            "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
            "<triangle v1=\"0\" v2=\"1\" v3=\"7\"/></triangles></mesh></object>"
            "</resources><build><item objectid=\"1\"/><item objectid=\"2\"/></build></model>");
  IMPORT_OPTIONS o = options_for(path);
  o.mode = MESH::RECONSTRUCT_PLANES;
  const std::size_t entities = ENTITY::live_count();
  const resolution global = get_g5_geores();
  EXPECT_ANY_THROW(import_3mf_file(o));
  EXPECT_EQ(ENTITY::live_count(), entities);
  EXPECT_TRUE(get_g5_geores() == global);
}

}  // namespace
