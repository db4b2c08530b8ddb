// stl_writer.cpp: the two STL formats (stl_writer.h).
#include "host/kernel/tessellation/stl_writer.h"

#include "support/huge_pages.h"
#include "support/temp_files.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <sstream>

namespace {

// Little-endian, as the format is; so is every machine the host runs on.
static_assert(std::endian::native == std::endian::little);

char* put_u32(char* out, uint32_t v) {
  std::memcpy(out, &v, 4);
  return out + 4;
}

char* put_float(char* out, double v) {
  const float f = float(v);
  std::memcpy(out, &f, 4);
  return out + 4;
}

// A user's export gets the mode an ordinary new file gets.
constexpr mode_t kNewFileMode = 0666;

constexpr size_t kHeader = 80, kRecord = 50;

}  // namespace

BINARY_STL::BINARY_STL() : m_bytes(kHeader + 4, ' ') {
  const char header[] = "binary STL written by the Formvane host";
  std::memcpy(m_bytes.data(), header, sizeof header - 1);
}

void BINARY_STL::reserve(std::size_t n) { hx_reserve_advised(m_bytes, m_bytes.size() + n * kRecord); }

void BINARY_STL::add(const STL_FACET& f) {
  char record[kRecord];
  char* at = record;
  at = put_float(at, f.normal.x), at = put_float(at, f.normal.y), at = put_float(at, f.normal.z);
  for (const POSITION3& p : f.corner) at = put_float(at, p.x), at = put_float(at, p.y), at = put_float(at, p.z);
  at[0] = at[1] = '\0';
  if (m_bytes.size() + kRecord > m_bytes.capacity()) hx_reserve_advised(m_bytes, m_bytes.size() + kRecord);
  m_bytes.append(record, kRecord);
}

std::size_t BINARY_STL::size() const { return (m_bytes.size() - kHeader - 4) / kRecord; }

void BINARY_STL::write(const std::string& path) {
  put_u32(m_bytes.data() + kHeader, uint32_t(size()));
  hx_write_file_atomically(path, m_bytes, kNewFileMode);
}

void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets) {
  BINARY_STL file;
  file.reserve(facets.size());
  for (const STL_FACET& f : facets) file.add(f);
  file.write(path);
}

void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name) {
  std::ostringstream file;
  file.precision(9);
  file << "solid " << name << "\n";
  for (const STL_FACET& f : facets) {
    file << "  facet normal " << f.normal.x << ' ' << f.normal.y << ' ' << f.normal.z << "\n    outer loop\n";
    for (const POSITION3& p : f.corner) file << "      vertex " << p.x << ' ' << p.y << ' ' << p.z << "\n";
    file << "    endloop\n  endfacet\n";
  }
  file << "endsolid " << name << "\n";
  hx_write_file_atomically(path, file.view(), kNewFileMode);
}
