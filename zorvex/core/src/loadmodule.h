// loadmodule.h: the module object. It exists from library load on, holds the
// module's registration with the host (its MOD_INFO), the current message id
// and the main Lisp package, and is the one way native code raises a module
// message: zvx_raise(MSG_...) sets the id and throws HX_EXCEPTION.
#pragma once

#include "host/kernel/errors.h"
#include "host/lisp/lisp.h"

#include <cstdint>

enum RESOURCE_ID : int32_t {
  MSG_CANCELLED = 0,
  MSG_FACE_NOT_FACET = 1,
  MSK_UNKNOWN_ERROR = 2,
  MSG_CANNOT_OPEN_FILE = 3,
  MSG_FILE_UNKNOWN_FORMAT = 4,
  MSG_FACE_MESH_BOUNDARY_INCOMPLETE = 5,
  MSG_FACE_MESH_GENERATION_UNKNOWN_ERROR = 6,
  RESOURCE_ID_NONE = 7,
};

class MODULE_RESOURCES;

class LOADMODULE {
public:
  static LOADMODULE& instance();

  // Stores id as the current message id and gives the module's record.
  MOD_INFO* get_error_info(RESOURCE_ID id);
  RESOURCE_ID current_id() const { return m_current_id; }
  MOD_INFO* mod_info() const { return m_mod_info; }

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
  MOD_INFO* m_mod_info;
  LAOBJ* m_main_package;  // a package: reachable from Lisp, safe to hold
  MODULE_RESOURCES* m_resources;
};

extern LOADMODULE& sModule;

// Raises the module message id: the host reports "<id name>: <text>".
[[noreturn]] inline void zvx_raise(RESOURCE_ID id) { sModule.get_error_info(id)->throw_error(); }
