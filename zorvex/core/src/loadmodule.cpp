// loadmodule.cpp: the module object and its registration at library load.
#include "zorvex/core/src/loadmodule.h"

#include "host/kernel/services/module_manager.h"  // DISABLE_THREAD_NOTIFICATIONS
#include "zorvex/core/src/module_resources.h"

LOADMODULE* LOADMODULE::_instance = nullptr;

LOADMODULE& LOADMODULE::instance() {
  if (!_instance) _instance = new LOADMODULE();
  return *_instance;
}

namespace {
// The record's texts, from the message table: both answer safely for an id
// without a key (none set yet, or before the keys are mapped): the id's name
// is empty and its text the default text.
const wchar_t* id_name(RESOURCE_ID id) { return MODULE_RESOURCES::instance().get_resource_key_name(id).c_str(); }
const wchar_t* id_text(RESOURCE_ID id) { return MODULE_RESOURCES::instance()[id].c_str(); }
}  // namespace

LOADMODULE::LOADMODULE()
    : m_mod_info(nullptr), m_main_package(nullptr), m_resources(&MODULE_RESOURCES::instance()) {
  zvx_set_message_texts(&id_name, &id_text);
  m_mod_info = zvx_module_record();
}

void LOADMODULE::throw_error(MOD_INFO* info) { throw HX_EXCEPTION(info); }

// The record's own answers (module_message.cpp), for callers that ask here.
const wchar_t* LOADMODULE::inq_id() { return zvx_module_record()->module->inq_id(); }

const wchar_t* LOADMODULE::inq_msg() { return zvx_module_record()->module->inq_msg(); }

LOADMODULE& sModule = LOADMODULE::instance();

namespace {
DISABLE_THREAD_NOTIFICATIONS g_thread_notifications(L"zorvex_module");
}
