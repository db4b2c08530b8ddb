// mfgeo_initialize.cpp: set-up of the Lisp box functions: loads zvx_boxtree
// and keeps its BOXTREE structure symbol.
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"

namespace {
LAOBJ* g_boxtree_symbol = nullptr;
}

void mfgeo_intialize() {
  zvx_load_lisp("zorvex/geo/lsp/zvx_boxtree");
  g_boxtree_symbol = vkl_find_symbol("BOXTREE", sModule.get_main_package());
}
