// runtime.h: booting the host's Lisp and running Lisp from the host program.
// Only the host program and tests use this; module code does not.
#pragma once

#include "host/lisp/runtime/lisp.h"

#include <string>
#include <vector>

// Boots ECL, the value stack and the host's Lisp libraries. Idempotent.
void hx_boot_lisp(int argc, char** argv);

// While one lives, the user's interrupt is dropped, inside calls into Lisp
// too: the program's start, where a stopped step would leave no session.
class HX_INTERRUPTS_HELD {
public:
  HX_INTERRUPTS_HELD();
  ~HX_INTERRUPTS_HELD();
  HX_INTERRUPTS_HELD(const HX_INTERRUPTS_HELD&) = delete;
  HX_INTERRUPTS_HELD& operator=(const HX_INTERRUPTS_HELD&) = delete;
};

// The outcome of an evaluation started by the host: never throws and never
// lets a Lisp exit escape.
struct HX_EVAL_RESULT {
  bool ok;
  std::string values;  // printed values, one per line
  std::string error;   // the error's report when !ok
};

HX_EVAL_RESULT hx_eval_text(const std::string& text);

// Calls a native function as Lisp would (through the trampoline), inside the
// host's top-level handler.
HX_EVAL_RESULT hx_call_native(NATIVE_FN fn);

// Calls package::name with string arguments under the host's top level.
HX_EVAL_RESULT hx_call_lisp(const char* package, const char* name, const std::vector<std::string>& args);
