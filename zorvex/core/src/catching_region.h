// catching_region.h: the catching region of a native Lisp function, the one
// place where a failure of the function's work is handed to the host.
// Callers: READ-MANUFACTURING-DATA (everything after its argument checks),
// WRITE-3MF-DATA (the write), and any native function that answers NIL after
// a reported failure.
// Not here: argument checks, which are Lisp errors before the region.
#pragma once

#include <functional>

// How a failure other than a module message is handed to the host.
enum class UNKNOWN_FAILURE {
  MESSAGE,     // the module's MSK_UNKNOWN_ERROR, with the exception's text as its cause
  ERROR_CODE,  // the bare host error code 2, without the module's record, with the exception's text
};

// Runs work; true when it completed. On every way out the host's global
// resolution is the one from before the call. When work throws:
// - a module message or host error (HX_EXCEPTION) goes to the host as it is;
// - refused input (ZVX_INPUT_REFUSED) goes as MSK_UNKNOWN_ERROR whose text is
//   the refusal's cause;
// - anything else goes as `unknown` says.
// Lisp unwinds: a Lisp error signalled inside the region (a conversion or a
// check of a value taken from Lisp) crosses the C++ frames as
// VKL_UNWIND_INFO and ends here like any other failure, so the Lisp caller
// sees the answer NIL and not the error. Work must therefore not call Lisp
// code that leaves on purpose by a non-local exit (a throw to an outer catch):
// that exit would end here too.
bool zvx_catching_region(const std::function<void()>& work, UNKNOWN_FAILURE unknown = UNKNOWN_FAILURE::MESSAGE);
