// module_message.cpp: the module's record with the host's module manager and
// its current message id. Lisp-free, so that raising a message links no Lisp:
// the record's text callbacks ask the message table through the functions
// the Lisp side installs (loadmodule.cpp) and answer empty texts before that.
#include "zorvex/core/src/module_message.h"

#include "host/kernel/services/module_manager.h"
#include "support/utf8.h"

namespace {

struct MESSAGE_RECORD {
  RESOURCE_ID current = RESOURCE_ID_NONE;
  std::wstring current_text;  // empty: the id's own text
  MOD_INFO* info = nullptr;
  ZVX_MESSAGE_TEXT id_name = nullptr;
  ZVX_MESSAGE_TEXT text = nullptr;
};

MESSAGE_RECORD& record() {
  static MESSAGE_RECORD* r = new MESSAGE_RECORD;  // never destroyed: raised from static teardown too
  return *r;
}

[[noreturn]] void throw_error(MOD_INFO* info) { throw HX_EXCEPTION(info); }

const wchar_t* inq_id() {
  const MESSAGE_RECORD& r = record();
  return r.id_name ? r.id_name(r.current) : L"";
}

const wchar_t* inq_msg() {
  const MESSAGE_RECORD& r = record();
  if (!r.current_text.empty()) return r.current_text.c_str();
  return r.text ? r.text(r.current) : L"";
}

}  // namespace

MOD_INFO* zvx_module_record() {
  MESSAGE_RECORD& r = record();
  if (!r.info) r.info = qrm_module_manager.add_module("ZORVEX", "2.0.3", &throw_error, &inq_msg, &inq_id);
  return r.info;
}

void zvx_set_message_texts(ZVX_MESSAGE_TEXT id_name, ZVX_MESSAGE_TEXT text) {
  record().id_name = id_name;
  record().text = text;
}

RESOURCE_ID zvx_current_message() { return record().current; }

MOD_INFO* zvx_message_info(RESOURCE_ID id) {
  MOD_INFO* info = zvx_module_record();
  record().current = id;
  record().current_text.clear();
  return info;
}

MOD_INFO* zvx_message_info(RESOURCE_ID id, const std::string& text) {
  MOD_INFO* info = zvx_message_info(id);
  if (!hx_utf8_to_wide(text, record().current_text)) record().current_text.clear();
  return info;
}

void zvx_raise(RESOURCE_ID id) { zvx_message_info(id)->throw_error(); }
