// stl_bin_reader.cpp: the binary STL form.
#include "zorvex/data_exchange/src/stl_bin_reader.h"

#include "host/kernel/services/error_report.h"
#include "support/little_endian.h"
#include "zorvex/core/src/module_message.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

int64_t STL_BIN_READER::attribute_records_end(std::istream& in, uint32_t count, int64_t size) {
  std::vector<char> chunk(1 << 16);
  int64_t at = _header_size, from = 0, got = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t field = at + _record_size - 2;
    if (field + 2 > size) return size + 1;
    if (field < from || field + 2 > from + got) {
      in.clear();
      if (!in.seekg(field)) return size + 1;
      in.read(chunk.data(), std::streamsize(chunk.size()));
      from = field;
      got = in.gcount();
      if (got < 2) return size + 1;
    }
    at += _record_size + read_le_u16(reinterpret_cast<const unsigned char*>(chunk.data() + (field - from)));
    if (at > size) return size + 1;
  }
  return at;
}

int64_t STL_BIN_READER::attribute_records_end(const std::wstring& path, uint32_t count) const {
  std::ifstream in(hx_narrow(path), std::ios::in | std::ios::binary);
  return in.is_open() ? attribute_records_end(in, count, file_size()) : file_size() + 1;
}

STL_BIN_READER::STL_BIN_READER(const std::wstring& path, PROGRESS* const progress)
    : STL_READER(path, progress) {
  if (!is_open()) return;
  unsigned char head[_header_size];
  if (!read_bytes(head, sizeof head)) {
    m_refused = true;
    return;
  }
  m_facets_left = read_le_u32(head + 80);
  m_skip_attributes = !fixed_size_records(file_size(), m_facets_left);
  if (m_skip_attributes) {
    const int64_t body = file_size() - _header_size;
    const int64_t end = attribute_records_end(path, m_facets_left);
    if (end == file_size()) {
      // The count's records and the bytes their fields announce fill the file.
    } else if (body % _record_size == 0 && body / _record_size > int64_t(m_facets_left) &&
               body / _record_size <= int64_t(UINT32_MAX)) {
      // Writers that cannot go back to the header leave its count 0, or
      // short: records of 50 bytes that fill the rest of the file are read
      // whole, as other readers read them.
      m_facets_left = uint32_t(body / _record_size);
      m_skip_attributes = false;
    } else if (end == _header_size + _record_size * int64_t(m_facets_left)) {
      // Every field 0: the records are 50 bytes whichever way they are
      // read, and the bytes after them are no facet's.
      m_skip_attributes = false;
    } else {
      // Bytes after the records that the fields leave unexplained: read as
      // lengths, data (a colour, a number) would throw every later record out
      // of step, and most facets would go as degenerate with no word said.
      // Other readers refuse a file whose size fits no count, too.
      m_refused = true;
    }
  }
  // Every record takes at least 50 bytes: a count the file cannot hold is
  // refused before any facet is built.
  if (bytes_left() < int64_t(m_facets_left) * _record_size) m_refused = true;
}

bool STL_BIN_READER::read_facet(TRIANGLULAR_FACET& facet) {
  if (m_refused) {
    m_facets_left = 0;
    set_end_of_input();
    zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  }
  if (m_facets_left == 0) {
    set_end_of_input();
    return false;
  }
  --m_facets_left;
  unsigned char record[_record_size];
  if (!read_bytes(record, sizeof record)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
  double values[12];
  for (int k = 0; k < 12; ++k) values[k] = read_le_float(record + 4 * k);
  const uint16_t attribute_bytes = m_skip_attributes ? read_le_u16(record + 48) : 0;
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

static_assert(std::endian::native == std::endian::little);

template <class TAKE>
std::size_t STL_BIN_READER::read_records(std::size_t n, TAKE&& take) {
  n = std::min<std::size_t>(n, m_facets_left);
  if (n == 0) {
    set_end_of_input();
    return 0;
  }
  constexpr std::size_t kRun = 4096;  // records to a buffer's refill at most
  for (std::size_t got = 0; got < n;) {
    const std::string_view bytes = buffered(std::min(n - got, kRun) * _record_size);
    const std::size_t k = std::min(n - got, bytes.size() / _record_size);
    if (k == 0) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
    const char* record = bytes.data();
    for (std::size_t i = 0; i < k; ++i, record += _record_size) {
      // The record's floats as they lie (little-endian, as every machine the module runs on).
      if (!corners_finite(record)) zvx_raise(MSG_FILE_UNKNOWN_FORMAT);
      take(record, got + i);
    }
    consume(k * _record_size);
    m_facets_left -= uint32_t(k);
    got += k;
    update_progress(uint32_t(k));
  }
  return n;
}

std::size_t STL_BIN_READER::read_corners(std::array<float, 9>* out, std::size_t n) {
  if (m_refused || m_skip_attributes) {
    // Records of different lengths are read one by one.
    std::size_t got = 0;
    TRIANGLULAR_FACET facet;
    for (; got < n && read_facet(facet); ++got)
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) out[got][size_t(3 * c + k)] = float(facet.corner[c][k]);
    return got;
  }
  return read_records(n, [out](const char* record, std::size_t i) { std::memcpy(out[i].data(), record + 12, 36); });
}

std::size_t STL_BIN_READER::read_facets(TRIANGLULAR_FACET* out, std::size_t n) {
  // Records of different lengths are read one by one.
  if (m_refused || m_skip_attributes) return FACET_READER::read_facets(out, n);
  const std::size_t got = read_records(n, [out](const char* record, std::size_t i) {
    float values[12];
    std::memcpy(values, record, sizeof values);
    TRIANGLULAR_FACET& facet = out[i];
    const bool normal_finite = std::isfinite(values[0]) && std::isfinite(values[1]) && std::isfinite(values[2]);
    for (int k = 0; k < 3; ++k) facet.normal[k] = normal_finite ? double(values[k]) : std::nan("");
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) facet.corner[c][k] = values[3 + 3 * c + k];
  });
  // As read_facet's answer of false once the count is used up.
  if (got < n) set_end_of_input();
  return got;
}
