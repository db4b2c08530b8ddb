// package_check_bench.cpp: what the 3MF package check (inflate and XML of the
// model part, before lib3mf reads it) adds to the reading of a package
// (read_3mf_package).
// Input: the benchmarks' UV sphere (default 1000 slices, 1,998,000 triangles)
// as one mesh object, saved by lib3mf (deflated) into the temporary folder.
// Prints the check alone and the whole read (check + lib3mf's read), the
// best of three each. Nothing is asserted; the figures go to bench/README.md.
#include "bench/meshes/bench_meshes.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_3mf_read.h"
#include "zorvex/data_exchange/src/mf_package_check.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

double best_of_three(const auto& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = CLOCK::now();
    run();
    best = std::min(best, std::chrono::duration<double>(CLOCK::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int slices = argc > 1 ? std::atoi(argv[1]) : 1000;
  const std::vector<bench_meshes::FACET> facets = bench_meshes::uv_sphere(slices);
  std::vector<sPosition> vertices;
  std::vector<sTriangle> triangles;
  std::map<std::array<float, 3>, uint32_t> index;
  for (const auto& f : facets) {
    sTriangle t;
    for (int c = 0; c < 3; ++c) {
      const std::array<float, 3> p{f.corner[c][0], f.corner[c][1], f.corner[c][2]};
      auto [at, made] = index.try_emplace(p, uint32_t(vertices.size()));
      if (made) vertices.push_back(sPosition{{p[0], p[1], p[2]}});
      t.m_Indices[c] = at->second;
    }
    triangles.push_back(t);
  }
  auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  mesh->SetGeometry(vertices, triangles);
  model->AddBuildItem(*mesh, sTransform{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}});
  const std::string path = (std::filesystem::temp_directory_path() / "zvx_package_check_bench.3mf").string();
  Lib3mfAdapter::GetInstance()->SaveModel(model, Lib3mfAdapter::utf8_to_utf16(path), LIB3MF_CONTENT_3MF, nullptr);

  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  const double check = best_of_three([&] { check_3mf_package(bytes); });
  const double load = best_of_three(
      [&] { read_3mf_package(Lib3mfAdapter::utf8_to_utf16(path), nullptr); });
  std::printf("triangles %zu, package %.1f MB\n", triangles.size(), bytes.size() / 1e6);
  std::printf("check alone   %.3f s\nwhole read    %.3f s (check %.0f %% of it)\n", check, load,
              100.0 * check / load);
  std::filesystem::remove(path);
  return 0;
}
