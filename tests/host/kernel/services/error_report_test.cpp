// The journal line of a report without a module record.
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/journal.h"

#include <gtest/gtest.h>

// Both rows report with a null module record; an empty detail is journaled as "Error <code>", as
// the second row shows.
TEST(ErrorReport, BareCodesAreJournaledWithAnIdentification) {
  struct Case {
    int code;
    const char* detail;
    const char* line;
  } cases[] = {
      {2, "disk full", "ERROR-REPORT: ERROR-2: disk full"},
      {7, "", "ERROR-REPORT: ERROR-7: Error 7"},
  };
  for (const Case& c : cases) {
    // Counting from the current total keeps the check independent of any reports made earlier in
    // the process.
    const int before = hx_error_report_count();
    hx_report_error(nullptr, c.code, c.detail);
    EXPECT_EQ(hx_error_report_count(), before + 1);
    ASSERT_FALSE(hx_journal().empty());
    EXPECT_EQ(hx_journal().back(), c.line);
  }
}
