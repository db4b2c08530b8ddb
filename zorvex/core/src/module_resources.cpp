// module_resources.cpp: the message table and its Lisp functions
// GET-RESOURCE and REGISTER-MODULE-RESOURCE.
#include "zorvex/core/src/module_resources.h"

#include "host/kernel/services/error_report.h"

// Keeps the message table, which is created once and never deleted. Texts are keyed by Lisp
// keyword and filled from Lisp through REGISTER-MODULE-RESOURCE. A fixed array gives each of the
// seven message ids its keyword and name and is filled by resmap_initialize. A lookup by id goes
// from id to keyword to text, and it gives the default text when either step finds nothing.
MODULE_RESOURCES* MODULE_RESOURCES::_instance = nullptr;

MODULE_RESOURCES& MODULE_RESOURCES::instance() {
  if (!_instance) _instance = new MODULE_RESOURCES();
  return *_instance;
}

MODULE_RESOURCES::MODULE_RESOURCES() : m_default(L"*** Requested resource unvailable!") {
  // Until resmap_initialize runs, every id lookup gives the default text and an empty name.
  for (auto& k : m_keys) k = nullptr;  // NIL once Lisp runs; nothing before
}

const std::wstring& MODULE_RESOURCES::operator[](LAOBJ* key) const {
  auto it = m_texts.find(key);
  return it == m_texts.end() ? m_default : it->second;
}

const std::wstring& MODULE_RESOURCES::operator[](RESOURCE_ID id) const {
  LAOBJ* key = get_resource_key(id);
  return key ? (*this)[key] : m_default;
}

LAOBJ* MODULE_RESOURCES::get_resource_key(RESOURCE_ID id) const {
  // has_key admits only ids 0 to 6, so RESOURCE_ID_NONE (7) gets a null key.
  return has_key(id) ? m_keys[id] : nullptr;
}

const std::wstring& MODULE_RESOURCES::get_resource_key_name(RESOURCE_ID id) const {
  static const std::wstring none;
  // A static empty string keeps the returned reference valid after the call.
  return has_key(id) ? m_key_names[id] : none;
}

void MODULE_RESOURCES::map_id_to_resource(RESOURCE_ID id, const wchar_t* name) {
  if (!has_key(id)) return;
  m_keys[id] = make_keyword(name);
  m_key_names[id] = name;
}

// Registering a key again replaces its earlier text.
void MODULE_RESOURCES::add_resource(LAOBJ* key, const wchar_t* text) { m_texts[key] = text; }

void resmap_initialize() {
  static const wchar_t* const names[] = {
      L"MSG-CANCELLED",           L"MSG-FACE-NOT-FACET",
      L"MSK-UNKNOWN-ERROR",       L"MSG-CANNOT-OPEN-FILE",
      L"MSG-FILE_UNKNOWN-FORMAT", L"MSG-FACE-MESH-BOUNDARY-INCOMPLETE",
      L"MSG-FACE-MESH-GENERATION-UNKNOWN-ERROR"};
  MODULE_RESOURCES& table = MODULE_RESOURCES::instance();
  // names is indexed by id and must follow the enum order: names[2] is MSK-UNKNOWN-ERROR for
  // MSK_UNKNOWN_ERROR = 2.
  for (int id = 0; id < 7; ++id) table.map_id_to_resource(static_cast<RESOURCE_ID>(id), names[id]);
}

namespace {

void Lget_resource() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  check_type_keyword(vs_base);
  // A keyword that was never registered gives the non-empty default text, so only a registered
  // empty text falls back to the symbol name.
  std::wstring text = MODULE_RESOURCES::instance()[vs_base[0]];
  // A key registered with an empty text shows its own name.
  vs_return(make_simple_string(text.empty() ? object_to_string(symbol_name(vs_base[0])) : text));
}

void Lregister_module_resource() {
  long count = vs_top - vs_base;
  // For example, three arguments end in this error before any pair is stored.
  if (count % 2 != 0) FEerror("Even number of arguments required! Found ~A", 1, make_fixnum(count));
  // From the last pair to the first: within one call the earlier pair wins.
  while (vs_top > vs_base) {
    LAOBJ* text = vs_top[-1];
    LAOBJ** key = &vs_top[-2];
    vs_top -= 2;
    check_type_keyword(key);
    MODULE_RESOURCES::instance().add_resource(*key, object_to_string(text).c_str());
  }
  vs_return(Ct);
}

}  // namespace

void resources_initialize() {
  LAOBJ* package = sModule.get_main_package();
  // Both functions are internal to the main package, whereas GET-MODULE-MANIFEST is external.
  make_package_function("REGISTER-MODULE-RESOURCE", Lregister_module_resource, package, SYM_INTERNAL);
  make_package_function("GET-RESOURCE", Lget_resource, package, SYM_INTERNAL);
  resmap_initialize();
}
