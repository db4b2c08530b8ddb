// write_bench_mesh: writes one of the benchmarks' generated meshes as a
// binary STL, for the benchmarks that run as scripts (the load dialog).
// Usage: write_bench_mesh sphere[:slices] | box[:n] | plate[:n] | fantube[:n] | gridtube[:n], each [,shuffled], then a path
#include "bench/meshes/bench_meshes.h"

#include <cstdio>

int main(int argc, char** argv) {
  std::vector<bench_meshes::FACET> facets;
  if (argc != 3 || !bench_meshes::make_named(argv[1], facets)) {
    std::fprintf(stderr, "usage: write_bench_mesh sphere[:slices] | box[:n] | plate[:n] | fantube[:n] | gridtube[:n], each [,shuffled], then a path\n");
    return 2;
  }
  if (!bench_meshes::write_binary_stl(argv[2], facets)) {
    std::fprintf(stderr, "write_bench_mesh: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
