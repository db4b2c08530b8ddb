// save_mend_test.cpp: the 3MF save dialog on closed bodies whose faces the
// host's STL export cannot tessellate on their surface: the save goes
// through (it used to stop: "1 face could not be tessellated whole; nothing
// was written"), the file reads back closed with the body's volume, and the
// save says what it mended.
#include "../../fixtures/brep_drafts.h"
#include "../../fixtures/module_environment.h"
#include "test_files.h"

#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"
#include "host/kernel/tessellation/stl_writer.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_export.h"
#include "zorvex/data_exchange/src/save_check.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

namespace {

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

BODY* g_next_body = nullptr;

// (cl-user::test-body) -> a handle of the body the test made.
void Ltest_body() {
  check_args(0, 0);
  vs_return(make_entity_handle(g_next_body));
}

NPART3* g_taken_part = nullptr;

// (cl-user::test-take-part part): hands the part to the test.
void Ltest_take_part() {
  check_args(1, 1);
  g_taken_part =
      static_cast<NPART3*>(object_to_ENTITY_ptr(vs_base[0], vkl_find_symbol("NPART3", lisp_package("TORV"), &NPART3::type)));
  vs_return(Ct);
}

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    make_package_function("TEST-BODY", Ltest_body, lisp_package("CL-USER"), SYM_INTERNAL);
    make_package_function("TEST-TAKE-PART", Ltest_take_part, lisp_package("CL-USER"), SYM_INTERNAL);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

std::string eval_ok(const std::string& text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_TRUE(r.ok) << text << " -> " << r.error;
  return r.values;
}

struct SAVED {
  int status = -1;
  std::string journal;  // what the save showed, among the rest
  std::size_t triangles = 0;
  int unpaired = 0;  // directed edges not matched by exactly one the other way
  double volume = 0.0;
};

// Saves a part holding body (placed at x + 40, its own accuracy the part
// accuracy given) with the save dialog at the given distance and angle, and
// reads the file back with lib3mf.
SAVED save_body(BODY* body, const std::string& name, double distance, double angle = 0.2,
                TESSELLATION_ACCURACY part = {0.05, 0.2}) {
  g_next_body = body;
  const std::string target = scratch_path(name + ".3mf");
  std::filesystem::remove(target);
  SAVED s;
  const std::string status = eval_ok(
      "(let ((p (torv::create_npart3)) (root (torv::sel_item-item torv::root-parcel-sel-item)))"
      "  (torv::add_body_to_part p (cl-user::test-body))"
      "  (torv::assign_name p \"" + name + "\")"
      "  (torv::insert_child root -1 p)"
      "  (torv::set_tm p (g5::make-matrix-3d :t0 40d0))"
      "  (torv::prim-set-part-accuracy (list p) :deviation " + std::to_string(part.distance) + "d0 :angular-error " +
      std::to_string(part.angle) + "d0 :regenerate t)"
      "  (formvane::clear-journal)"
      "  (formvane::run-input-text (format nil \"SAVE_3MF_MODEL :objects ~S :distance " + std::to_string(distance) +
      " :angle " + std::to_string(angle) + " :3mf_filename ~S\" \"/" + name + "\" \"" + target + "\")))");
  s.status = std::stoi(status);
  s.journal = eval_ok("(format nil \"~{~A~%~}\" (formvane::journal))");
  if (!std::filesystem::exists(target)) return s;
  const auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(target), LIB3MF_CONTENT_3MF, nullptr);
  auto objects = model->GetMeshObjects();
  if (!objects->MoveNext()) return s;
  auto mesh = objects->GetCurrentMeshObject();
  std::vector<sPosition> v;
  std::vector<sTriangle> t;
  mesh->GetVertices(v);
  mesh->GetTriangleIndices(t);
  s.triangles = t.size();
  std::map<std::pair<uint32_t, uint32_t>, int> uses;
  for (const sTriangle& tri : t) {
    const uint32_t* i = tri.m_Indices;
    for (int k = 0; k < 3; ++k) ++uses[{i[k], i[(k + 1) % 3]}];
    const float *a = v[i[0]].m_Coordinates, *b = v[i[1]].m_Coordinates, *c = v[i[2]].m_Coordinates;
    s.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
                 double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
                 double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
  }
  for (const auto& [edge, n] : uses) {
    const auto back = uses.find({edge.second, edge.first});
    s.unpaired += n != 1 || back == uses.end() || back->second != 1;
  }
  return s;
}

bool shown(const SAVED& s, const std::string& text) { return s.journal.find("DISPLAY: " + text) != std::string::npos; }

// The area of an n-gon of radius r.
double gon(int n, double r) { return 0.5 * n * r * r * std::sin(2 * qo_pi / n); }

constexpr int kSides = 24;

// The pin of brep_drafts.h, 24 corners a rim, radius 5, height 10, its top
// cap on the pin's cylinder (the cap's one loop goes around the cylinder,
// which the development cannot follow) or on cap.
BODY* pin_with_cap_on(surface* cap) { return pin(kSides, 5, 10, cap, !cap); }
BODY* pin_with_cylinder_cap() { return pin_with_cap_on(nullptr); }

TEST(SaveMend, FaceTheSurfaceTessellationCannotFollowIsMadeFromItsEdges) {
  for (double distance : {0.05, 0.005}) {
    const SAVED s = save_body(pin_with_cylinder_cap(), "pin_" + std::to_string(int(distance * 1000)), distance);
    EXPECT_EQ(s.status, 0) << distance;
    ASSERT_GT(s.triangles, 0u) << distance << ": the save wrote the file";
    EXPECT_EQ(s.unpaired, 0) << distance << ": every edge used once each way";
    // Between the 24-gon prism (both caps flat) and the true cylinder.
    EXPECT_GE(s.volume, 10 * gon(kSides, 5) - 1e-3) << distance;
    EXPECT_LE(s.volume, 10 * qo_pi * 25 + 1e-3) << distance;
    EXPECT_TRUE(shown(s, "The tessellation could not follow the surface of 1 face;")) << distance;
  }
}

// A cap on a sphere, a surface the export does not know: it leaves the cap
// out, and the save fills the hole it leaves.
TEST(SaveMend, HoleTheExportLeavesInAClosedBodyIsFilled) {
  const SAVED s = save_body(pin_with_cap_on(new sphere({0, 0, 0}, std::hypot(5.0, 10.0))), "sphere_cap", 0.05);
  EXPECT_EQ(s.status, 0);
  ASSERT_GT(s.triangles, 0u);
  EXPECT_EQ(s.unpaired, 0);
  EXPECT_GE(s.volume, 10 * gon(kSides, 5) - 1e-3);
  EXPECT_LE(s.volume, 10 * qo_pi * 25 + 1e-3);
  EXPECT_TRUE(shown(s, "The tessellated mesh was left open along 1 boundary loop;")) << s.journal;
}

// A save much coarser than the part's own accuracy: the mesh is judged by
// the accuracy it was made at, not the part's (which the save has put back
// by the time the file is written), so its coarser facets are no finding.
TEST(SaveMend, CoarseSaveOfAFinePartIsJudgedByTheSavesAccuracy) {
  const SAVED s = save_body(pin(kSides, 5, 10), "coarse_pin", 1.0, 1.0, {0.001, 0.02});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.unpaired, 0);
  EXPECT_GE(s.volume, 10 * gon(kSides, 5) - 1e-3);
  EXPECT_LE(s.volume, 10 * qo_pi * 25 + 1e-3);
  EXPECT_EQ(s.journal.find("DISPLAY:"), std::string::npos) << s.journal;
}

// WRITE-3MF-DATA judges a mesh by the accuracy the save says it was made
// at: a mesh 1 % taller than its body is a finding at a fine accuracy and
// within what a coarse one allows.
TEST(SaveMend, VolumeIsJudgedByTheAccuracyTheSaveGives) {
  const std::string stl = scratch_path("taller_pin.stl"), target = scratch_path("taller_pin.3mf");
  std::unique_ptr<BODY> taller(pin(96, 5, 10.1));
  write_binary_stl(stl, tessellate_body(*taller, TESSELLATION_ACCURACY{0.001, 0.02}).facets);
  g_next_body = pin(96, 5, 10);
  eval_ok("(progn (defparameter cl-user::*pin* (torv::create_npart3))"
          " (torv::add_body_to_part cl-user::*pin* (cl-user::test-body))"
          " (torv::assign_name cl-user::*pin* \"taller\")"
          " (torv::insert_child (torv::sel_item-item torv::root-parcel-sel-item) -1 cl-user::*pin*) t)");
  auto write = [&](const std::string& accuracy) {
    return eval_ok("(zvx.x:write-3mf-data \"" + target + "\" :resource-objects (list (list :id cl-user::*pin* :name \"taller\""
                   " :mesh \"" + stl + "\" :accuracy '" + accuracy + ")) :build (list :components (list"
                   " (torv::make-sel_item :item cl-user::*pin* :type :part-assembly :path (list (torv::sel_item-item"
                   " torv::root-parcel-sel-item) cl-user::*pin*)))) :metadata '((\"a\" . \"b\")))");
  };
  const std::string fine = write("(0.001d0 0.02d0)"), coarse = write("(1d0 1d0)");
  EXPECT_NE(fine.find(":VOLUME-OFF"), std::string::npos) << fine;
  EXPECT_NE(fine.find("(\"taller\" 793.1"), std::string::npos) << fine << ": the mesh's volume, then the body's";
  EXPECT_EQ(coarse, "T");
}

// A body open to begin with (a mesh imported open) keeps its holes: no
// false mend; the save names the part as no closed solid, with the edges
// left open (it used to say nothing, and the printer got a leaky part).
TEST(SaveMend, OpenBodyIsWrittenAsItIs) {
  BOX_DRAFT d = box_draft(2, false);
  d.faces.erase(d.faces.begin() + d.top_origin_square);
  const SAVED s = save_body(build(d.pts, d.faces, OWN_PLANES), "open_box", 0.05);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.triangles, 2 * d.faces.size());
  EXPECT_EQ(s.unpaired, 4) << "the square's four sides";
  EXPECT_TRUE(shown(s, "The part /open_box is no closed solid: its body was open as imported, and 4 edges of its "
                       "mesh are not used exactly once each way"))
      << s.journal;
  EXPECT_EQ(s.journal.find("DISPLAY:"), s.journal.rfind("DISPLAY:")) << s.journal << ": that alone, no mend";
}

// What the save shows for each kind of finding of WRITE-3MF-DATA's report,
// the volume with its figures.
TEST(SaveMend, ReportShowsEachFindingWithItsFigures) {
  const std::string journal = eval_ok(
      "(progn (formvane::clear-journal)"
      "  (zvx.x::show-save-mends '(:split-facets 3 :filled-loops 2 :open-sides 5"
      "                            :volume-off ((\"pin\" 98d0 100d0 0.5d0)) :open-parts ((\"lid\" 1))))"
      "  (format nil \"~{~A~%~}\" (formvane::journal)))");
  for (const char* text :
       {"The tessellation left seams open; 3 facets split to close them",
        "The tessellated mesh was left open along 2 boundary loops; each was filled",
        "5 edges of the saved mesh could not be closed",
        "beyond the tessellation's accuracy; the file was written as it is. pin: 98.0000 written, 100.0000 in the "
        "body (-2.000 %; the accuracy allows 0.5000)",
        "The part lid is no closed solid: its body was open as imported, and 1 edge of its mesh is not used exactly "
        "once each way"})
    EXPECT_NE(journal.find(text), std::string::npos) << text << "\n" << journal;
}

struct MESH_BACK {
  std::size_t meshes = 0;
  std::vector<std::array<float, 3>> vertices;  // of the first mesh object
  std::vector<std::array<uint32_t, 3>> triangles;
};

// A package's meshes as lib3mf reads them from a file.
MESH_BACK read_back(const std::string& bytes, const std::string& name) {
  const std::string file = scratch_path(name);
  std::ofstream(file, std::ios::binary) << bytes;
  const auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(file), LIB3MF_CONTENT_3MF, nullptr);
  MESH_BACK back;
  auto meshes = model->GetMeshObjects();
  while (meshes->MoveNext()) {
    if (back.meshes++ > 0) continue;
    std::vector<sPosition> v;
    std::vector<sTriangle> t;
    meshes->GetCurrentMeshObject()->GetVertices(v);
    meshes->GetCurrentMeshObject()->GetTriangleIndices(t);
    for (const sPosition& p : v) back.vertices.push_back({p.m_Coordinates[0], p.m_Coordinates[1], p.m_Coordinates[2]});
    for (const sTriangle& x : t) back.triangles.push_back({x.m_Indices[0], x.m_Indices[1], x.m_Indices[2]});
  }
  return back;
}

// The save writes each mesh while it is checked and writes again only when
// the check mended one: what it keeps is the package of the checked mesh,
// byte for byte, with the very vertices and triangles the check leaves and
// the check's figures in its report.
TEST(SaveWhileChecking, KeepsThePackageOfTheCheckedMesh) {
  const struct {
    const char* name;
    BODY* (*make)();
  } cases[] = {
      {"closed_pin", [] { return pin(kSides, 5, 10); }},
      {"pin_cylinder_cap", [] { return pin_with_cylinder_cap(); }},
      {"pin_sphere_cap", [] { return pin_with_cap_on(new sphere({0, 0, 0}, std::hypot(5.0, 10.0))); }},
  };
  const TESSELLATION_ACCURACY acc{0.05, 0.2};
  int mending_cases = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_next_body = c.make();
    eval_ok(std::string("(let ((p (torv::create_npart3)))"
                        "  (torv::add_body_to_part p (cl-user::test-body))"
                        "  (torv::assign_name p \"") + c.name + "\")"
            "  (torv::insert_child (torv::sel_item-item torv::root-parcel-sel-item) -1 p)"
            "  (cl-user::test-take-part p))");
    ASSERT_NE(g_taken_part, nullptr);
    const std::string stl = scratch_path(std::string(c.name) + "_checked.stl");
    BINARY_STL records;
    tessellate_body(*g_taken_part->body(), acc, records);
    records.write(stl);

    // The check alone, before any writing.
    EXACT_MESH checked = read_stl_exactly(wide(stl));
    const SAVE_CHECK expected = check_save_mesh(checked, *g_taken_part->body(), acc);
    const bool mends = expected.split > 0 || expected.filled_loops > 0 || expected.folded_pairs > 0;
    mending_cases += mends;

    MF_EXPORT_REQUEST request;
    MF_EXPORT_REQUEST::OBJECT object;
    object.parcel = g_taken_part;
    object.name = L"part";
    object.mesh = wide(stl);
    object.accuracy = acc;
    request.objects.push_back(object);
    request.build.push_back({g_taken_part, TRANSFORM3()});
    request.metadata.push_back({L"Application", L"test"});

    std::vector<std::string> writes;
    std::vector<bool> stopped;
    MF_EXPORT_REPORT report;
    const auto model = build_3mf_model(request, &report, [&](const LIB3MF_MODEL& m, const std::atomic<bool>& stop) {
      PROGRESS_DATA data(nullptr);
      data.stop = &stop;
      try {
        writes.push_back(Lib3mfAdapter::WriteModel(m, LIB3MF_CONTENT_3MF, data));
      } catch (const ELib3MFException&) {
        writes.push_back({});  // stopped: only allowed for a write that is done again
      }
      stopped.push_back(stop.load());
    });
    ASSERT_EQ(writes.size(), mends ? 2u : 1u);
    EXPECT_FALSE(stopped.back()) << "the kept write was never told to stop";
    if (!mends) {
      EXPECT_FALSE(writes.back().empty());
    }
    EXPECT_EQ(writes.back(), Lib3mfAdapter::WriteModel(*model, LIB3MF_CONTENT_3MF, nullptr));

    EXPECT_EQ(report.split, expected.split);
    EXPECT_EQ(report.filled_loops, expected.filled_loops);
    EXPECT_EQ(report.folded_pairs, expected.folded_pairs);
    EXPECT_EQ(report.unpaired, expected.body_closed ? expected.unpaired : 0u);
    EXPECT_EQ(report.volume_off.size(), expected.volume_off() ? 1u : 0u);

    // lib3mf writes coordinates to fewer digits than a float holds: the mesh
    // read back against the checked mesh written by lib3mf on its own.
    const auto alone = Lib3mfAdapter::CreateModel();
    alone->AddMeshObject()->SetGeometry(checked.vertices, checked.triangles);
    const MESH_BACK saved = read_back(writes.back(), std::string(c.name) + "_saved.3mf");
    const MESH_BACK reference =
        read_back(Lib3mfAdapter::WriteModel(*alone, LIB3MF_CONTENT_3MF, nullptr), std::string(c.name) + "_alone.3mf");
    EXPECT_EQ(saved.meshes, 1u);
    ASSERT_EQ(saved.vertices.size(), reference.vertices.size());
    ASSERT_EQ(saved.triangles.size(), checked.triangles.size());
    EXPECT_TRUE(saved.vertices == reference.vertices);
    EXPECT_TRUE(saved.triangles == checked.triangles);
  }
  EXPECT_GT(mending_cases, 0) << "a case whose mesh the check mends";
}

}  // namespace
