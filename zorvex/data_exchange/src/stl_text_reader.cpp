// stl_text_reader.cpp: the text STL form, line by line.
#include "zorvex/data_exchange/src/stl_text_reader.h"

#include "zorvex/core/src/module_message.h"
#include "zorvex/data_exchange/src/split_string.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace {

// strtod_l in the C locale: only for values std::from_chars calls out of
// range, to tell an underflow (read as the nearest value) from an overflow.
double c_locale_strtod(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Keywords in any case: some writers put the whole file in capitals.
bool is_keyword(std::string_view token, std::string_view keyword) {
  if (token.size() != keyword.size()) return false;
  for (std::size_t k = 0; k < token.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(token[k])) != keyword[k]) return false;
  return true;
}

double corner_value(std::string_view token) {
  const double v = stl_text_to_double(token);
  if (!std::isfinite(v)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  return v;
}

// How the Microsoft C runtime printed a NaN or an infinity: "-1.#IND00e+000",
// "1.#QNAN0", "1.#INF00". Old Windows exporters wrote such normals for facets
// with no area; a reader that stops at the "#" takes them. NaN for IND, QNAN
// and SNAN, a signed infinity for INF; nothing for any other token.
std::optional<double> runtime_special(std::string_view token) {
  bool negative = false;
  if (!token.empty() && (token[0] == '-' || token[0] == '+')) {
    negative = token[0] == '-';
    token.remove_prefix(1);
  }
  if (!token.starts_with("1.#")) return std::nullopt;
  token.remove_prefix(3);
  double value = 0.0;
  if (token.starts_with("INF")) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    token.remove_prefix(3);
  } else if (token.starts_with("IND")) {
    value = std::nan("");
    token.remove_prefix(3);
  } else if (token.starts_with("QNAN") || token.starts_with("SNAN")) {
    value = std::nan("");
    token.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  const auto skip_digits = [&token] {
    std::size_t k = 0;
    while (k < token.size() && std::isdigit(static_cast<unsigned char>(token[k]))) ++k;
    token.remove_prefix(k);
    return k;
  };
  skip_digits();
  if (token.empty()) return value;
  // An exponent: e, a sign or none, digits.
  if (token[0] != 'e' && token[0] != 'E') return std::nullopt;
  token.remove_prefix(1);
  if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
  if (skip_digits() == 0 || !token.empty()) return std::nullopt;
  return value;
}

}  // namespace

double stl_text_to_double(std::string_view token) {
  const char* first = token.data();
  const char* last = first + token.size();
  // from_chars does not take the plus sign that strtod-style readers accept.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
    ++first;
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(first, last, value);
  if (r.ec == std::errc::invalid_argument)
    throw std::invalid_argument("stl_text_to_double: no number in \"" + std::string(token) + "\"");
  // "1,5" or "0x1p3" read by their leading part would be wrong geometry.
  if (r.ptr != last) {
    if (const std::optional<double> special = runtime_special(token)) return *special;
    zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  }
  if (r.ec == std::errc::result_out_of_range) {
    const double nearest = c_locale_strtod(std::string(first, r.ptr));
    if (std::isinf(nearest))
      throw std::out_of_range("stl_text_to_double: \"" + std::string(token) + "\" is out of range");
    return nearest;
  }
  return value;
}

STL_TEXT_READER::STL_TEXT_READER(const std::wstring& path, PROGRESS* const progress)
    : STL_READER(path, progress) {
  if (is_open() && buffered(_utf8_bom.size()).starts_with(_utf8_bom)) consume(_utf8_bom.size());
}

bool STL_TEXT_READER::read_facet(TRIANGLULAR_FACET& facet) {
  STL_TOKENS tokens;
  std::string_view line;
  // A "facet" line short of its numbers is passed over like any other line,
  // unless the file ends on it: then the facet was cut.
  bool short_facet_line = false;
  for (;;) {
    if (!read_line(line)) {
      set_end_of_input();
      // The end of the file ends a solid as "endsolid" does: some writers
      // leave it out, and other readers take such files.
      if (short_facet_line || (m_not_lines && facets_read() == 0)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
      return false;
    }
    const int n = split_string(line, tokens);
    if (n == 0) continue;
    if (is_keyword(tokens[0], "endsolid")) return false;
    if (n == 5 && is_keyword(tokens[0], "facet")) break;
    if (is_keyword(tokens[0], "outer") || is_keyword(tokens[0], "vertex")) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
    short_facet_line = is_keyword(tokens[0], "facet");
    m_not_lines = m_not_lines || line.find('\0') != std::string_view::npos ||
                  line.substr(0, line.find_last_not_of('\r') + 1).find('\r') != std::string_view::npos;
  }
  for (int k = 0; k < 3; ++k) facet.normal[k] = stl_text_to_double(tokens[2 + k]);
  if (!std::isfinite(facet.normal[0]) || !std::isfinite(facet.normal[1]) ||
      !std::isfinite(facet.normal[2]))
    facet.normal[0] = facet.normal[1] = facet.normal[2] = std::nan("");

  // A facet's inner lines must come in order, each with its exact token
  // count; a blank line between them says nothing (other readers pass over it).
  const auto next = [&](int want_count, std::string_view keyword) {
    int n = 0;
    do {
      if (!read_line(line)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
      n = split_string(line, tokens);
    } while (n == 0);
    if (n != want_count || !is_keyword(tokens[0], keyword)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  };
  next(2, "outer");
  for (int c = 0; c < 3; ++c) {
    next(4, "vertex");
    for (int k = 0; k < 3; ++k) facet.corner[c][k] = corner_value(tokens[1 + k]);
  }
  next(1, "endloop");
  next(1, "endfacet");
  update_progress();
  return true;
}
