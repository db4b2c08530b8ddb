// Time from program start to the end of init_load_init: boot of the Lisp,
// loading the module library, and its initialization.
#include "host/lisp/runtime/loader.h"
#include "host/lisp/runtime/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {
double process_age_ms() {
  // Time since the process started, from the kernel's record of it.
  FILE* f = std::fopen("/proc/self/stat", "r");
  unsigned long long start_ticks = 0;
  if (f) {
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    std::fclose(f);
    const char* p = buf;
    for (int field = 1; field < 22 && *p; ++p)
      if (*p == ' ') ++field;
    std::sscanf(p, "%llu", &start_ticks);
  }
  timespec up{};
  clock_gettime(CLOCK_BOOTTIME, &up);
  double now_ms = up.tv_sec * 1e3 + up.tv_nsec / 1e6;
  return now_ms - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}
}  // namespace

int main(int argc, char** argv) {
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  hx_boot_lisp(argc, argv);
  auto t1 = clock::now();
  void* h = dlopen(ZVX_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
  if (!h) return 1;
  hx_add_library_handle(h);
  auto t2 = clock::now();
  HX_EVAL_RESULT r = hx_call_native(reinterpret_cast<void (*)()>(dlsym(h, "init_load_init")));
  auto t3 = clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("boot Lisp        %8.2f ms\n", ms(t0, t1));
  std::printf("load module      %8.2f ms\n", ms(t1, t2));
  std::printf("init_load_init   %8.2f ms  (%s)\n", ms(t2, t3), r.ok ? "ok" : r.error.c_str());
  std::printf("since process start (10 ms resolution) %8.0f ms\n", process_age_ms());
  return r.ok ? 0 : 1;
}
