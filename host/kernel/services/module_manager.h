// module_manager.h: the host's registry of extension modules.
// A module registers once, at library load, with its name, version and three
// callbacks; the host asks the callbacks for the name and text of the module's
// current message when it reports an error the module raised.
#pragma once

#include "host/kernel/services/errors.h"

#include <memory>
#include <string>
#include <vector>

using THROW_ERROR_FN = void (*)(MOD_INFO*);
using INQ_TEXT_FN = const wchar_t* (*)();

struct MODULE_RECORD {
  std::string name;
  std::string version;
  THROW_ERROR_FN throw_error;
  INQ_TEXT_FN inq_msg;
  INQ_TEXT_FN inq_id;
  MOD_INFO info;
};

class MODULE_MANAGER {
public:
  // Returns the module's error record; it lives as long as the process.
  MOD_INFO* add_module(const char* name, const char* version, THROW_ERROR_FN throw_error,
                       INQ_TEXT_FN inq_msg, INQ_TEXT_FN inq_id);

  const std::vector<std::unique_ptr<MODULE_RECORD>>& modules() const { return m_modules; }
  const MODULE_RECORD* find(const std::string& name) const;

private:
  std::vector<std::unique_ptr<MODULE_RECORD>> m_modules;
};

// The host's one module manager; safe to use from static initializers.
MODULE_MANAGER& qrm_module_manager_instance();
#define qrm_module_manager (qrm_module_manager_instance())

// While one exists, the host sends no thread notifications to the module.
class DISABLE_THREAD_NOTIFICATIONS {
public:
  explicit DISABLE_THREAD_NOTIFICATIONS(const wchar_t* owner);
  ~DISABLE_THREAD_NOTIFICATIONS();
  const std::wstring& owner() const { return m_owner; }

  static int active_count();

private:
  std::wstring m_owner;
};
