// system_call.h: how the host's native Lisp functions report a failure of the
// system (a file, a program): the C++ exception is caught here and becomes a
// Lisp error only after the catch is left, so no Lisp exit crosses a C++
// frame that still holds an exception.
// Callers: host/lisp native functions that touch files or programs.
#pragma once

#include "host/lisp/runtime/lisp.h"

#include <stdexcept>
#include <string>

template <class F>
void system_call(F&& f) {
  std::string error;
  try {
    f();
    return;
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  FEerror("~A", 1, make_simple_string_utf8(error));
}
