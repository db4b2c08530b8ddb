/*
 * Keeps user-visible texts in a map keyed by module and message number: get_mesg answers a stored
 * text or the caller's default, hx_set_mesg replaces one, and hx_clear_mesgs empties them all.
 */
#include "host/kernel/services/messages.h"

#include <map>
#include <utility>

namespace {

std::map<std::pair<int, int>, std::wstring>& catalogue() {
  static std::map<std::pair<int, int>, std::wstring> m;
  return m;
}

}  // namespace

std::wstring get_mesg(int module, int number, const std::wstring& default_text) {
  auto it = catalogue().find({module, number});
  return it == catalogue().end() ? default_text : it->second;
}

void hx_set_mesg(int module, int number, const std::wstring& text) { catalogue()[{module, number}] = text; }

void hx_clear_mesgs() { catalogue().clear(); }
