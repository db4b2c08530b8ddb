// loader.cpp: setting up compiled Lisp files, and the host's record of them.
#include "host/lisp/runtime/protect.h"  // first: it sets up ECL for this file
#include "host/lisp/runtime/loader.h"

#include "host/kernel/services/error_report.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {
std::vector<std::string>& loaded() {
  static std::vector<std::string> v;
  return v;
}
std::vector<void*>& handles() {
  static std::vector<void*> v;
  return v;
}
std::string& root() {
  static std::string r = [] {
    const char* env = std::getenv("FORMVANE_MODULE_ROOT");
    return std::string(env && *env ? env : HX_SOURCE_ROOT);
  }();
  return r;
}

using FILE_ENTRY = void (*)(char*, int, LAOBJ**);

FILE_ENTRY find_entry(const std::string& name) {
  for (void* h : handles())
    if (void* p = dlsym(h, name.c_str())) return reinterpret_cast<FILE_ENTRY>(p);
  return reinterpret_cast<FILE_ENTRY>(dlsym(RTLD_DEFAULT, name.c_str()));
}

struct LOAD_CALL {
  FILE_ENTRY entry;
  cl_object truename;
};

// Binds the load variables inside the protected region, so a Lisp exit
// unwinds the bindings with everything else.
cl_object run_entry(void* p) {
  auto* call = static_cast<LOAD_CALL*>(p);
  cl_env_ptr env = ecl_process_env();
  ecl_bds_bind(env, hx_sym.load_truename, call->truename);
  ecl_bds_bind(env, hx_sym.load_pathname, call->truename);
  // As LOAD does: a file's IN-PACKAGE ends with the file.
  ecl_bds_bind(env, hx_sym.package, ecl_symbol_value(hx_sym.package));
  call->entry(nullptr, 0, nullptr);
  ecl_bds_unwind_n(env, 3);
  return ECL_NIL;
}
}  // namespace

extern "C" void hx_run_compiled_file(COMPILED_FILE_ENTRY entry, char*, int, LAOBJ**) {
  ecl_init_module(nullptr, entry);  // null: ECL makes the code block
}

std::string hx_entry_name(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  if (!base.empty() && base[0] >= '0' && base[0] <= '9') base[0] = 'X';
  return base + "_initialize";
}

int vkl_load_and_compile_lisp(const char* path, const char* /*second_path*/, bool, bool) {
  FILE_ENTRY entry = find_entry(hx_entry_name(path));
  if (!entry) {
    std::fprintf(stderr, "Cannot load %s: no compiled file\n", path);
    return 1;
  }
  loaded().push_back(path);
  std::string source = root() + "/" + path + ".lsp";
  cl_object text = make_simple_string_utf8(source);
  cl_object truename = hx_protect_call([&] { return cl_pathname(text); });
  LOAD_CALL call{entry, truename};
  hx_protect(run_entry, &call);
  return 0;
}

const std::vector<std::string>& hx_loaded_files() { return loaded(); }
const std::string& hx_installation_root() { return root(); }
void hx_set_installation_root(const std::string& r) { root() = r; }
void hx_add_library_handle(void* h) { handles().insert(handles().begin(), h); }
