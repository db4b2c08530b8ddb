// aabb_distance_peer.cpp: the peer of the deviation benchmark's whole call
// (bench/deviation): CGAL's AABB tree over the polyhedral sphere's faces (its
// quads split into two triangles each, the same planar pieces) answering the
// nearest distance of every facet centre of the benchmarks' UV sphere. It
// prints the tree's build, the queries, their sum and the growth of the peak
// resident size over the two; the sum of the distances lets a reader check
// that both sides measured the same thing. Generating the facets is not
// timed, as the benchmark does not time making its mesh body.
// Usage: aabb_distance_peer [SLICES]   (default 1000: 1,998,000 facets)
#include "bench/meshes/bench_meshes.h"
#include "bench/meshes/bench_meter.h"

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using KERNEL = CGAL::Simple_cartesian<double>;
using POINT = KERNEL::Point_3;
using TRIANGLE = KERNEL::Triangle_3;
using ITERATOR = std::vector<TRIANGLE>::const_iterator;
using PRIMITIVE = CGAL::AABB_triangle_primitive<KERNEL, ITERATOR>;
using TREE = CGAL::AABB_tree<CGAL::AABB_traits<KERNEL, PRIMITIVE>>;
using CLOCK = std::chrono::steady_clock;

double seconds_since(CLOCK::time_point t) { return std::chrono::duration<double>(CLOCK::now() - t).count(); }

// The benchmark's polyhedral sphere as triangles: each planar quad as two.
std::vector<TRIANGLE> polyhedral_sphere() {
  const bench_meshes::POLYHEDRON model = bench_meshes::polyhedral_sphere_corners();
  auto point = [&](int i) {
    const auto& c = model.corners[static_cast<std::size_t>(i)];
    return POINT(c[0], c[1], c[2]);
  };
  std::vector<TRIANGLE> out;
  for (const auto& ring : model.faces)
    for (std::size_t k = 1; k + 1 < ring.size(); ++k) out.emplace_back(point(ring[0]), point(ring[k]), point(ring[k + 1]));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int slices = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (slices < 3) {
    std::fprintf(stderr, "usage: aabb_distance_peer [SLICES >= 3]\n");
    return 2;
  }
  std::vector<POINT> centres;
  {
    const std::vector<bench_meshes::FACET> facets = bench_meshes::uv_sphere(slices);
    centres.reserve(facets.size());
    for (const bench_meshes::FACET& f : facets) {
      double c[3];
      for (int k = 0; k < 3; ++k) c[k] = (double(f.corner[0][k]) + f.corner[1][k] + f.corner[2][k]) / 3.0;
      centres.emplace_back(c[0], c[1], c[2]);
    }
  }
  const std::vector<TRIANGLE> model = polyhedral_sphere();

  const double before = bench_meshes::reset_peak();
  const CLOCK::time_point start = CLOCK::now();
  TREE tree(model.begin(), model.end());
  tree.accelerate_distance_queries();
  const double built = seconds_since(start);
  const CLOCK::time_point query_start = CLOCK::now();
  double sum = 0.0;
  for (const POINT& p : centres) sum += std::sqrt(tree.squared_distance(p));
  const double queried = seconds_since(query_start);
  const double whole = seconds_since(start);
  const double peak = bench_meshes::peak_mb() - before;
  std::printf("facets %zu  model triangles %zu  tree %.3f s  queries %.3f s  whole %.3f s  %.2f M facets/s  "
              "peak growth %.0f MB  distance sum %.6f\n",
              centres.size(), model.size(), built, queried, whole, centres.size() / whole / 1e6, peak, sum);
  return 0;
}
