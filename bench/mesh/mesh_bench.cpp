// mesh_bench.cpp: cost of building and repairing a MESH from a large binary
// STL. It writes a finely tessellated UV sphere (about two million triangles,
// and a quarter of that) as a binary STL file, reads its triangles back, and
// builds a mesh from them in file order and in shuffled order. Per phase
// (merge: add_triangle with octree vertex merging; optimize: the repair) it
// prints the time, the peak resident memory of the phase, the octree's largest
// depth and the triangles per second, and the growth from the quarter size.
// For the repair's own costs it also repairs the file-order mesh at 0.01 mm,
// where the thin triangles around the poles collapse.
// Usage: mesh_bench [slices (default 1000)] [stl path (default in /tmp)]
// Not a test: nothing here asserts a time.
#include "bench/meshes/bench_meshes.h"
#include "bench/meshes/bench_meter.h"
#include "zorvex/mesh/src/mesh.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

namespace {

using bench_meshes::reset_peak;
using bench_meshes::peak_mb;
using bench_meshes::cpu_seconds;
using bench_meshes::user_seconds;

using bench_meshes::FACET;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct PHASE { double seconds, cpu, peak, start, user; };
struct RUN { PHASE merge, optimize; double destroy; std::size_t triangles, vertices, depth, kept; };

// A mesh built at the import resolution and repaired at a coarser one, so
// that the pole fans of the sphere collapse: the repair's own costs.
void run_repair(const std::vector<FACET>& facets, const resolution& merge, double repair) {
  MESH mesh(merge);
  for (const FACET& f : facets) {
    const auto& c = f.corner;
    mesh.add_triangle({c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]},
                      UNITVEC3(f.normal[0], f.normal[1], f.normal[2]));
  }
  const double c0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  mesh.optimize(resolution(repair, -1.0));
  std::printf("  optimize at %g mm: %.3f s (cpu %.3f s), %llu repaired, %llu kept\n", repair, seconds_since(t0),
              cpu_seconds() - c0, static_cast<unsigned long long>(mesh.get_repaired_polygon_count()),
              static_cast<unsigned long long>(mesh.get_polygon_count()));
}

RUN run(const std::vector<FACET>& facets, const resolution& res) {
  RUN r{};
  r.triangles = facets.size();
  auto* mesh = new MESH(res);
  double start = reset_peak();
  double c0 = cpu_seconds(), u0 = user_seconds();
  auto t0 = std::chrono::steady_clock::now();
  for (const FACET& f : facets) {
    const auto& c = f.corner;
    mesh->add_triangle({c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]},
                       UNITVEC3(f.normal[0], f.normal[1], f.normal[2]));
  }
  r.merge = {seconds_since(t0), cpu_seconds() - c0, peak_mb(), start, user_seconds() - u0};
  r.depth = mesh->get_vertex_tree() ? mesh->get_vertex_tree()->depth() : 0;
  start = reset_peak();
  c0 = cpu_seconds();
  u0 = user_seconds();
  t0 = std::chrono::steady_clock::now();
  mesh->optimize(res);
  r.optimize = {seconds_since(t0), cpu_seconds() - c0, peak_mb(), start, user_seconds() - u0};
  r.kept = mesh->get_polygon_count();
  std::vector<const STL_OCTREE_NODE*> stack{mesh->get_vertex_tree()};
  while (!stack.empty()) {
    const STL_OCTREE_NODE* n = stack.back();
    stack.pop_back();
    ++r.vertices;
    for (unsigned i = 0; i < 8; ++i)
      if (n->child(i)) stack.push_back(n->child(i));
  }
  t0 = std::chrono::steady_clock::now();
  delete mesh;
  r.destroy = seconds_since(t0);
  // Hand the freed heap back, so the next run's memory figures start clean.
  malloc_trim(0);
  return r;
}

void print(const char* order, const RUN& r) {
  std::printf("%-9s %9zu tri %8zu vtx  depth %6zu  kept %9zu\n", order, r.triangles, r.vertices, r.depth, r.kept);
  for (auto [name, ph] : {std::pair<const char*, PHASE>{"merge", r.merge}, {"optimize", r.optimize}})
    std::printf("  %-8s %7.3f s (cpu %7.3f s, user %7.3f s)  peak %6.1f MB (+%6.1f MB in phase)  %9.0f tri/s\n",
                name, ph.seconds, ph.cpu, ph.user, ph.peak, ph.peak - ph.start, r.triangles / ph.seconds);
  std::printf("  (destroying the mesh: %.3f s)\n", r.destroy);
}

}  // namespace

int main(int argc, char** argv) {
  const int slices = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::string path = argc > 2 ? argv[2] : "/tmp/zorvex_bench_sphere.stl";
  // The import's resolution: the host's smallest, for merging and repair.
  resolution res(1e-6, -1.0);
  res.set_resolution(resolution::_min_resabs, SNAP_GRID_KEEP);

  RUN results[2][2];  // [quarter, full][file, shuffled]
  const int sizes[2] = {slices / 2, slices};
  for (int s = 0; s < 2; ++s) {
    bench_meshes::write_binary_stl(path, bench_meshes::uv_sphere(sizes[s]));
    std::vector<FACET> facets = bench_meshes::read_binary_stl(path);
    std::printf("== sphere %d x %d: %zu triangles (%s)\n", sizes[s], sizes[s], facets.size(), path.c_str());
    results[s][0] = run(facets, res);
    print("file", results[s][0]);
    run_repair(facets, res, 0.01);
    malloc_trim(0);
    bench_meshes::shuffle(facets);
    results[s][1] = run(facets, res);
    print("shuffled", results[s][1]);
  }
  std::remove(path.c_str());
  const double tri = double(results[1][0].triangles) / results[0][0].triangles;
  std::printf("== growth from quarter to full size (triangles x%.3f)\n", tri);
  const char* names[2] = {"file", "shuffled"};
  for (int o = 0; o < 2; ++o)
    std::printf("%-9s merge x%.2f (cpu x%.2f, user x%.2f)  optimize x%.2f (cpu x%.2f)  depth %zu -> %zu\n",
                names[o], results[1][o].merge.seconds / results[0][o].merge.seconds,
                results[1][o].merge.cpu / results[0][o].merge.cpu,
                results[1][o].merge.user / results[0][o].merge.user,
                results[1][o].optimize.seconds / results[0][o].optimize.seconds,
                results[1][o].optimize.cpu / results[0][o].optimize.cpu, results[0][o].depth,
                results[1][o].depth);
  return 0;
}
