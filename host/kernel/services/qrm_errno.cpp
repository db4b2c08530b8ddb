// qrm_errno.cpp: the generic error record belongs to a host record of its own,
// kept out of the module manager's list so it never shows up as a module.
#include "host/kernel/services/qrm_errno.h"

#include "host/kernel/services/module_manager.h"

namespace {

[[noreturn]] void throw_generic(MOD_INFO* info) { throw HX_EXCEPTION(info); }
const wchar_t* generic_msg() { return L"Host kernel error"; }
const wchar_t* generic_id() { return L"HOST"; }

MODULE_RECORD& generic_record() {
  static MODULE_RECORD rec{"HOST", "", throw_generic, generic_msg, generic_id, MOD_INFO{nullptr}};
  rec.info.module = &rec;
  return rec;
}

}  // namespace

int& get_qrm_errno() {
  // One per thread, as C's errno: worker threads call the geometry side by side.
  thread_local int errno_value = 0;
  return errno_value;
}

MOD_INFO* const qrm_info_ptr = &generic_record().info;
