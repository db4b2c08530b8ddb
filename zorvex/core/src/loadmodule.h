// loadmodule.h: the module object, the Lisp side of the module core. It
// exists from library load on, registers the module with the host then, and
// holds the message table and the main Lisp package; the record and the
// current message id are the Lisp-free module_message.h's, which native code
// that only raises messages includes instead.
#pragma once

#include "host/kernel/services/errors.h"
#include "host/lisp/runtime/lisp.h"
#include "zorvex/core/src/module_message.h"

#include <cstdint>
#include <string>

class MODULE_RESOURCES;

class LOADMODULE {
public:
  static LOADMODULE& instance();

  // Stores id as the current message id and gives the module's record
  // (module_message.h, where raising lives).
  MOD_INFO* get_error_info(RESOURCE_ID id) { return zvx_message_info(id); }
  // The same, with text (UTF-8) shown in place of the id's own text until
  // the next message is set.
  MOD_INFO* get_error_info(RESOURCE_ID id, const std::string& text) { return zvx_message_info(id, text); }
  RESOURCE_ID current_id() const { return zvx_current_message(); }

  LAOBJ* get_main_package() const { return m_main_package; }
  void set_main_package(LAOBJ* package) { m_main_package = package; }
  MODULE_RESOURCES& resources() const { return *m_resources; }

  // Module-manager callbacks.
  [[noreturn]] static void throw_error(MOD_INFO* info);
  static const wchar_t* inq_id();
  static const wchar_t* inq_msg();

  static LOADMODULE* _instance;

private:
  LOADMODULE();

  MOD_INFO* m_mod_info;
  LAOBJ* m_main_package;  // a package: reachable from Lisp, safe to hold
  MODULE_RESOURCES* m_resources;
};

extern LOADMODULE& sModule;
