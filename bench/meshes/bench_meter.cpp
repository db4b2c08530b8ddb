/*
 * Measures the process on Linux: its resident size from /proc/self/status, with the peak reset
 * through clear_refs, and its time from getrusage and clock_gettime. A phase calls reset_peak,
 * then peak_mb.
 */
#include "bench/meshes/bench_meter.h"

#include <sys/resource.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace bench_meshes {

double status_mb(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0.0;
}

double reset_peak() {
  // Writing 5 to clear_refs resets VmHWM to the current resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mb("VmRSS:");
}

double peak_mb() { return status_mb("VmHWM:"); }

long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // On Linux ru_maxrss is in kilobytes; integer division rounds down.
  return u.ru_maxrss / 1024;
}

double cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double user_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6;
}

}  // namespace bench_meshes
