// box_lisp.h: the nine Lisp box functions of the package ZORVEX (boxes as
// lists of two FRAME2::GPNT3D corners, the inverse view frame of a viewport,
// box trees over the faces of a body) and the registry of the trees that
// BOXTREE handles name. Registered by mfgeo_intialize.
// Not here: the trees themselves (boxtree.h); any Lisp-side caching.
#pragma once

#include "host/lisp/runtime/lisp.h"

// Registers the nine functions in the main package; boxtree_symbol is
// ZORVEX::BOXTREE, the structure of the handles.
void box_lisp_register(LAOBJ* boxtree_symbol);
