// mf_save_bench: the 3MF save's mesh stage on the benchmarks' UV sphere,
// three ways on the same temporary binary STL file:
//   lib3mf STL read  - the earlier road: lib3mf reads the STL (snapping
//                      corners to its grid), its mesh copied into the package;
//   exact weld       - the module's STL reader and exact weld, then the same;
//   plain lib3mf     - the welded mesh handed to lib3mf, the package written
//                      by lib3mf itself to a file (no STL reading at all).
// Each prints its seconds and the triangles in the written file.
// Usage: mf_save_bench [slices] (default 1000: 1,998,000 facets)
//        mf_save_bench triangles FILE.3mf (the triangles lib3mf reads back)
#include "bench/meshes/bench_meshes.h"
#include "zorvex/data_exchange/src/exact_weld.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include "Model/COM/NMR_DLLInterfaces.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

uint64_t triangles_in(const std::string& file) {
  auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(file), LIB3MF_CONTENT_3MF, nullptr);
  uint64_t n = 0;
  auto meshes = model->GetMeshObjects();
  while (meshes->MoveNext()) n += meshes->GetCurrentMeshObject()->GetTriangleCount();
  return n;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<LIB3MF_MODEL> package_of(const std::vector<sPosition>& vertices, const std::vector<sTriangle>& triangles) {
  auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  mesh->SetGeometry(vertices, triangles);
  model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "triangles") {
    std::printf("%llu\n", (unsigned long long)triangles_in(argv[2]));
    return 0;
  }
  const int slices = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<bench_meshes::FACET> facets = bench_meshes::uv_sphere(slices);
  const std::string dir = std::filesystem::temp_directory_path() / ("zvx_mf_save_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string stl = dir + "/sphere.stl", out = dir + "/sphere.3mf";
  bench_meshes::write_binary_stl(stl, facets);
  std::printf("UV sphere %d slices: %zu facets\n", slices, facets.size());

  {  // the earlier road
    const auto start = std::chrono::steady_clock::now();
    auto read = Lib3mfAdapter::GetInstance()->LoadModel(wide(stl), LIB3MF_CONTENT_STL, nullptr);
    auto it = read->GetMeshObjects();
    it->MoveNext();
    std::vector<sPosition> v;
    std::vector<sTriangle> t;
    it->GetCurrentMeshObject()->GetVertices(v);
    it->GetCurrentMeshObject()->GetTriangleIndices(t);
    Lib3mfAdapter::GetInstance()->SaveModel(package_of(v, t), wide(out), LIB3MF_CONTENT_3MF, nullptr);
    const double took = seconds_since(start);
    std::printf("lib3mf STL read  %6.2f s  triangles in file %llu\n", took, (unsigned long long)triangles_in(out));
  }
  std::vector<sPosition> v;
  std::vector<sTriangle> t;
  {  // today's road
    const auto start = std::chrono::steady_clock::now();
    const EXACT_MESH mesh = read_stl_exactly(wide(stl));
    const double weld = seconds_since(start);
    v.resize(mesh.vertices.size());
    for (size_t i = 0; i < v.size(); ++i)
      for (int c = 0; c < 3; ++c) v[i].m_Coordinates[c] = mesh.vertices[i][c];
    t.resize(mesh.triangles.size());
    for (size_t i = 0; i < t.size(); ++i)
      for (int k = 0; k < 3; ++k) t[i].m_Indices[k] = mesh.triangles[i][k];
    Lib3mfAdapter::GetInstance()->SaveModel(package_of(v, t), wide(out), LIB3MF_CONTENT_3MF, nullptr);
    const double took = seconds_since(start);
    std::printf("exact weld       %6.2f s  (read and weld %.2f s)  triangles in file %llu\n", took, weld,
                (unsigned long long)triangles_in(out));
  }
  {  // the package in memory only: what our own writing adds is the rest
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = Lib3mfAdapter::WriteModel(*package_of(v, t), LIB3MF_CONTENT_3MF, nullptr);
    std::printf("package in memory %5.2f s  (%zu bytes)\n", seconds_since(start), bytes.size());
  }
  {  // lib3mf alone on the same mesh
    const auto start = std::chrono::steady_clock::now();
    auto model = package_of(v, t);
    NMR::PLib3MFModelWriter* writer = nullptr;
    NMR::lib3mf_model_querywriter(static_cast<NMR::PLib3MFBase*>(model->handle()), "3mf", &writer);
    NMR::lib3mf_writer_writetofileutf8(writer, out.c_str());
    NMR::lib3mf_release(writer);
    const double took = seconds_since(start);
    std::printf("plain lib3mf     %6.2f s  triangles in file %llu\n", took, (unsigned long long)triangles_in(out));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
