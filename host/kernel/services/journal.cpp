// journal.cpp: the host's journal of user-interface calls (journal.h).
#include "host/kernel/services/journal.h"

namespace {
std::vector<std::string>& lines() {
  static std::vector<std::string> v;
  return v;
}
}  // namespace

void hx_journal_add(const std::string& line) { lines().push_back(line); }
const std::vector<std::string>& hx_journal() { return lines(); }
void hx_journal_clear() { lines().clear(); }
