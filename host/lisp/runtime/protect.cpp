// protect.cpp: turning a Lisp non-local exit into VKL_UNWIND_INFO.
#include "host/lisp/runtime/protect.h"

HX_SYMBOLS hx_sym;

// No C++ object lives in this frame: ECL may longjmp back into it.
cl_object hx_protect(cl_object (*fn)(void*), void* data) {
  cl_env_ptr env = ecl_process_env();
  ecl_frame_ptr volatile target = nullptr;
  cl_object volatile result = ECL_NIL;
  ECL_UNWIND_PROTECT_BEGIN(env) {
    result = fn(data);
  }
  ECL_UNWIND_PROTECT_EXIT {
    if (__unwinding) {
      target = __next_fr;
      __unwinding = 0;
    }
  }
  ECL_UNWIND_PROTECT_END;
  if (target) throw VKL_UNWIND_INFO(target);
  return result;
}

namespace {
struct APPLY_ARGS {
  cl_object function;
  cl_object args;
};
cl_object apply_in_lisp(void* p) {
  auto* a = static_cast<APPLY_ARGS*>(p);
  return cl_apply(2, a->function, a->args);
}
}  // namespace

cl_object hx_apply(cl_object function, cl_object args) {
  APPLY_ARGS a{function, args};
  return hx_protect(apply_in_lisp, &a);
}
