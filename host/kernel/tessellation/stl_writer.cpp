// stl_writer.cpp: the two STL formats (stl_writer.h).
#include "host/kernel/tessellation/stl_writer.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}

void put_float(std::string& out, double v) {
  float f = float(v);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put_u32(out, bits);
}

}  // namespace

void write_binary_stl(const std::string& path, const std::vector<STL_FACET>& facets) {
  std::string out(80, ' ');
  const char header[] = "binary STL written by the Formvane host";
  std::memcpy(out.data(), header, sizeof header - 1);
  put_u32(out, uint32_t(facets.size()));
  out.reserve(out.size() + facets.size() * 50);
  for (const STL_FACET& f : facets) {
    put_float(out, f.normal.x), put_float(out, f.normal.y), put_float(out, f.normal.z);
    for (const POSITION3& p : f.corner) put_float(out, p.x), put_float(out, p.y), put_float(out, p.z);
    out += '\0';
    out += '\0';
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(out.data(), std::streamsize(out.size()));
  file.close();
  if (!file) throw std::runtime_error("Cannot write the STL file " + path);
}

void write_text_stl(const std::string& path, const std::vector<STL_FACET>& facets, const std::string& name) {
  std::ofstream file(path, std::ios::trunc);
  file.precision(9);
  file << "solid " << name << "\n";
  for (const STL_FACET& f : facets) {
    file << "  facet normal " << f.normal.x << ' ' << f.normal.y << ' ' << f.normal.z << "\n    outer loop\n";
    for (const POSITION3& p : f.corner) file << "      vertex " << p.x << ' ' << p.y << ' ' << p.z << "\n";
    file << "    endloop\n  endfacet\n";
  }
  file << "endsolid " << name << "\n";
  file.close();
  if (!file) throw std::runtime_error("Cannot write the STL file " + path);
}
