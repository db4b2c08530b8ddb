// core_initialize.cpp: the core's part of init_load_init: the main package,
// the documentation package, the manifest, the message functions and the
// core's Lisp files.
#include "zorvex/core/src/core_initialize.h"

#include "host/lisp/runtime/loader.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/core/src/module_resources.h"

#include <string>

// Sets up the module core in a fixed order: core_initialize stores the main package in sModule
// first, because config_initialize registers GET-MODULE-MANIFEST and, through
// resources_initialize, the message-table functions in that package. The documentation package
// comes next, then the manifest keywords and the config Lisp file, and the core Lisp file loads
// last. The two progress pointers are defined here but stay null until init_load_init sets them.
LAOBJ* progress_struct_def = nullptr;
LAOBJ* Kprogress = nullptr;

namespace {
LAOBJ* g_hx_doc_package = nullptr;
LAOBJ* Kversion = nullptr;
LAOBJ* Kbuild_date = nullptr;
LAOBJ* Kcopyright = nullptr;
LAOBJ* Kmodule_name = nullptr;

void Lget_module_manifest() {
  // GET-MODULE-MANIFEST takes no arguments; any argument fails the check.
  if (vs_top != vs_base) VS::check_arg_failed(0);
  // The eight elements form four keyword/value pairs that Lisp can read as a property list.
  vs_return(list(8, Kmodule_name, make_simple_string(L"zorvex"), Kversion, make_simple_string(L"2.0.3"),
                 Kbuild_date, make_simple_string_utf8(__DATE__), Kcopyright,
                 make_simple_string(L"Copyright (c) 2022 the Zorvex developers. All rights reserved.")));
}
}  // namespace

void zvx_load_lisp(const char* path) { vkl_load_and_compile_lisp(path, "zorvex/l", false, true); }

void hx_doc_initialize() {
  g_hx_doc_package = find_package(make_simple_string(L"HX-DOC-TOOLS"));
  // An existing HX-DOC-TOOLS package is reused, and its Lisp file is not loaded a second time.
  if (!null(g_hx_doc_package)) return;
  g_hx_doc_package = make_package(make_simple_string(L"HX-DOC-TOOLS"), list(1, make_simple_string(L"HXDT")),
                                  vkl_default_uselist(), 0, 0, false);
  zvx_load_lisp("zorvex/core/lsp/zvx_doctools");
}

void config_initialize() {
  Kversion = make_keyword("VERSION");
  Kbuild_date = make_keyword("BUILD-DATE");
  Kcopyright = make_keyword("COPYRIGHT");
  Kmodule_name = make_keyword("MODULE-NAME");
  make_package_function("GET-MODULE-MANIFEST", Lget_module_manifest, sModule.get_main_package(), SYM_EXTERNAL);
  // Runs after the keywords exist and before the config Lisp file loads.
  resources_initialize();
  zvx_load_lisp("zorvex/core/lsp/zvx_core_config");
}

void core_initialize(LAOBJ* main_package) {
  sModule.set_main_package(main_package);
  hx_doc_initialize();
  config_initialize();
  zvx_load_lisp("zorvex/core/lsp/zvx_core");
}
