// mf_data_exchange.cpp: set-up of the data-exchange subsystem's Lisp side:
// the package ZORVEX.DATA-EXCHANGE, its native functions and its Lisp files.
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/mf_data_export.h"
#include "zorvex/data_exchange/src/mf_data_import.h"

LAOBJ* mf_data_exchange_package = nullptr;

void mf_data_exchange_initialize() {
  mf_data_exchange_package = make_package(make_simple_string(L"ZORVEX.DATA-EXCHANGE"),
                                          list(1, make_simple_string(L"ZVX.X")), vkl_default_uselist(), 4, 4, false);
  // Registered before the Lisp files, which refer to the native functions.
  mf_data_import_initialize();
  mf_data_export_initialize();
  zvx_load_lisp("zorvex/data_exchange/lsp/mf_feature");
  zvx_load_lisp("zorvex/data_exchange/lsp/assembly_builder");
  zvx_load_lisp("zorvex/data_exchange/lsp/3mf_model_builder");
  zvx_load_lisp("zorvex/data_exchange/lsp/load_mf_data_dia");
  zvx_load_lisp("zorvex/data_exchange/lsp/save_mf_data_dia");
}
