// mf_3mf_import.h: the 3MF branch of the import: one 3MF package into the
// plain import result (build items, one body per mesh object with its name
// and colour, one assembly per components object, metadata).
// Caller: READ-MANUFACTURING-DATA through import_3mf_file (mf_import.h),
// inside its catching region; nothing is caught here.
// Not here: lib3mf itself (only through Lib3mfAdapter), Lisp, and the
// restoring of the global resolution (the caller's and the body factory's).
#pragma once

#include "zorvex/data_exchange/src/mf_import.h"
