// mf_import_test.cpp: the import of STL and 3MF files into bodies without
// Lisp: the entries of the plain result in file order, the mode one mesh
// widens kept for the later ones, the resolution refused only where a mesh
// uses it, and a failure that leaves no body behind.
#include "../../fixtures/case_name.h"
#include "package_shapes.h"
#include "test_files.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/model/model.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_import.h"
#include "zorvex/data_exchange/src/save_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <set>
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

// A text STL of a tube of 12 strips (radius 5, length 10) closed at the
// bottom by a fan from one rim corner (every corner on the rim) and at the
// top by a fan around its centre: 750 x sin 30 deg x 2 = 750 of volume.
std::string rim_cap_tube_stl(const std::string& name) {
  const int n = 12;
  auto rim = [&](int i, double z) {
    const double a = 2.0 * std::numbers::pi * (i % n) / n;
    return std::array<double, 3>{5.0 * std::cos(a), 5.0 * std::sin(a), z};
  };
  std::ostringstream s;
  s.precision(17);
  s << "solid tube\n";
  auto facet = [&](std::array<double, 3> p, std::array<double, 3> q, std::array<double, 3> r) {
    s << "facet normal 0 0 0\nouter loop\n";
    for (const auto& v : {p, q, r}) s << "vertex " << v[0] << " " << v[1] << " " << v[2] << "\n";
    s << "endloop\nendfacet\n";
  };
  for (int i = 0; i < n; ++i) {
    facet(rim(i, 0), rim(i + 1, 0), rim(i + 1, 10));
    facet(rim(i, 0), rim(i + 1, 10), rim(i, 10));
    facet({0, 0, 10}, rim(i, 10), rim(i + 1, 10));
  }
  for (int i = 1; i + 1 < n; ++i) facet(rim(0, 0), rim(i + 1, 0), rim(i, 0));
  s << "endsolid tube\n";
  const std::string path = scratch_path(name);
  write_file(path, s.str());
  return path;
}

// A body whose recognized faces do not close it (the rim cap joined to the
// cylinder when the closing check is off) is made again with planes only:
// the entry says so in its mode, the warnings say which body and why, and
// the body is closed with the mesh's volume. With the check the cap stays a
// plane beside the cylinder (it once took the cylinder down with it), and
// no word is said.
TEST(ImportStlFile, BodyWhoseFacesDoNotCloseItIsMadeAgainWithPlanesAndSaysSo) {
  for (const bool closing : {false, true}) {
    IMPORT_OPTIONS o = options_for(rim_cap_tube_stl("rim_cap_tube.stl"));
    o.mode = MESH::RECONSTRUCT_CYLINDERS;
    o.closing_regions = closing;
    const std::optional<IMPORT_RESULT> r = import_stl_file(o);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->bodies.size(), 1u);
    const IMPORT_BODY& b = r->bodies[0];
    const BODY_MEASURE m = measure_body(*b.body, TESSELLATION_ACCURACY{b.resolution, std::numbers::pi / 2});
    EXPECT_TRUE(m.closed) << closing;
    EXPECT_FALSE(b.body->find_attribute(FACE_PART_ATT::type)) << closing;
    if (closing) {
      EXPECT_EQ(b.mode, MESH::RECONSTRUCT_PLANES | MESH::RECONSTRUCT_CYLINDERS);
      EXPECT_TRUE(r->warnings.empty());
      // The cylinder and the two caps.
      EXPECT_EQ(b.face_count, 3u);
    } else {
      EXPECT_EQ(b.mode, MESH::RECONSTRUCT_PLANES);
      EXPECT_EQ(r->warnings,
                std::vector<std::string>{"The recognized faces of Mesh did not close it; it was made with planes only."});
      // Planes only: the tube's 24 facets joined into 12 strips, and the caps.
      EXPECT_EQ(b.face_count, 14u);
      EXPECT_NEAR(m.volume, 750.0, 1e-6);
    }
  }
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
    // A resolution that is no number is the host's conversion error; one the
    // host refuses is named with its range.
    try {
      import_stl_file(o);
      ADD_FAILURE() << c.fault;
    } catch (const HX_EXCEPTION&) {
      EXPECT_TRUE(c.unreadable) << c.fault;
    } catch (const ZVX_INPUT_REFUSED& e) {
      EXPECT_FALSE(c.unreadable) << c.fault;
      EXPECT_NE(std::string(e.what()).find("is outside the range the modeller works in"), std::string::npos);
    }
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

// Packages as writers shape them: a body per mesh object with all its
// triangles, and the load report naming what was left out.
class Import3mfShape : public ::testing::TestWithParam<PACKAGE_SHAPE> {};

TEST_P(Import3mfShape, GivesEveryBodyWholeAndTheWarnings) {
  const PACKAGE_SHAPE& c = GetParam();
  const std::string path = scratch_path("shape.3mf");
  write_file(path, c.bytes);
  const IMPORT_RESULT r = import_3mf_file(options_for(path));
  ASSERT_EQ(r.bodies.size(), c.objects) << c.shape;
  std::uint64_t triangles = 0;
  for (const IMPORT_BODY& b : r.bodies) triangles += b.facet_count + b.degenerate_count;
  EXPECT_EQ(triangles, c.triangles) << c.shape;
  ASSERT_EQ(r.warnings.size(), c.warnings.size()) << c.shape << ::testing::PrintToString(r.warnings);
  for (std::size_t i = 0; i < c.warnings.size(); ++i)
    EXPECT_NE(r.warnings[i].find(c.warnings[i]), std::string::npos) << c.shape << ": " << r.warnings[i];
  for (std::size_t i = 0; i < c.names.size(); ++i)
    EXPECT_TRUE(r.bodies[i].name == Lib3mfAdapter::utf8_to_utf16(c.names[i])) << c.shape << ": " << c.names[i];
}

INSTANTIATE_TEST_SUITE_P(Writers, Import3mfShape, ::testing::ValuesIn(package_shapes()), case_name<PACKAGE_SHAPE>);

// A PrusaSlicer project keeps an object's modifiers, negative volumes and
// support volumes in the object's mesh, named by triangle range in
// Metadata/Slic3r_PE_model.config; PrusaSlicer's object is its model parts
// alone. Object 1's mesh is four tetrahedra, triangles 0-3, 4-7, 8-11, 12-15,
// or 1-16 after a first triangle that repeats a corner.
std::string prusa_project(const std::string& volumes_config, bool corner_repeated_first = false) {
  std::string vertices, triangles = corner_repeated_first ? "<triangle v1=\"0\" v2=\"0\" v3=\"1\"/>" : "";
  for (int k = 0; k < 4; ++k) {
    const std::string x = std::to_string(10 * k);
    vertices += "<vertex x=\"" + x + "\" y=\"0\" z=\"0\"/><vertex x=\"" + x + ".5\" y=\"0\" z=\"0\"/><vertex x=\"" +
                x + "\" y=\"1\" z=\"0\"/><vertex x=\"" + x + "\" y=\"0\" z=\"1\"/>";
    for (const char* t : {"0 2 1", "0 1 3", "1 2 3", "2 0 3"}) {
      int a = 0, b = 0, c = 0;
      std::sscanf(t, "%d %d %d", &a, &b, &c);
      triangles += "<triangle v1=\"" + std::to_string(4 * k + a) + "\" v2=\"" + std::to_string(4 * k + b) + "\" v3=\"" +
                   std::to_string(4 * k + c) + "\"/>";
    }
  }
  const std::string model =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
      "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources><object id=\"1\" type=\"model\">"
      "<mesh><vertices>" + vertices + "</vertices><triangles>" + triangles +
      "</triangles></mesh></object></resources><build><item objectid=\"1\"/></build></model>";
  return package_3mf(relationship_xml("/3D/3dmodel.model", kModelRelationshipType),
                     {{"3D/3dmodel.model", model},
                      {"Metadata/Slic3r_PE_model.config",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><object id=\"1\" instances_count=\"1\">" +
                           volumes_config + "</object></config>"}});
}

std::string prusa_volume(int first, int last, const std::string& name, const std::string& metadata) {
  return "<volume firstid=\"" + std::to_string(first) + "\" lastid=\"" + std::to_string(last) +
         "\"><metadata type=\"volume\" key=\"name\" value=\"" + name + "\"/>" + metadata + "</volume>";
}

std::string volume_type(const std::string& type) {
  return "<metadata type=\"volume\" key=\"volume_type\" value=\"" + type + "\"/>";
}

TEST(Import3mfFile, PrusaSlicerVolumesThatAreNoPartOfTheSolidAreLeftOutAndNamed) {
  const std::string part = prusa_volume(0, 3, "part", volume_type("ModelPart"));
  struct CASE {
    const char* what;
    std::string bytes;
    std::uint64_t facets;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a modifier, a negative volume and a support blocker",
       prusa_project(part + prusa_volume(4, 7, "mod", volume_type("ParameterModifier")) +
                     prusa_volume(8, 11, "hole", volume_type("NegativeVolume")) +
                     prusa_volume(12, 15, "blk", volume_type("SupportBlocker"))),
       4,
       {"Object 1 holds PrusaSlicer's modifier \"mod\" (its triangles 4 to 7), which is no part of the object's solid",
        "negative volume \"hole\" (its triangles 8 to 11), which PrusaSlicer cuts out of the object as it slices; it "
        "was not imported, and nothing was cut",
        "support blocker \"blk\" (its triangles 12 to 15)"}},
      {"an older project's modifier flag, and a second model part",
       prusa_project(part + prusa_volume(4, 7, "mod", "<metadata type=\"volume\" key=\"modifier\" value=\"1\"/>") +
                     prusa_volume(8, 15, "part 2", "")),
       12, {"modifier \"mod\""}},
      {"an object of modifiers alone is imported whole",
       prusa_project(prusa_volume(0, 15, "mod", volume_type("ParameterModifier"))), 16, {}},
      {"a range past the object's triangles is not followed",
       prusa_project(part + prusa_volume(4, 16, "mod", volume_type("ParameterModifier"))), 16, {}},
      {"a configuration that is no XML",
       [&part] {
         std::string bytes = prusa_project(part + prusa_volume(4, 7, "mod", volume_type("ParameterModifier")));
         bytes.replace(bytes.find("<config>"), 8, "<config ");
         return bytes;
       }(),
       16, {"PrusaSlicer's configuration Metadata/Slic3r_PE_model.config cannot be read"}},
      // The triangle left out moves the later ones: the blocker is the last
      // tetrahedron still, and the report gives the project's numbers.
      {"a triangle that repeats a corner before a support blocker",
       prusa_project(prusa_volume(0, 4, "part", volume_type("ModelPart")) + prusa_volume(5, 12, "part 2", "") +
                         prusa_volume(13, 16, "blk", volume_type("SupportBlocker")),
                     true),
       12, {"1 triangle of object 1 repeats a corner and was left out.", "support blocker \"blk\" (its triangles 13 to 16)"}},
  };
  for (const CASE& c : cases) {
    const std::string path = scratch_path("prusa.3mf");
    write_file(path, c.bytes);
    const IMPORT_RESULT r = import_3mf_file(options_for(path));
    ASSERT_EQ(r.bodies.size(), 1u) << c.what;
    EXPECT_EQ(r.bodies[0].facet_count + r.bodies[0].degenerate_count, c.facets) << c.what;
    ASSERT_EQ(r.warnings.size(), c.warnings.size()) << c.what << ::testing::PrintToString(r.warnings);
    for (std::size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_NE(r.warnings[i].find(c.warnings[i]), std::string::npos) << c.what << ": " << r.warnings[i];
  }
}

// The multi-file slicers' layout: each build item places a components object
// of the root model, whose component reaches a mesh object of another model
// part. Each mesh must arrive once, as the body its own component names, and
// every item where the file puts it.
TEST(Import3mfFile, ModelPartsOfTheirOwnGiveEachItemItsPlacementAndMesh) {
  const auto shapes = package_shapes();
  const auto shape = std::find_if(shapes.begin(), shapes.end(), [](const PACKAGE_SHAPE& c) {
    return std::string(c.shape).find("multi-file slicer's package of three") != std::string::npos;
  });
  ASSERT_NE(shape, shapes.end());
  const std::string path = scratch_path("parts_of_their_own.3mf");
  write_file(path, shape->bytes);
  const IMPORT_RESULT r = import_3mf_file(options_for(path));
  ASSERT_EQ(r.root_components.size(), 3u);
  ASSERT_EQ(r.assemblies.size(), 3u);
  ASSERT_EQ(r.bodies.size(), 3u);
  std::set<std::int64_t> reached;
  for (std::size_t i = 0; i < 3; ++i) {
    const IMPORT_COMPONENT& item = r.root_components[i];
    ASSERT_TRUE(item.placement);
    EXPECT_DOUBLE_EQ((*item.placement)(0, 3), 20.0 * double(i + 1));
    EXPECT_DOUBLE_EQ((*item.placement)(1, 3), 5.0);
    const auto assembly = std::find_if(r.assemblies.begin(), r.assemblies.end(),
                                       [&](const IMPORT_ASSEMBLY& a) { return a.id == item.target; });
    ASSERT_NE(assembly, r.assemblies.end());
    ASSERT_EQ(assembly->components.size(), 1u);
    const std::int64_t body = assembly->components[0].target;
    EXPECT_TRUE(std::any_of(r.bodies.begin(), r.bodies.end(), [&](const IMPORT_BODY& b) { return b.id == body; }));
    reached.insert(body);
  }
  EXPECT_EQ(reached.size(), 3u);  // one mesh each, though each part numbers its object 1
}

// ---- packages written by PrusaSlicer ----------------------------------------------

using TRIANGLE = std::array<std::array<float, 3>, 3>;

// A facet with its outward normal, as a slicer wants it (one with a zero
// normal it refuses to load).
BIN_FACET normal_facet(const TRIANGLE& t) {
  const float u[3] = {t[1][0] - t[0][0], t[1][1] - t[0][1], t[1][2] - t[0][2]};
  const float v[3] = {t[2][0] - t[0][0], t[2][1] - t[0][1], t[2][2] - t[0][2]};
  float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float& x : n) x /= length;
  return BIN_FACET{{n[0], n[1], n[2], t[0][0], t[0][1], t[0][2], t[1][0], t[1][1], t[1][2], t[2][0], t[2][1], t[2][2]}, "", -1};
}

// A closed box of 12 facets with its low corner at x0.
std::vector<TRIANGLE> box_facets(float x0, float size) {
  const auto p = [&](int i, int j, int k) { return std::array<float, 3>{x0 + i * size, j * size, k * size}; };
  const int quads[6][4][3] = {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                              {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
                              {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
  std::vector<TRIANGLE> out;
  for (const auto& q : quads) {
    const auto a = p(q[0][0], q[0][1], q[0][2]), b = p(q[1][0], q[1][1], q[1][2]), c = p(q[2][0], q[2][1], q[2][2]),
               d = p(q[3][0], q[3][1], q[3][2]);
    out.push_back({a, b, c});
    out.push_back({a, c, d});
  }
  return out;
}

// A closed tube of 8 x segments facets: outer and inner walls, top and bottom rings.
std::vector<TRIANGLE> tube_facets(int segments, float outer, float inner, float height) {
  std::vector<TRIANGLE> out;
  const auto at = [&](float r, int i, float z) {
    const double a = 2 * std::numbers::pi * (i % segments) / segments;
    return std::array<float, 3>{float(r * std::cos(a)), float(r * std::sin(a)), z};
  };
  for (int i = 0; i < segments; ++i) {
    const auto o0 = at(outer, i, 0), o1 = at(outer, i + 1, 0), O0 = at(outer, i, height), O1 = at(outer, i + 1, height);
    const auto n0 = at(inner, i, 0), n1 = at(inner, i + 1, 0), N0 = at(inner, i, height), N1 = at(inner, i + 1, height);
    out.push_back({o0, o1, O1});  // outer wall, facing out
    out.push_back({o0, O1, O0});
    out.push_back({n0, N1, n1});  // inner wall, facing the axis
    out.push_back({n0, N0, N1});
    out.push_back({O0, O1, N1});  // top ring, facing up
    out.push_back({O0, N1, N0});
    out.push_back({o0, n1, o1});  // bottom ring, facing down
    out.push_back({o0, n0, n1});
  }
  return out;
}

std::string stl_file(const std::string& name, const std::vector<TRIANGLE>& facets) {
  std::vector<BIN_FACET> records;
  for (const TRIANGLE& t : facets) records.push_back(normal_facet(t));
  const std::string path = scratch_path(name);
  write_file(path, binary_stl(records, uint32_t(records.size()), "binary STL of the import tests"));
  return path;
}

// The slicer on the path, or "" when it is not installed.
std::string prusa_slicer() {
  const char* path = std::getenv("PATH");
  for (std::string rest = path ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    const std::filesystem::path candidate = std::filesystem::path(folder) / "prusa-slicer";
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

struct SLICER_CASE {
  const char* shape;
  std::vector<std::vector<TRIANGLE>> inputs;  // one STL file, and one object, each
};

void PrintTo(const SLICER_CASE& c, std::ostream* os) { *os << c.shape; }

class PrusaSlicerPackage : public ::testing::TestWithParam<SLICER_CASE> {};

// The slicer's own export of STL files: every object arrives with every facet.
TEST_P(PrusaSlicerPackage, ImportsEveryObjectWhole) {
  const SLICER_CASE& c = GetParam();
  const std::string slicer = prusa_slicer();
  if (slicer.empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
      FAIL() << "prusa-slicer is not installed (scripts/setup installs it): its packages were not read";
    GTEST_SKIP() << "prusa-slicer is not installed: its packages were not read";
  }
  std::string command = "'" + slicer + "' --datadir '" + scratch_path("prusa-slicer-data") + "' --merge --export-3mf -o '" +
                        scratch_path("slicer.3mf") + "'";
  std::uint64_t facets = 0;
  for (std::size_t i = 0; i < c.inputs.size(); ++i) {
    command += " '" + stl_file("input" + std::to_string(i) + ".stl", c.inputs[i]) + "'";
    facets += c.inputs[i].size();
  }
  std::filesystem::remove(scratch_path("slicer.3mf"));
  const std::string log = scratch_path("prusa-slicer.log");
  ASSERT_EQ(std::system((command + " >'" + log + "' 2>&1").c_str()), 0) << command << "\nsee " << log;

  const IMPORT_RESULT r = import_3mf_file(options_for(scratch_path("slicer.3mf")));
  ASSERT_EQ(r.bodies.size(), c.inputs.size()) << c.shape;
  std::uint64_t imported = 0;
  for (const IMPORT_BODY& b : r.bodies) imported += b.facet_count + b.degenerate_count;
  EXPECT_EQ(imported, facets) << c.shape;
  EXPECT_EQ(r.root_components.size(), c.inputs.size()) << c.shape;
  // What it leaves out is named: its printable flags and its missing thumbnail.
  for (const std::string& w : r.warnings) EXPECT_NE(w.find("ignored"), std::string::npos) << c.shape << ": " << w;
}

INSTANTIATE_TEST_SUITE_P(
    Exports, PrusaSlicerPackage,
    ::testing::Values(SLICER_CASE{"a tube", {tube_facets(48, 10, 7, 20)}},
                      SLICER_CASE{"a box", {box_facets(0, 10)}},
                      SLICER_CASE{"several objects", {box_facets(0, 10), tube_facets(24, 6, 4, 8), box_facets(30, 4)}}),
    case_name<SLICER_CASE>);

}  // namespace
