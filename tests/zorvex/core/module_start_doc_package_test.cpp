// An HX-DOC-TOOLS package that exists before initialization stays in use and
// stops the module's documentation file from loading.
#include "../../fixtures/module_environment.h"

#include "host/lisp/runtime/loader.h"
#include "host/lisp/runtime/runtime.h"

#include <algorithm>
#include <string>

TEST(ModuleStart, ExistingDocumentationPackageIsKept) {
  MODULE_UNDER_TEST m;
  m.load();
  ASSERT_TRUE(hx_eval_text("(defpackage \"HX-DOC-TOOLS\" (:nicknames \"MINE\") (:use \"COMMON-LISP\"))").ok);
  m.init();
  EXPECT_EQ(m.count(), 1u);
  const auto& files = hx_loaded_files();
  EXPECT_EQ(std::count(files.begin(), files.end(), std::string("zorvex/core/lsp/zvx_doctools")), 0);
  EXPECT_EQ(files.front(), "zorvex/core/lsp/zvx_core_config");
  HX_EVAL_RESULT r = hx_eval_text("(eq (find-package \"MINE\") (find-package \"HX-DOC-TOOLS\"))");
  EXPECT_EQ(r.values, "T");
}
