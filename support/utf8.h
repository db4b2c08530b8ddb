// utf8.h: the one UTF-8 codec of host and module between UTF-8 bytes and wide
// text (wide strings hold one code point per character here). Used by the
// error report, the Lisp runtime's string conversions, file names, and the
// module's 3MF adapter and package check.
// A malformed sequence, an overlong form, a surrogate or a value past
// U+10FFFF is a fault: the strict forms refuse the whole text, the lenient
// ones put U+FFFD in its place (a malformed sequence costs one byte).
#pragma once

#include <string>
#include <string_view>

// Strict: false, and out unspecified, at the first fault.
bool hx_utf8_to_wide(std::string_view utf8, std::wstring& out);
bool hx_wide_to_utf8(std::wstring_view wide, std::string& out);

// One code point (U+10FFFF at most) appended to out.
void hx_append_utf8(char32_t code_point, std::string& out);

// Lenient.
std::string hx_narrow(const std::wstring& text);
std::wstring hx_widen(const std::string& text);
