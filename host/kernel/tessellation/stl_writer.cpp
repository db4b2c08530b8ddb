// stl_writer.cpp: the two STL formats (stl_writer.h).
#include "host/kernel/tessellation/stl_writer.h"

#include "host/kernel/services/huge_pages.h"
#include "host/kernel/services/temp_files.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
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

}  // namespace

void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets) {
  constexpr size_t kHeader = 80, kRecord = 50;
  const size_t size = kHeader + 4 + facets.size() * kRecord;
  const auto out = std::make_unique_for_overwrite<char[]>(size);
  hx_advise_huge_pages(out.get(), size);
  const char header[] = "binary STL written by the Formvane host";
  std::memset(out.get(), ' ', kHeader);
  std::memcpy(out.get(), header, sizeof header - 1);
  char* at = put_u32(out.get() + kHeader, uint32_t(facets.size()));
  for (const STL_FACET& f : facets) {
    at = put_float(at, f.normal.x), at = put_float(at, f.normal.y), at = put_float(at, f.normal.z);
    for (const POSITION3& p : f.corner) at = put_float(at, p.x), at = put_float(at, p.y), at = put_float(at, p.z);
    *at++ = '\0';
    *at++ = '\0';
  }
  hx_write_file_atomically(path, {out.get(), size}, kNewFileMode);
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
