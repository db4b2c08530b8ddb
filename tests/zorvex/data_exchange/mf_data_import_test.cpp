// mf_data_import_test.cpp: READ-MANUFACTURING-DATA as Lisp calls it: the
// import description's entries, order and keys for STL and 3MF files, the
// reconstruction mode kept across the meshes of a file, argument errors,
// failures reported to the host with NIL, the global resolution unchanged
// and no body left behind by a failed call.
#include "../../fixtures/case_name.h"
#include "../../fixtures/module_environment.h"
#include "package_shapes.h"
#include "test_files.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/brep/resolution.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/runtime.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

namespace {

// Registers the module environment once for the whole test program; gtest owns the environment
// object, and g_module only exists so that the registration runs during static initialisation.
const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

// The printed values on one line (the printer breaks long lists).
std::string eval_ok(const std::string& text) {
  // A failed evaluation is recorded by EXPECT_TRUE but does not stop the test, so the caller still
  // gets whatever values were printed and its own comparison fails too.
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_TRUE(r.ok) << text << " -> " << r.error;
  std::string one_line;
  // Each run of spaces and newlines becomes one space, and leading ones are dropped because
  // nothing has been written yet: "(A\n  B)\n" becomes "(A B)". Spaces inside printed strings are
  // squeezed the same way.
  for (char ch : r.values) {
    if (ch == '\n' || ch == ' ') {
      if (!one_line.empty() && one_line.back() != ' ') one_line += ' ';
    } else {
      one_line += ch;
    }
  }
  while (!one_line.empty() && one_line.back() == ' ') one_line.pop_back();
  return one_line;
}

// A text STL of strips of squares in the plane z = level, one solid each:
// n squares make 2n facets, nothing for the repair to do.
std::string strip_solid(int squares, double level) {
  // Square i covers x from i to i+1 and y from 0 to 1, split along its diagonal into two facets
  // that share two vertices, so 5 squares give 10 facets and 10 squares give 20.
  std::ostringstream s;
  s << "solid strip\n";
  auto facet = [&](double ax, double ay, double bx, double by, double cx, double cy) {
    s << "facet normal 0 0 1\nouter loop\n";
    s << "vertex " << ax << " " << ay << " " << level << "\n";
    s << "vertex " << bx << " " << by << " " << level << "\n";
    s << "vertex " << cx << " " << cy << " " << level << "\n";
    s << "endloop\nendfacet\n";
  };
  // Neighbouring squares share the edge x = i+1, so every strip is one connected sheet.
  for (int i = 0; i < squares; ++i) {
    facet(i, 0, i + 1, 0, i + 1, 1);
    facet(i, 0, i + 1, 1, i, 1);
  }
  s << "endsolid strip\n";
  return s.str();
}

std::string stl_file(const std::string& name, const std::vector<int>& squares) {
  std::string text;
  // Solid i lies in the plane z = i, so the solids of one file are stacked one unit apart and
  // never touch; {5, 10} gives a 10-facet solid at z = 0 and a 20-facet solid at z = 1.
  for (std::size_t i = 0; i < squares.size(); ++i) text += strip_solid(squares[i], double(i));
  const std::string path = scratch_path(name);
  write_file(path, text);
  return path;
}

std::string lisp_double(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17e", v);
  std::string s = text;
  s[s.find('e')] = 'd';
  return s;
}

// The distinct live host bodies that the entries of a description name; a
// handle to a deleted body is a Lisp error.
std::size_t live_bodies(const std::string& description) {
  // The set removes duplicates, so two entries that name one body count once; the root entry has
  // no :body and is dropped by the remove nil.
  std::set<const ENTITY*> bodies;
  for (LAOBJ* l = eval_string("(remove nil (mapcar (lambda (e) (getf e :body)) " + description + "))"); !null(l);
       l = kdr(l))
    bodies.insert(object_to_ENTITY_ptr(kar(l), body_struct_def));
  return bodies.size();
}

std::string read_form(const std::string& path, const std::string& keys) {
  // The keys are pasted in unchanged after the file name, so the caller writes them as Lisp
  // keyword arguments, for example ":type :stl :resolution 0.01".
  return "(zvx.x:read-manufacturing-data \"" + path + "\" " + keys + ")";
}

// Keeps what a call must not change: the global resolution, the live
// entities (beyond the bodies it returns) and the error reports.
struct CALL_STATE {
  // The default member initialisers run when a CALL_STATE is constructed, so each test builds one
  // immediately before the call it checks.
  resolution global = get_g5_geores();
  std::size_t entities = ENTITY::live_count();
  int reports = hx_error_report_count();
};

TEST(ReadManufacturingData, TwoSolidsGiveRootThenBodiesFromTheLastSolid) {
  // The two solids give 10 and 20 facets; the later and larger one is expected as the first body
  // entry after the root.
  const std::string path = stl_file("two.stl", {5, 10});
  CALL_STATE before;
  // The Lisp progress object is made from this object's address, so the PROGRESS must stay alive
  // for as long as *bar* is used.
  PROGRESS bar(205);
  eval_ok("(defparameter *bar* (frame2::%make-progress " + std::to_string(reinterpret_cast<uintptr_t>(&bar)) + "))");
  eval_ok("(defparameter *r* " + read_form(path, ":type :stl :progress *bar*") + ")");
  EXPECT_TRUE(get_g5_geores() == before.global);
  EXPECT_EQ(live_bodies("*r*"), 2u);
  EXPECT_EQ(hx_error_report_count(), before.reports);

  // The root entry lists one component per body, later solids first: target 1 is the 20-facet
  // solid, target 0 the 10-facet one, and neither has a placement.
  EXPECT_EQ(eval_ok("(first *r*)"), "(:ID -1 :NAME \"two.stl\" :COMPONENTS ((:TM NIL :TARGET 1) (:TM NIL :TARGET 0)))");
  // Stepping through each entry by #'cddr collects every other element, so this checks the order
  // of the property keys and not their values.
  EXPECT_EQ(eval_ok("(mapcar (lambda (e) (loop for k in e by #'cddr collect k)) (rest *r*))"),
            "((:ID :NAME :BODY :RESOLUTION :FACET-COUNT :FACE-COUNT :REPAIRED-FACET-COUNT "
            ":DEGENERATE-FACET-COUNT :SURFACE-RECONSTRUCTION) (:ID :NAME :BODY :RESOLUTION :FACET-COUNT "
            ":FACE-COUNT :REPAIRED-FACET-COUNT :DEGENERATE-FACET-COUNT :SURFACE-RECONSTRUCTION))");
  // Each body keeps one face per facet and reports no repairs or reconstruction; its resolution is
  // compared exactly with the global resabs through lisp_double.
  EXPECT_EQ(eval_ok("(mapcar (lambda (e) (list (getf e :id) (getf e :name) (getf e :facet-count) "
                    "(getf e :face-count) (getf e :repaired-facet-count) (getf e :degenerate-facet-count) "
                    "(getf e :surface-reconstruction) (typep (getf e :body) 'g5::body) "
                    "(= (getf e :resolution) " +
                    lisp_double(before.global.resabs()) + "))) (rest *r*))"),
            "((1 \"Mesh\" 20 20 0 0 NIL T T) (0 \"Mesh\" 10 10 0 0 NIL T T))");
  // The reader's 100 ticks and 50 for each of the two bodies.
  EXPECT_EQ(bar.ticks(), 200);
}

// One file of solids, the extra keys for the call, and the mode and resolution expected for each
// resulting body.
struct MODE_CASE {
  const char* fault;
  std::vector<int> squares;  // per solid
  const char* keys;
  const char* expected;  // (id reconstruction resolution-is-0.001) per body, last solid first
};

// gtest prints a parameter through this overload, so failure messages show only the case's
// description.
void PrintTo(const MODE_CASE& c, std::ostream* os) { *os << c.fault; }

class ReconstructionMode : public ::testing::TestWithParam<MODE_CASE> {};

TEST_P(ReconstructionMode, IsReportedPerBodyAndKeptForLaterSolids) {
  const MODE_CASE& c = GetParam();
  const std::string path = stl_file("modes.stl", c.squares);
  CALL_STATE before;
  // Each body is reduced to its id, its reported reconstruction options and whether its resolution
  // is exactly 0.001d0. The bodies are read from the entries after the root.
  EXPECT_EQ(eval_ok("(mapcar (lambda (e) (list (getf e :id) (getf e :surface-reconstruction) "
                    "(= (getf e :resolution) 0.001d0))) (rest " +
                    read_form(path, std::string(":type :stl ") + c.keys) + "))"),
            c.expected)
      << c.fault;
  // Every mode case must leave the global resolution as it was, whichever resolution the bodies
  // used.
  EXPECT_TRUE(get_g5_geores() == before.global);
}

// A solid whose facet count reaches the limit gets (:PLANES) and resolution 0.001 unless
// :resolution is given. Later solids keep :PLANES but not 0.001. With {10, 3} and limit 15, solid
// 0 has 20 ≥ 15 facets, and solid 1, with only 6 facets, still gets planes. With {3, 10}, solid 0
// has 6 facets and is left without a mode. A limit of 19.5 is reached by 20 facets, but 20.5 is
// not; 0 reaches every solid, and -5 or -0.5 reach none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReconstructionMode,
    ::testing::Values(
        MODE_CASE{"cylinders bring planes", {2}, ":surface-reconstruction '(:cylinders)",
                  "((0 (:PLANES :CYLINDERS) NIL))"},
        MODE_CASE{"first solid at the limit widens the mode of the next",
                  {10, 3},
                  ":facecount-limit 15",
                  "((1 (:PLANES) NIL) (0 (:PLANES) T))"},
        MODE_CASE{"a second solid at the limit leaves the first alone", {3, 10}, ":facecount-limit 15",
                  "((1 (:PLANES) T) (0 NIL NIL))"},
        MODE_CASE{"a limit with a fraction is a limit", {10}, ":facecount-limit 19.5", "((0 (:PLANES) T))"},
        MODE_CASE{"a limit with a fraction rounds up", {10}, ":facecount-limit 20.5", "((0 NIL NIL))"},
        MODE_CASE{"a given resolution wins at the limit", {10}, ":facecount-limit 20 :resolution 0.01",
                  "((0 (:PLANES) NIL))"},
        MODE_CASE{"a zero limit forces planes for every solid", {3, 2}, ":facecount-limit 0",
                  "((1 (:PLANES) T) (0 (:PLANES) T))"},
        MODE_CASE{"a negative limit never forces planes", {10}, ":facecount-limit -5", "((0 NIL NIL))"},
        MODE_CASE{"a negative fraction is no zero limit", {10}, ":facecount-limit -0.5", "((0 NIL NIL))"},
        MODE_CASE{"a zero resolution is unused without reconstruction", {2}, ":resolution 0", "((0 NIL NIL))"},
        MODE_CASE{"a negative resolution is unused without reconstruction", {2}, ":resolution -1",
                  "((0 NIL NIL))"}),
    case_name<MODE_CASE>);

// A call that the reader catches itself: it must evaluate to NIL, not signal, and leave exactly
// one host error report with the given id.
struct FAILURE_CASE {
  const char* fault;
  const char* form;  // ~A is the two-solid file
  const char* report_id;
};

void PrintTo(const FAILURE_CASE& c, std::ostream* os) { *os << c.fault; }

class CaughtFailure : public ::testing::TestWithParam<FAILURE_CASE> {};

TEST_P(CaughtFailure, ReturnsNilReportsToTheHostAndChangesNothing) {
  const FAILURE_CASE& c = GetParam();
  std::string form = c.form;
  const std::string path = stl_file("caught.stl", {2, 3});
  // Only the first ~A is replaced, and each form holds at most one.
  if (auto at = form.find("~A"); at != std::string::npos) form.replace(at, 2, path);
  // The FIFO is made for every case. ~F is replaced by its path, so a named pipe is offered where
  // a regular file is expected.
  const FIFO_FILE fifo(scratch_path("caught.fifo"));
  if (auto at = form.find("~F"); at != std::string::npos) form.replace(at, 2, fifo.path());
  CALL_STATE before;
  // eval_ok also checks that no Lisp error escaped: every failure here is turned into NIL by the
  // reader.
  EXPECT_EQ(eval_ok(form), "NIL") << c.fault;
  EXPECT_EQ(hx_error_report_count(), before.reports + 1) << c.fault;
  EXPECT_EQ(hx_last_error_report().id, c.report_id) << c.fault;
  EXPECT_TRUE(get_g5_geores() == before.global) << c.fault;
  // Comparing the live entity count shows that no body made before the failure is left behind.
  EXPECT_EQ(ENTITY::live_count(), before.entities) << c.fault;
}

// "missing file with a bad resolution" expects the open failure, so the file is opened before the
// resolution is checked. In the last case the solids have 4 and 6 facets: the first stays under
// the limit of 5 and is built without reconstruction. The second reaches it and needs the refused
// 1d-12, so the first body must be removed again.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaughtFailure,
    ::testing::Values(
        FAILURE_CASE{"no type", "(zvx.x:read-manufacturing-data \"~A\")", "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"unsupported type", "(zvx.x:read-manufacturing-data \"~A\" :type :obj)", "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"missing file", "(zvx.x:read-manufacturing-data \"/nonexistent/x.stl\" :type :stl)",
                     "MSG-CANNOT-OPEN-FILE"},
        FAILURE_CASE{"a FIFO read as STL", "(zvx.x:read-manufacturing-data \"~F\" :type :stl)",
                     "MSG-CANNOT-OPEN-FILE"},
        FAILURE_CASE{"a FIFO read as 3MF", "(zvx.x:read-manufacturing-data \"~F\" :type :3mf)",
                     "MSG-CANNOT-OPEN-FILE"},
        FAILURE_CASE{"a folder read as STL", "(zvx.x:read-manufacturing-data \"/tmp\" :type :stl)",
                     "MSG-CANNOT-OPEN-FILE"},
        FAILURE_CASE{"a folder read as 3MF", "(zvx.x:read-manufacturing-data \"/tmp\" :type :3mf)",
                     "MSG-CANNOT-OPEN-FILE"},
        FAILURE_CASE{"file name not a string", "(zvx.x:read-manufacturing-data 42 :type :stl)", "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"resolution not a number", "(zvx.x:read-manufacturing-data \"~A\" :type :stl :resolution \"x\")",
                     "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"negative resolution",
                     "(zvx.x:read-manufacturing-data \"~A\" :type :stl :resolution -1 :surface-reconstruction :planes)",
                     "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"zero resolution",
                     "(zvx.x:read-manufacturing-data \"~A\" :type :stl :resolution 0 :surface-reconstruction :planes)",
                     "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"zero resolution used by a solid at the limit",
                     "(zvx.x:read-manufacturing-data \"~A\" :type :stl :resolution 0 :facecount-limit 0)",
                     "MSK-UNKNOWN-ERROR"},
        FAILURE_CASE{"missing file with a bad resolution",
                     "(zvx.x:read-manufacturing-data \"/nonexistent/x.stl\" :type :stl :resolution -1)",
                     "MSG-CANNOT-OPEN-FILE"},
        FAILURE_CASE{"resolution the kernel refuses after the first body",
                     "(zvx.x:read-manufacturing-data \"~A\" :type :stl :resolution 1d-12 :facecount-limit 5)",
                     "MSK-UNKNOWN-ERROR"}),
    case_name<FAILURE_CASE>);

// Arguments rejected while the call's options are parsed: these signal an ordinary Lisp error
// instead of returning NIL.
struct ARGUMENT_CASE {
  const char* fault;
  const char* keys;
  const char* error;  // part of the Lisp error's report
};

void PrintTo(const ARGUMENT_CASE& c, std::ostream* os) { *os << c.fault; }

class ArgumentError : public ::testing::TestWithParam<ARGUMENT_CASE> {};

TEST_P(ArgumentError, IsALispErrorBeforeAnythingIsRead) {
  const ARGUMENT_CASE& c = GetParam();
  const std::string path = stl_file("arguments.stl", {1});
  CALL_STATE before;
  // hx_eval_text is called directly because eval_ok would count the expected Lisp error as a
  // failure.
  HX_EVAL_RESULT r = hx_eval_text(read_form(path, std::string(":type :stl ") + c.keys));
  EXPECT_FALSE(r.ok) << c.fault << ": " << r.values;
  EXPECT_NE(r.error.find(c.error), std::string::npos) << c.fault << ": " << r.error;
  // No entity may be created, which shows that the options are rejected before the file is read.
  EXPECT_EQ(ENTITY::live_count(), before.entities) << c.fault;
  EXPECT_TRUE(get_g5_geores() == before.global) << c.fault;
}

// Each error is matched as a substring of the Lisp error's text; an unknown option is named by its
// printed form, a number or a symbol without its colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentError,
    ::testing::Values(
        ARGUMENT_CASE{"a number among the options", ":surface-reconstruction '(:planes 5)",
                      "5 is not a supported reconstruction option"},
        ARGUMENT_CASE{"an unknown option keyword", ":surface-reconstruction :spheres",
                      "SPHERES is not a supported reconstruction option"},
        ARGUMENT_CASE{"an unknown keyword in the list", ":surface-reconstruction '(:planes :spheres)",
                      "SPHERES is not a supported reconstruction option"},
        ARGUMENT_CASE{"a limit that is no number", ":facecount-limit \"many\"", "many"},
        ARGUMENT_CASE{"a progress bar that is none", ":progress 7", "7"},
        ARGUMENT_CASE{"an odd key list", ":resolution", "Odd number"},
        ARGUMENT_CASE{"an unknown key", ":colour 1", ":COLOUR"}),
    case_name<ARGUMENT_CASE>);

TEST(ReadManufacturingData, UserBreakGivesNilWithCancelledForStlAndUnknownErrorFor3mf) {
  // The same break is tried on both readers, and the two report it with different ids.
  const std::string stl = stl_file("break.stl", {3});
  const std::string three_mf = scratch_path("break.3mf");
  auto model = Lib3mfAdapter::CreateModel();
  // One triangle is enough, because the break is requested before anything is read.
  model->AddMeshObject()->SetGeometry({{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, {{{0, 1, 2}}});
  Lib3mfAdapter::GetInstance()->SaveModel(model, wide(three_mf), LIB3MF_CONTENT_3MF, nullptr);
  // Each pair holds the form and the report id expected for that reader.
  for (const auto& [form, id] : {std::pair{read_form(stl, ":type :stl :progress *break-bar*"), "MSG-CANCELLED"},
                                 std::pair{read_form(three_mf, ":type :3mf :progress *break-bar*"),
                                           "MSK-UNKNOWN-ERROR"}}) {
    // A fresh bar for each form, with *break-bar* redefined to its address, because the previous
    // bar's storage ends with the previous iteration.
    PROGRESS bar(205);
    eval_ok("(defparameter *break-bar* (frame2::%make-progress " +
            std::to_string(reinterpret_cast<uintptr_t>(&bar)) + "))");
    CALL_STATE before;
    // The break is pending before the call starts. It is cleared right after, before the checks,
    // so that it can't cancel later evaluations; the checks are EXPECTs, so a failing one doesn't
    // skip the clear.
    BREAK_STATUS::request_break();
    EXPECT_EQ(eval_ok(form), "NIL") << form;
    BREAK_STATUS::clear();
    EXPECT_EQ(hx_last_error_report().id, id) << form;
    EXPECT_EQ(ENTITY::live_count(), before.entities) << form;
    EXPECT_TRUE(get_g5_geores() == before.global) << form;
  }
}

TEST(ReadManufacturingData, RefusedResolutionIsNamedWithTheRange) {
  const std::string path = stl_file("refused_resolution.stl", {2});
  // 1d-12 is below the range and 2000 above it; -1 is also refused with the same range in the
  // message.
  for (const char* r : {"1d-12", "2000", "-1"}) {
    CALL_STATE before;
    EXPECT_EQ(eval_ok(read_form(path, std::string(":type :stl :surface-reconstruction :planes :resolution ") + r)),
              "NIL");
    // ASSERT stops this iteration when no report was added, so the report read below belongs to
    // this call.
    ASSERT_EQ(hx_error_report_count(), before.reports + 1) << r;
    EXPECT_EQ(hx_last_error_report().id, "MSK-UNKNOWN-ERROR") << r;
    EXPECT_NE(hx_last_error_report().line.find("is outside the range the modeller works in, 1e-08 to 1000."),
              std::string::npos)
        << hx_last_error_report().line;
  }
}

TEST(ReadManufacturingData, FileWithoutFacetsGivesNilWithoutReport) {
  const std::string path = scratch_path("empty.stl");
  // A solid with no facets: the reader returns NIL, but this is not a failure.
  write_file(path, "solid empty\nendsolid empty\n");
  // No mesh uses the resolution, so none is refused.
  for (const char* keys : {":type :stl", ":type :stl :resolution \"x\"", ":type :stl :resolution -1"}) {
    CALL_STATE before;
    EXPECT_EQ(eval_ok(read_form(path, keys)), "NIL") << keys;
    EXPECT_EQ(hx_error_report_count(), before.reports) << keys;
  }
}

TEST(ReadManufacturingData, MissingFileNameIsALispError) {
  // The missing required argument is caught by the Lisp call itself, so the result is a Lisp
  // error, not NIL with a report.
  HX_EVAL_RESULT r = hx_eval_text("(zvx.x:read-manufacturing-data)");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("Too few arguments"), std::string::npos) << r.error;
}

// A user's handler takes the error before the host's top level would note it:
// the report must still name this failure, not the last one the top level saw.
TEST(ReadManufacturingData, UnknownErrorNamesItsOwnCauseUnderAUsersHandler) {
  const std::string path = stl_file("own_cause.stl", {2});
  // The top level's last noted error is now unrelated to the reads below.
  EXPECT_FALSE(hx_eval_text("(error \"An earlier, unrelated error\")").ok);
  // The last wrap is the bare form, so the report is checked with and without a handler around the
  // call.
  for (const char* wrap : {"(handler-case ~A (error () :caught))", "(ignore-errors ~A)", "~A"}) {
    std::string form = wrap;
    form.replace(form.find("~A"), 2, read_form(path, ":type :obj"));
    CALL_STATE before;
    // NIL and not :caught: the reader catches its own failure and returns NIL, so the user's
    // handler never sees an error.
    EXPECT_EQ(eval_ok(form), "NIL") << wrap;
    ASSERT_EQ(hx_error_report_count(), before.reports + 1) << wrap;
    // The report line joins the id, the message and the cause in parentheses.
    EXPECT_EQ(hx_last_error_report().line,
              "MSK-UNKNOWN-ERROR: An unknown error occurred. (Unsupported manufacturing data type: OBJ)")
        << wrap;
  }
}

// ---- 3MF ------------------------------------------------------------------------------

const std::vector<sPosition> kCube = {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}},
                                      {{0, 0, 1}}, {{1, 0, 1}}, {{1, 1, 1}}, {{0, 1, 1}}};
// Two triangles for each of the cube's six sides, 12 in all.
const std::vector<sTriangle> kCubeTriangles = {{{0, 2, 1}}, {{0, 3, 2}}, {{4, 5, 6}}, {{4, 6, 7}},
                                               {{0, 1, 5}}, {{0, 5, 4}}, {{1, 2, 6}}, {{1, 6, 5}},
                                               {{2, 3, 7}}, {{2, 7, 6}}, {{3, 0, 4}}, {{3, 4, 7}}};
// The four corners of a unit tetrahedron, one at the origin.
const std::vector<sPosition> kTetra = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}};
// Four triangles, one per side of the tetrahedron.
const std::vector<sTriangle> kTetraTriangles = {{{0, 2, 1}}, {{0, 1, 3}}, {{1, 2, 3}}, {{2, 0, 3}}};

// A translation as the file holds it, in the model's unit.
sTransform inches(float x, float y, float z) { return sTransform{{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}}}; }

TEST(ReadManufacturingData3mf, AdapterWrittenModelGivesReferencesAssembliesColoursAndMetadata) {
  auto model = Lib3mfAdapter::CreateModel();
  // Every length in this file is in inches, and the import converts placements to millimetres: 1
  // inch is 25.4 mm.
  model->SetUnit(MODELUNIT_INCH);
  auto red = model->AddMeshObject();  // coloured, unnamed
  red->SetGeometry(kCube, kCubeTriangles);
  red->SetObjectLevelColor(sColor{255, 0, 0, 255});
  auto plain = model->AddMeshObject();
  plain->SetGeometry(kTetra, kTetraTriangles);
  plain->SetName("Bracket");
  auto group = model->AddComponentsObject();  // unnamed
  // The red cube sits 2 inches along x inside the group; the tetrahedron sits at the group's
  // origin.
  group->AddComponent(*red, inches(2, 0, 0));
  group->AddComponent(*plain, inches(0, 0, 0));
  // Two build items: the group moved 1 inch along y, and the tetrahedron again, unmoved, so one
  // mesh is placed twice.
  model->AddBuildItem(*group, inches(0, 1, 0));
  model->AddBuildItem(*plain, inches(0, 0, 0));
  model->AddMetaData("Title", "Fixture");
  model->AddMetaData("Designer", "Zorvex tests");
  const std::string path = scratch_path("assembly.3mf");
  Lib3mfAdapter::GetInstance()->SaveModel(model, wide(path), LIB3MF_CONTENT_3MF, nullptr);
  // The resource ids are taken from the saved model, so the expectations don't depend on how the
  // library numbers resources.
  const std::string red_id = std::to_string(red->GetResourceID());
  const std::string plain_id = std::to_string(plain->GetResourceID());
  const std::string group_id = std::to_string(group->GetResourceID());

  CALL_STATE before;
  eval_ok("(defparameter *r3* " + read_form(path, ":type :3mf") + ")");
  EXPECT_TRUE(get_g5_geores() == before.global);
  // Two bodies, one per mesh object, even though the tetrahedron is placed twice.
  EXPECT_EQ(live_bodies("*r3*"), 2u);
  // After the root come the tetrahedron, the cube and the group, in that order.
  EXPECT_EQ(eval_ok("(mapcar (lambda (e) (getf e :id)) *r3*)"),
            "(-1 " + plain_id + " " + red_id + " " + group_id + ")");
  // For 3MF the root also carries the file's metadata.
  EXPECT_EQ(eval_ok("(loop for k in (first *r3*) by #'cddr collect k)"), "(:ID :NAME :COMPONENTS :META-DATA)");
  // Build items and components come last first; placements are in millimetres.
  const std::string tm_view =
      "(lambda (c) (let ((tm (getf c :tm))) (list (getf c :target) (and tm (list "
      "(g5::transformation-3d-t0 tm) (g5::transformation-3d-t1 tm) (g5::transformation-3d-t2 tm))))))";
  // The tetrahedron's build item was added last and is listed first. The group's 1 inch along y
  // shows as 25.4 mm.
  EXPECT_EQ(eval_ok("(mapcar " + tm_view + " (getf (first *r3*) :components))"),
            "((" + plain_id + " NIL) (" + group_id + " (0.0d0 25.4d0 0.0d0)))");
  // Metadata keeps the order it was added in.
  EXPECT_EQ(eval_ok("(getf (first *r3*) :meta-data)"),
            "((:NAME \"Title\" :VALUE \"Fixture\") (:NAME \"Designer\" :VALUE \"Zorvex tests\"))");
  // An unnamed components object is called "Components"; the cube's 2 inches show as 50.8 mm.
  EXPECT_EQ(eval_ok("(let ((a (fourth *r3*))) (list (getf a :name) (mapcar " + tm_view + " (getf a :components))))"),
            "(\"Components\" ((" + plain_id + " NIL) (" + red_id + " (50.8d0 0.0d0 0.0d0))))");
  // A group entry has no body and no counts, only its components.
  EXPECT_EQ(eval_ok("(loop for k in (fourth *r3*) by #'cddr collect k)"), "(:ID :NAME :COMPONENTS)");
  // Red, opaque: alpha 255 makes the packed colour negative.
  EXPECT_EQ(eval_ok("(let ((b (third *r3*))) (list (getf b :name) (getf b :facet-count) (getf b :transparency) "
                    "(getf b :color) (subseq b 16)))"),
            "(\"Mesh\" 12 0.0d0 " + std::to_string(int32_t(0xFFFF0000u)) +
                " (:SURFACE-RECONSTRUCTION NIL :TRANSPARENCY 0.0d0 :COLOR " +
                std::to_string(int32_t(0xFFFF0000u)) + "))");
  // 18 elements are the nine standard key/value pairs: the uncoloured tetrahedron gets no
  // :transparency or :color. The coloured cube's entry is four elements longer, so (subseq b 16)
  // starts at :SURFACE-RECONSTRUCTION.
  EXPECT_EQ(eval_ok("(let ((b (second *r3*))) (list (getf b :name) (getf b :facet-count) (length b)))"),
            "(\"Bracket\" 4 18)");
  // The cube is 1 inch: its body's faces span 25.4 mm.
  EXPECT_EQ(eval_ok("(getf (third *r3*) :face-count)"), "12");
}

TEST(ReadManufacturingData3mf, BaseMaterialGivesColourAndTransparency) {
  const std::string path = scratch_path("base_material.3mf");
  // Object 2 uses the second base material, blue with alpha 0x80 = 128. Object 3 uses the first,
  // all zeros.
  write_3mf(path,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
            "<basematerials id=\"1\"><base name=\"Steel\" displaycolor=\"#00000000\"/>"
            "<base name=\"Glass\" displaycolor=\"#0000FF80\"/></basematerials>"
            "<object id=\"2\" type=\"model\" pid=\"1\" pindex=\"1\"><mesh><vertices>"
            "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
            "<vertex x=\"0\" y=\"0\" z=\"1\"/></vertices><triangles>"
            "<triangle v1=\"0\" v2=\"2\" v3=\"1\"/><triangle v1=\"0\" v2=\"1\" v3=\"3\"/>"
            "<triangle v1=\"1\" v2=\"2\" v3=\"3\"/><triangle v1=\"2\" v2=\"0\" v3=\"3\"/>"
            "</triangles></mesh></object>"
            "<object id=\"3\" type=\"model\" pid=\"1\" pindex=\"0\"><mesh><vertices>"
            "<vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
            "</vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
            "</resources><build><item objectid=\"2\"/><item objectid=\"3\"/></build></model>");
  // The transparency is compared within 1d-6 of 1 - 128/255, about 0.498, instead of exactly.
  const std::string r = eval_ok("(let ((b (find 2 (rest " + read_form(path, ":type :3mf") +
                                ") :key (lambda (e) (getf e :id))))) (list (getf b :color) "
                                "(< (abs (- (getf b :transparency) (- 1 (/ 128 255)))) 1d-6)))");
  // The colour packs alpha into the top byte and blue into the low one: (128 << 24) | 255, the
  // same layout as the cube's red in the adapter test.
  EXPECT_EQ(r, "(" + std::to_string((128 << 24) | 255) + " T)");
  // A colour of all zeros packs to 0: no colour keys.
  EXPECT_EQ(eval_ok("(getf (find 3 (rest " + read_form(path, ":type :3mf") +
                    ") :key (lambda (e) (getf e :id))) :color :absent)"),
            ":ABSENT");
}

// One triangle, as the mesh of a 3MF object.
const std::string triangle_object =
    "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/><vertex x=\"1\" y=\"0\" z=\"0\"/>"
    "<vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"
    "</triangles></mesh>";

// The first object is valid and becomes a body. The second has a triangle that names vertex 7 of
// only three, so the reader fails after building a body.
TEST(ReadManufacturingData3mf, FailureAfterAFirstBodyDeletesItAndReportsUnknownError) {
  const std::string path = scratch_path("bad_second.3mf");
  write_3mf(path,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
            "<object id=\"1\" type=\"model\">" + triangle_object + "</object>"
            "<object id=\"2\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
            "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices><triangles>"
            "<triangle v1=\"0\" v2=\"1\" v3=\"7\"/></triangles></mesh></object>"
            "</resources><build><item objectid=\"1\"/><item objectid=\"2\"/></build></model>");
  CALL_STATE before;
  EXPECT_EQ(eval_ok(read_form(path, ":type :3mf")), "NIL");
  EXPECT_EQ(hx_error_report_count(), before.reports + 1);
  EXPECT_EQ(hx_last_error_report().id, "MSK-UNKNOWN-ERROR");
  // The library's own text is shown with the message.
  EXPECT_NE(hx_last_error_report().line.find("Lib3MF Error"), std::string::npos) << hx_last_error_report().line;
  // The first object's body is deleted when the second object fails.
  EXPECT_EQ(ENTITY::live_count(), before.entities);
  EXPECT_TRUE(get_g5_geores() == before.global);
}

// A model of one one-triangle object, placed by a build item with item_attributes.
std::string one_triangle_model(const std::string& item_attributes = "") {
  // item_attributes lands inside the only build item's tag, so a test can add a transform or other
  // attribute there.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" "
         "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
         "<object id=\"1\" type=\"model\"><mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/>"
         "<vertex x=\"1\" y=\"0\" z=\"0\"/><vertex x=\"0\" y=\"1\" z=\"0\"/></vertices>"
         "<triangles><triangle v1=\"0\" v2=\"1\" v3=\"2\"/></triangles></mesh></object>"
         "</resources><build><item objectid=\"1\" " +
         item_attributes + "/></build></model>";
}

// A package as a common slicer writes it: its relationships name a thumbnail
// it does not hold. The model arrives whole and the root says what was left.
TEST(ReadManufacturingData3mf, DanglingThumbnailImportsWholeWithAWarningInTheRoot) {
  const std::string path = scratch_path("slicer.3mf");
  // The relationships name the model part and a thumbnail part; the package's contents hold only
  // the model.
  write_file(path,
             package_3mf(relationship_xml("/3D/3dmodel.model", kModelRelationshipType) +
                             relationship_xml("/Metadata/thumbnail.png", kThumbnailRelationshipType, "rel1"),
                         {{"3D/3dmodel.model", one_triangle_model()}},
                         true));
  CALL_STATE before;
  // The single triangle arrives as one facet, and the dangling reference shows up only as a
  // warning string on the root entry.
  EXPECT_EQ(eval_ok("(let ((r " + read_form(path, ":type :3mf") +
                    ")) (list (getf (second r) :facet-count) (getf (first r) :warnings)))"),
            "(1 (\"The package names /Metadata/thumbnail.png, a part it does not hold; the reference was "
            "ignored.\"))");
  // A warning is not an error report.
  EXPECT_EQ(hx_error_report_count(), before.reports);
}

// A package the check refuses fails as every import failure does.
TEST(ReadManufacturingData3mf, RefusedPackageGivesNilAndOneReport) {
  const std::string path = scratch_path("refused.3mf");
  // The transform is well formed except that one translation value is "inf".
  write_3mf(path, one_triangle_model("transform=\"1 0 0 0 1 0 0 0 1 0 inf 0\""));
  CALL_STATE before;
  EXPECT_EQ(eval_ok(read_form(path, ":type :3mf")), "NIL");
  EXPECT_EQ(hx_error_report_count(), before.reports + 1);
  EXPECT_EQ(hx_last_error_report().id, "MSK-UNKNOWN-ERROR");
  // The report opens with the cause.
  EXPECT_EQ(hx_last_error_report().line,
            "MSK-UNKNOWN-ERROR: Build item 1 has a transform with a value that is not a finite number: \"inf\".");
  EXPECT_EQ(ENTITY::live_count(), before.entities);
}

TEST(ReadManufacturingData3mf, RefusalKeepsUnknownErrorAndShowsItsCause) {
  const std::string path = scratch_path("duplicate_id.3mf");
  // Two objects share resource id 1.
  write_3mf(path,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<model unit=\"millimeter\" xml:lang=\"en-US\" "
            "xmlns=\"http://schemas.microsoft.com/3dmanufacturing/core/2015/02\"><resources>"
            "<object id=\"1\" type=\"model\">" + triangle_object + "</object>"
            "<object id=\"1\" type=\"model\">" + triangle_object + "</object>"
            "</resources><build><item objectid=\"1\"/></build></model>");
  CALL_STATE before;
  EXPECT_EQ(eval_ok(read_form(path, ":type :3mf")), "NIL");
  ASSERT_EQ(hx_error_report_count(), before.reports + 1);
  const ERROR_REPORT& report = hx_last_error_report();
  EXPECT_EQ(report.id, "MSK-UNKNOWN-ERROR");
  // The report's text starts with the cause itself.
  EXPECT_EQ(report.text.find("The resource id 1 is used more than once"), 0u) << report.line;
  // The line is the id, a colon and space, then that text.
  EXPECT_EQ(report.line.find("MSK-UNKNOWN-ERROR: " + report.text), 0u) << report.line;
  // The next message is the id's own again.
  zvx_message_info(MSK_UNKNOWN_ERROR);
  EXPECT_EQ(std::wstring(LOADMODULE::inq_msg()), L"An unknown error occurred.");
}

// A package lib3mf refuses to read: the report opens with lib3mf's reason.
TEST(ReadManufacturingData3mf, LibraryRefusalOpensWithItsCause) {
  const std::string path = scratch_path("no_z.3mf");
  std::string model = one_triangle_model();
  // Only the first vertex loses its z, because find stops at the first match and the replaced
  // span, ` z="0"`, is 6 characters long.
  model.replace(model.find(" z=\"0\""), 6, "");  // a vertex without its z
  write_3mf(path, model);
  CALL_STATE before;
  EXPECT_EQ(eval_ok(read_form(path, ":type :3mf")), "NIL");
  ASSERT_EQ(hx_error_report_count(), before.reports + 1);
  const ERROR_REPORT& report = hx_last_error_report();
  EXPECT_EQ(report.id, "MSK-UNKNOWN-ERROR");
  EXPECT_EQ(report.line.find("MSK-UNKNOWN-ERROR: The 3MF package cannot be read: "), 0u) << report.line;
  EXPECT_NE(report.line.find("(Lib3MF Error "), std::string::npos) << report.line;
  EXPECT_EQ(ENTITY::live_count(), before.entities);
}

// A slicer's package, refused before for its printable flags, arrives whole
// with what it leaves out in the root's warnings and no error report.
TEST(ReadManufacturingData3mf, SlicerPackageImportsWholeWithItsWarnings) {
  const std::string path = scratch_path("slicer_package.3mf");
  // The first of the package shapes is the slicer's package used here.
  const PACKAGE_SHAPE slicer = package_shapes().front();
  write_file(path, slicer.bytes);
  CALL_STATE before;
  // Its one mesh arrives as 4 facets, and the parts it leaves out give two warnings on the root.
  EXPECT_EQ(eval_ok("(let ((r " + read_form(path, ":type :3mf") +
                    ")) (list (getf (second r) :facet-count) (length (getf (first r) :warnings))))"),
            "(4 2)");
  EXPECT_EQ(hx_error_report_count(), before.reports);
}

// Independently written files: every triangle of every mesh object arrives
// (as a facet of its body, or counted as degenerate by the repair).
class Sample3mf : public ::testing::TestWithParam<const char*> {};

// lib3mf's own count of mesh objects and triangles is the reference the import is checked against.
TEST_P(Sample3mf, ImportsEveryTriangleOfItsMeshObjects) {
  const std::string path = sample_3mf(GetParam());
  // ASSERT ends the case when a sample can't be found, since nothing could be compared.
  ASSERT_FALSE(path.empty()) << "the 3MF samples are missing: " << GetParam();
  auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(path), LIB3MF_CONTENT_3MF, nullptr);
  std::uint64_t triangles = 0;
  std::uint64_t objects = 0;
  // The increment runs after each successful MoveNext, so objects counts the mesh objects visited.
  for (auto it = model->GetMeshObjects(); it->MoveNext(); ++objects)
    triangles += it->GetCurrentMeshObject()->GetTriangleCount();
  CALL_STATE before;
  // There must be one body per mesh object, and facets plus degenerate facets must add up to the
  // reference triangle count. Every body must have one face per facet. The getf default of 0 lets
  // the root and group entries, which have no counts, add nothing.
  const std::string r =
      eval_ok("(let ((r " + read_form(path, ":type :3mf") +
              ")) (list (length (remove-if-not (lambda (e) (getf e :body)) r)) "
              "(reduce #'+ (mapcar (lambda (e) (+ (getf e :facet-count 0) (getf e :degenerate-facet-count 0))) r)) "
              "(every (lambda (e) (eql (getf e :facet-count) (getf e :face-count))) (remove-if-not "
              "(lambda (e) (getf e :body)) r))))");
  EXPECT_EQ(r, "(" + std::to_string(objects) + " " + std::to_string(triangles) + " T)") << GetParam();
  EXPECT_EQ(hx_error_report_count(), before.reports);
}

// Twelve sample files: eight from the core set and four from the material set.
INSTANTIATE_TEST_SUITE_P(Samples, Sample3mf,
                         ::testing::Values("core/box.3mf", "core/cube_gears.3mf", "core/cylinder.3mf",
                                           "core/dodeca_chain_loop.3mf", "core/heartgears.3mf",
                                           "core/multiple_cylinders.3mf", "core/sphere.3mf", "core/torus.3mf",
                                           "material/dodeca_chain_loop_color.3mf",
                                           "material/pyramid_vertexcolor.3mf",
                                           "material/rhombicuboctahedron_color.3mf", "material/sphere_logo.3mf"),
    case_name<const char*>);

}  // namespace
