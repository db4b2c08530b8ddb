// stl_import_bench.cpp: facets per second of the binary and the text STL
// reader alone, and of MESH_BUILDER::import_stl (read + vertex merging in the
// octree + repair) on the same files.
// Input: a binary STL given as the first argument, or the mesh-engine
// benchmark's sphere of 1,998,000 facets generated into the temporary folder;
// its text version is written beside it. Nothing is asserted; the figures go to bench/README.md.
#include "bench/meshes/bench_meshes.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/stl_reader.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

// The text version of a binary STL, numbers as a typical exporter writes them.
void write_text_copy(const std::string& binary, const std::string& text) {
  std::ifstream in(binary, std::ios::binary);
  char header[84];
  in.read(header, 84);
  uint32_t count;
  std::memcpy(&count, header + 80, 4);
  std::ofstream out(text, std::ios::binary);
  out << "solid bench\n";
  char buf[64];
  const auto num = [&](float v) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 6);
    return std::string(buf, r.ptr);
  };
  std::string s;
  for (uint32_t k = 0; k < count; ++k) {
    unsigned char rec[50];
    in.read(reinterpret_cast<char*>(rec), 50);
    float f[12];
    std::memcpy(f, rec, 48);
    s = "  facet normal " + num(f[0]) + " " + num(f[1]) + " " + num(f[2]) + "\n    outer loop\n";
    for (int c = 0; c < 3; ++c)
      s += "      vertex " + num(f[3 + 3 * c]) + " " + num(f[4 + 3 * c]) + " " + num(f[5 + 3 * c]) + "\n";
    s += "    endloop\n  endfacet\n";
    out << s;
  }
  out << "endsolid bench\n";
}

double seconds_since(CLOCK::time_point t0) {
  return std::chrono::duration<double>(CLOCK::now() - t0).count();
}

void bench_reader(const char* label, const std::string& path) {
  const auto t0 = CLOCK::now();
  auto reader = STL_READER::make_stl_reader(std::filesystem::path(path).wstring(), nullptr);
  TRIANGLULAR_FACET f;
  long facets = 0;
  double sink = 0;
  while (!reader->end_of_input())
    while (reader->read_facet(f)) {
      ++facets;
      sink += f.corner[2][2];
    }
  const double s = seconds_since(t0);
  std::printf("%-28s %9ld facets %8.3f s %12.0f facets/s   (checksum %.3g)\n", label, facets, s,
              facets / s, sink);
}

void bench_builder(const char* label, const std::string& path) {
  const auto t0 = CLOCK::now();
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(std::filesystem::path(path).wstring().c_str(), meshes, nullptr);
  const double s = seconds_since(t0);
  uint64_t polygons = 0;
  for (const auto& mesh : meshes) polygons += mesh->get_polygon_count();
  std::printf("%-28s %9llu polygons %6.3f s %12.0f facets/s\n", label,
              static_cast<unsigned long long>(polygons), s, polygons / s);
}

}  // namespace

int main(int argc, char** argv) {
  const auto tmp = std::filesystem::temp_directory_path();
  const bool generated = argc <= 1;
  const std::string binary = generated ? (tmp / "zvx_stl_bench_sphere.stl").string() : argv[1];
  const std::string text = (tmp / "zvx_stl_bench_sphere_text.stl").string();
  if (generated) bench_meshes::write_binary_stl(binary, bench_meshes::uv_sphere(1000));
  write_text_copy(binary, text);
  std::printf("binary %s (%llu bytes), text %s (%llu bytes)\n", binary.c_str(),
              static_cast<unsigned long long>(std::filesystem::file_size(binary)), text.c_str(),
              static_cast<unsigned long long>(std::filesystem::file_size(text)));
  bench_reader("binary reader", binary);
  bench_reader("text reader", text);
  bench_builder("builder, binary", binary);
  bench_builder("builder, text", text);
  std::filesystem::remove(text);
  if (generated) std::filesystem::remove(binary);
  return 0;
}
