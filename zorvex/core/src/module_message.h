// module_message.h: the module's message ids and the one way native code
// raises one: zvx_raise(MSG_...) makes the id the module's current message
// and throws the host's HX_EXCEPTION with the module's record; whoever
// catches at the Lisp boundary hands the record to the host, which asks the
// module for the id's name and text.
// Lisp-free on purpose (module_message.cpp too): readers, the mesh engine and
// the body factory raise messages through this header and never see a Lisp
// object. The module object with its main package and message table is in
// loadmodule.h, the Lisp loader and the progress keyword in core_initialize.h.
#pragma once

#include "host/kernel/services/errors.h"

#include <cstdint>
#include <stdexcept>
#include <string>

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

// The module's record with the host's module manager, registered at the
// first call ("ZORVEX" "2.0.3").
MOD_INFO* zvx_module_record();

// The module's record, with id made the current message id.
MOD_INFO* zvx_message_info(RESOURCE_ID id);
// The same, the report showing text (UTF-8) in place of the id's own text.
MOD_INFO* zvx_message_info(RESOURCE_ID id, const std::string& text);

// Input refused for a fault that it names (a 3MF package that breaks a rule
// of 3MF). The catching region reports it under MSK_UNKNOWN_ERROR, the id
// the written design gives every failed import, with what() as the text, so
// the report opens with the cause instead of "An unknown error occurred."
class ZVX_INPUT_REFUSED : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The current message id: the one last raised, RESOURCE_ID_NONE before.
RESOURCE_ID zvx_current_message();

// The texts the host asks of the record for the current message id (its
// name and its text). The message table installs them; until then both are
// empty.
using ZVX_MESSAGE_TEXT = const wchar_t* (*)(RESOURCE_ID);
void zvx_set_message_texts(ZVX_MESSAGE_TEXT id_name, ZVX_MESSAGE_TEXT text);

// Raises the module message id: the host reports "<id name>: <text>".
[[noreturn]] void zvx_raise(RESOURCE_ID id);
