// fuzz_seeds.cpp: writes the seed corpora of the fuzz harnesses (README.md)
// into <folder>/{stl,zip,parts}: the tests' package shapes and binary STL
// files, the examples and the small files of the shared test data (3MF
// samples, real CAD meshes); a 3MF package goes whole into zip/ and as the
// parts fuzz_package takes into parts/.
#include "../zorvex/data_exchange/package_shapes.h"
#include "../zorvex/data_exchange/test_files.h"

#include "zorvex/data_exchange/src/zip_records.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

void put_package(const fs::path& out, const std::string& name, const std::string& package) {
  put(out / "zip", name + ".3mf", package);
  std::string parts;
  for (const ZIP_ENTRY& e : read_zip_entries(package))
    parts += (parts.empty() ? "==> " : "\n==> ") + e.name + " <==\n" + zip_entry_text(package, e, 1 << 20);
  put(out / "parts", name + ".txt", parts);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  const fs::path source = ZVX_SOURCE_ROOT;
  constexpr std::uintmax_t small = 64 * 1024;

  for (const PACKAGE_SHAPE& s : package_shapes()) {
    std::string name = s.shape;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    put_package(out, name, s.bytes);
  }
  put(out / "stl", "colour_box.stl", colour_box_stl());
  put(out / "stl", "filler_torus.stl", filler_torus_stl());

  for (const fs::path& dir : {source / "examples", source / "../shared/testdata/3mf-samples/core",
                              source / "../shared/testdata/3mf-samples/material", source / "../shared/testdata/real-cad"}) {
    if (!fs::is_directory(dir)) continue;
    for (const fs::directory_entry& f : fs::directory_iterator(dir)) {
      if (!f.is_regular_file() || f.file_size() > small) continue;
      const std::string ext = f.path().extension().string();
      if (ext == ".stl")
        put(out / "stl", f.path().filename().string(), read_all(f.path()));
      else if (ext == ".3mf")
        put_package(out, f.path().stem().string(), read_all(f.path()));
    }
  }
  return 0;
}
