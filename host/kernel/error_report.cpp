// error_report.cpp: the host's error report, printed on standard error.
#include "host/kernel/error_report.h"

#include "host/kernel/module_manager.h"

#include <cstdio>

namespace {
ERROR_REPORT g_last;
int g_count = 0;
}  // namespace

// Treats each wchar_t as one code point and encodes it as UTF-8 of one to four bytes; a value
// above 0x10FFFF or in the surrogate range becomes U+FFFD first. For example U+00E9 gives 0xC3
// (0xC0 | 0xE9 >> 6) and 0xA9 (0x80 | 0xE9 & 0x3F).
std::string hx_narrow(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::wstring hx_widen(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    // Counts continuation bytes from the lead byte's high bits: 110xxxxx one, 1110xxxx two,
    // 11110xxx three; a stray continuation byte or 11111xxx gives -1.
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    // A bad lead byte or a sequence running past the end yields one U+FFFD and consumes only that
    // byte, so the next byte is decoded afresh.
    if (extra < 0 || i + extra >= n) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits (0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes), so 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!ok) { out += L'\uFFFD'; ++i; continue; }
    out += static_cast<wchar_t>(c);
    i += extra + 1;
  }
  return out;
}

// With a module the line reads "id: text (detail)", the parenthesis only for a non-empty detail;
// without one it is the detail alone, or "Error <code>" when that is empty. Every call prints,
// replaces the last report and adds one to the count.
void hx_report_error(MOD_INFO* info, int code, const std::string& detail) {
  ERROR_REPORT r;
  r.code = code;
  if (info && info->module) {
    const wchar_t* id = info->module->inq_id ? info->module->inq_id() : nullptr;
    const wchar_t* msg = info->module->inq_msg ? info->module->inq_msg() : nullptr;
    r.id = id ? hx_narrow(id) : std::string();
    r.text = msg ? hx_narrow(msg) : std::string();
    r.cause = detail;
    r.line = r.id + ": " + r.text;
    if (!r.cause.empty()) r.line += " (" + r.cause + ")";
  } else {
    r.text = detail.empty() ? "Error " + std::to_string(code) : detail;
    r.line = r.text;
  }
  std::fprintf(stderr, "%s\n", r.line.c_str());
  std::fflush(stderr);
  g_last = std::move(r);
  ++g_count;
}

int hx_error_report_count() { return g_count; }
const ERROR_REPORT& hx_last_error_report() { return g_last; }
