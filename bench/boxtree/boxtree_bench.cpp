// boxtree_bench.cpp: builds a facet box tree over the triangles of a UV
// sphere (default 1000 slices: 1,998,000 facets) and runs 10^4 queries with
// boxes the size of a small model face grown by a slack, as the deviation
// measurement does. Prints build time, query time, and the boxes tested
// against the boxes hit (the work a query does beyond its answer). The
// build's cpu time (user and system) is less sensitive to a loaded machine.
// Usage: boxtree_bench [slices] [queries]
// The facets are stand-ins (boxes with a facet number), not host faces: the
// tree reads only their boxes.
#include "bench/meshes/bench_meshes.h"
#include "zorvex/geo/src/boxtree.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;
double seconds_since(CLOCK::time_point t) { return std::chrono::duration<double>(CLOCK::now() - t).count(); }

FACE* facet_number(std::size_t i) { return reinterpret_cast<FACE*>(static_cast<uintptr_t>(i + 1)); }

// The boxes of the benchmarks' UV sphere (radius 50 mm) facets.
std::vector<BOX3> sphere_facet_boxes(int slices) {
  std::vector<BOX3> boxes;
  for (const bench_meshes::FACET& f : bench_meshes::uv_sphere(slices)) {
    const auto& c = f.corner;
    boxes.push_back(BOX3(POSITION3(c[0][0], c[0][1], c[0][2]), POSITION3(c[1][0], c[1][1], c[1][2])) |
                    BOX3(POSITION3(c[2][0], c[2][1], c[2][2]), POSITION3(c[2][0], c[2][1], c[2][2])));
  }
  return boxes;
}

struct RUN {
  double build_s, build_cpu_s, query_s;
  uint64_t tested, hit;
  std::size_t nodes;
};

RUN run(const std::vector<BOX3>& boxes, const std::vector<BOX3>& queries) {
  FACET_BOXES list;
  list.reserve(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) list.add_boxed_entity(BOXED_FACET(facet_number(i), boxes[i]));
  CLOCK::time_point t = CLOCK::now();
  const std::clock_t cpu = std::clock();
  OBJECT_BOXTREE<BOXED_FACET> tree(list);
  RUN out{};
  out.build_s = seconds_since(t);
  out.build_cpu_s = static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
  out.nodes = tree.get_root()->nodes().size();
  t = CLOCK::now();
  for (const BOX3& q : queries)
    tree.collisions(q, [](BOXED_FACET& f) { f.update_model_face(nullptr, 1.0); });
  out.query_s = seconds_since(t);
  out.tested = tree.get_root()->boxes_tested();
  out.hit = tree.get_root()->boxes_hit();
  return out;
}

void print(const char* what, std::size_t n, std::size_t q, const RUN& r) {
  std::printf("%-28s facets %9zu  nodes %8zu  build %6.3f s (cpu %6.3f s)  queries %zu in %6.3f s "
              "(%5.1f us each)  boxes tested %10llu  hit %10llu  (%.2f tested per hit)\n",
              what, n, r.nodes, r.build_s, r.build_cpu_s, q, r.query_s, 1e6 * r.query_s / static_cast<double>(q),
              static_cast<unsigned long long>(r.tested), static_cast<unsigned long long>(r.hit),
              r.hit ? static_cast<double>(r.tested) / static_cast<double>(r.hit) : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int slices = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int query_count = argc > 2 ? std::atoi(argv[2]) : 10000;
  const double radius = 50.0;
  std::vector<BOX3> boxes = sphere_facet_boxes(slices);

  // Query boxes: a model face of up to 2 mm on the sphere, grown by a 0.1 mm slack.
  std::mt19937 rng(11);
  std::normal_distribution<double> gauss;
  std::uniform_real_distribution<double> size(0.2, 2.0);
  std::vector<BOX3> queries;
  for (int i = 0; i < query_count; ++i) {
    const UNITVEC3 dir = uvec3(gauss(rng), gauss(rng), gauss(rng));
    const POSITION3 c = origin3 + radius * static_cast<const VECTOR3&>(dir);
    queries.push_back(BOX3(c, 0.5 * size(rng)).grow(0.1));
  }

  print("sphere, file order", boxes.size(), queries.size(), run(boxes, queries));
  std::vector<BOX3> shuffled = boxes;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  print("sphere, shuffled order", shuffled.size(), queries.size(), run(shuffled, queries));
  // Every facet twice: pairs of equal centres that no split can part.
  std::vector<BOX3> doubled = boxes;
  doubled.insert(doubled.end(), boxes.begin(), boxes.end());
  print("sphere, every facet twice", doubled.size(), queries.size(), run(doubled, queries));
  return 0;
}
