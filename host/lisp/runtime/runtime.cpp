// runtime.cpp: boot of the host's Lisp and the host's top-level evaluation.
#include "host/lisp/runtime/protect.h"  // first: it sets up ECL for this file
#include "host/lisp/runtime/runtime.h"

#include "host/kernel/services/error_report.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/loader.h"

#include <gc/gc.h>  // ECL's collector: the boot sets how often it runs

#include <pthread.h>
#include <signal.h>

#include <cfenv>

void hx_init_lisp_symbols();
void hx_set_nil_and_t(LAOBJ* nil, LAOBJ* t);
void hx_init_value_stack();
void hx_init_host_lsp();  // generated: sets up the host's compiled Lisp files
void hx_init_model_lisp();
void hx_init_handle_symbols();
void hx_init_merge_faces_lisp();
void hx_init_mass_props_lisp();
void hx_take_interrupts();
void hx_route_interrupts();
void hx_toplevel_entered();
void hx_toplevel_left();

namespace {
bool g_booted = false;

// Lisp runs with its float traps on, which its boot turns on for the
// calling thread; C++ code outside Lisp runs with the environment it had
// before (no traps: the geometry meets NaN and infinities on purpose).
fenv_t g_lisp_fenv;

// Lisp's float environment while it lives, the caller's again on its way out.
class LISP_FLOATS {
public:
  LISP_FLOATS() {
    fegetenv(&m_outside);
    fesetenv(&g_lisp_fenv);
  }
  ~LISP_FLOATS() {
    feclearexcept(FE_ALL_EXCEPT);
    fegetenv(&g_lisp_fenv);  // traps that Lisp set meanwhile stay set
    fesetenv(&m_outside);
  }
  LISP_FLOATS(const LISP_FLOATS&) = delete;
  LISP_FLOATS& operator=(const LISP_FLOATS&) = delete;

private:
  fenv_t m_outside;
};

// ECL's boot and the host's files grow a few MB of lasting data in small
// steps; by its default the collector then ran a collection each time a
// third of the live data had been allocated again, nine in all, most of
// them marking nearly everything. At least this much allocation between
// collections until the host's files are set up leaves three, and about the
// same peak resident size (the heap ends near what the default reached).
constexpr size_t kBootBytesBetweenCollections = size_t{6} << 20;

void* set_min_bytes_between_collections(void* bytes) {
  GC_set_min_bytes_allocd(*static_cast<size_t*>(bytes));
  return nullptr;
}

// The host's Lisp predates the COMMON-LISP name: its files say LISP.
const char* kBootForms =
    "(progn (ext:package-lock \"COMMON-LISP\" nil)"
    " (rename-package \"COMMON-LISP\" \"COMMON-LISP\" (list \"CL\" \"LISP\"))"
    " (ext:package-lock \"COMMON-LISP\" t))";

cl_object toplevel_symbol(const char* name) { return ecl_make_symbol(name, "FORMVANE"); }

HX_EVAL_RESULT unpack(cl_object r) {
  // r is (ok-p text): made by SYSTEM::HX-TOPLEVEL-CALL, which catches errors.
  HX_EVAL_RESULT out{false, {}, {}};
  if (!ECL_CONSP(r)) {
    out.error = "Evaluation ended without a result";
    return out;
  }
  out.ok = ECL_CONS_CAR(r) != ECL_NIL;
  std::string text = hx_narrow(object_to_string(ecl_car(ECL_CONS_CDR(r))));
  (out.ok ? out.values : out.error) = text;
  return out;
}

struct TOPLEVEL_CALL {
  cl_object function;
  cl_object arg;
  cl_object result;
};

// While a top-level call runs, the user's interrupt may reach the Lisp.
struct TOPLEVEL_DEPTH {
  TOPLEVEL_DEPTH() { hx_toplevel_entered(); }
  ~TOPLEVEL_DEPTH() { hx_toplevel_left(); }
  TOPLEVEL_DEPTH(const TOPLEVEL_DEPTH&) = delete;
  TOPLEVEL_DEPTH& operator=(const TOPLEVEL_DEPTH&) = delete;
};

// Nothing Lisp does may leave this frame: errors are caught by the Lisp
// top-level handler, any other exit by the catch-all frame.
void toplevel_call(TOPLEVEL_CALL* call) {
  cl_env_ptr env = ecl_process_env();
  const LISP_FLOATS floats;
  const TOPLEVEL_DEPTH depth;
  call->result = ECL_NIL;
  ECL_CATCH_ALL_BEGIN(env) {
    call->result = cl_funcall(2, call->function, call->arg);
  }
  ECL_CATCH_ALL_IF_CAUGHT {
    call->result = ECL_NIL;
  }
  ECL_CATCH_ALL_END;
}
}  // namespace

void hx_boot_lisp(int argc, char** argv) {
  if (g_booted) return;
  g_booted = true;
  fenv_t outside;
  fegetenv(&outside);
  // Before cl_boot: the collector is set up inside it.
  size_t usual_min_bytes = GC_get_min_bytes_allocd();
  GC_set_min_bytes_allocd(kBootBytesBetweenCollections);
  // An interrupt inside ECL's boot finds its runtime half made: it waits
  // for the host's handler, which drops it, as it drops one during the rest
  // of the boot.
  sigset_t interrupt, before;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  cl_boot(argc, argv);
  fegetenv(&g_lisp_fenv);
  hx_take_interrupts();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // ECL took the mask it booted under for the one it sets again when a
  // handler of its own lets Lisp go on (a float trap): the interrupt held
  // for the boot would stay held after the first trap, and the user's break
  // would no longer come through.
  if (!sigismember(&before, SIGINT))
    for (void* mask : {cl_core.default_sigmask, ecl_process_env()->default_sigmask})
      if (mask) sigdelset(static_cast<sigset_t*>(mask), SIGINT);
  hx_set_nil_and_t(ECL_NIL, ECL_T);
  hx_init_lisp_symbols();
  hx_init_value_stack();
  cl_eval(c_string_to_object(kBootForms));
  // An error that no handler takes must not wait in ECL's debugger for input.
  // An interrupt that no handler takes goes on where it came.
  cl_eval(c_string_to_object(
      "(setf *debugger-hook* (lambda (c h) (declare (ignore h))"
      " (let ((r (and (typep c 'ext:interactive-interrupt) (find-restart 'continue c))))"
      "  (when r (invoke-restart r)))"
      " (format *error-output* \"~&Fatal error: ~A~%\" c) (ext:quit 3)))"));
  hx_init_host_lsp();
  hx_note_error_texts(ecl_symbol_value(ecl_make_symbol("*ERROR-TEXT-NOTE*", "FORMVANE")));
  // Other threads run by now: the collector's lock guards the setting.
  GC_call_with_alloc_lock(set_min_bytes_between_collections, &usual_min_bytes);
  hx_init_handle_symbols();
  hx_init_entity_handles();
  hx_init_merge_faces_lisp();
  hx_init_mass_props_lisp();
  hx_init_model_lisp();
  hx_route_interrupts();
  feclearexcept(FE_ALL_EXCEPT);
  fegetenv(&g_lisp_fenv);
  fesetenv(&outside);
}

HX_EVAL_RESULT hx_eval_text(const std::string& text) {
  TOPLEVEL_CALL call{toplevel_symbol("HX-TOPLEVEL-EVAL-STRING"), make_simple_string_utf8(text), ECL_NIL};
  toplevel_call(&call);
  return unpack(call.result);
}

HX_EVAL_RESULT hx_call_native(NATIVE_FN fn) {
  TOPLEVEL_CALL call{toplevel_symbol("HX-TOPLEVEL-CALL"), hx_make_native_closure(fn), ECL_NIL};
  toplevel_call(&call);
  return unpack(call.result);
}

HX_EVAL_RESULT hx_call_lisp(const char* package, const char* name, const std::vector<std::string>& args) {
  cl_object call_form = ECL_NIL;
  for (auto it = args.rbegin(); it != args.rend(); ++it) call_form = ecl_cons(make_simple_string_utf8(*it), call_form);
  call_form = ecl_cons(ecl_make_symbol(name, package), call_form);
  TOPLEVEL_CALL call{toplevel_symbol("HX-TOPLEVEL-APPLY"), call_form, ECL_NIL};
  toplevel_call(&call);
  return unpack(call.result);
}
