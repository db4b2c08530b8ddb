// stl_bin_reader.cpp: the binary STL form.
#include "zorvex/data_exchange/src/stl_bin_reader.h"

#include "zorvex/core/src/module_message.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr int64_t kHeaderSize = 84;
constexpr int64_t kRecordSize = 50;

float little_endian_float(const unsigned char* b) {
  const uint32_t bits =
      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return std::bit_cast<float>(bits);
}

}  // namespace

STL_BIN_READER::STL_BIN_READER(const std::wstring& path, PROGRESS* const progress)
    : STL_READER(path, progress) {
  if (!is_open()) return;
  unsigned char head[kHeaderSize];
  if (!read_bytes(head, sizeof head)) {
    m_truncated = true;
    return;
  }
  m_facets_left = uint32_t(head[80]) | uint32_t(head[81]) << 8 | uint32_t(head[82]) << 16 |
                  uint32_t(head[83]) << 24;
  // Every record takes at least 50 bytes: a count the file cannot hold is
  // refused before any facet is built.
  if (bytes_left() < int64_t(m_facets_left) * kRecordSize) m_truncated = true;
}

bool STL_BIN_READER::read_facet(TRIANGLULAR_FACET& facet) {
  if (m_truncated) {
    m_facets_left = 0;
    set_end_of_input();
    zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  }
  if (m_facets_left == 0) {
    set_end_of_input();
    return false;
  }
  --m_facets_left;
  unsigned char record[kRecordSize];
  if (!read_bytes(record, sizeof record)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  double values[12];
  for (int k = 0; k < 12; ++k) values[k] = little_endian_float(record + 4 * k);
  const uint16_t attribute_bytes = uint16_t(record[48] | record[49] << 8);
  if (attribute_bytes > 0 && !skip_bytes(attribute_bytes)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);

  for (int k = 3; k < 12; ++k)
    if (!std::isfinite(values[k])) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  const bool normal_finite =
      std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
  for (int k = 0; k < 3; ++k) facet.normal[k] = normal_finite ? values[k] : std::nan("");
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) facet.corner[c][k] = values[3 + 3 * c + k];
  update_progress();
  return true;
}
