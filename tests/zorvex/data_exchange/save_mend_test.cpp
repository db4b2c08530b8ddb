// save_mend_test.cpp: the 3MF save dialog on closed bodies whose faces the
// host's STL export cannot tessellate on their surface: the save goes
// through (it used to stop: "1 face could not be tessellated whole; nothing
// was written"), the file reads back closed with the body's volume, and the
// save says what it mended.
#include "../../fixtures/brep_drafts.h"
#include "../../fixtures/module_environment.h"
#include "test_files.h"

#include "host/kernel/brep/surface.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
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

class Environment : public ::testing::Environment {
public:
  void SetUp() override { make_package_function("TEST-BODY", Ltest_body, lisp_package("CL-USER"), SYM_INTERNAL); }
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

// Saves a part holding body (placed at x + 40) with the save dialog at the
// given distance and reads the file back with lib3mf.
SAVED save_body(BODY* body, const std::string& name, double distance) {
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
      "  (formvane::clear-journal)"
      "  (formvane::run-input-text (format nil \"SAVE_3MF_MODEL :objects ~S :distance " + std::to_string(distance) +
      " :3mf_filename ~S\" \"/" + name + "\" \"" + target + "\")))");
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

// A pin of radius 5 and height 10 around z: a flat bottom, the side as four
// quarter faces on the cylinder, and a top cap whose corners all lie on the
// rim, on the same cylinder (the recognizer joins such a cap to it). The
// cap's one loop goes around the cylinder, which its development cannot
// follow.
BODY* pin_with_cylinder_cap() {
  std::vector<POSITION3> pts;
  for (int z : {0, 10})
    for (int k = 0; k < kSides; ++k)
      pts.push_back({5 * std::cos(2 * qo_pi * k / kSides), 5 * std::sin(2 * qo_pi * k / kSides), double(z)});
  auto* side = new cylinder({0, 0, 0}, {0, 0, 1}, 5);
  std::vector<FACE_DRAFT> faces;
  FACE_DRAFT bottom, top;
  for (int k = kSides - 1; k >= 0; --k) bottom.ring.push_back(k);
  for (int k = 0; k < kSides; ++k) top.ring.push_back(kSides + k);
  top.sf = side;
  faces.push_back(bottom);
  faces.push_back(top);
  for (int q = 0; q < 4; ++q) {
    FACE_DRAFT quarter;
    quarter.sf = side;
    const int from = q * kSides / 4, to = (q + 1) * kSides / 4;
    for (int k = from; k <= to; ++k) quarter.ring.push_back(k % kSides);
    for (int k = to; k >= from; --k) quarter.ring.push_back(kSides + k % kSides);
    faces.push_back(quarter);
  }
  return build(pts, faces, OWN_PLANES);
}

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

}  // namespace
