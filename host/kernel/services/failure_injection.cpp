// failure_injection.cpp: the armed operations and their countdowns.
#include "host/kernel/services/failure_injection.h"

#include "host/kernel/services/qrm_errno.h"

#include <string>
#include <utility>
#include <vector>

namespace {
std::vector<std::pair<std::string, int>>& countdowns() {
  static std::vector<std::pair<std::string, int>> c;
  return c;
}
}  // namespace

bool hx_failure_detail::armed = false;

// Counts the call down; at zero it removes the entry, sets armed from the entries left, sets errno
// to 2 and throws. Armed with n=2, the first call leaves 1 and the second throws.
void hx_failure_detail::check(const char* operation) {
  auto& c = countdowns();
  for (auto it = c.begin(); it != c.end(); ++it) {
    if (it->first != operation) continue;
    if (--it->second > 0) return;
    c.erase(it);
    armed = !c.empty();
    get_qrm_errno() = 2;
    throw HX_EXCEPTION(qrm_info_ptr);
  }
}

void hx_fail_call(const char* operation, int n) {
  auto& c = countdowns();
  // Arming again replaces the operation's earlier countdown, so each operation has at most one
  // entry.
  std::erase_if(c, [&](const auto& e) { return e.first == operation; });
  if (n >= 1) c.emplace_back(operation, n);
  hx_failure_detail::armed = !c.empty();
}

void hx_fail_none() {
  countdowns().clear();
  hx_failure_detail::armed = false;
}
