// split_string.cpp: the text STL tokenizer (see split_string.h).
#include "zorvex/data_exchange/src/split_string.h"

#include <cstddef>

namespace {
bool is_separator(char c) { return c == ' ' || c == '\t'; }
}  // namespace

int split_string(std::string_view line, STL_TOKENS& tokens) {
  int count = 0;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (count < 5) {
    while (i < n && is_separator(line[i])) ++i;
    if (i == n) break;
    const std::size_t start = i;
    while (i < n && !is_separator(line[i])) ++i;
    std::size_t end = i;
    if (end == n)
      while (end > start && line[end - 1] == '\r') --end;
    // A trailing run of carriage returns alone is no token.
    if (end == start) break;
    tokens[count++] = line.substr(start, end - start);
  }
  for (int k = count; k < 5; ++k) tokens[k] = std::string_view();
  return count;
}
