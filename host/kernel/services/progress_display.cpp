// progress_display.cpp: the progress bar on a terminal (progress_display.h).
#include "host/kernel/services/progress_display.h"

#include "host/kernel/services/progress.h"

#include <unistd.h>

#include <cstdio>

namespace {
// The bar last drawn and its percentage; a draw of the same bar at the same percentage writes
// nothing.
const PROGRESS* g_last = nullptr;
int g_last_percent = -1;
}  // namespace

std::string hx_progress_text(int percent) {
  constexpr int kWidth = 40;
  // For example, at 37 percent, 37 * 40 / 100 = 14 '#' then 26 '.'.
  int filled = percent * kWidth / 100;
  std::string s = "[";
  s.append(size_t(filled), '#');
  s.append(size_t(kWidth - filled), '.');
  s += "] " + std::to_string(percent) + "%";
  return s;
}

void hx_progress_draw(const PROGRESS& progress, bool final) {
  if (!isatty(STDERR_FILENO)) return;
  // A maximum of zero or less counts as 1, so the division below never divides by zero.
  int max = progress.max_ticks() > 0 ? progress.max_ticks() : 1;
  long p = long(progress.ticks()) * 100 / max;
  // Ticks past the maximum show as 100 and negative ticks as 0.
  int percent = p < 0 ? 0 : (p > 100 ? 100 : int(p));
  if (&progress == g_last && percent == g_last_percent && !final) return;
  g_last = &progress;
  g_last_percent = percent;
  std::fprintf(stderr, "\r%s%s", hx_progress_text(percent).c_str(), final ? "\n" : "");
  std::fflush(stderr);
  // Forgetting the finished bar lets the next bar draw even if it sits at the same address with
  // the same percentage.
  if (final) g_last = nullptr;
}
