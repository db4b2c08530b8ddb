// error_report.cpp: the host's error report, printed on standard error.
#include "host/kernel/services/error_report.h"

#include "host/kernel/services/journal.h"
#include "host/kernel/services/module_manager.h"

#include <cstdio>

namespace {
ERROR_REPORT g_last;
int g_count = 0;
}  // namespace

// A report with no module id, such as code 7 with no record, identifies as "ERROR-7".
std::string ERROR_REPORT::identification() const { return id.empty() ? "ERROR-" + std::to_string(code) : id; }

std::string ERROR_REPORT::full_text() const { return cause.empty() ? text : text + " (" + cause + ")"; }

// With a module record, line is "<id>: <text>" plus " (<detail>)" when detail is not empty;
// without one, line is detail, or "Error <code>" when detail is empty, and cause stays empty.
void hx_report_error(MOD_INFO* info, int code, const std::string& detail) {
  ERROR_REPORT r;
  r.code = code;
  if (info && info->module) {
    // Either callback may be absent or answer null, which leaves that field empty; a missing id
    // gives a line such as ": text".
    const wchar_t* id = info->module->inq_id ? info->module->inq_id() : nullptr;
    const wchar_t* msg = info->module->inq_msg ? info->module->inq_msg() : nullptr;
    r.id = id ? hx_narrow(id) : std::string();
    r.text = msg ? hx_narrow(msg) : std::string();
    r.cause = detail;
    r.line = r.id + ": " + r.text;
    if (!r.cause.empty()) r.line += " (" + r.cause + ")";
  } else {
    r.text = detail.empty() ? "Error " + std::to_string(code) : detail;
    r.line = r.text;
  }
  std::fprintf(stderr, "%s\n", r.line.c_str());
  std::fflush(stderr);
  // For a bare code with detail, the journal line reads "ERROR-REPORT: ERROR-<code>: <detail>".
  hx_journal_add("ERROR-REPORT: " + r.identification() + ": " + r.full_text());
  g_last = std::move(r);
  ++g_count;
}

int hx_error_report_count() { return g_count; }
const ERROR_REPORT& hx_last_error_report() { return g_last; }
