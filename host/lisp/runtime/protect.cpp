// protect.cpp: turning a Lisp non-local exit into VKL_UNWIND_INFO.
#include "host/lisp/runtime/protect.h"

HX_SYMBOLS hx_sym;

namespace {
cl_object g_handler_clusters = nullptr;  // SI::*HANDLER-CLUSTERS*
cl_object g_error_text_note = nullptr;   // the cluster that notes an error's text
}  // namespace

void hx_note_error_texts(cl_object cluster) {
  g_handler_clusters = ecl_make_symbol("*HANDLER-CLUSTERS*", "SYSTEM");
  g_error_text_note = cluster;
}

// No C++ object lives in this frame: ECL may longjmp back into it.
cl_object hx_protect(cl_object (*fn)(void*), void* data) {
  cl_env_ptr env = ecl_process_env();
  ecl_frame_ptr volatile target = nullptr;
  cl_object volatile result = ECL_NIL;
  ECL_UNWIND_PROTECT_BEGIN(env) {
    // A handler further out (a user's HANDLER-CASE) may take the error before
    // the host's top level sees it; the native caller that reports it must
    // still have its text, not an older one. The exit restores the binding.
    const bool noted = g_error_text_note != nullptr;
    if (noted)
      ecl_bds_bind(env, g_handler_clusters, ecl_cons(g_error_text_note, ecl_symbol_value(g_handler_clusters)));
    result = fn(data);
    if (noted) ecl_bds_unwind1(env);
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
