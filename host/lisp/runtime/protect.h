// protect.h: the one place where Lisp non-local exits and C++ exceptions meet.
// Internal to host/lisp (it includes ECL's headers).
//
// Native code calls into Lisp only through hx_protect: a Lisp error or throw
// that leaves the call stops at hx_protect's frame and goes on as the C++
// exception VKL_UNWIND_INFO, so every C++ destructor on the way runs. The
// trampoline that Lisp called (native.cpp) catches it once the C++ frames are
// gone and resumes the Lisp unwinding with ecl_unwind.
#pragma once

#define HX_LISP_INTERNAL
#include <ecl/ecl.h>
#undef funcall
#include "host/lisp/runtime/lisp.h"

#include <type_traits>

// Runs fn(data) in Lisp. fn must hold no C++ object with a destructor: a
// Lisp exit jumps over its frame.
cl_object hx_protect(cl_object (*fn)(void*), void* data);

// hx_protect for a callable; the same rule: it may hold no C++ object with a
// destructor, only calls into ECL.
template <class F>
cl_object hx_protect_call(F&& f) {
  return hx_protect([](void* p) -> cl_object { return (*static_cast<std::remove_reference_t<F>*>(p))(); },
                    const_cast<void*>(static_cast<const void*>(&f)));
}

// From now on, an error that leaves an hx_protect call first sets
// FORMVANE::*LAST-ERROR-TEXT* through cluster, a handler cluster of its own.
void hx_note_error_texts(cl_object cluster);

// Convenience wrappers, each protected.
cl_object hx_apply(cl_object function, cl_object args);

// Symbols the runtime uses, interned at boot.
struct HX_SYMBOLS {
  cl_object error;
  cl_object format;
  cl_object load_truename;
  cl_object load_pathname;
  cl_object package;  // *PACKAGE*
};
extern HX_SYMBOLS hx_sym;

// The symbol name in package, interned into slot on the first call. Never
// under a static's guard: a finalizer may run inside any allocation, that of
// the interning included, and ask for the same symbol.
cl_object hx_interned(cl_object& slot, const char* name, const char* package);

// A Lisp function object that calls fn through the native trampoline.
cl_object hx_make_native_closure(NATIVE_FN fn);
