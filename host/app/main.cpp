// formvane: the host program. Boots the Lisp, loads the module library,
// runs init_load_init and then reads its input (a script, -e texts or the
// terminal) as the host's input buffer.
#include "host/kernel/services/error_report.h"
#include "host/kernel/services/termination.h"
#include "host/lisp/runtime/loader.h"
#include "host/lisp/runtime/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
const char* kUsage =
    "Usage: formvane [--module FILE] [-e TEXT]... [SCRIPT]\n"
    "\n"
    "Starts the host, loads the module library (by default\n"
    "lib/libzorvex_20.3_x64.so beside the program's folder; --module FILE loads\n"
    "another), runs its initialization, then reads input as the host's input\n"
    "buffer: from the -e texts in order, then from SCRIPT, or, with neither,\n"
    "from standard input (with a prompt at a terminal). Each item is read with\n"
    "the Lisp reader:\n"
    "an item naming a host action (a dialog) starts it and the items after it are\n"
    "its input; any other item is evaluated and its values printed.\n"
    "\n"
    "Values and output go to standard output, errors to standard error.\n"
    "Exit status: 0 at the end of the input; 1 when a Lisp error ends a script\n"
    "or -e run; 2 when the input ends inside a running dialog; 3 when the\n"
    "module cannot be loaded or initialized.\n";

std::string default_module() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "libzorvex_20.3_x64.so";
  return (exe.parent_path().parent_path() / "lib" / "libzorvex_20.3_x64.so").string();
}

int load_module(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    std::fprintf(stderr, "Cannot load module %s: %s\n", path.c_str(), dlerror());
    return 3;
  }
  hx_add_library_handle(handle);
  auto init = reinterpret_cast<void (*)()>(dlsym(handle, "init_load_init"));
  if (!init) {
    std::fprintf(stderr, "Module %s has no init_load_init\n", path.c_str());
    return 3;
  }
  int reports = hx_error_report_count();
  HX_EVAL_RESULT r = hx_call_native(init);
  if (!r.ok) {
    std::fprintf(stderr, "Module initialization failed: %s\n", r.error.c_str());
    return 3;
  }
  if (hx_error_report_count() != reports) return 3;  // reported by the module itself
  return 0;
}

int status_of(const HX_EVAL_RESULT& r) {
  if (!r.ok) {
    std::fprintf(stderr, "Error: %s\n", r.error.c_str());
    return 1;
  }
  return std::atoi(r.values.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  std::string module = default_module();
  std::vector<std::string> texts;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--module" && i + 1 < argc) {
      module = argv[++i];
    } else if (a == "-e" && i + 1 < argc) {
      texts.push_back(argv[++i]);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "formvane: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    } else if (script.empty()) {
      script = a;
    } else {
      std::fprintf(stderr, "formvane: only one script\n");
      return 2;
    }
  }

  // Before the Lisp starts its threads: they inherit the blocked signals.
  hx_watch_termination_signals();
  {
    // The module's initialization, like the boot, is no command the user
    // could mean to stop: stopped halfway, it would end the program.
    const HX_INTERRUPTS_HELD held;
    hx_boot_lisp(argc, argv);
    if (int status = load_module(module)) return status;
  }

  // The texts first, so that a script can rely on what they set up.
  if (!texts.empty()) {
    std::string all;
    for (const auto& t : texts) all += t + "\n";
    const int status = status_of(hx_call_lisp("FORMVANE", "RUN-INPUT-TEXT", {all}));
    if (status != 0 || script.empty()) return status;
  }
  if (!script.empty()) return status_of(hx_call_lisp("FORMVANE", "RUN-INPUT-FILE", {script}));
  bool terminal = isatty(STDIN_FILENO);
  return status_of(hx_call_lisp("FORMVANE", "RUN-INPUT-TERMINAL", {terminal ? "t" : ""}));
}
