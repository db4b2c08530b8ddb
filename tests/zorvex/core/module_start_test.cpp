// The module's registration at library load and its initialization entry.
#include "../../fixtures/module_environment.h"

#include "host/kernel/services/error_report.h"
#include "host/kernel/services/module_manager.h"
#include "host/lisp/runtime/loader.h"
#include "host/lisp/runtime/runtime.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// Evaluates a find-package test in the Lisp runtime; a failed evaluation counts as absent, and "T"
// is how a true result prints.
bool package_exists(const char* name) {
  HX_EVAL_RESULT r = hx_eval_text(std::string("(not (null (find-package \"") + name + "\")))");
  return r.ok && r.values == "T";
}

TEST(ModuleStart, RegistersAtLoadAndInitializesOnceInOrder) {
  MODULE_UNDER_TEST m;
  m.load();

  const MODULE_RECORD* rec = qrm_module_manager.find("ZORVEX");
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->version, "2.0.3");
  // Loading the library alone registers the module and leaves one DISABLE_THREAD_NOTIFICATIONS
  // active, before init is ever called.
  EXPECT_EQ(DISABLE_THREAD_NOTIFICATIONS::active_count(), 1);
  // No message set yet: the id has no key, and both callbacks answer safely.
  EXPECT_EQ(std::wstring(rec->inq_id()), L"");
  EXPECT_EQ(std::wstring(rec->inq_msg()), L"*** Requested resource unvailable!");
  EXPECT_FALSE(package_exists("ZORVEX"));

  // load_customization before initialization does nothing.
  m.sym<void (*)()>("load_customization")();
  // A count of 0 shows that load_customization did not run initialization on its own.
  EXPECT_EQ(m.count(), 0u);

  m.init();
  EXPECT_EQ(m.count(), 1u);
  for (const char* p : {"ZORVEX", "ZVX", "HX-DOC-TOOLS", "HXDT", "ZORVEX.DATA-EXCHANGE", "ZVX.X"})
    EXPECT_TRUE(package_exists(p)) << p;

  // The list that drives the build (zorvex/lisp_files.cmake), in its order.
  std::vector<std::string> expected;
  // Splits the comma-separated list into names: "a,b" gives "a" then "b". On the last piece find
  // answers npos, substr(0, npos) takes the rest and rest becomes empty, which ends the loop.
  for (std::string_view rest = ZVX_LISP_LOAD_ORDER; !rest.empty();) {
    const std::size_t comma = rest.find(',');
    expected.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  // An empty list would make the comparison below pass when nothing was loaded.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(hx_loaded_files(), expected);

  // A second call only counts itself.
  m.init();
  // The count grows while the loaded files keep their length, so the second call loads nothing
  // again.
  EXPECT_EQ(m.count(), 2u);
  EXPECT_EQ(hx_loaded_files().size(), expected.size());

  // Checks that ZVX names the same package as ZORVEX, and that both the internal and the exported
  // function are defined.
  HX_EVAL_RESULT r = hx_eval_text("(list (eq (find-package \"ZVX\") (find-package \"ZORVEX\"))"
                                  " (fboundp 'zorvex::get-resource) (fboundp 'zorvex:get-module-manifest))");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, "(T T T)");
  EXPECT_EQ(std::wstring(rec->inq_id()), L"");  // still no message set
}

TEST(ModuleStart, ManifestIsNewOnEachCallAndTakesNoArguments) {
  MODULE_UNDER_TEST m;
  m.load();
  m.init();
  HX_EVAL_RESULT r = hx_eval_text(
      "(let ((a (zorvex:get-module-manifest)) (b (zorvex:get-module-manifest)))"
      " (list (equal a b) (eq a b) (eq (second a) (second b)) (loop for k in a by #'cddr collect k)))");
  ASSERT_TRUE(r.ok) << r.error;
  // Equal but not eq means each call builds a fresh list, its second element included. Every other
  // element gives the keys in order.
  EXPECT_EQ(r.values, "(T NIL NIL (:MODULE-NAME :VERSION :BUILD-DATE :COPYRIGHT))");
  EXPECT_FALSE(hx_eval_text("(zorvex:get-module-manifest 1)").ok);
}

TEST(ModuleStart, FailedInitializationIsReportedAndRedoneByTheNextCall) {
  MODULE_UNDER_TEST m;
  m.load();
  // A locked main package refuses the module's function definitions.
  ASSERT_TRUE(hx_eval_text("(progn (make-package \"ZORVEX\" :use '(\"LISP\")) (ext:package-lock \"ZORVEX\" t))").ok);
  // Counting from before keeps reports from earlier tests in this process out of the check.
  int before = hx_error_report_count();
  m.init();
  EXPECT_EQ(m.count(), 0u);
  EXPECT_EQ(hx_error_report_count(), before + 1);
  EXPECT_NE(hx_last_error_report().line.find("Module initialization failed"), std::string::npos)
      << hx_last_error_report().line;

  ASSERT_TRUE(hx_eval_text("(ext:package-lock \"ZORVEX\" nil)").ok);
  // Once unlocked, the next call completes, and its count of 1 shows the failed call was not
  // counted.
  m.init();
  EXPECT_EQ(m.count(), 1u);
  HX_EVAL_RESULT r = hx_eval_text("(fboundp 'zorvex::get-resource)");
  EXPECT_EQ(r.values, "T");
}

}  // namespace
