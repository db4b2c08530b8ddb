// native.cpp: the value stack and native Lisp functions.
// A native function is registered as a Lisp closure over its C++ address;
// the trampoline copies the Lisp arguments onto the value stack, runs the
// function with the float traps of Lisp switched off (native geometry uses
// NaN and infinities on purpose), and turns whatever left it into Lisp terms.
#include "host/lisp/runtime/protect.h"  // first: it sets up ECL for this file
#include "host/kernel/services/break_status.h"
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/errors.h"
#include "host/lisp/runtime/runtime.h"

#include <signal.h>

#include <cfenv>
#include <csignal>
#include <cstdarg>
#include <exception>
#include <string>

namespace {
constexpr size_t kValueStackSlots = 1 << 16;

LAOBJ** allocate_value_stack() {
  // Uncollectable memory is scanned by the collector, so objects on the
  // value stack stay alive.
  return static_cast<LAOBJ**>(ecl_alloc_uncollectable(kValueStackSlots * sizeof(LAOBJ*)));
}
}  // namespace

LAOBJ** vs_base = nullptr;
LAOBJ** vs_top = nullptr;
LAOBJ** vs_limit = nullptr;

void hx_init_value_stack() {
  if (vs_base) return;
  vs_base = vs_top = allocate_value_stack();
  vs_limit = vs_base + kValueStackSlots;
}

void vs_overflow() { hx_signal_error("Value stack overflow", 0, nullptr); }

void vs_return(LAOBJ* v) {
  vs_top = vs_base;
  if (vs_top >= vs_limit) vs_overflow();
  *vs_top++ = v;
}

namespace {

// How many native calls are running (nested through Lisp callbacks). Read by
// the interrupt handler: while native code runs, the Lisp's own interrupt
// handling would unwind through C++ frames (or a held allocator lock).
volatile std::sig_atomic_t g_native_depth = 0;
// Set while the host runs an item of its input, not while it waits for one.
volatile std::sig_atomic_t g_command_running = 0;
// How many top-level calls from C++ into Lisp run: only inside one is a
// handler of the host's around the Lisp to take the Lisp's interrupt.
volatile std::sig_atomic_t g_toplevel_depth = 0;
// Set with the break by the interrupt handler: a break of the user's
// interrupt, which the end of the outermost native call that heeds it or the
// end of the command settles. A break requested by other means stays for its
// own poll points.
volatile std::sig_atomic_t g_interrupt_break = 0;
// How many HX_INTERRUPTS_HELD live.
volatile std::sig_atomic_t g_interrupts_held = 0;

struct sigaction g_lisp_interrupt;  // the Lisp's own SIGINT handling

// Async-signal-safe: it only stores flags, or hands the signal to the Lisp.
void on_interrupt(int sig, siginfo_t* info, void* context) {
  if (g_interrupts_held > 0) return;
  // A command runs (native code or the Lisp around it): the break is only
  // requested; its poll points act on it.
  // A second interrupt while it waits, outside native code, is the Lisp's.
  if (g_native_depth > 0 || (g_command_running && !BREAK_STATUS::pending())) {
    g_interrupt_break = 1;
    BREAK_STATUS::request_break();
    return;
  }
  // The boot, or the program between its calls into Lisp: nothing runs that
  // the interrupt could stop, and the Lisp's handling would signal where no
  // handler is (its debugger ends the program). Dropped.
  if (g_toplevel_depth == 0) return;
  if (g_lisp_interrupt.sa_flags & SA_SIGINFO) {
    g_lisp_interrupt.sa_sigaction(sig, info, context);
  } else if (g_lisp_interrupt.sa_handler == SIG_DFL) {
    signal(sig, SIG_DFL);
    raise(sig);
  } else if (g_lisp_interrupt.sa_handler != SIG_IGN) {
    g_lisp_interrupt.sa_handler(sig);
  }
}

// What ended a native call, in terms that survive leaving the catch block.
struct NATIVE_OUTCOME {
  ecl_frame_ptr unwind_to;  // a Lisp exit to resume
  cl_object error_text;     // a Lisp string: signal it as an error
  // The call stopped for the user's interrupt with its own error: signal
  // FORMVANE::USER-BREAK with error_text.
  bool user_break = false;
};

cl_object lisp_text(const std::string& s) { return make_simple_string_utf8(s); }

NATIVE_OUTCOME run_native(NATIVE_FN fn) {
  NATIVE_OUTCOME out{nullptr, ECL_NIL};
  try {
    fn();
  } catch (const VKL_UNWIND_INFO& u) {
    out.unwind_to = u.frame();
  } catch (const HX_EXCEPTION& e) {
    // A module error that its function did not catch passes on into the host:
    // the host reports it and the evaluation stops with it as a Lisp error.
    hx_report_error(e.info(), 0);
    out.error_text = lisp_text(hx_last_error_report().line);
  } catch (const std::exception& e) {
    out.error_text = lisp_text(std::string("Native error: ") + e.what());
  } catch (...) {
    out.error_text = lisp_text("Unknown native error");
  }
  return out;
}

// Keeps the value-stack window of one call and restores it on every exit.
struct VS_FRAME {
  LAOBJ** base = vs_base;
  LAOBJ** top = vs_top;
  ~VS_FRAME() {
    vs_base = base;
    vs_top = top;
  }
};

// Answers the error text to signal (NIL: none); signalled by the trampoline,
// once nothing of this call is left.
cl_object call_native(NATIVE_FN fn, cl_narg narg, ecl_va_list args, cl_object* result, bool* user_break) {
  fenv_t lisp_fenv;
  feholdexcept(&lisp_fenv);
  NATIVE_OUTCOME out{nullptr, ECL_NIL};
  if (vs_top + narg >= vs_limit) {
    out.error_text = lisp_text("Value stack overflow");
  } else {
    VS_FRAME frame;
    vs_base = vs_top;
    for (cl_narg i = 0; i < narg; ++i) *vs_top++ = ecl_va_arg(args);
    const int reports = hx_error_report_count();
    g_native_depth = g_native_depth + 1;
    out = run_native(fn);
    g_native_depth = g_native_depth - 1;
    *result = vs_top > vs_base ? *vs_base : ECL_NIL;
    // The user's break stops work only where the work polls it. Settled by
    // the call (cleared) or heeded with a report and no error, it is done;
    // heeded with an error (the call's own cancel), the command is stopped
    // here, where Lisp may unwind safely, as the user's interrupt. A call
    // that did not heed it leaves it to the poll points of later calls, and
    // the command's end drops it: a call that does not poll may be the
    // bookkeeping after the command's work is in the model (the part put
    // under the root), too late to stop it.
    if (g_native_depth == 0 && g_interrupt_break) {
      const bool settled = BREAK_STATUS::mState == 0;
      if (settled || hx_error_report_count() != reports || out.error_text != ECL_NIL) {
        g_interrupt_break = 0;
        BREAK_STATUS::clear();
        if (!settled && out.error_text != ECL_NIL) out.user_break = true;
      }
    }
  }
  feclearexcept(FE_ALL_EXCEPT);
  fesetenv(&lisp_fenv);
  if (out.unwind_to) ecl_unwind(ecl_process_env(), out.unwind_to);
  *user_break = out.user_break;
  return out.error_text;
}

// Called by Lisp. Every C++ object is gone before it signals or unwinds.
cl_object native_trampoline(cl_narg narg, ...) {
  cl_env_ptr env = ecl_process_env();
  auto fn = reinterpret_cast<NATIVE_FN>(ecl_foreign_data_pointer_safe(env->function->cclosure.env));
  cl_object result = ECL_NIL;
  ecl_va_list args;
  ecl_va_start(args, narg, narg, 0);
  bool user_break = false;
  cl_object error_text = call_native(fn, narg, args, &result, &user_break);
  ecl_va_end(args);
  if (user_break) {
    cl_error(3, ecl_make_symbol("USER-BREAK", "FORMVANE"), ecl_make_keyword("TEXT"), error_text);
  }
  if (error_text != ECL_NIL) cl_error(2, ecl_make_constant_base_string("~A", -1), error_text);
  ecl_return1(env, result);
}

}  // namespace

cl_object hx_make_native_closure(NATIVE_FN fn);

// FORMVANE::%COMMAND-RUNNING flag: the host starts (T) or ends (NIL) running
// an item of its input; an interrupt's break left from an earlier item is
// dropped.
void Lcommand_running() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  if (g_interrupt_break) {
    g_interrupt_break = 0;
    BREAK_STATUS::clear();
  }
  g_command_running = vs_base[0] != ECL_NIL;
  vs_return(vs_base[0]);
}

void hx_take_interrupts() {
  struct sigaction ours {};
  ours.sa_sigaction = on_interrupt;
  ours.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&ours.sa_mask);
  sigaction(SIGINT, &ours, &g_lisp_interrupt);
}

void hx_route_interrupts() {
  make_package_function("%COMMAND-RUNNING", Lcommand_running, lisp_package("FORMVANE"), SYM_INTERNAL);
}

HX_INTERRUPTS_HELD::HX_INTERRUPTS_HELD() { g_interrupts_held = g_interrupts_held + 1; }
HX_INTERRUPTS_HELD::~HX_INTERRUPTS_HELD() { g_interrupts_held = g_interrupts_held - 1; }

void hx_toplevel_entered() { g_toplevel_depth = g_toplevel_depth + 1; }
void hx_toplevel_left() { g_toplevel_depth = g_toplevel_depth - 1; }

LAOBJ* make_package_function(const char* name, NATIVE_FN fn, LAOBJ* package, int status) {
  LAOBJ* sym = vkl_find_symbol(name, package);
  hx_protect_call([&] {
    if (status == SYM_EXTERNAL) cl_export2(sym, package);
    return si_fset(2, sym, hx_make_native_closure(fn));
  });
  return sym;
}

namespace VS {
void check_arg_failed(int expected) {
  LAOBJ* args[] = {make_fixnum(expected), make_fixnum(vs_top - vs_base)};
  hx_signal_error("Wrong number of arguments: ~A expected, ~A given", 2, args);
}
}  // namespace VS

void too_few_arguments() {
  LAOBJ* n = make_fixnum(vs_top - vs_base);
  hx_signal_error("Too few arguments: ~A given", 1, &n);
}
void too_many_arguments() {
  LAOBJ* n = make_fixnum(vs_top - vs_base);
  hx_signal_error("Too many arguments: ~A given", 1, &n);
}

void check_args(int min, int max) {
  long n = vs_top - vs_base;
  if (n < min) too_few_arguments();
  if (max >= 0 && n > max) too_many_arguments();
}

void parse_key(LAOBJ** base, bool allow_other_keys, bool, int n, ...) {
  LAOBJ* keys[64];
  if (n > 64) hx_signal_error("Too many keys", 0, nullptr);
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; ++i) keys[i] = va_arg(ap, LAOBJ*);
  va_end(ap);

  long count = vs_top - base;
  if (count % 2 != 0) {
    LAOBJ* c = make_fixnum(count);
    hx_signal_error("Odd number of keyword arguments: ~A", 1, &c);
  }
  if (base + 2 * n >= vs_limit) vs_overflow();

  LAOBJ* values[64];
  bool given[64] = {};
  for (int i = 0; i < n; ++i) values[i] = Cnil;
  for (long a = 0; a < count; a += 2) {
    LAOBJ* key = base[a];
    int found = -1;
    for (int i = 0; i < n; ++i)
      if (keys[i] == key) found = i;
    if (found < 0) {
      if (!allow_other_keys) hx_signal_error("~S is not a valid keyword argument", 1, &key);
      continue;
    }
    if (!given[found]) {
      values[found] = base[a + 1];
      given[found] = true;
    }
  }
  for (int i = 0; i < n; ++i) {
    base[i] = values[i];
    base[n + i] = given[i] ? Ct : Cnil;
  }
  vs_top = base + 2 * n;
}

cl_object hx_make_native_closure(NATIVE_FN fn) {
  cl_object code = ecl_make_foreign_data(ECL_NIL, 0, reinterpret_cast<void*>(fn));
  return ecl_make_cclosure_va(native_trampoline, code, ECL_NIL, 0);
}
