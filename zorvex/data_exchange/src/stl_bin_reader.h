// stl_bin_reader.h: the reader of the binary STL form: an 80-byte header, a
// 32-bit facet count and facet records, all little-endian.
// Callers: STL_READER::make_stl_reader; MESH_BUILDER drains it. One file is
// one solid. It never reads past the end of the file: a file shorter than its
// facet count promises, or one whose size its records explain no way, is
// refused before any facet is handed out.
#pragma once

#include "zorvex/data_exchange/src/stl_reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>

class STL_BIN_READER : public STL_READER {
public:
  static constexpr int64_t _header_size = 84;  // 80 bytes of header, the count
  static constexpr int64_t _record_size = 50;  // normal, corners, 16-bit field

  STL_BIN_READER(const std::wstring& path, PROGRESS* const progress);

  // Whether every record of a file of this size and count is 50 bytes, its
  // 16-bit field data (writers keep colours or filler there). Only a file of
  // another size reads the field as a count of attribute bytes to skip, where
  // the records and those bytes fill it (one whose count falls short of the
  // 50-byte records filling it takes those; bytes after records whose fields
  // are all 0 are passed over; any other size is refused).
  static bool fixed_size_records(int64_t file_size, uint32_t count) {
    return file_size == _header_size + _record_size * int64_t(count);
  }
  // Where count records end, each followed by the bytes its 16-bit field
  // counts, read from a file of the given size; past size when they run
  // past its end.
  static int64_t attribute_records_end(std::istream& in, uint32_t count, int64_t size);

  // The next facet; false once the count is used up. A file too short for
  // its count (or for its header), or of a size its records do not explain, a
  // record cut short or a corner that is not finite raises
  // MSG_FILE_UNKNOWN_FORMAT; a non-finite normal is handed on as NaN so the
  // mesh takes the corners'.
  bool read_facet(TRIANGLULAR_FACET& facet) override;

  // The corners of up to n next facets, nine coordinates each in the
  // record's order, into out; how many were read (0 once the count is used
  // up). Fails as read_facet fails; counts the facets and polls the break a
  // run of records at a time, not each facet.
  std::size_t read_corners(std::array<float, 9>* out, std::size_t n);
  // read_facets a run of records at a time, as read_corners reads them.
  std::size_t read_facets(TRIANGLULAR_FACET* out, std::size_t n) override;

  // Whether the nine corner coordinates of a fixed-size record (as it lies,
  // little-endian) are finite: a float is unless its exponent bits are all set.
  static bool corners_finite(const char* record) {
    std::array<uint32_t, 9> bits;
    std::memcpy(bits.data(), record + 12, sizeof bits);
    uint32_t all_set = 0;
    for (uint32_t b : bits) all_set |= uint32_t((b & 0x7F800000u) == 0x7F800000u);
    return all_set == 0;
  }

  uint32_t facets_left() const { return m_facets_left; }
  // The count, once the file is known to hold it.
  uint64_t facets_announced() const override { return m_refused ? 0 : m_facets_left; }

private:
  // Hands each of up to n next fixed-size records to take(record, i) a run
  // at a time, a corner not finite refused first; how many (0 once the
  // count is used up).
  template <class TAKE>
  std::size_t read_records(std::size_t n, TAKE&& take);

  // attribute_records_end of the count's records in the file at path.
  int64_t attribute_records_end(const std::wstring& path, uint32_t count) const;

  uint32_t m_facets_left = 0;
  bool m_refused = false;         // found by the constructor, raised by read_facet
  bool m_skip_attributes = true;  // the 16-bit field counts bytes to skip
};
