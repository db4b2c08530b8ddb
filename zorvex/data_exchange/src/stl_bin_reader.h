// stl_bin_reader.h: the reader of the binary STL form: an 80-byte header, a
// 32-bit facet count and 50-byte facet records (plus the attribute bytes each
// record announces), all little-endian.
// Callers: STL_READER::make_stl_reader; MESH_BUILDER drains it. One file is
// one solid. It never reads past the end of the file: a file shorter than its
// facet count promises is refused before any facet is handed out.
#pragma once

#include "zorvex/data_exchange/src/stl_reader.h"

#include <cstdint>

class STL_BIN_READER : public STL_READER {
public:
  STL_BIN_READER(const std::wstring& path, PROGRESS* const progress);

  // The next facet; false once the count is used up. A file too short for
  // its count (or for its header), a record cut short or a corner that is not
  // finite raises MSG_FILE_UNKNOWN_FORMAT; a non-finite normal is handed on
  // as NaN so the mesh takes the corners'.
  bool read_facet(TRIANGLULAR_FACET& facet) override;

  uint32_t facets_left() const { return m_facets_left; }

private:
  uint32_t m_facets_left = 0;
  bool m_truncated = false;  // found by the constructor, raised by read_facet
};
