// module_resources.h: the module's message table: keyword -> text, filled by
// the language resource file through REGISTER-MODULE-RESOURCE, and the
// keyword of each message id, set by resmap_initialize. Made at library load,
// never destroyed.
#pragma once

#include "zorvex/core/src/loadmodule.h"

#include <string>
#include <unordered_map>

class MODULE_RESOURCES {
public:
  static MODULE_RESOURCES& instance();

  // The text registered for a keyword, else the default text.
  const std::wstring& operator[](LAOBJ* key) const;
  // The text of an id's keyword; the default text for an id without one.
  const std::wstring& operator[](RESOURCE_ID id) const;
  LAOBJ* get_resource_key(RESOURCE_ID id) const;
  // The key's name without the colon, or an empty text for an id without one.
  const std::wstring& get_resource_key_name(RESOURCE_ID id) const;

  void map_id_to_resource(RESOURCE_ID id, const wchar_t* name);
  void add_resource(LAOBJ* key, const wchar_t* text);

  static MODULE_RESOURCES* _instance;

private:
  MODULE_RESOURCES();
  static bool has_key(RESOURCE_ID id) { return id >= 0 && id < kKeyCount; }

  static constexpr int kKeyCount = 7;
  // Keys are keywords: interned, so the collector keeps them.
  std::unordered_map<LAOBJ*, std::wstring> m_texts;
  LAOBJ* m_keys[kKeyCount];
  std::wstring m_key_names[kKeyCount];
  std::wstring m_default;
};

void resmap_initialize();
void resources_initialize();
