// deviation_bench.cpp: the deviation measurement on the benchmarks' UV sphere
// meshes (bench/meshes, radius 50 mm: 100, 317 and 1000 slices, 19,800,
// 200,344 and 1,998,000 facets) against two model bodies: the exact sphere
// (one face without loops on a sphere surface of the same radius) and a
// polyhedral sphere of 5,000 planar faces (100 longitudes, 50 latitude bands:
// triangles at the poles, planar quads between) with its corners on the same
// sphere. Each is measured with the faster way on and off:
//  - measure: MESH_QUALITY::measure alone (the facet tree is built before);
//  - whole: measure_mesh_deviation, the answer behind MEASURE-MESH-DEVIATION
//    less its Lisp glue (the faster way: the facets read where they are, the
//    measurement and the tree's order of the facets kept; the plain way:
//    facet boxes, tree and measurement; then classes and copies), at the
//    default thresholds 0.05 / 0.1 mm, its pairs checked against measure's;
// with facets per second, candidate pairs, projections, pairs skipped, the
// peak resident growth of each phase, the whole call's processor time (all
// threads; the system's part apart) and page faults (fresh pages touched:
// a 2 MiB page counts once) and, over all sizes, the growth ratios.
// The mesh body is made as the STL import makes it without recognition
// (octree merge, repair, body factory); that is not timed.
// Usage: deviation_bench [all [largest slices]]   every configuration, each in
//                                                 a process of its own
//        deviation_bench one SLICES exact|poly on|off   one row
#include "bench/meshes/bench_meshes.h"
#include "bench/meshes/bench_meter.h"
#include "bench/meshes/polyhedral_sphere.h"
#include "tests/fixtures/brep_drafts.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/core/src/global_resolution_guard.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/geo/src/boxtree.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh_analysis/src/mesh_deviation.h"
#include "zorvex/mesh_analysis/src/mesh_quality.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using bench_meshes::status_mb;
using bench_meshes::reset_peak;

using CLOCK = std::chrono::steady_clock;
double seconds_since(CLOCK::time_point t) { return std::chrono::duration<double>(CLOCK::now() - t).count(); }

constexpr double radius = 50.0;
constexpr double pi = 3.14159265358979323846;

// The UV sphere as the STL import builds its body, reconstruction off.
BODY* mesh_body(int slices) {
  const resolution import_resolution(resolution::_min_resabs, -1.0);
  MESH mesh(import_resolution);
  const UNITVEC3 nan_normal(qo_nan, qo_nan, qo_nan);
  for (const bench_meshes::FACET& f : bench_meshes::uv_sphere(slices)) {
    const auto& c = f.corner;
    mesh.add_triangle(POSITION3(c[0][0], c[0][1], c[0][2]), POSITION3(c[1][0], c[1][1], c[1][2]),
                      POSITION3(c[2][0], c[2][1], c[2][2]), nan_normal);
  }
  mesh.optimize(import_resolution);
  GLOBAL_RESOLUTION_GUARD guard;
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  std::uint64_t faces = 0;
  BODY_FACTORY factory(nullptr, 100);
  return factory.make_body(mesh, qo_nan, std::numeric_limits<std::uint64_t>::max(), mode, faces);
}

BODY* exact_sphere() {
  SHELL* shell = new SHELL;
  shell->add_face(new FACE(new sphere({0, 0, 0}, radius), false));
  return new BODY(shell, resolution::_default_resabs);
}

using bench_meshes::polyhedral_sphere;

struct ROW {
  int slices = 0;
  std::string model, opt;
  double facets = 0, tree_s = 0, measure_s = 0, whole_s = 0;
  double candidates = 0, projections = 0, skipped = 0, matched = 0, distance_sum = 0;
  double measure_peak_mb = 0, whole_peak_mb = 0;
  double whole_cpu_s = 0, whole_sys_s = 0, whole_faults = 0;
};

// Processor seconds of the process (user and system, all threads), its
// system seconds and its page faults that needed no reading.
struct USAGE {
  double cpu, sys, faults;
};
USAGE usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double sys = double(u.ru_stime.tv_sec) + 1e-6 * double(u.ru_stime.tv_usec);
  return {double(u.ru_utime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec) + sys, sys, double(u.ru_minflt)};
}

ROW run_one(int slices, const std::string& model, bool optimized) {
  ROW row;
  row.slices = slices;
  row.model = model;
  row.opt = optimized ? "on" : "off";
  std::unique_ptr<BODY> mesh(mesh_body(slices));
  std::unique_ptr<BODY> cad(model == "exact" ? exact_sphere() : polyhedral_sphere());
  const TRANSFORM3 identity;
  const double slack = deviation_slack(mesh.get(), 0.1);
  {
    GLOBAL_RESOLUTION_GUARD guard;
    reset_peak();
    const double before = status_mb("VmRSS:");
    CLOCK::time_point t = CLOCK::now();
    FACET_BOXES boxes(mesh.get());
    row.facets = double(boxes.get_size());
    const resolution mesh_resolution(mesh->resabs(), -1.0);
    MESH_QUALITY quality(boxes, identity, mesh_resolution, slack);
    quality.set_optimized(optimized);
    row.tree_s = seconds_since(t);
    t = CLOCK::now();
    quality.measure(cad.get(), identity, nullptr);
    row.measure_s = seconds_since(t);
    row.measure_peak_mb = status_mb("VmHWM:") - before;
    row.candidates = double(quality.stats().candidate_pairs);
    row.projections = double(quality.stats().projections);
    row.skipped = double(quality.stats().skipped_pairs);
    quality.for_each([&](BOXED_FACET& f) {
      if (f.get_model_face()) {
        row.matched += 1;
        row.distance_sum += f.get_distance_to_model_face();
      }
    });
  }
  {
    GLOBAL_RESOLUTION_GUARD guard;
    reset_peak();
    const double before = status_mb("VmRSS:");
    DEVIATION_REQUEST request;
    request.model_body = cad.get();
    request.mesh_body = mesh.get();
    request.optimized = optimized;
    const USAGE u = usage();
    const CLOCK::time_point t = CLOCK::now();
    DEVIATION_RESULT result = measure_mesh_deviation(request);
    row.whole_s = seconds_since(t);
    const USAGE v = usage();
    row.whole_cpu_s = v.cpu - u.cpu;
    row.whole_sys_s = v.sys - u.sys;
    row.whole_faults = v.faults - u.faults;
    row.whole_peak_mb = status_mb("VmHWM:") - before;
    if (double(result.stats.candidate_pairs) != row.candidates || double(result.stats.projections) != row.projections ||
        double(result.stats.skipped_pairs) != row.skipped)
      std::fprintf(stderr, "DIFFERENT RESULTS: the whole call's pairs at %d slices\n", slices);
  }
  return row;
}

void print_row_line(const ROW& r) {
  std::printf("ROW %d %s %s %.0f %.6f %.6f %.6f %.0f %.0f %.0f %.0f %.17g %.1f %.1f %.3f %.3f %.0f\n", r.slices,
              r.model.c_str(), r.opt.c_str(), r.facets, r.tree_s, r.measure_s, r.whole_s, r.candidates, r.projections,
              r.skipped, r.matched, r.distance_sum, r.measure_peak_mb, r.whole_peak_mb, r.whole_cpu_s, r.whole_sys_s,
              r.whole_faults);
}

bool parse_row_line(const char* line, ROW& r) {
  char model[16], opt[8];
  if (std::sscanf(line, "ROW %d %15s %7s %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf", &r.slices, model, opt,
                  &r.facets, &r.tree_s, &r.measure_s, &r.whole_s, &r.candidates, &r.projections, &r.skipped,
                  &r.matched, &r.distance_sum, &r.measure_peak_mb, &r.whole_peak_mb, &r.whole_cpu_s, &r.whole_sys_s,
                  &r.whole_faults) != 17)
    return false;
  r.model = model;
  r.opt = opt;
  return true;
}

int run_all(const char* self, int largest) {
  std::vector<ROW> rows;
  std::printf("| model | facets | way | tree | measure | measure facets/s | whole | whole facets/s | candidate pairs | "
              "projections | skipped | matched | peak measure | peak whole | whole cpu (sys) | whole faults |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const char* model : {"exact", "poly"})
    for (int slices : {100, 317, 1000}) {
      if (slices > largest) continue;
      for (const char* opt : {"on", "off"}) {
        const std::string cmd = std::string(self) + " one " + std::to_string(slices) + " " + model + " " + opt;
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        ROW r;
        bool ok = false;
        while (p && std::fgets(line, sizeof line, p)) ok = parse_row_line(line, r) || ok;
        if (p) pclose(p);
        if (!ok) {
          std::printf("| %s | %d slices | %s | failed |\n", model, slices, opt);
          continue;
        }
        rows.push_back(r);
        std::printf("| %s | %.0f | %s | %.3f s | %.3f s | %.2f M | %.3f s | %.2f M | %.0f | %.0f | %.0f | %.0f | %.0f MB | "
                    "%.0f MB | %.2f s (%.2f s) | %.0f |\n",
                    model, r.facets, opt, r.tree_s, r.measure_s, r.facets / r.measure_s * 1e-6, r.whole_s,
                    r.facets / r.whole_s * 1e-6, r.candidates, r.projections, r.skipped, r.matched,
                    r.measure_peak_mb, r.whole_peak_mb, r.whole_cpu_s, r.whole_sys_s, r.whole_faults);
        std::fflush(stdout);
      }
    }
  // Both ways must agree; growth from one size to the next.
  std::map<std::string, std::vector<const ROW*>> series;
  for (const ROW& r : rows) series[r.model + " " + r.opt].push_back(&r);
  for (const ROW& r : rows)
    for (const ROW& s : rows)
      if (r.model == s.model && r.slices == s.slices && r.opt == "on" && s.opt == "off" &&
          (r.matched != s.matched || r.distance_sum != s.distance_sum))
        std::printf("DIFFERENT RESULTS: %s at %d slices\n", r.model.c_str(), r.slices);
  std::printf("\n| model, way | sizes | facets | measure time | whole time | peak measure |\n|---|---|---:|---:|---:|---:|\n");
  for (const auto& [name, list] : series)
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      const ROW& a = *list[i];
      const ROW& b = *list[i + 1];
      std::printf("| %s | %d -> %d | %.2f | %.2f | %.2f | %.2f |\n", name.c_str(), a.slices, b.slices,
                  b.facets / a.facets, b.measure_s / a.measure_s, b.whole_s / a.whole_s,
                  a.measure_peak_mb > 0 ? b.measure_peak_mb / a.measure_peak_mb : 0.0);
    }
  std::printf("\nTo beat (other libraries, same 8-core machine): AABB-tree distance queries (CGAL) 0.23 M/s, surface "
              "projection (OCCT) 0.43-0.63 M/s; aim: 1 M facets/s.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string mode = argc > 1 ? argv[1] : "all";
  if (mode == "one" && argc == 5) {
    print_row_line(run_one(std::atoi(argv[2]), argv[3], std::strcmp(argv[4], "off") != 0));
    return 0;
  }
  if (mode == "all") {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    return run_all(self, argc > 2 ? std::atoi(argv[2]) : 1000);
  }
  std::fprintf(stderr, "usage: deviation_bench [all [largest slices]] | one SLICES exact|poly on|off\n");
  return 2;
}
