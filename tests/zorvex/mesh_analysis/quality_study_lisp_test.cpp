// quality_study_lisp_test.cpp: quality studies with the module started as
// the host starts it, on the patch fixture: a measurement that fails inside
// (injected) makes no study, leaves the model tree as it was and adds one
// host error report; and the bodies of a study show in the world where the
// parts they were copied from show them, vertex by vertex; the quality
// dialog ends with NIL over a measurement that fails.
#include "tests/fixtures/module_environment.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/model/model.h"
#include "host/kernel/model/sel_item.h"
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/failure_injection.h"
#include "host/lisp/bindings/model_lisp.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

std::string eval(const std::string& text) { return eval_lisp(text); }

void make_parts() {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string root = ZVX_SOURCE_ROOT;
  eval("(load \"" + root + "/tests/fixtures/expect.lsp\")");
  eval("(load \"" + root + "/tests/fixtures/deviation_fixtures.lsp\")");
  eval("(multiple-value-bind (model mesh) (make-patch-study-parts) "
       "(defparameter *model* model) (defparameter *mesh* mesh))");
}

TEST(QualityStudy, FailedMeasurementMakesNoStudyAndReportsOnce) {
  make_parts();
  const std::string tree = eval("(formvane::model-tree-text)");
  const int reports = hx_error_report_count();
  hx_fail_call("copy_faces", 1);
  const std::string answer =
      eval("(zorvex::make-mesh-quality-study *mesh* *model* :warning-tolerance 0.25 :error-tolerance 0.5)");
  hx_fail_none();
  EXPECT_EQ(answer, "NIL");
  EXPECT_EQ(eval("(formvane::model-tree-text)"), tree);
  EXPECT_EQ(hx_error_report_count(), reports + 1);
}

// The quality dialog's OK over a measurement that fails: the host reports
// it once as it fails, and the dialog ends with NIL, no study, nothing shown
// and no checkpoint.
TEST(QualityDialog, FailedMeasurementEndsTheDialogWithNil) {
  make_parts();
  const std::string tree = eval("(formvane::model-tree-text)");
  const int reports = hx_error_report_count();
  eval("(formvane::clear-journal)");
  hx_fail_call("copy_faces", 1);
  const std::string status = eval(
      "(formvane::run-input-text \"ZVX_MEASURE_MESH_QUALITY :model \\\"/CAD\\\" :mesh_part \\\"/mesh\\\" "
      ":warning_tolerance 0.25 :error_tolerance 0.5 complete\")");
  hx_fail_none();
  EXPECT_EQ(status, "0");
  EXPECT_EQ(eval("(fourth (find :end (frame2::dialog-log :run) :key #'third :from-end t))"), "NIL");
  EXPECT_EQ(eval("(formvane::model-tree-text)"), tree);
  EXPECT_EQ(hx_error_report_count(), reports + 1);
  EXPECT_EQ(eval("(list (journal-of \"CHECKPOINT\") (journal-of \"SHOW-SETTING\") (journal-of \"PART-COLOR\"))"),
            "(NIL NIL NIL)");
}

// The first vertex of the body of the part at a path name, in the world.
POSITION3 world_vertex(const std::string& path_name) {
  const PARCEL_PATH path = hx_model().find_path(path_name);
  EXPECT_FALSE(path.empty()) << path_name;
  if (path.empty()) return {};
  const auto* part = dynamic_cast<const NPART3*>(path.last());
  EXPECT_NE(part, nullptr) << path_name;
  POSITION3 p = part->body()->shell(0)->face(0)->loop()->start()->start()->position();
  return p * part->body()->transform() * path.tm();
}

TEST(QualityStudy, StudyBodiesShowWhereTheirSourcesDo) {
  make_parts();
  ASSERT_NE(eval("(zorvex::make-mesh-quality-study *mesh* *model* :warning-tolerance 0.25 :error-tolerance 0.5)"),
            "NIL");
  const std::string quoted = eval("(ulx::hx-inq-obj-pathname (first (ulx::hx-inq-obj-children *mesh*)))");
  const std::string study = quoted.substr(1, quoted.size() - 2);
  struct CASE {
    const char* part;
    double z_low, z_high;  // where its vertices may lie in the world
  };
  // The model box lies at z 100..110 in the world; the mesh's patches and
  // unassigned facets at 110.25..111.25, its sides at 100..110.
  const CASE cases[] = {{"/Measurements/Measurement001/Model_Faces", 100, 110},
                        {"/Unassigned_Faces/Faces001", 100, 100},
                        {"/Measurements/Measurement001/Errors/Error001", 110.25, 111.25},
                        {"/Unassigned_Facets/Facets001", 110, 111.25}};
  for (const CASE& c : cases) {
    const std::string name = study + c.part;
    const POSITION3 p = world_vertex(name);
    EXPECT_GE(p.z, c.z_low - 1e-9) << name;
    EXPECT_LE(p.z, c.z_high + 1e-9) << name;
  }
}

}  // namespace
