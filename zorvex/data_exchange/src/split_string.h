// split_string.h: the tokenizer of the text STL reader. Splits one line into
// at most five tokens separated by blanks and tabs.
// Callers: STL_TEXT_READER::read_facet (once per line, so it must not
// allocate). It does not read lines or convert numbers.
#pragma once

#include <array>
#include <string_view>

using STL_TOKENS = std::array<std::string_view, 5>;

// Fills tokens with the first five maximal runs of bytes other than ' ' and
// '\t'; whatever follows the fifth is ignored. The token that runs up to the
// end of the line loses trailing carriage returns (a CR elsewhere is an
// ordinary byte). Answers the number of tokens, 0 to 5; the slots after it are
// emptied. The tokens view into line, which must outlive them.
int split_string(std::string_view line, STL_TOKENS& tokens);
