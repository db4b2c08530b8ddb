// lisp_api.cpp: the entries of lisp.h whose names ECL's headers also use;
// this file sees only lisp.h and forwards to the runtime.
#include "host/lisp/runtime/lisp.h"

#include <cstdarg>

LAOBJ* Cnil = nullptr;  // set at boot
LAOBJ* Ct = nullptr;

void hx_set_nil_and_t(LAOBJ* nil, LAOBJ* t) {
  Cnil = nil;
  Ct = t;
}

void FEerror(const char* fmt, int nargs, ...) {
  LAOBJ* args[16];
  if (nargs > 16) nargs = 16;
  va_list ap;
  va_start(ap, nargs);
  for (int i = 0; i < nargs; ++i) args[i] = va_arg(ap, LAOBJ*);
  va_end(ap);
  hx_signal_error(fmt, nargs, args);
}

void FEwrong_type_argument(LAOBJ* type, LAOBJ* value) { hx_wrong_type(type, value); }

LAOBJ* funcall(int narg, LAOBJ* function, ...) {
  LAOBJ* args[64];
  if (narg > 64) narg = 64;
  va_list ap;
  va_start(ap, function);
  for (int i = 0; i < narg; ++i) args[i] = va_arg(ap, LAOBJ*);
  va_end(ap);
  return hx_funcall(narg, function, args);
}
