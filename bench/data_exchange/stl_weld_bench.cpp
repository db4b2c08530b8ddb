// stl_weld_bench: one STL file read, its vertices merged and the mesh
// repaired (MESH_BUILDER::import_stl at the import resolution), as one
// process, so that a whole-process timer can set it beside an exact-weld
// tool on the same file. Prints the polygons kept and the seconds taken.
// Usage: stl_weld_bench path (files from write_bench_mesh).
#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/mesh_builder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: stl_weld_bench path\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(std::filesystem::path(argv[1]).wstring().c_str(), meshes, nullptr);
  std::uint64_t polygons = 0;
  for (const auto& mesh : meshes) polygons += mesh->get_polygon_count();
  std::printf("%llu polygons %.3f s\n", static_cast<unsigned long long>(polygons),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return 0;
}
