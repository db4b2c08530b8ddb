// regions_bench.cpp: flat region growing (FLAT_MESH_REGION::extend_region
// from every polygon no region took, then MESH_REGION::merge_polygons) on a
// grid plate and on a noisy sheet (every inner point moved by up to 0.4 of
// the resolution along the normal) at 10^4, 10^5 and 10^6 triangles.
// Prints wall time, regions, plane refits, heap rebuilds with the mean heap
// size at a rebuild, and the growth of each figure from one size to the
// next. A size whose growth time, projected
// from the two sizes before it, would exceed the budget (seconds, default
// 900) is not run; its projection is printed instead.
// Usage: regions_bench [budget-seconds] [sizes...]
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct RESULT {
  long triangles = 0;
  double grow_s = 0, merge_s = 0;
  std::size_t regions = 0;
  std::uint64_t refits = 0, rebuilds = 0, rebuilt = 0;
  bool run = false;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

RESULT measure(bool noisy, long triangles) {
  // nx by ny cells of two triangles, nx = 2 ny.
  const int ny = static_cast<int>(std::lround(std::sqrt(triangles / 4.0)));
  const int nx = static_cast<int>(triangles / (2L * ny));
  const double resabs = 1e-3;
  MESH mesh(resolution(resabs, -1.0));
  if (noisy)
    fixtures::add_noisy_sheet(mesh, nx, ny, 0.4 * resabs, 7);
  else
    fixtures::add_grid_plate(mesh, nx, ny);
  mesh.optimize(mesh.get_mesh_resolution());
  RESULT r;
  r.run = true;
  r.triangles = static_cast<long>(mesh.get_polygon_count());
  const std::uint64_t fits = SURFACE_FITTER::fit_count();
  const std::uint64_t rebuilds = PERIMETER_QUEUE::rebuild_count();
  const std::uint64_t rebuilt = PERIMETER_QUEUE::rebuilt_entry_count();
  auto t = std::chrono::steady_clock::now();
  r.regions = fixtures::grow_flat_regions(mesh);
  r.grow_s = seconds_since(t);
  r.refits = SURFACE_FITTER::fit_count() - fits;
  r.rebuilds = PERIMETER_QUEUE::rebuild_count() - rebuilds;
  r.rebuilt = PERIMETER_QUEUE::rebuilt_entry_count() - rebuilt;
  t = std::chrono::steady_clock::now();
  for (MESH_REGION* region : mesh.get_regions()) region->merge_polygons();
  r.merge_s = seconds_since(t);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const double budget = argc > 1 ? std::atof(argv[1]) : 900.0;
  std::vector<long> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 100000, 1000000};
  for (bool noisy : {false, true}) {
    std::printf("%s\n", noisy ? "noisy sheet (amplitude 0.4 resabs)" : "grid plate");
    std::printf("%10s %10s %10s %8s %10s %10s %10s %7s %7s %7s\n", "triangles", "grow s", "merge s", "regions",
                "refits", "rebuilds", "heap/rbld", "x time", "x refit", "x rbld");
    std::vector<RESULT> done;
    for (long n : sizes) {
      if (done.size() >= 2) {
        const RESULT& a = done[done.size() - 2];
        const RESULT& b = done.back();
        const double exponent = std::log(b.grow_s / a.grow_s) / std::log(double(b.triangles) / a.triangles);
        const double projected = b.grow_s * std::pow(double(n) / b.triangles, exponent);
        if (projected > budget) {
          std::printf("%10ld not run: projected %.0f s (time grows as n^%.2f)\n", n, projected, exponent);
          continue;
        }
      }
      RESULT r = measure(noisy, n);
      const double per_rebuild = r.rebuilds ? double(r.rebuilt) / r.rebuilds : 0.0;
      std::printf("%10ld %10.3f %10.3f %8zu %10llu %10llu %10.0f", r.triangles, r.grow_s, r.merge_s, r.regions,
                  (unsigned long long)r.refits, (unsigned long long)r.rebuilds, per_rebuild);
      if (!done.empty()) {
        const RESULT& p = done.back();
        std::printf(" %7.1f %7.1f %7.1f", r.grow_s / p.grow_s, double(r.refits) / p.refits,
                    double(r.rebuilds) / p.rebuilds);
      }
      std::printf("\n");
      std::fflush(stdout);
      done.push_back(r);
    }
  }
  return 0;
}
