// mf_save_bench: the 3MF save's mesh stage on the benchmarks' UV sphere,
// three ways on the same temporary binary STL file:
//   lib3mf STL read  - the earlier road: lib3mf reads the STL (snapping
//                      corners to its grid), its mesh copied into the package;
//   exact weld       - the module's STL reader and exact weld, then the same;
//   plain lib3mf     - the welded mesh handed to lib3mf, the package written
//                      by lib3mf itself to a file (no STL reading at all).
// Each prints its seconds and the triangles in the written file.
// Usage: mf_save_bench [slices] (default 1000: 1,998,000 facets)
//        mf_save_bench triangles FILE.3mf (the triangles lib3mf reads back,
//          and the directed edges not used exactly once each way)
//        mf_save_bench write ROAD FILE.stl FILE.3mf: one road alone, to time
//          as a whole process beside another: exact (the save's: our reader,
//          the exact weld, the adapter's package and write), plain (our
//          reader and weld, then lib3mf writing the file itself),
//          lib3mf-stl (the earlier road), weld (our reader and the exact
//          weld alone; no file written), followed (the weld handing its
//          mesh to a lib3mf mesh object as the save does) or set (the weld,
//          then SetGeometry of the whole; neither writes a file); a last
//          argument gives weld, followed and set their worker threads.
#include "bench/meshes/bench_meshes.h"
#include "zorvex/data_exchange/src/exact_stl_reader.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"

#include "Model/COM/NMR_DLLInterfaces.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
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

// Directed edges of the file's meshes not matched by exactly one use the
// other way (0 for closed meshes), as lib3mf reads them.
uint64_t unpaired_edges_in(const std::string& file) {
  auto model = Lib3mfAdapter::GetInstance()->LoadModel(wide(file), LIB3MF_CONTENT_3MF, nullptr);
  uint64_t open = 0;
  auto meshes = model->GetMeshObjects();
  while (meshes->MoveNext()) {
    std::vector<sTriangle> triangles;
    meshes->GetCurrentMeshObject()->GetTriangleIndices(triangles);
    std::vector<uint64_t> edges;
    edges.reserve(3 * triangles.size());
    for (const sTriangle& t : triangles)
      for (int k = 0; k < 3; ++k) edges.push_back(uint64_t(t.m_Indices[k]) << 32 | t.m_Indices[(k + 1) % 3]);
    std::sort(edges.begin(), edges.end());
    auto uses = [&](uint64_t e) {
      const auto [lo, hi] = std::equal_range(edges.begin(), edges.end(), e);
      return hi - lo;
    };
    for (uint64_t e : edges) open += uses(e) != 1 || uses(e << 32 | e >> 32) != 1;
  }
  return open;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A package of one mesh object (lib3mf's own arrays or an exact weld's).
template <class VERTICES, class TRIANGLES>
std::shared_ptr<LIB3MF_MODEL> package_of(const VERTICES& vertices, const TRIANGLES& triangles) {
  auto model = Lib3mfAdapter::CreateModel();
  auto mesh = model->AddMeshObject();
  mesh->SetGeometry(vertices, triangles);
  model->AddBuildItem(*mesh, Lib3mfAdapter::to_3mf_transform(TRANSFORM3(), MODELUNIT_MILLIMETER));
  return model;
}

// lib3mf writing the package to its file by itself.
void plain_write(const std::shared_ptr<LIB3MF_MODEL>& model, const std::string& out) {
  NMR::PLib3MFModelWriter* writer = nullptr;
  NMR::lib3mf_model_querywriter(static_cast<NMR::PLib3MFBase*>(model->handle()), "3mf", &writer);
  NMR::lib3mf_writer_writetofileutf8(writer, out.c_str());
  NMR::lib3mf_release(writer);
}

// The earlier road: lib3mf reads the STL, its mesh goes into the package.
void lib3mf_stl_road(const std::string& stl, const std::string& out) {
  auto read = Lib3mfAdapter::GetInstance()->LoadModel(wide(stl), LIB3MF_CONTENT_STL, nullptr);
  auto it = read->GetMeshObjects();
  it->MoveNext();
  std::vector<sPosition> v;
  std::vector<sTriangle> t;
  it->GetCurrentMeshObject()->GetVertices(v);
  it->GetCurrentMeshObject()->GetTriangleIndices(t);
  Lib3mfAdapter::GetInstance()->SaveModel(package_of(v, t), wide(out), LIB3MF_CONTENT_3MF, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "triangles") {
    std::printf("%llu, unpaired edges %llu\n", (unsigned long long)triangles_in(argv[2]),
                (unsigned long long)unpaired_edges_in(argv[2]));
    return 0;
  }
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "write") {
    const std::string road = argv[2], stl = argv[3], out = argv[4];
    std::optional<unsigned> workers;
    if (argc == 6) workers = unsigned(std::atoi(argv[5]));
    const auto start = std::chrono::steady_clock::now();
    if (road == "exact" || road == "plain") {
      const EXACT_MESH mesh = read_stl_exactly(wide(stl));
      if (road == "exact")
        Lib3mfAdapter::GetInstance()->SaveModel(package_of(mesh.vertices, mesh.triangles), wide(out),
                                                LIB3MF_CONTENT_3MF, nullptr);
      else
        plain_write(package_of(mesh.vertices, mesh.triangles), out);
    } else if (road == "weld") {
      const EXACT_MESH mesh = read_stl_exactly(wide(stl), {}, workers);
      const double took = seconds_since(start);
      // A digest of the mesh, to compare worker counts and trees.
      uint64_t digest = 0xcbf29ce484222325ull;
      const auto mix = [&](const void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) digest = (digest ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
      };
      mix(mesh.vertices.data(), mesh.vertices.size() * sizeof mesh.vertices[0]);
      mix(mesh.triangles.data(), mesh.triangles.size() * sizeof mesh.triangles[0]);
      std::printf("%zu vertices, %zu triangles, digest %016llx, weld %.3f s\n", mesh.vertices.size(),
                  mesh.triangles.size(), (unsigned long long)digest, took);
    } else if (road == "set") {
      const auto model = Lib3mfAdapter::CreateModel();
      const auto object = model->AddMeshObject();
      const EXACT_MESH mesh = read_stl_exactly(wide(stl), {}, workers);
      if (!mesh.triangles.empty()) object->SetGeometry(mesh.vertices, mesh.triangles);
      std::printf("%u vertices, %u triangles set\n", unsigned(object->GetVertexCount()),
                  unsigned(object->GetTriangleCount()));
    } else if (road == "followed") {
      const auto model = Lib3mfAdapter::CreateModel();
      const auto object = model->AddMeshObject();
      const EXACT_MESH mesh = read_stl_exactly(
          wide(stl),
          [&](std::span<const std::array<float, 3>> vertices, std::span<const std::array<uint32_t, 3>> triangles) {
            object->AddGeometry(vertices, triangles);
          },
          workers);
      std::printf("%u vertices, %u triangles followed\n", unsigned(object->GetVertexCount()),
                  unsigned(object->GetTriangleCount()));
    } else if (road == "lib3mf-stl") {
      lib3mf_stl_road(stl, out);
    } else {
      std::fprintf(stderr, "unknown road %s\n", road.c_str());
      return 2;
    }
    std::printf("%s %.2f s\n", road.c_str(), seconds_since(start));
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
    lib3mf_stl_road(stl, out);
    const double took = seconds_since(start);
    std::printf("lib3mf STL read  %6.2f s  triangles in file %llu\n", took, (unsigned long long)triangles_in(out));
  }
  EXACT_MESH mesh;
  {  // today's road
    const auto start = std::chrono::steady_clock::now();
    mesh = read_stl_exactly(wide(stl));
    const double weld = seconds_since(start);
    Lib3mfAdapter::GetInstance()->SaveModel(package_of(mesh.vertices, mesh.triangles), wide(out), LIB3MF_CONTENT_3MF,
                                            nullptr);
    const double took = seconds_since(start);
    std::printf("exact weld       %6.2f s  (read and weld %.2f s)  triangles in file %llu\n", took, weld,
                (unsigned long long)triangles_in(out));
  }
  {  // the package in memory only: what our own writing adds is the rest
    const auto start = std::chrono::steady_clock::now();
    const std::string bytes = Lib3mfAdapter::WriteModel(*package_of(mesh.vertices, mesh.triangles), LIB3MF_CONTENT_3MF, nullptr);
    std::printf("package in memory %5.2f s  (%zu bytes)\n", seconds_since(start), bytes.size());
  }
  {  // lib3mf alone on the same mesh
    const auto start = std::chrono::steady_clock::now();
    plain_write(package_of(mesh.vertices, mesh.triangles), out);
    const double took = seconds_since(start);
    std::printf("plain lib3mf     %6.2f s  triangles in file %llu\n", took, (unsigned long long)triangles_in(out));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
