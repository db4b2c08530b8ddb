// mfgeo_initialize.cpp: set-up of the Lisp box functions, called once by
// init_load_init: loads zvx_boxtree (the BOXTREE handle structure), keeps
// its symbol and registers the nine functions (box_lisp.cpp).
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/geo/src/box_lisp.h"

namespace {
LAOBJ* g_boxtree_symbol = nullptr;
}

void mfgeo_intialize() {
  zvx_load_lisp("zorvex/geo/lsp/zvx_boxtree");
  g_boxtree_symbol = vkl_find_symbol("BOXTREE", sModule.get_main_package());
  box_lisp_register(g_boxtree_symbol);
}
