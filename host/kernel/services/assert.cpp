// assert.cpp: where failed run-time checks go: standard error and a list tests read.
#include "host/kernel/services/assert.h"

#include <cstdio>

// Checks run from program start, because __rrt starts set and __rpt starts clear.
bool __rrt = true;
bool __rpt = false;

namespace {
std::vector<ASSERT_REPORT>& reports() {
  static std::vector<ASSERT_REPORT> r;
  return r;
}
}  // namespace

void qrm_assert(const char* file, int line, const char* function, const char* condition,
                const char* message, int severity, int code) {
  // A null message is kept as an empty string, since a std::string cannot be built from null; the
  // program then goes on.
  reports().push_back({file, line, function, condition, message ? message : "", severity, code});
  std::fprintf(stderr, "Assertion failed: %s (%s:%d, %s)%s%s\n", condition, file, line, function,
               message ? ": " : "", message ? message : "");
}

// The list grows with each failed check until qrm_assert_clear_reports empties it.
const std::vector<ASSERT_REPORT>& qrm_assert_reports() { return reports(); }
void qrm_assert_clear_reports() { reports().clear(); }
