// loadmodule.h: the module object, the Lisp side of the module core. It
// exists from library load on and holds the module's registration with the
// host (its MOD_INFO), the current message id, the message table and the
// main Lisp package. Native code that only raises messages includes the
// Lisp-free module_message.h instead.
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

  // Stores id as the current message id and gives the module's record.
  MOD_INFO* get_error_info(RESOURCE_ID id);
  // The same, with text (UTF-8) shown in place of the id's own text until
  // the next message is set.
  MOD_INFO* get_error_info(RESOURCE_ID id, const std::string& text);
  RESOURCE_ID current_id() const { return m_current_id; }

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

  RESOURCE_ID m_current_id;
  std::wstring m_current_text;  // empty: the id's own text
  MOD_INFO* m_mod_info;
  LAOBJ* m_main_package;  // a package: reachable from Lisp, safe to hold
  MODULE_RESOURCES* m_resources;
};

extern LOADMODULE& sModule;
