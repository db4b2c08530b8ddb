// facetsets_bench.cpp: facet sets on the benchmarks' UV sphere (bench/meshes),
// in file order and shuffled, at about 2*10^4, 2*10^5 and 2*10^6 facets:
//  - grow: one RECOGNIZED_FACETSET from the body's first face within
//    +-0.1 rad, which takes the whole sphere, with the making of its subshell;
//  - subshell: the subshell alone of a set of every facet, listed in an order
//    that owes nothing to the shell;
//  - sets: 5,000 sets of a shuffled partition of the facets, one subshell
//    each, one after another (the facet index's last step).
// Usage: facetsets_bench [sphere[:slices][,shuffled]] [walk]
// Without a mesh name all six inputs run, smallest first, with each phase's
// growth over the size before (about 10 means linear). "walk" makes the sets'
// subshells by walking all of the root shell's faces for each set, as a
// reference for the same faces in the same order; it is skipped where the
// walks would pass 2*10^9 faces.
// Building the mesh and the body is not timed. Nothing is asserted.
#include "bench/meshes/bench_meshes.h"
#include "bench/meshes/bench_meter.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/reverse_engineering/src/facetsets.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bench_meshes::peak_rss_mb;
using bench_meshes::cpu_seconds;

using CLOCK = std::chrono::steady_clock;

struct TIMER {
  CLOCK::time_point wall = CLOCK::now();
  double cpu = cpu_seconds();
  double wall_s() const { return std::chrono::duration<double>(CLOCK::now() - wall).count(); }
  double cpu_s() const { return cpu_seconds() - cpu; }
};

// A set of facets chosen by the benchmark.
class LISTED final : public BASIC_FACETSET {
public:
  explicit LISTED(const FACE* const* begin, const FACE* const* end) : BASIC_FACETSET(nullptr), m_begin(begin), m_end(end) {}

protected:
  MOD_INFO* collect_facets(FACET_COLLECTION& facets) override {
    facets.reserve(static_cast<std::size_t>(m_end - m_begin));
    for (const FACE* const* f = m_begin; f != m_end; ++f) facets.insert(const_cast<FACE*>(*f));
    return nullptr;
  }

private:
  const FACE* const* m_begin;
  const FACE* const* m_end;
};

// The same subshell by a walk down all of the owner's faces.
SUBSHELL* walk_subshell(SHELL* owner, const FACE* const* begin, const FACE* const* end) {
  FACET_COLLECTION set;
  set.reserve(static_cast<std::size_t>(end - begin));
  for (const FACE* const* f = begin; f != end; ++f) set.insert(const_cast<FACE*>(*f));
  auto* sub = new SUBSHELL();
  owner->attach_subshell(sub);
  for (int i = owner->number_of_faces() - 1; i >= 0; --i)
    if (set.contains(owner->face(i))) sub->add_face(owner->face(i));
  return sub;
}

// Every face back into the root shell, the subshells gone.
void dissolve(SHELL* root) {
  while (root->number_of_subshells() > 0) {
    SUBSHELL* s = root->subshell(root->number_of_subshells() - 1);
    while (s->number_of_faces() > 0) root->add_face(s->face(s->number_of_faces() - 1));
    s->destroy();
  }
}

struct RESULT {
  double grow = 0, subshell = 0, sets = 0;
};

RESULT run(const std::string& name, bool walk, const RESULT* before) {
  std::vector<bench_meshes::FACET> facets;
  if (!bench_meshes::make_named(name, facets)) {
    std::fprintf(stderr, "unknown mesh %s\n", name.c_str());
    return {};
  }
  const resolution res(resolution::_min_resabs, -1.0);
  std::unique_ptr<BODY> body;
  {
    MESH mesh(res);
    const UNITVEC3 nan_normal(qo_nan, qo_nan, qo_nan);
    for (const auto& f : facets)
      mesh.add_triangle(POSITION3(f.corner[0][0], f.corner[0][1], f.corner[0][2]),
                        POSITION3(f.corner[1][0], f.corner[1][1], f.corner[1][2]),
                        POSITION3(f.corner[2][0], f.corner[2][1], f.corner[2][2]), nan_normal);
    std::vector<bench_meshes::FACET>().swap(facets);
    mesh.optimize(res);
    BODY_FACTORY factory(nullptr, 100);
    MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
    std::uint64_t faces = 0;
    body.reset(factory.make_body(mesh, qo_nan, std::numeric_limits<std::uint64_t>::max(), mode, faces));
  }
  SHELL* root = body->shell(0);
  const int n = root->number_of_faces();
  std::printf("%s: %d facets, body built, peak %ld MB\n", name.c_str(), n, peak_rss_mb());
  RESULT r;
  auto line = [&](const char* phase, const TIMER& t, long count, double previous, double& out) {
    out = t.cpu_s();
    char growth[32] = "";
    if (previous > 0) std::snprintf(growth, sizeof growth, "growth %.1f", out / previous);
    std::printf("  %-9s %9ld facets %8.3f s wall %8.3f s cpu %6.2f M facets/s  peak %5ld MB  %s\n", phase, count,
                t.wall_s(), out, count / std::max(out, 1e-9) / 1e6, peak_rss_mb(), growth);
    std::fflush(stdout);
  };

  {
    TIMER t;
    RECOGNIZED_FACETSET set(root->face(0), -0.1, 0.1, false);
    SUBSHELL* sub = set.get_subshell_of_facetset();
    line("grow", t, sub ? sub->number_of_faces() : 0, before ? before->grow : 0, r.grow);
  }
  dissolve(root);

  std::vector<const FACE*> order;
  order.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) order.push_back(root->face(i));
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  {
    TIMER t;
    LISTED all(order.data(), order.data() + order.size());
    SUBSHELL* sub = all.get_subshell_of_facetset();
    line("subshell", t, sub ? sub->number_of_faces() : 0, before ? before->subshell : 0, r.subshell);
  }
  dissolve(root);

  const int sets = 5000;
  if (walk && double(sets) * n > 2e9) {
    std::printf("  sets      walk of %.1e faces: skipped\n", double(sets) * n);
    return r;
  }
  {
    TIMER t;
    long moved = 0;
    for (int k = 0; k < sets; ++k) {
      const FACE* const* b = order.data() + std::size_t(n) * k / sets;
      const FACE* const* e = order.data() + std::size_t(n) * (k + 1) / sets;
      if (walk) {
        moved += walk_subshell(root, b, e)->number_of_faces();
      } else {
        LISTED one(b, e);
        if (SUBSHELL* sub = one.get_subshell_of_facetset()) moved += sub->number_of_faces();
      }
    }
    line(walk ? "sets walk" : "sets", t, moved, before ? before->sets : 0, r.sets);
  }
  {
    TIMER t;
    body.reset();
    std::printf("  delete    %8.3f s wall\n", t.wall_s());
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  bool walk = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "walk"))
      walk = true;
    else
      name = argv[i];
  }
  if (!name.empty()) {
    run(name, walk, nullptr);
    return 0;
  }
  for (const char* order : {"", ",shuffled"}) {
    RESULT previous;
    bool first = true;
    for (const char* size : {"sphere:100", "sphere:316", "sphere:1000"}) {
      previous = run(std::string(size) + order, walk, first ? nullptr : &previous);
      first = false;
    }
  }
  return 0;
}
