// core_initialize.h: set-up of the module core during init_load_init, and
// what every subsystem's Lisp side uses of it: the Lisp loader and the
// progress keyword. The other subsystems' set-up is in module_setup.h.
#pragma once

#include "host/lisp/runtime/lisp.h"

void core_initialize(LAOBJ* main_package);
void hx_doc_initialize();
void config_initialize();

// The host's progress structure symbol FRAME2::PROGRESS and the keyword
// :PROGRESS, set by init_load_init; native functions that take a progress
// bar parse and unwrap it with these.
extern "C" LAOBJ* progress_struct_def;
extern "C" LAOBJ* Kprogress;

// Every module Lisp file is loaded the same way.
void zvx_load_lisp(const char* path);
