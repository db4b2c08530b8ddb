// assert.h: the host's run-time checks. A check is evaluated only while the
// run-time check flag __rrt is set and __rpt is clear; a failed one is handed
// to qrm_assert, which reports it and lets the program go on. They catch
// programmer mistakes, never bad file contents.
#pragma once

#include <string>
#include <vector>

extern bool __rrt;  // run-time checks wanted
extern bool __rpt;  // checks paused

struct ASSERT_REPORT {
  std::string file;       // module source path, e.g. "mesh/src/mesh_polygon"
  int line;
  std::string function;   // "CLASS::method"
  std::string condition;  // the condition as source text
  std::string message;    // may be empty
  int severity;
  int code;
};

void qrm_assert(const char* file, int line, const char* function, const char* condition,
                const char* message, int severity, int code);

// Failed checks since start (or the last clear), oldest first.
const std::vector<ASSERT_REPORT>& qrm_assert_reports();
void qrm_assert_clear_reports();

// QRM_ASSERT(cond, "mesh/src/mesh_polygon", "MESH_POLYGON::set_polygon_type", msg-or-nullptr)
#define QRM_ASSERT(cond, file, function, message)                                    \
  do {                                                                               \
    if (__rrt && !__rpt && !(cond))                                                  \
      qrm_assert((file), __LINE__, (function), #cond, (message), 2, 0);              \
  } while (0)
