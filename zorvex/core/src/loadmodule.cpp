// loadmodule.cpp: the module object and its registration at library load.
#include "zorvex/core/src/loadmodule.h"

#include "host/kernel/services/module_manager.h"
#include "support/utf8.h"
#include "zorvex/core/src/module_resources.h"

LOADMODULE* LOADMODULE::_instance = nullptr;

LOADMODULE& LOADMODULE::instance() {
  if (!_instance) _instance = new LOADMODULE();
  return *_instance;
}

LOADMODULE::LOADMODULE()
    : m_current_id(RESOURCE_ID_NONE), m_mod_info(nullptr), m_main_package(nullptr),
      m_resources(&MODULE_RESOURCES::instance()) {
  m_mod_info = qrm_module_manager.add_module("ZORVEX", "2.0.3", &LOADMODULE::throw_error,
                                             &LOADMODULE::inq_msg, &LOADMODULE::inq_id);
}

MOD_INFO* LOADMODULE::get_error_info(RESOURCE_ID id) {
  m_current_id = id;
  m_current_text.clear();
  return m_mod_info;
}

MOD_INFO* LOADMODULE::get_error_info(RESOURCE_ID id, const std::string& text) {
  get_error_info(id);
  if (!hx_utf8_to_wide(text, m_current_text)) m_current_text.clear();
  return m_mod_info;
}

void LOADMODULE::throw_error(MOD_INFO* info) { throw HX_EXCEPTION(info); }

// Both answer safely for an id without a key (none set yet, or before the
// keys are mapped): the id's name is empty and its text the default text.
const wchar_t* LOADMODULE::inq_id() {
  return instance().m_resources->get_resource_key_name(instance().m_current_id).c_str();
}

const wchar_t* LOADMODULE::inq_msg() {
  if (!instance().m_current_text.empty()) return instance().m_current_text.c_str();
  return (*instance().m_resources)[instance().m_current_id].c_str();
}

LOADMODULE& sModule = LOADMODULE::instance();

MOD_INFO* zvx_message_info(RESOURCE_ID id) { return LOADMODULE::instance().get_error_info(id); }

MOD_INFO* zvx_message_info(RESOURCE_ID id, const std::string& text) {
  return LOADMODULE::instance().get_error_info(id, text);
}

void zvx_raise(RESOURCE_ID id) { zvx_message_info(id)->throw_error(); }

namespace {
DISABLE_THREAD_NOTIFICATIONS g_thread_notifications(L"zorvex_module");
}
