// Loading zvx again (a repeated initialization after a failure) keeps the
// module controller's one entry for the module and its commands placeable.
#include "../../fixtures/module_environment.h"

#include "host/lisp/runtime/loader.h"
#include "host/lisp/runtime/runtime.h"

#include <string>

namespace {

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

void load_zvx_again() { vkl_load_and_compile_lisp("zorvex/lsp/zvx", "zorvex/l", false, true); }

std::string eval(const char* text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_TRUE(r.ok) << text << ": " << r.error;
  return r.values;
}

TEST(ZvxReload, KeepsTheOneControllerEntryAndItsState) {
  const char* entries =
      "(mapcar #'formvane::control-name (formvane::control-children"
      " (formvane::require-control '(\"MODULE-CONTROLLER\" \"KAVRIN-EXTENSION-MODULES\"))))";
  EXPECT_EQ(eval(entries), "(\"ZORVEX\")");
  EXPECT_EQ(eval("(zorvex:activate-module)"), "T");
  EXPECT_EQ(eval("(zorvex:deactivate-module)"), "T");

  HX_EVAL_RESULT r = hx_call_native(load_zvx_again);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(eval(entries), "(\"ZORVEX\")");
  EXPECT_EQ(eval("(zorvex:module-active-p)"), "NIL");
  // The commands of the first load stay defined; the second load's
  // activation places them once more and takes them out again.
  EXPECT_EQ(eval("(zorvex:activate-module)"), "T");
  EXPECT_EQ(eval("(format nil \"~{~A~^ ~}\" (mapcar #'formvane::control-name (formvane::control-children"
                 " (formvane::require-control '(\"HXEXTENSION\" \"ZORVEX\")))))"),
            "\"ZORVEX-MESH-QUALITY ZORVEX-FOCUS-STUDY-REGION ZORVEX-MF_MATE_ALIGN Help\"");
  EXPECT_EQ(eval("(zorvex:deactivate-module)"), "T");
  EXPECT_EQ(eval("(formvane::find-control '(\"HXEXTENSION\" \"ZORVEX\"))"), "NIL");
}

}  // namespace
