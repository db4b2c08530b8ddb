// Native functions as Lisp sees them: argument checks, keyword parsing, and
// errors crossing between Lisp and C++ in both directions.
#include "../../fixtures/case_name.h"
#include "../../fixtures/module_environment.h"
#include "host/kernel/services/break_status.h"
#include "host/kernel/services/error_report.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>

namespace {

int g_destroyed = 0;
struct COUNTS_DESTRUCTION {
  ~COUNTS_DESTRUCTION() { ++g_destroyed; }
};

LAOBJ* g_package = nullptr;
LAOBJ* Ka = nullptr;
LAOBJ* Kb = nullptr;

// (exactly-two x y) -> (x y)
void Lexactly_two() {
  if (vs_top - vs_base != 2) VS::check_arg_failed(2);
  vs_return(list(2, vs_base[0], vs_base[1]));
}

// (one-to-three &rest) -> count
void Lone_to_three() {
  check_args(1, 3);
  vs_return(make_fixnum(vs_top - vs_base));
}

// (keys x &key :a :b) -> (x a b a-given b-given)
void Lkeys() {
  if (vs_top - vs_base < 1) too_few_arguments();
  LAOBJ** base = vs_base + 1;
  parse_key(base, false, false, 2, Ka, Kb);
  vs_return(list(5, vs_base[0], base[0], base[1], base[2], base[3]));
}

// (count-items list) -> the number of its items, walked as native functions
// walk a list argument.
void Lcount_items() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  std::int64_t n = 0;
  for (LAOBJ* item : list_items(vs_base[0])) {
    (void)item;
    ++n;
  }
  vs_return(make_fixnum(n));
}

// Signals a Lisp error with a C++ object alive in this frame.
void Lfails_in_lisp() {
  COUNTS_DESTRUCTION guard;
  FEerror("Deliberate failure with ~A", 1, vs_base[0]);
}

// Calls back into Lisp: a Lisp function that throws to a tag outside.
void Lcalls_back() {
  COUNTS_DESTRUCTION guard;
  vs_return(ifuncall1(vs_base[0], vs_base[1]));
}

// Catches a Lisp error itself and answers normally.
void Lcatches_lisp_error() {
  try {
    COUNTS_DESTRUCTION guard;
    FEerror("caught below", 0);
  } catch (...) {
    vs_return(make_keyword("CAUGHT"));
    return;
  }
}

void Lraises_module_message() {
  COUNTS_DESTRUCTION guard;
  zvx_raise(MSG_CANNOT_OPEN_FILE);
}

// Hands a module message to the host at the boundary and answers NIL.
void Lreports_module_message() {
  try {
    zvx_raise(MSG_CANNOT_OPEN_FILE);
  } catch (const HX_EXCEPTION& e) {
    qo_vkl_set_error(Cnil, e.info(), 0);
  }
  vs_return(Cnil);
}

// The user's interrupt comes while it runs; it does no polling of its own.
void Linterrupted_midway() {
  raise(SIGINT);
  vs_return(make_keyword("DONE"));
}

// Polls the user's break, as the module's long loops do.
void Lpolls_break() {
  zvx_poll_break();
  vs_return(make_keyword("NOT-STOPPED"));
}

// The module messages need the module's message table and texts: the module
// is started as the host starts it, then the test's own functions are added.
const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    g_package = make_package(make_simple_string(L"NATIVE-TEST"), Cnil, vkl_default_uselist(), 0, 0, false);
    Ka = make_keyword("A");
    Kb = make_keyword("B");
    make_package_function("EXACTLY-TWO", Lexactly_two, g_package, SYM_EXTERNAL);
    make_package_function("ONE-TO-THREE", Lone_to_three, g_package, SYM_EXTERNAL);
    make_package_function("KEYS", Lkeys, g_package, SYM_EXTERNAL);
    make_package_function("COUNT-ITEMS", Lcount_items, g_package, SYM_EXTERNAL);
    make_package_function("FAILS-IN-LISP", Lfails_in_lisp, g_package, SYM_EXTERNAL);
    make_package_function("CALLS-BACK", Lcalls_back, g_package, SYM_EXTERNAL);
    make_package_function("CATCHES-LISP-ERROR", Lcatches_lisp_error, g_package, SYM_EXTERNAL);
    make_package_function("RAISES-MODULE-MESSAGE", Lraises_module_message, g_package, SYM_EXTERNAL);
    make_package_function("REPORTS-MODULE-MESSAGE", Lreports_module_message, g_package, SYM_EXTERNAL);
    make_package_function("INTERRUPTED-MIDWAY", Linterrupted_midway, g_package, SYM_EXTERNAL);
    make_package_function("POLLS-BREAK", Lpolls_break, g_package, SYM_EXTERNAL);
  }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

std::string eval_ok(const std::string& text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_TRUE(r.ok) << text << " -> " << r.error;
  return r.values;
}

std::string eval_error(const std::string& text) {
  HX_EVAL_RESULT r = hx_eval_text(text);
  EXPECT_FALSE(r.ok) << text << " -> " << r.values;
  return r.error;
}

struct CALL_CASE {
  const char* form;
  bool ok;
  const char* text;  // the printed value, or a part of the error report
};

void PrintTo(const CALL_CASE& c, std::ostream* os) { *os << c.form; }

class NativeCall : public ::testing::TestWithParam<CALL_CASE> {};

TEST_P(NativeCall, ChecksArgumentsAndParsesKeys) {
  const CALL_CASE& c = GetParam();
  HX_EVAL_RESULT r = hx_eval_text(c.form);
  ASSERT_EQ(r.ok, c.ok) << c.form << ": " << r.values << r.error;
  if (c.ok)
    EXPECT_EQ(r.values, c.text) << c.form;
  else
    EXPECT_NE(r.error.find(c.text), std::string::npos) << c.form << ": " << r.error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NativeCall,
    ::testing::Values(CALL_CASE{"(native-test:exactly-two 1 2)", true, "(1 2)"},
                      CALL_CASE{"(native-test:exactly-two 1)", false, "2 expected, 1 given"},
                      CALL_CASE{"(native-test:exactly-two 1 2 3)", false, "2 expected, 3 given"},
                      CALL_CASE{"(native-test:one-to-three)", false, "Too few arguments"},
                      CALL_CASE{"(native-test:one-to-three 1 2 3 4)", false, "Too many arguments"},
                      CALL_CASE{"(native-test:one-to-three 1 2 3)", true, "3"},
                      CALL_CASE{"(native-test:keys 0)", true, "(0 NIL NIL NIL NIL)"},
                      CALL_CASE{"(native-test:keys 0 :b nil)", true, "(0 NIL NIL NIL T)"},
                      CALL_CASE{"(native-test:keys 0 :b 2 :a 1 :a 9)", true, "(0 1 2 T T)"},
                      CALL_CASE{"(native-test:keys 0 :a)", false, "Odd number"},
                      CALL_CASE{"(native-test:keys 0 :c 1)", false, ":C is not a valid keyword"},
                      // A list argument is walked only once it is known to end.
                      CALL_CASE{"(native-test:count-items nil)", true, "0"},
                      CALL_CASE{"(native-test:count-items '(a (b c) nil))", true, "3"},
                      CALL_CASE{"(native-test:count-items (let ((l (list 1))) (setf (cdr l) l)))", false,
                                "A circular list is given where a proper list is required"},
                      CALL_CASE{"(native-test:count-items (let ((l (list 1 2 3 4 5))) (setf (cdr (last l)) (cddr l))"
                                " l))",
                                false, "A circular list is given where a proper list is required"},
                      CALL_CASE{"(native-test:count-items (let ((l (list 1 2))) (setf (cdr (last l)) l)))", false,
                                "A circular list is given where a proper list is required"},
                      CALL_CASE{"(native-test:count-items '(1 2 . 3))", false,
                                "A dotted list ending in 3 is given where a proper list is required"},
                      CALL_CASE{"(native-test:count-items 7)", false, "is not of type LIST"}),
    case_name<CALL_CASE>);

TEST(ErrorCrossing, LispErrorInNativeCodeRunsDestructorsAndReachesLisp) {
  g_destroyed = 0;
  std::string err = eval_error("(native-test:fails-in-lisp 42)");
  EXPECT_NE(err.find("Deliberate failure with 42"), std::string::npos) << err;
  EXPECT_EQ(g_destroyed, 1);

  g_destroyed = 0;
  EXPECT_EQ(eval_ok("(handler-case (native-test:fails-in-lisp 1) (error () :handled))"), ":HANDLED");
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ErrorCrossing, ThrowThroughNativeFrameReachesOuterCatch) {
  g_destroyed = 0;
  EXPECT_EQ(eval_ok("(catch 'outer (native-test:calls-back (lambda (x) (throw 'outer (* 2 x))) 21))"), "42");
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_EQ(eval_ok("(native-test:calls-back (lambda (x) (+ x 1)) 1)"), "2");
}

TEST(ErrorCrossing, NativeCodeMayStopALispError) {
  g_destroyed = 0;
  EXPECT_EQ(eval_ok("(native-test:catches-lisp-error)"), ":CAUGHT");
  EXPECT_EQ(g_destroyed, 1);
  // The runtime is still sound afterwards.
  EXPECT_EQ(eval_ok("(handler-case (error \"x\") (error () 7))"), "7");
}

TEST(ErrorCrossing, ManyErrorsInARowKeepTheRuntimeSound) {
  EXPECT_EQ(eval_ok("(let ((n 0)) (dotimes (i 2000 n)"
                    " (handler-case (native-test:fails-in-lisp i) (error () (incf n)))))"),
            "2000");
}

TEST(ModuleMessages, UncaughtModuleMessageReachesHostAsIdAndText) {
  g_destroyed = 0;
  std::string err = eval_error("(native-test:raises-module-message)");
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_NE(err.find("MSG-CANNOT-OPEN-FILE: The file cannot be opened."), std::string::npos) << err;
  EXPECT_EQ(hx_last_error_report().line, "MSG-CANNOT-OPEN-FILE: The file cannot be opened.");
}

TEST(ModuleMessages, MessageHandedToHostAtTheBoundary) {
  int before = hx_error_report_count();
  EXPECT_EQ(eval_ok("(native-test:reports-module-message)"), "NIL");
  EXPECT_EQ(hx_error_report_count(), before + 1);
  EXPECT_EQ(hx_last_error_report().line, "MSG-CANNOT-OPEN-FILE: The file cannot be opened.");
  EXPECT_EQ(sModule.current_id(), MSG_CANNOT_OPEN_FILE);
}

// A call that did not poll the break answers as if no interrupt came (it may
// be the bookkeeping after a command's work is in the model); the break waits
// for the next call that polls it, which ends the command, or is dropped with
// the command.
TEST(UserBreak, StopsWorkOnlyWhereItIsPolled) {
  EXPECT_EQ(eval_ok("(native-test:interrupted-midway)"), ":DONE");
  EXPECT_TRUE(BREAK_STATUS::pending());
  const std::string stopped =
      eval_ok("(handler-case (native-test:polls-break) (formvane::user-break (c) (princ-to-string c)))");
  EXPECT_EQ(stopped.rfind("\"MSG-CANCELLED: ", 0), 0u) << stopped;
  EXPECT_FALSE(BREAK_STATUS::pending());
  EXPECT_EQ(eval_ok("(native-test:polls-break)"), ":NOT-STOPPED");

  EXPECT_EQ(eval_ok("(progn (native-test:interrupted-midway) (formvane::%command-running nil)"
                    " (native-test:polls-break))"),
            ":NOT-STOPPED");
  EXPECT_FALSE(BREAK_STATUS::pending());
}

// Lisp signals its float errors; C++ code run outside it after the boot (a
// module's tests, the host's own steps) meets NaN without a trap, before and
// after a Lisp call.
TEST(FloatTraps, LispKeepsItsTrapsAndCodeOutsideItHasNone) {
  const std::string form = "(handler-case (/ 1.0 (- 1.0 1.0)) (division-by-zero () :trapped))";
  for (int round = 0; round < 2; ++round) {
    volatile double zero = 0.0;
    const double nan = zero / zero;
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_FALSE(nan < 1.0);
    EXPECT_EQ(eval_ok(form), ":TRAPPED");
  }
}

// The user's interrupt while C++ runs outside any call into Lisp is
// dropped; one that reaches the Lisp where no handler takes it goes on where
// it came instead of ending the program.
TEST(UserInterrupt, WhereNoHandlerTakesItTheWorkGoesOn) {
  raise(SIGINT);
  EXPECT_EQ(eval_ok("(+ 1 2)"), "3");
  EXPECT_EQ(eval_ok("(restart-case (invoke-debugger (make-condition 'ext:interactive-interrupt))"
                    " (continue () 42))"),
            "42");
}

// While the host holds interrupts (its start), one that comes inside a
// native call requests no break that a later poll would stop for.
TEST(UserInterrupt, WhileHeldItRequestsNoBreak) {
  {
    const HX_INTERRUPTS_HELD held;
    const HX_EVAL_RESULT r = hx_call_native([] { raise(SIGINT); });
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(BREAK_STATUS::pending());
  }
  const HX_EVAL_RESULT r = hx_call_native([] { raise(SIGINT); });
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(BREAK_STATUS::pending());
  eval_ok("(formvane::%command-running nil)");
  EXPECT_FALSE(BREAK_STATUS::pending());
}

// A float error that Lisp handles leaves the thread's signals as they were:
// the user's interrupt still reaches the host.
TEST(UserInterrupt, StillComesThroughAfterAFloatTrap) {
  EXPECT_EQ(eval_ok("(handler-case (* 1d300 1d300) (floating-point-overflow () :trapped))"), ":TRAPPED");
  const HX_EVAL_RESULT r = hx_call_native([] { raise(SIGINT); });
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(BREAK_STATUS::pending());
  eval_ok("(formvane::%command-running nil)");
}

TEST(Conversions, StringsKeepCharactersOutsideTheBasicPlane) {
  std::wstring text = L"Teil \U0001F600 \u00e9";
  LAOBJ* s = make_simple_string(text);
  EXPECT_EQ(object_to_string(s), text);
  EXPECT_EQ(hx_narrow(text), "Teil \xF0\x9F\x98\x80 \xC3\xA9");
  EXPECT_EQ(hx_widen(hx_narrow(text)), text);
}

TEST(Conversions, WrongTypesAreLispErrors) {
  HX_EVAL_RESULT r = hx_call_native([] { object_to_string(make_fixnum(3)); });
  EXPECT_FALSE(r.ok);
  r = hx_call_native([] { object_to_double(make_simple_string(L"x")); });
  EXPECT_FALSE(r.ok);
  r = hx_call_native([] { vs_return(make_longfloat(object_to_double(make_fixnum(3)))); });
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, "3.0d0");
}

}  // namespace
