// Loads the module library as the host does and reaches its exports.
#pragma once

#include "host/kernel/services/module_manager.h"
#include "host/lisp/runtime/loader.h"
#include "host/lisp/runtime/runtime.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>

struct MODULE_UNDER_TEST {
  void* handle = nullptr;

  void load() {
    static char arg0[] = "module_start_test";
    static char* argv[] = {arg0, nullptr};
    hx_boot_lisp(1, argv);
    handle = dlopen(ZVX_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    hx_add_library_handle(handle);
  }
  template <class T>
  T sym(const char* name) const {
    return reinterpret_cast<T>(dlsym(handle, name));
  }
  // init_load_init as the host calls it: from Lisp, under its top level.
  void init() const {
    auto fn = sym<void (*)()>("init_load_init");
    ASSERT_NE(fn, nullptr);
    HX_EVAL_RESULT r = hx_call_native(fn);
    ASSERT_TRUE(r.ok) << r.error;
  }
  uint32_t count() const { return sym<uint32_t (*)()>("zvx_init_count")(); }
};
