// init_load_init_module_entry.cpp: the module library's exported entries.
// Linked only into the module libraries (not the subsystem libraries that
// tests link), since it reaches every subsystem's set-up function.
#include "host/kernel/services/error_report.h"
#include "host/lisp/runtime/lisp.h"
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/core/src/module_setup.h"

#include <cstdint>
#include <exception>

#define ZVX_EXPORT extern "C" __attribute__((visibility("default")))


namespace {
uint32_t g_init_count = 0;

void initialize_module() {
  LAOBJ* main_package = make_package(make_simple_string(L"ZORVEX"), list(1, make_simple_string(L"ZVX")),
                                     vkl_default_uselist(), 0, 0, false);
  core_initialize(main_package);
  zvx_load_lisp("zorvex/lsp/zvx_config");
  zvx_load_lisp("zorvex/lsp/zvx_features");
  zvx_load_lisp("zorvex/lsp/dialogs/zvx_settings_dia");
  progress_struct_def = vkl_find_symbol("PROGRESS", frame2_package());
  Kprogress = make_keyword("PROGRESS");
  mfgeo_intialize();
  reverse_engineering_lisp_initialize();
  zvx_load_lisp("zorvex/lsp/zvx");
  mf_data_exchange_initialize();
  mesh_analysis_lisp_initialize();
}

// Nothing may leave an exported entry into the host: a failure is reported
// and the entry returns.
template <class F>
bool run_reported(F&& f) {
  try {
    f();
    return true;
  } catch (const HX_EXCEPTION& e) {
    hx_report_error(e.info(), 0);
  } catch (const VKL_UNWIND_INFO&) {
    hx_report_error(nullptr, 0, "Module initialization failed: " + hx_last_lisp_error_text());
  } catch (const std::exception& e) {
    hx_report_error(nullptr, 0, std::string("Module initialization failed: ") + e.what());
  } catch (...) {
    hx_report_error(nullptr, 0, "Module initialization failed");
  }
  return false;
}
}  // namespace

ZVX_EXPORT void init_load_init() {
  if (g_init_count != 0) {
    ++g_init_count;
    return;
  }
  // The counter rises only after the last step, so a failed start is redone
  // in full by the next call.
  if (run_reported(initialize_module)) ++g_init_count;
}

ZVX_EXPORT uint32_t zvx_init_count() { return g_init_count; }

ZVX_EXPORT void load_customization() {
  LAOBJ* package = sModule.get_main_package();
  if (!package) return;  // before init_load_init there is nothing to call
  run_reported([package] {
    LAOBJ* sym = find_symbol("LOAD-MODULE-CUSTOMIZATION", package);
    if (!null(sym)) ifuncall1(sym, Ct);
  });
}
