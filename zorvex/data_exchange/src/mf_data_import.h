// mf_data_import.h: READ-MANUFACTURING-DATA, the Lisp function through which
// the load dialog imports an STL or 3MF file, and the import description it
// returns (a list of property lists: the root, the bodies from the last mesh
// to the first, then for 3MF the assemblies from the last to the first).
// Callers: mf_data_exchange_initialize (registration), the load dialog, and
// the assembly builder, which reads the description.
// Not here: the import itself (mf_import.h: Lisp-free, plain options and
// result). This file checks the arguments, runs the import in the catching
// region (the host hears of a failure and the answer is NIL) and turns the
// result into the description.
#pragma once

#include "host/lisp/runtime/lisp.h"

// The package ZORVEX.DATA-EXCHANGE (nickname ZVX.X), made by
// mf_data_exchange_initialize before any registration.
extern LAOBJ* mf_data_exchange_package;

// Makes the import's keywords and registers READ-MANUFACTURING-DATA.
void mf_data_import_initialize();

// The native body of READ-MANUFACTURING-DATA
// (filename &key :resolution :progress :surface-reconstruction :facecount-limit :type).
void Lread_mf_data();
