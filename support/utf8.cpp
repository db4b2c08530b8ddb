// utf8.cpp: the UTF-8 codec.
#include "support/utf8.h"

namespace {

// Each wide character holds a whole code point, so the casts to wchar_t below take values past
// U+FFFF without surrogate pairs.
static_assert(sizeof(wchar_t) == 4, "one wide character per code point");

constexpr char32_t kReplacement = 0xFFFD;

bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// The code point at s[i] and its length in bytes; length 0 for a fault.
char32_t decode_one(std::string_view s, std::size_t i, std::size_t& length) {
  // The lead byte sets the length: 0xxxxxxx is one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; a continuation byte or 11111xxx as lead is a fault.
  const auto lead = static_cast<unsigned char>(s[i]);
  int extra;
  char32_t c;
  if (lead < 0x80) {
    length = 1;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    c = lead & 0x07;
  } else {
    length = 0;
    return 0;
  }
  length = 0;
  // Every early return from here leaves length 0, the mark of a fault. Too few bytes left, lead
  // included, is one: E2 82 at the end of the text gives 2 <= 2.
  if (s.size() - i <= std::size_t(extra)) return 0;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    // Six bits are added per continuation byte: E2 82 AC gives 2, then 0x82, then 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  // A value below the least that needs this length is overlong: C0 80 decodes to 0, which is under
  // 0x80.
  if (c < kSmallest[extra] || !is_scalar(c)) return 0;
  length = std::size_t(extra) + 1;
  return c;
}

// Decodes all of utf8; a fault is replaced, or ends the decoding with false.
bool decode(std::string_view utf8, std::wstring& out, bool replace) {
  out.clear();
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t length = 0;
    const char32_t c = decode_one(utf8, i, length);
    if (length == 0) {
      if (!replace) return false;
      out.push_back(wchar_t(kReplacement));
      // Only one byte is skipped and the next one is tried as a lead: E2 82 41 gives U+FFFD twice,
      // then A.
      ++i;
      continue;
    }
    out.push_back(wchar_t(c));
    i += length;
  }
  return true;
}

bool encode(std::wstring_view wide, std::string& out, bool replace) {
  out.clear();
  out.reserve(wide.size());
  for (const wchar_t wc : wide) {
    // Where wchar_t is signed, a negative one turns into a value past U+10FFFF and so counts as a
    // fault.
    char32_t c = static_cast<char32_t>(wc);
    if (!is_scalar(c)) {
      if (!replace) return false;
      c = kReplacement;
    }
    hx_append_utf8(c, out);
  }
  return true;
}

}  // namespace

void hx_append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool hx_utf8_to_wide(std::string_view utf8, std::wstring& out) { return decode(utf8, out, false); }
bool hx_wide_to_utf8(std::wstring_view wide, std::string& out) { return encode(wide, out, false); }

std::string hx_narrow(const std::wstring& text) {
  std::string out;
  encode(text, out, true);
  return out;
}

std::wstring hx_widen(const std::string& text) {
  std::wstring out;
  decode(text, out, true);
  return out;
}
