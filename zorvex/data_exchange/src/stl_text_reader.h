// stl_text_reader.h: the reader of the text ("ASCII") STL form.
// Callers: STL_READER::make_stl_reader; MESH_BUILDER drains it. Numbers are
// read independently of the process locale. It keeps its place between calls,
// so every solid of a file is read in turn; it checks no facet geometry.
#pragma once

#include "zorvex/data_exchange/src/stl_reader.h"

#include <string_view>

class STL_TEXT_READER : public STL_READER {
public:
  STL_TEXT_READER(const std::wstring& path, PROGRESS* const progress);

  // Skips lines up to the next "facet" line of five tokens and reads the
  // facet; false at "endsolid" or at the end of the file. A facet cut short or
  // malformed, or a corner that is not finite, raises MSG_FILE_UNKNOWN_FORMAT;
  // a non-finite normal is handed on as NaN so the mesh takes the corners'.
  bool read_facet(TRIANGLULAR_FACET& facet) override;
};

// The number at the start of token, the longest leading part that forms one
// ("1.5mm" gives 1.5), in the C locale whatever the process locale. A token
// without a number throws std::invalid_argument, a finite value beyond the
// double range std::out_of_range; a value below the smallest denormal reads as
// zero. "nan" and "inf" are returned as such: callers decide.
double stl_text_to_double(std::string_view token);
