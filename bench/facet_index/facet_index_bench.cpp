// facet_index_bench.cpp: the facet index on the UV sphere of radius 50 mm at
// about 2*10^4, 2*10^5 and 2*10^6 facets, in file order and shuffled, against
// a polyhedral sphere of 4,900 faces (the 50-slice UV sphere) as the model.
// Phases: building the index over the mesh body, classifying it against every
// model face, collecting the facets of every model face (scan_facets_of_face),
// making the facet sets (a subshell per model face, MODEL_FACE_FACETSET), and
// destroying the index.
// Per phase it prints wall and processor time, facets per second and the peak
// resident memory of the phase; per run the octree's depth, and each phase's
// processor time over the same phase at the next smaller size ("growth"; the
// sizes grow tenfold, so about 10 means linear cost). A digest of which facets
// each model face got (as sets of the facets' positions in the mesh body) and
// one of the faces of every subshell in their order let two builds be
// compared for identical results.
// Usage: facet_index_bench [largest slices (default 1000)] [budget s (default 300)]
// Not a test: nothing here asserts a time. Making the bodies is not timed.
#include "bench/meshes/bench_meshes.h"
#include "tests/fixtures/body_check.h"
#include "bench/meshes/bench_meter.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/reverse_engineering/src/facet_index.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unordered_map>
#include <vector>

namespace {

using bench_meshes::reset_peak;
using bench_meshes::peak_mb;
using bench_meshes::cpu_seconds;

using bench_meshes::FACET;

std::unique_ptr<BODY> body_of(const std::vector<FACET>& facets) {
  MESH mesh(resolution(1e-4, -1.0));
  for (const FACET& f : facets) {
    const auto& c = f.corner;
    mesh.add_triangle({c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]},
                      UNITVEC3(f.normal[0], f.normal[1], f.normal[2]));
  }
  mesh.optimize(mesh.get_mesh_resolution());
  BODY_FACTORY factory(nullptr, 1);
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  return std::unique_ptr<BODY>(
      factory.make_body(mesh, qo_nan, std::numeric_limits<std::uint64_t>::max(), mode, faces));
}


struct PHASE {
  double wall = 0, cpu = 0, peak = 0;
};

template <class F>
PHASE timed(F&& work) {
  reset_peak();
  const auto w0 = std::chrono::steady_clock::now();
  const double c0 = cpu_seconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count(), cpu_seconds() - c0,
          peak_mb()};
}

constexpr int kPhases = 5;
const char* const phase_names[kPhases] = {"build", "classify", "collect", "sets", "destroy"};

}  // namespace

int main(int argc, char** argv) {
  const int top = argc > 1 ? std::atoi(argv[1]) : 1000;
  const double budget = argc > 2 ? std::atof(argv[2]) : 300.0;
  std::unique_ptr<BODY> model = body_of(bench_meshes::uv_sphere(50));
  const std::vector<FACE*> model_faces = faces_of(*model);
  std::printf("model: polyhedral sphere of %zu faces; precision 0.5 mm\n", model_faces.size());
  const resolution precision(0.5, -1.0);

  for (bool shuffled : {false, true}) {
    double previous_cpu[kPhases] = {};
    double previous_facets = 0;
    double last_growth = 10.0;
    for (int slices : {100, 316, 1000}) {
      if (slices > top) break;
      std::vector<FACET> facets = bench_meshes::uv_sphere(slices);
      if (shuffled) bench_meshes::shuffle(facets);
      std::unique_ptr<BODY> mesh = body_of(facets);
      facets.clear();
      facets.shrink_to_fit();
      const std::vector<FACE*> mesh_faces = faces_of(*mesh);
      const double n = double(mesh_faces.size());
      std::printf("\nsphere %d slices%s: %zu facets\n", slices, shuffled ? ", shuffled" : "", mesh_faces.size());
      // Projected from the last size by the last growth (10 before a second size).
      double total = 0;
      for (double c : previous_cpu) total += c;
      if (previous_facets > 0 && total * last_growth > budget) {
        std::printf("  projected %.0f s: skipped\n", total * last_growth);
        break;
      }
      std::unique_ptr<FACE_MESH> index;
      PHASE ph[kPhases];
      ph[0] = timed([&] { index = std::make_unique<FACE_MESH>(mesh.get(), TRANSFORM3(), precision); });
      const std::size_t depth = index->root() ? index->root()->depth() : 0;
      ph[1] = timed([&] {
        for (FACE* f : model_faces) index->collect_facets_of_face(f);
      });
      std::vector<std::vector<FACE*>> sets(model_faces.size());
      ph[2] = timed([&] {
        for (std::size_t i = 0; i < model_faces.size(); ++i)
          index->scan_facets_of_face(
              model_faces[i],
              [](FACE* f, void* d) {
                static_cast<std::vector<FACE*>*>(d)->push_back(f);
                return SCAN_CONTINUE;
              },
              &sets[i]);
      });
      std::vector<SUBSHELL*> subshells;
      ph[3] = timed([&] {
        for (FACE* f : model_faces) {
          MODEL_FACE_FACETSET set(f, *index);
          if (SUBSHELL* sub = set.get_subshell_of_facetset()) subshells.push_back(sub);
        }
      });
      ph[4] = timed([&] { index.reset(); });

      // Which facets each model face got, as sets of positions in the mesh body.
      std::unordered_map<const FACE*, std::uint32_t> position;
      position.reserve(mesh_faces.size());
      for (std::size_t i = 0; i < mesh_faces.size(); ++i) position[mesh_faces[i]] = std::uint32_t(i);
      std::uint64_t digest = 1469598103934665603ull;
      std::size_t assigned = 0;
      for (std::size_t i = 0; i < sets.size(); ++i) {
        std::vector<std::uint32_t> p;
        for (FACE* f : sets[i]) p.push_back(position[f]);
        std::sort(p.begin(), p.end());
        assigned += p.size();
        for (std::uint32_t v : p) digest = (digest ^ (std::uint64_t(i) << 32 | v)) * 1099511628211ull;
      }
      std::uint64_t order = 1469598103934665603ull;
      for (SUBSHELL* sub : subshells)
        for (int k = 0; k < sub->number_of_faces(); ++k) order = (order ^ position[sub->face(k)]) * 1099511628211ull;
      std::printf("  octree depth %zu; %zu facets assigned, %zu not; digest %016llx; %zu subshells, order %016llx\n",
                  depth, assigned, mesh_faces.size() - assigned, static_cast<unsigned long long>(digest),
                  subshells.size(), static_cast<unsigned long long>(order));
      for (int k = 0; k < kPhases; ++k) {
        std::printf("  %-9s %8.3f s wall %8.3f s cpu %12.0f facets/s  peak %7.1f MB", phase_names[k], ph[k].wall,
                    ph[k].cpu, ph[k].cpu > 0 ? n / ph[k].cpu : 0.0, ph[k].peak);
        if (previous_facets > 0 && previous_cpu[k] > 0)
          std::printf("  growth %5.1f (size x%.1f)", ph[k].cpu / previous_cpu[k], n / previous_facets);
        std::printf("\n");
        previous_cpu[k] = ph[k].cpu;
      }
      double now = 0;
      for (const PHASE& p : ph) now += p.cpu;
      if (total > 0) last_growth = now / total;
      previous_facets = n;
      std::fflush(stdout);
    }
  }
  return 0;
}
