// module_manager.cpp: registration of extension modules with the host.
#include "host/kernel/services/module_manager.h"

[[noreturn]] void MOD_INFO::throw_error() {
  module->throw_error(this);
  // A callback that returns breaks the contract; fail loudly rather than go on.
  throw HX_EXCEPTION(this);
}

MOD_INFO* MODULE_MANAGER::add_module(const char* name, const char* version,
                                     THROW_ERROR_FN throw_error, INQ_TEXT_FN inq_msg,
                                     INQ_TEXT_FN inq_id) {
  auto rec = std::make_unique<MODULE_RECORD>();
  rec->name = name;
  rec->version = version;
  rec->throw_error = throw_error;
  rec->inq_msg = inq_msg;
  rec->inq_id = inq_id;
  rec->info.module = rec.get();
  m_modules.push_back(std::move(rec));
  return &m_modules.back()->info;
}

const MODULE_RECORD* MODULE_MANAGER::find(const std::string& name) const {
  for (const auto& m : m_modules)
    if (m->name == name) return m.get();
  return nullptr;
}

MODULE_MANAGER& qrm_module_manager_instance() {
  static MODULE_MANAGER manager;  // constructed on first use: modules register at load
  return manager;
}

namespace {
int g_thread_notification_blocks = 0;
}

DISABLE_THREAD_NOTIFICATIONS::DISABLE_THREAD_NOTIFICATIONS(const wchar_t* owner) : m_owner(owner) {
  ++g_thread_notification_blocks;
}
DISABLE_THREAD_NOTIFICATIONS::~DISABLE_THREAD_NOTIFICATIONS() { --g_thread_notification_blocks; }
int DISABLE_THREAD_NOTIFICATIONS::active_count() { return g_thread_notification_blocks; }
