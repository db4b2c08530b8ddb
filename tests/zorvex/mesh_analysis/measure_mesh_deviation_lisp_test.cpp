// measure_mesh_deviation_lisp_test.cpp: MEASURE-MESH-DEVIATION's ways out as
// the host sees them, with the module started as the host starts it: Lisp
// errors for arguments that name no part with a body, and failures inside
// the measurement (injected into copy_faces and closest_point), which answer
// NIL with one more host error report. Either way nothing is left built and
// the global resolution is as before.
#include "tests/fixtures/case_name.h"
#include "tests/fixtures/module_environment.h"
#include "tests/fixtures/live_counts.h"

#include "host/kernel/brep/resolution.h"
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/failure_injection.h"
#include "host/lisp/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

std::string eval(const std::string& text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_TRUE(r.ok) << text << " -> " << r.error;
  while (!r.values.empty() && (r.values.back() == '\n' || r.values.back() == ' ')) r.values.pop_back();
  return r.values;
}

// The parts of the fixtures, made once.
void make_parts() {
  static bool made = false;
  if (made) return;
  made = true;
  const std::string root = ZVX_SOURCE_ROOT;
  eval("(load \"" + root + "/tests/fixtures/expect.lsp\")");
  eval("(load \"" + root + "/tests/fixtures/deviation_fixtures.lsp\")");
  eval("(defparameter *cad* (part-item \"cad_box\" (read-body \"cad_box.stl\" (box-facets 10) t)))");
  eval("(defparameter *patched* (part-item \"patched\" (read-body \"patched.stl\" (patched-box-facets))))");
  eval("(defparameter *empty* (progn (make-part \"empty\" nil *root* (g5::make-matrix-3d)) "
       "(ulx::hx-pathname-to-obj \"/empty\")))");
  eval("(defparameter *assembly* (let ((a (torv::create_nasmb3))) (torv::assign_name a \"asm\") "
       "(torv::insert_child *root* -1 a) (ulx::hx-pathname-to-obj \"/asm\")))");
}

// What a call must leave as it found it.
struct BEFORE {
  LIVE_COUNTS live;
  resolution global = get_g5_geores();
};

void expect_unchanged(const BEFORE& before) {
  expect_back_to(before.live);
  EXPECT_TRUE(get_g5_geores() == before.global);
}

struct ARGUMENT_CASE {
  const char* what;
  const char* form;
};

class MeasureMeshDeviationArguments : public ::testing::TestWithParam<ARGUMENT_CASE> {};

TEST_P(MeasureMeshDeviationArguments, AreLispErrorsBeforeAnythingIsBuilt) {
  make_parts();
  BEFORE before;
  const int reports = hx_error_report_count();
  EXPECT_EQ(eval(std::string("(handler-case (progn ") + GetParam().form + " :returned) (error () :error))"),
            ":ERROR");
  expect_unchanged(before);
  EXPECT_EQ(hx_error_report_count(), reports);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MeasureMeshDeviationArguments,
    ::testing::Values(ARGUMENT_CASE{"no argument", "(zorvex::measure-mesh-deviation)"},
                      ARGUMENT_CASE{"no mesh part", "(zorvex::measure-mesh-deviation *cad*)"},
                      ARGUMENT_CASE{"an assembly", "(measure *assembly* *patched*)"},
                      ARGUMENT_CASE{"a mesh part without body", "(measure *cad* *empty*)"},
                      ARGUMENT_CASE{"a threshold that is text", "(measure *cad* *patched* :error-threshold \"a\")"},
                      ARGUMENT_CASE{"a warning threshold above the error threshold",
                                    "(measure *cad* *patched* :warning-threshold 0.5 :error-threshold 0.25)"},
                      ARGUMENT_CASE{"a NaN threshold", "(measure *cad* *patched* :error-threshold (si::nan))"},
                      ARGUMENT_CASE{"a progress that is a number", "(measure *cad* *patched* :progress 3)"}),
    case_name<ARGUMENT_CASE>);

class MeasureMeshDeviationFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(MeasureMeshDeviationFailure, AnswersNilWithOneReportAndLeavesNothingBuilt) {
  make_parts();
  const int journal = std::stoi(eval("(length (journal-of \"ERROR-REPORT\"))"));
  BEFORE before;
  const int reports = hx_error_report_count();
  hx_fail_call(GetParam(), 2);
  const std::string answer = eval("(measure *cad* *patched* :warning-threshold 0.25 :error-threshold 0.5)");
  hx_fail_none();
  EXPECT_EQ(answer, "NIL");
  expect_unchanged(before);
  EXPECT_EQ(hx_error_report_count(), reports + 1);
  EXPECT_EQ(eval("(car (ulx::hx-inq-error-obj :message))"), ":HOST");
  EXPECT_EQ(std::stoi(eval("(length (journal-of \"ERROR-REPORT\"))")), journal + 1);

  // The same call without a failure keeps what it made.
  EXPECT_EQ(eval("(summary (measure *cad* *patched* :warning-threshold 0.25 :error-threshold 0.5))"),
            "((((0.25d0) (0.5d0 0.75d0 1.0d0))) T T 2 1 2 6)");
  EXPECT_GT(ENTITY::live_count(), before.live.entities);
}

INSTANTIATE_TEST_SUITE_P(Operations, MeasureMeshDeviationFailure, ::testing::Values("copy_faces", "closest_point"),
                         case_name<const char*>);

}  // namespace
