// stl_text_reader.h: the reader of the text ("ASCII") STL form.
// Callers: STL_READER::make_stl_reader; MESH_BUILDER drains it. Numbers are
// read independently of the process locale. It keeps its place between calls,
// so every solid of a file is read in turn; it checks no facet geometry.
#pragma once

#include "zorvex/data_exchange/src/stl_reader.h"

#include <string_view>

class STL_TEXT_READER : public STL_READER {
public:
  // A UTF-8 byte order mark at the start of the file is passed over.
  STL_TEXT_READER(const std::wstring& path, PROGRESS* const progress);

  static constexpr std::string_view _utf8_bom = "\xEF\xBB\xBF";

  // Skips lines up to the next "facet" line of five tokens and reads the
  // facet; false at "endsolid" or at the end of the file. Keywords are read
  // in any case; blank lines are passed over, inside a facet too. The end of
  // the file ends a solid without "endsolid" too. A facet cut short (the file
  // ending after its "facet" line, before its "endfacet") or malformed, or a
  // corner that is not finite, raises MSG_FILE_UNKNOWN_FORMAT; a non-finite
  // normal is handed on as NaN so the mesh takes the corners'. So do a
  // facet's "outer" or "vertex" line met outside a facet (its "facet" line
  // malformed: passed over, the facet would be lost without a word), and a
  // file that ends without a facet after bytes no line of text holds (a
  // binary file cut short whose header begins with "solid", or lines ended
  // by carriage returns alone).
  bool read_facet(TRIANGLULAR_FACET& facet) override;

private:
  bool m_not_lines = false;  // a line passed over held a NUL byte or a carriage return inside it
};

// The number that token is, in the C locale whatever the process locale:
// decimal, with sign and exponent, or "nan" and "inf", or the Microsoft C
// runtime's "1.#IND", "1.#QNAN" and "1.#INF" forms (returned as such: callers
// decide). A token without a number at its start throws
// std::invalid_argument; a number followed by other bytes ("1,5", "10.0abc",
// "0x1p3") raises MSG_FILE_UNKNOWN_FORMAT; a finite value beyond the double
// range throws std::out_of_range; a value below the smallest denormal reads as
// zero.
double stl_text_to_double(std::string_view token);
