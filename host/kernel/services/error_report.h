// error_report.h: the host's report of errors handed to it at the Lisp
// boundary. A module error is shown as "<id>: <text>", with the id and text
// asked of the raising module's callbacks, and "<id>: <text> (<cause>)" when
// the module knows what lay under it (the 3MF library's own text, say). Every
// report is journaled as "ERROR-REPORT: <identification>: <text>"; the last
// one and the count are kept for callers that must tell whether a call
// reported anything (ULX::HX-INQ-ERROR-OBJ).
#pragma once

#include "host/kernel/services/errors.h"
#include "support/utf8.h"  // hx_narrow for the report's texts

#include <string>

struct ERROR_REPORT {
  int code = 0;
  std::string id;    // the module's message id name, empty without a record
  std::string text;  // the message text
  std::string cause; // what lay under a module error; empty when unknown
  std::string line;  // what was shown
  // The short identification: the id, or "ERROR-<code>" for a bare code.
  std::string identification() const;
  // The text with its cause in parentheses when known.
  std::string full_text() const;
};

// Shows the error of a module record (code 0), detail being its cause, or a
// bare error code, detail being the text shown in place of "Error <code>".
void hx_report_error(MOD_INFO* info, int code, const std::string& detail = {});

// Number of reports so far and the last one (empty before the first).
int hx_error_report_count();
const ERROR_REPORT& hx_last_error_report();
