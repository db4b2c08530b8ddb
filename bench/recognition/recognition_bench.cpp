// recognition_bench.cpp: cost of MESH::recognize_surfaces on generated
// meshes (a box, a tube with fan caps, a plate with a hole, a noisy sheet)
// at about 10^4, 10^5 and 10^6 triangles, first with planes only, then with
// planes and cylinders. Per run it prints the processor time of each phase
// (flat regions, cylinder regions, boundary optimization; the machine is
// shared, so wall time is printed beside the total only), the part of the
// total the kernel spent for the thread (sys: mostly page faults on fresh
// memory, whose cost follows the machine's state more than the work), the counters (plane and
// cylinder fits, energy evaluations, descent steps, perimeter-heap rebuilds),
// the regions made, and each phase's growth over the next smaller size
// (about 10 means linear cost).
// Usage: recognition_bench [largest size exponent, 4 to 6 (default 6) | scale]
//                          [budget in seconds (default 300)] [shape name, e.g. "capped tube", or ""]
//                          [planes | cylinders | "": that mode alone, or both] [passes (default 1)]
// "scale" runs 500,000 and 2,000,000 triangles instead (the growth column is
// then the growth for 4 times the triangles, total processor time first),
// each run in a process of its own. With more than one pass it ends with each
// input's medians and growths over the passes: one run's growth swings by
// more than the excess it is meant to show.
// A run whose time, projected from the sizes before (the last growth, or 100
// times after the first size; 16 with "scale"), exceeds the budget is skipped.
// Not a test: nothing here asserts a time. Building and repairing the mesh
// is not timed.
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/cylinder_region.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct SHAPE {
  const char* name;
  // Builds a mesh of about n triangles.
  std::function<void(MESH&, double n)> build;
};

const SHAPE shapes[] = {
    {"box", [](MESH& m, double n) { fixtures::add_box(m, int(std::lround(std::sqrt(n / 12.0)))); }},
    // 64 strips; rings chosen for the size; caps fan around the axis.
    {"capped tube", [](MESH& m, double n) { fixtures::add_tube(m, 64, int(std::lround(n / 128.0)), 50.0, 200.0, true); }},
    {"plate with hole",
     [](MESH& m, double n) {
       const int side = int(std::lround(std::sqrt(n / 2.0 / 0.99)));
       fixtures::add_plate_with_hole(m, side, side / 10 + ((side - side / 10) % 2));
     }},
    {"noisy sheet",
     [](MESH& m, double n) {
       const int side = int(std::lround(std::sqrt(n / 2.0)));
       fixtures::add_noisy_sheet(m, side, side, 0.01, 7);
     }},
};

// The calling thread's system time so far (recognition's phases run on it).
double thread_system_seconds() {
  rusage r{};
  getrusage(RUSAGE_THREAD, &r);
  return static_cast<double>(r.ru_stime.tv_sec) + 1e-6 * static_cast<double>(r.ru_stime.tv_usec);
}

struct RUN {
  double flat = 0, composite = 0, boundary = 0, sys = 0, wall = 0;
  double total() const { return flat + composite + boundary; }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2.0;
}

// Per input: the median total at each size, the growth of the medians over
// the size before, the median (least, greatest) of the passes' own growths,
// a pass's sizes paired as they ran, and the growth of the least totals.
void print_medians(const char* what, const std::vector<std::string>& keys,
                   const std::map<std::string, std::vector<std::vector<double>>>& totals, std::size_t sizes) {
  std::printf("\nmedians over the passes (%s; growth of the medians; median of the passes' growths, "
              "range; growth of the minima)\n", what);
  for (const std::string& key : keys) {
    const auto& rows = totals.at(key);
    std::printf("%-19s", key.c_str());
    for (std::size_t i = 0; i < sizes && i < rows.size(); ++i) {
      if (rows[i].empty()) break;
      std::printf(" %9.3f s", median(rows[i]));
      if (i == 0) continue;
      std::vector<double> growths;
      for (std::size_t k = 0; k < rows[i].size() && k < rows[i - 1].size(); ++k)
        growths.push_back(rows[i][k] / rows[i - 1][k]);
      const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
      std::printf(" %5.2f; %5.2f (%.2f to %.2f); %5.2f", median(rows[i]) / median(rows[i - 1]), median(growths),
                  least(growths), *std::max_element(growths.begin(), growths.end()), least(rows[i]) / least(rows[i - 1]));
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool scale = argc > 1 && std::string(argv[1]) == "scale";
  const int top = argc > 1 && !scale ? std::atoi(argv[1]) : 6;
  const double budget = argc > 2 ? std::atof(argv[2]) : 300.0;
  const std::string only = argc > 3 ? argv[3] : "";
  const std::string only_mode = argc > 4 ? argv[4] : "";
  const int passes = argc > 5 ? std::max(1, std::atoi(argv[5])) : 1;
  std::vector<double> sizes;
  if (scale) sizes = {5e5, 2e6};
  else
    for (int e = 4; e <= top; ++e) sizes.push_back(std::pow(10.0, e));
  std::map<std::string, double> growth_of;
  std::set<std::string> skipped;
  const resolution res(1e-3, -1.0);
  std::map<std::string, RUN> previous;
  // Builds the mesh (untimed), recognizes, prints the row; the growth is
  // over the run of the same key in previous.
  auto measure = [&](const SHAPE& shape, int mode, double n, const std::string& key) -> RUN {
    MESH mesh(res);
    shape.build(mesh, n);
    mesh.optimize(res);
    const std::size_t triangles = mesh.get_polygons().size();
    const std::uint64_t fits0 = SURFACE_FITTER::fit_count();
    const std::uint64_t ev0 = GRADIENT_DESCENT_FITTER::total_energy_evaluations();
    const std::uint64_t st0 = GRADIENT_DESCENT_FITTER::total_descent_steps();
    const std::uint64_t rb0 = PERIMETER_QUEUE::rebuild_count();
    const double sys0 = thread_system_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    mesh.recognize_surfaces(static_cast<MESH::SURFACE_RECONSTRUCTION>(mode), res, nullptr);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    const MESH::RECOGNITION_TIMES& t = mesh.get_recognition_times();
    const RUN run{t.flat_regions, t.composite_regions, t.boundary_optimization, thread_system_seconds() - sys0, wall};
    std::size_t cylinders = 0;
    for (MESH_REGION* r : mesh.get_regions())
      if (dynamic_cast<CYLINDER_REGION*>(r)) ++cylinders;
    char growth[64] = "";
    if (auto it = previous.find(key); it != previous.end()) {
      const RUN& before = it->second;
      std::snprintf(growth, sizeof growth, "%.2f: %.1f / %.1f / %.1f; %.2f", run.total() / before.total(),
                    run.flat / before.flat, before.composite > 0 ? run.composite / before.composite : 0.0,
                    run.boundary / before.boundary, (run.total() - run.sys) / (before.total() - before.sys));
    }
    std::printf("%-16s %-6s %9zu %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %9llu %11llu %9llu %8llu %8zu %8zu %s\n", shape.name,
                mode == 1 ? "planes" : "+cyl", triangles, run.flat, run.composite, run.boundary, run.total(), run.sys,
                wall, (unsigned long long)(SURFACE_FITTER::fit_count() - fits0),
                (unsigned long long)(GRADIENT_DESCENT_FITTER::total_energy_evaluations() - ev0),
                (unsigned long long)(GRADIENT_DESCENT_FITTER::total_descent_steps() - st0),
                (unsigned long long)(PERIMETER_QUEUE::rebuild_count() - rb0), mesh.get_regions().size(), cylinders,
                growth);
    std::fflush(stdout);
    return run;
  };
  std::printf("%-16s %-6s %9s %8s %8s %8s %8s %8s %8s %9s %11s %9s %8s %8s %8s %s\n", "shape", "mode", "triangles",
              "flat s", "cyl s", "bound s", "cpu s", "sys s", "wall s", "fits", "energy ev", "steps", "rebuilds", "regions", "cyl reg",
              "growth total: flat/cyl/bound; total less sys");
  // Each pass's total of each input at each size, in the order of sizes.
  std::map<std::string, std::vector<std::vector<double>>> totals, walls;
  std::vector<std::string> keys;
  for (int pass = 0; pass < passes; ++pass) {
    previous.clear();
    for (std::size_t size = 0; size < sizes.size(); ++size) {
      const double n = sizes[size];
      for (const SHAPE& shape : shapes) {
        if (!only.empty() && only != shape.name) continue;
        for (int mode : {1, 3}) {
          if ((only_mode == "planes" && mode != 1) || (only_mode == "cylinders" && mode != 3)) continue;
          const std::string key = std::string(shape.name) + (mode == 1 ? "/p" : "/pc");
          if (auto it = previous.find(key); it != previous.end()) {
            const double g = growth_of.count(key) ? growth_of[key] : (scale ? 16.0 : 100.0);
            if (it->second.total() * g > budget) {
              std::printf("%-16s %-6s %9.0f projected %.0f s: skipped\n", shape.name, mode == 1 ? "planes" : "+cyl", n,
                          it->second.total() * g);
              previous.erase(it);
              skipped.insert(key);
              continue;
            }
          } else if (skipped.count(key)) {
            continue;  // skipped at a smaller size already
          }
          // Each run of "scale" in a process of its own: in one process the
          // smaller size would find memory that earlier runs freed and the
          // larger one would fault in fresh pages, so the growth would measure
          // the kernel's page clearing more than the recognition.
          RUN run;
          if (!scale) {
            run = measure(shape, mode, n, key);
          } else {
            int fds[2];
            if (::pipe(fds) != 0) return 1;
            std::fflush(stdout);
            const pid_t pid = ::fork();
            if (pid == 0) {
              ::close(fds[0]);
              const RUN r = measure(shape, mode, n, key);
              const bool sent = ::write(fds[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
              std::fflush(stdout);
              ::_exit(sent ? 0 : 1);
            }
            ::close(fds[1]);
            const bool got = pid > 0 && ::read(fds[0], &run, sizeof run) == static_cast<ssize_t>(sizeof run);
            ::close(fds[0]);
            int status = 0;
            if (pid > 0) ::waitpid(pid, &status, 0);
            if (!got) {
              std::printf("%-16s %-6s %9.0f failed\n", shape.name, mode == 1 ? "planes" : "+cyl", n);
              skipped.insert(key);
              previous.erase(key);
              continue;
            }
          }
          if (auto it = previous.find(key); it != previous.end()) growth_of[key] = run.total() / it->second.total();
          previous[key] = run;
          auto& rows = totals[key];
          if (rows.empty()) keys.push_back(key);
          rows.resize(sizes.size());
          rows[size].push_back(run.total());
          auto& wall_rows = walls[key];
          wall_rows.resize(sizes.size());
          wall_rows[size].push_back(run.wall);
        }
      }
    }
  }
  if (passes > 1) {
    print_medians("total processor time of the recognizing thread", keys, totals, sizes.size());
    // The pools' pages are faulted in by a thread of their own: the wall time
    // shows whether it kept ahead.
    print_medians("wall time", keys, walls, sizes.size());
  }
  return 0;
}
