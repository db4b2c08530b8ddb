// special_file.cpp: see special_file.h.
#include "zorvex/data_exchange/src/special_file.h"

#include "host/kernel/services/error_report.h"

#include <sys/stat.h>

bool is_special_file(const std::wstring& path) {
  struct stat st;
  // stat follows a link to its target, and a path it cannot reach answers false, so the later open
  // reports it.
  if (::stat(hx_narrow(path).c_str(), &st) != 0) return false;
  return !S_ISREG(st.st_mode);
}
