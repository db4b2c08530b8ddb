// import_bench.cpp: the STL import road phase by phase, as READ-MANUFACTURING-DATA
// runs it: read (the facet reader alone, into a table of facets), merge
// (MESH::add_triangle with octree vertex merging), repair (MESH::optimize),
// recognition (MESH::recognize_surfaces at the body factory's resolution) and
// body (the shell and body factories: host faces, loops, edges, vertices),
// then deleting the body; with reconstruction off and with planes.
// Input: a binary STL given as the first argument; or "sphere" (the default),
// the benchmarks' UV sphere of 1,998,000 facets (bench/mesh), "sphere:500" a
// quarter of it; or "box", a closed box whose sides are fine grids (1,997,568
// facets); generated files are kept in the temporary folder.
// Prints wall and processor time per phase and the peak resident size;
// nothing is asserted (figures in bench/README.md).
#include "host/kernel/brep.h"
#include "host/kernel/geometry.h"
#include "host/kernel/resolution.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/stl_reader.h"
#include "zorvex/mesh/src/mesh.h"

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;

struct FACET {
  float corner[3][3];
};

class BINARY_STL {
public:
  explicit BINARY_STL(const std::string& path, uint32_t count) : m_out(path, std::ios::binary) {
    char header[80] = "zorvex import bench";
    m_out.write(header, 80);
    m_out.write(reinterpret_cast<const char*>(&count), 4);
  }
  void facet(const POSITION3& a, const POSITION3& b, const POSITION3& c) {
    const UNITVEC3 n = uvec3(cross(b - a, c - a));
    const float rec[12] = {float(n.x), float(n.y), float(n.z), float(a.x), float(a.y), float(a.z),
                           float(b.x), float(b.y), float(b.z), float(c.x), float(c.y), float(c.z)};
    m_out.write(reinterpret_cast<const char*>(rec), 48);
    const uint16_t attr = 0;
    m_out.write(reinterpret_cast<const char*>(&attr), 2);
  }

private:
  std::ofstream m_out;
};

// The mesh benchmark's UV sphere: radius 50 mm, rings from the north pole.
void write_sphere(const std::string& path, int slices) {
  const int n = slices;
  const auto at = [&](int lat, int lon) {
    const double th = qo_pi * lat / n, ph = 2 * qo_pi * (lon % n) / n;
    return POSITION3(50 * std::sin(th) * std::cos(ph), 50 * std::sin(th) * std::sin(ph), 50 * std::cos(th));
  };
  BINARY_STL out(path, uint32_t(2) * n * (n - 1));
  for (int lat = 0; lat < n; ++lat)
    for (int lon = 0; lon < n; ++lon) {
      const POSITION3 a = at(lat, lon), b = at(lat + 1, lon), c = at(lat + 1, lon + 1), d = at(lat, lon + 1);
      if (lat == 0) {
        out.facet(at(0, 0), b, c);
      } else if (lat == n - 1) {
        out.facet(a, at(n, 0), d);
      } else {
        out.facet(a, b, c);
        out.facet(a, c, d);
      }
    }
}

// A closed box of 100 mm, each side an n by n grid, outward facing.
void write_box(const std::string& path, int n) {
  BINARY_STL out(path, uint32_t(12) * n * n);
  const double s = 100.0 / n;
  // Side k: origin o, in-plane steps u and v with u x v outward.
  const POSITION3 o[6] = {{0, 0, 0}, {0, 0, 100}, {0, 0, 0}, {0, 100, 0}, {0, 0, 0}, {100, 0, 0}};
  const VECTOR3 u[6] = {{0, s, 0}, {s, 0, 0}, {s, 0, 0}, {0, 0, s}, {0, 0, s}, {0, s, 0}};
  const VECTOR3 v[6] = {{s, 0, 0}, {0, s, 0}, {0, 0, s}, {s, 0, 0}, {0, s, 0}, {0, 0, s}};
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const POSITION3 a = o[k] + u[k] * i + v[k] * j, b = a + u[k], c = b + v[k], d = a + v[k];
        out.facet(a, b, c);
        out.facet(a, c, d);
      }
}

double cpu_seconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

long peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

struct PHASE {
  const char* name;
  CLOCK::time_point wall = CLOCK::now();
  double cpu = cpu_seconds();
  ~PHASE() {
    std::printf("  %-12s %8.3f s wall %8.3f s cpu   peak %5ld MB\n", name,
                std::chrono::duration<double>(CLOCK::now() - wall).count(), cpu_seconds() - cpu, peak_rss_mb());
  }
};

void run(const std::string& path, bool planes) {
  std::printf("%s, reconstruction %s\n", path.c_str(), planes ? "planes" : "off");
  std::vector<FACET> facets;
  {
    PHASE p{"read"};
    auto reader = STL_READER::make_stl_reader(std::filesystem::path(path).wstring(), nullptr);
    if (!reader) {
      std::printf("cannot open %s\n", path.c_str());
      return;
    }
    TRIANGLULAR_FACET f;
    while (reader->read_facet(f)) {
      FACET g;
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) g.corner[c][k] = float(f.corner[c][k]);
      facets.push_back(g);
    }
  }
  const resolution import_resolution(resolution::_min_resabs, -1.0);
  auto mesh = std::make_unique<MESH>(import_resolution);
  {
    PHASE p{"merge"};
    const UNITVEC3 nan_normal(qo_nan, qo_nan, qo_nan);
    for (const FACET& f : facets)
      mesh->add_triangle(POSITION3(f.corner[0][0], f.corner[0][1], f.corner[0][2]),
                         POSITION3(f.corner[1][0], f.corner[1][1], f.corner[1][2]),
                         POSITION3(f.corner[2][0], f.corner[2][1], f.corner[2][2]), nan_normal);
    std::vector<FACET>().swap(facets);
  }
  {
    PHASE p{"repair"};
    mesh->optimize(import_resolution);
  }
  const std::uint64_t polygons = mesh->get_polygon_count();
  const resolution saved = get_g5_geores();
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  if (planes) {
    // The body factory's choice without a given resolution below the limit.
    PHASE p{"recognition"};
    get_g5_geores().set_resolution(mesh->estimate_resolution(), SNAP_GRID_TEN_TIMES);
    mesh->recognize_surfaces(MESH::RECONSTRUCT_PLANES, get_g5_geores(), nullptr);
  }
  std::unique_ptr<BODY> body;
  std::uint64_t faces = 0;
  {
    // Reconstruction off for the factory: regions, if any, are made above.
    PHASE p{"body"};
    BODY_FACTORY factory(nullptr, 100);
    body.reset(factory.make_body(*mesh, qo_nan, std::numeric_limits<std::uint64_t>::max(), mode, faces));
  }
  get_g5_geores() = saved;
  std::printf("  %llu facets, %llu faces, resolution %g\n", (unsigned long long)polygons,
              (unsigned long long)faces, body->resabs());
  {
    PHASE p{"delete"};
    body.reset();
    mesh.reset();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // import_bench [path | box | sphere[:slices]] [off | planes | both]
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each phase shows as it ends
  const std::string arg = argc > 1 ? argv[1] : "";
  std::string path;
  const auto temp = [](const std::string& name) {
    return (std::filesystem::temp_directory_path() / name).string();
  };
  if (arg == "box") {
    path = temp("zvx_import_bench_box.stl");
    if (!std::filesystem::exists(path)) write_box(path, 408);
  } else if (arg.empty() || arg.rfind("sphere", 0) == 0) {
    const int slices = arg.size() > 7 ? std::stoi(arg.substr(7)) : 1000;
    path = temp("zvx_import_bench_sphere" + (slices == 1000 ? std::string() : "_" + std::to_string(slices)) + ".stl");
    if (!std::filesystem::exists(path)) write_sphere(path, slices);
  } else {
    path = arg;
  }
  const std::string which = argc > 2 ? argv[2] : "both";
  if (which != "planes") run(path, false);
  if (which != "off") run(path, true);
  return 0;
}
