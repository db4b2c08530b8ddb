// stl_reader.cpp: the STL file, its read buffer and the choice of reader.
#include "zorvex/data_exchange/src/stl_reader.h"

#include "host/kernel/services/error_report.h"
#include "support/little_endian.h"
#include "zorvex/data_exchange/src/special_file.h"
#include "zorvex/data_exchange/src/stl_bin_reader.h"
#include "zorvex/data_exchange/src/stl_text_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// Large enough that a refill costs little next to parsing it, small enough
// to stay in cache.
constexpr std::size_t kBufferSize = 256 * 1024;

// Enough for the binary header and first record, and for the blanks a text
// file may put before "solid".
constexpr std::size_t kProbeSize = 512;

std::string native_path(const std::wstring& path) { return hx_narrow(path); }

// "solid" in any case, after a UTF-8 byte order mark (editors and some
// exporters write one) and blanks, then a blank, a line end or the end of the
// file (whole tells that start is the whole file).
bool starts_like_text(std::string_view start, bool whole) {
  if (start.starts_with(STL_TEXT_READER::_utf8_bom)) start.remove_prefix(STL_TEXT_READER::_utf8_bom.size());
  const std::size_t at = start.find_first_not_of(" \t\r\n");
  if (at == std::string_view::npos || start.size() - at < 5) return false;
  for (std::size_t k = 0; k < 5; ++k)
    if (std::tolower(static_cast<unsigned char>(start[at + k])) != "solid"[k]) return false;
  if (start.size() == at + 5) return whole;
  const char next = start[at + 5];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

// Whether the file has the binary layout: its count of records fits its size
// exactly as 50-byte records, or as records followed by the attribute bytes
// their 16-bit fields announce, or is 0 or short of the 50-byte records
// filling the rest of the file (a writer that streams its records, whatever
// colours their fields hold; the binary reader reads them all); and its first
// facet has finite corners. A text file fails this: its bytes 80 to 83, read
// as a count, ask for more than 7 GB, and its "attribute counts" run past any
// end.
bool reads_as_binary(std::ifstream& probe, const unsigned char* head, std::size_t got, int64_t size) {
  constexpr int64_t header = STL_BIN_READER::_header_size;
  constexpr int64_t record = STL_BIN_READER::_record_size;
  if (int64_t(got) < header) return false;
  const uint32_t count = read_le_u32(head + 80);
  if (int64_t(count) > (size - header) / record) return false;
  if ((size - header) % record != 0 && STL_BIN_READER::attribute_records_end(probe, count, size) > size)
    return false;
  if (count == 0) return true;
  if (int64_t(got) < header + record) return false;
  for (int k = 3; k < 12; ++k)
    if (!std::isfinite(read_le_float(head + header + 4 * k))) return false;
  return true;
}

}  // namespace

STL_READER::STL_READER(const std::wstring& path, PROGRESS* const progress)
    : FACET_READER(progress) {
  m_stream.open(native_path(path), std::ios::in | std::ios::binary | std::ios::ate);
  if (!m_stream.is_open()) return;
  const std::streamoff size = m_stream.tellg();
  m_stream.seekg(0, std::ios::beg);
  if (size < 0 || !m_stream) return;
  m_file_size = size;
  m_open = true;
  m_buffer.resize(kBufferSize);
}

void STL_READER::update_progress(uint32_t facets) {
  FACET_READER::update_progress(m_file_size > 0 ? double(m_consumed) / double(m_file_size) : 1.0, facets);
}

bool STL_READER::refill() {
  if (m_stream_done) return false;
  if (m_begin > 0) {
    std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
  }
  if (m_end == m_buffer.size()) return false;
  m_stream.read(m_buffer.data() + m_end, std::streamsize(m_buffer.size() - m_end));
  const std::streamsize got = m_stream.gcount();
  if (got <= 0 || !m_stream) m_stream_done = true;
  m_end += std::size_t(got > 0 ? got : 0);
  return got > 0;
}

bool STL_READER::read_bytes(void* out, std::size_t n) {
  while (m_end - m_begin < n)
    if (!refill()) return false;
  std::memcpy(out, m_buffer.data() + m_begin, n);
  m_begin += n;
  m_consumed += int64_t(n);
  return true;
}

std::string_view STL_READER::buffered(std::size_t n) {
  while (m_end - m_begin < n && refill()) {
  }
  return {m_buffer.data() + m_begin, m_end - m_begin};
}

void STL_READER::consume(std::size_t k) {
  m_begin += k;
  m_consumed += int64_t(k);
}

bool STL_READER::skip_bytes(uint64_t n) {
  while (n > 0) {
    if (m_begin == m_end && !refill()) return false;
    const std::size_t step = std::size_t(std::min<uint64_t>(n, m_end - m_begin));
    m_begin += step;
    m_consumed += int64_t(step);
    n -= step;
  }
  return true;
}

bool STL_READER::read_line(std::string_view& line) {
  for (;;) {
    const char* base = m_buffer.data();
    const void* nl = std::memchr(base + m_begin, '\n', m_end - m_begin);
    if (nl) {
      const std::size_t stop = std::size_t(static_cast<const char*>(nl) - base);
      const std::size_t start = m_begin;
      m_consumed += int64_t(stop + 1 - start);
      m_begin = stop + 1;
      if (m_skip_line) {
        m_skip_line = false;
        continue;
      }
      std::size_t end = stop;
      if (end > start && base[end - 1] == '\r') --end;
      line = std::string_view(base + start, end - start);
      return true;
    }
    if (m_skip_line) {
      m_consumed += int64_t(m_end - m_begin);
      m_begin = m_end;
      if (!refill()) {
        m_skip_line = false;
        return false;
      }
      continue;
    }
    if (m_begin == 0 && m_end == m_buffer.size()) {
      // An overlong line: hand out what fits and drop the rest of it.
      line = std::string_view(base, m_end);
      m_consumed += int64_t(m_end);
      m_begin = m_end;
      m_skip_line = true;
      return true;
    }
    if (!refill()) {
      if (m_begin == m_end) return false;
      // A last line without a line feed.
      std::size_t end = m_end;
      if (end > m_begin && base[end - 1] == '\r') --end;
      line = std::string_view(base + m_begin, end - m_begin);
      m_consumed += int64_t(m_end - m_begin);
      m_begin = m_end;
      return true;
    }
  }
}

std::unique_ptr<STL_READER> STL_READER::make_stl_reader(const std::wstring& path,
                                                       PROGRESS* const progress) {
  if (is_special_file(path)) return nullptr;
  unsigned char head[kProbeSize];
  std::size_t got = 0;
  int64_t size = 0;
  bool binary = false;
  {
    std::ifstream probe(native_path(path), std::ios::in | std::ios::binary | std::ios::ate);
    if (!probe.is_open()) return nullptr;
    size = probe.tellg();
    probe.seekg(0, std::ios::beg);
    probe.read(reinterpret_cast<char*>(head), sizeof head);
    got = std::size_t(probe.gcount());
    probe.clear();
    // Only a file that starts like text needs the closer look: a binary
    // header may begin with "solid" too.
    const std::string_view start(reinterpret_cast<const char*>(head), got);
    binary = !starts_like_text(start, got < sizeof head) || reads_as_binary(probe, head, got, size);
  }
  std::unique_ptr<STL_READER> reader;
  if (binary)
    reader = std::make_unique<STL_BIN_READER>(path, progress);
  else
    reader = std::make_unique<STL_TEXT_READER>(path, progress);
  if (!reader->is_open()) return nullptr;
  return reader;
}
