// import_bench.cpp: the STL import road phase by phase, as READ-MANUFACTURING-DATA
// runs it with recognition: read+merge (the mesh builder as the import calls
// it: the reader's facets merged into a mesh as they come, and its repair),
// recognition (MESH::recognize_surfaces at the body factory's resolution) and
// body (the shell and body factories: host faces, loops, edges, vertices),
// then deleting the body; with reconstruction off and with planes, or with
// planes and cylinders ("cylinders"); a third argument gives the resolution
// (the load dialog's 0.001 for a mesh at the face-count limit).
// Input: a binary STL given as the first argument; or one of the benchmarks'
// meshes (bench/meshes): "sphere" (the default), the UV sphere of 1,998,000
// facets, "sphere:500" a quarter of it; "box", a closed box whose sides are
// fine grids (1,997,568 facets), "box:204" a quarter; ",shuffled" after
// either in an order that owes nothing to the surface. Generated files are
// kept in the temporary folder. Meshes joined by "+" run one after another,
// and the growth of the whole import (read to body) and of each
// recognition figure from the mesh before is printed.
// "plain" runs the import without recognition as it reads plain solids.
// "handover" reads and welds them so, then times their hand-over to meshes
// (PLAIN_SOLID::make_mesh, as when recognition follows after all); with
// ZVX_WELD_AGAIN set, the second weld of their corners it replaced instead.
// It prints a digest of each mesh, those refused part-way (handed over and
// repaired inside the builder) included.
// "checked" runs "cylinders" with the import's check of the body against
// the mesh timed as two phases of its own (body_closure.h); "closing" runs
// it with the import's closing regions (MESH::set_closing_regions), so that
// the regions are those of an imported body. "mesh" ends at
// the repaired mesh, so that a whole process is the import's way to it.
// Prints wall, processor and user time per phase, the recognition's counters (energy
// evaluations, descent steps, fits, perimeter-heap rebuilds) and the peak resident size;
// nothing is asserted (figures in bench/README.md). With ZVX_REGION_DIGEST set in
// the environment it also prints a digest of the repaired mesh and of the recognized
// regions, to the bit, for comparing two trees' decisions (with "plain", of each
// plain solid and body).
#include "bench/meshes/bench_meshes.h"
#include "bench/meshes/bench_meter.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "zorvex/data_exchange/src/body_closure.h"
#include "zorvex/data_exchange/src/mesh_copy.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/stl_reader.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/perimeter_queue.h"
#include "zorvex/reverse_engineering/src/gradient_descent_fitter.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using bench_meshes::peak_rss_mb;
using bench_meshes::cpu_seconds;
using bench_meshes::user_seconds;

using CLOCK = std::chrono::steady_clock;

struct PHASE {
  const char* name;
  CLOCK::time_point wall = CLOCK::now();
  double cpu = cpu_seconds();
  double user = user_seconds();
  ~PHASE() {
    std::printf("  %-12s %8.3f s wall %8.3f s cpu %8.3f s user   peak %5ld MB\n", name,
                std::chrono::duration<double>(CLOCK::now() - wall).count(), cpu_seconds() - cpu,
                user_seconds() - user, peak_rss_mb());
  }
};

// What one run's recognition took, for the growth from one mesh to the next.
struct RECOGNITION_FIGURES {
  double facets = 0, wall = 0, cpu = 0, flat = 0, composite = 0, evaluations = 0;
  double merge_wall = 0, merge_user = 0;  // read to the repaired mesh
  double import_wall = 0, import_user = 0;  // read to body, as the user waits
};

// Whether run times the import's check of the body against the mesh.
bool g_checked = false;
// Whether run ends at the repaired mesh.
bool g_mesh_only = false;
// Whether run recognizes with the import's closing regions.
bool g_closing = false;

// A digest of the recognized regions (their order, polygons, corners,
// surfaces and deviations, to the bit), so that two trees' decisions can be
// compared; printed when ZVX_REGION_DIGEST is set (it walks every polygon).
std::uint64_t region_digest(MESH& mesh) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&](std::uint64_t v) { h = (h ^ v) * 0x100000001b3ull; h ^= h >> 31; };
  const auto bits = [](double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
  };
  for (MESH_REGION* r : mesh.get_regions()) {
    mix(r->get_polygon_count());
    mix(bits(r->get_surface_deviation()));
    if (const auto* p = dynamic_cast<const plane*>(r->get_surface())) {
      for (double d : {p->root_point().x, p->root_point().y, p->root_point().z, p->nor().x, p->nor().y, p->nor().z})
        mix(bits(d));
    } else if (const auto* c = dynamic_cast<const cylinder*>(r->get_surface())) {
      for (double d : {c->axis_point().x, c->axis_point().y, c->axis_point().z, c->axis().x, c->axis().y,
                       c->axis().z, c->radius()})
        mix(bits(d));
    } else {
      mix(r->get_surface() ? 7 : 0);
    }
    for (MESH_POLYGON* p : r->get_polygons()) {
      p->for_each_vertex([&](const MESH_VERTEX& v) {
        mix(bits(v.location().x));
        mix(bits(v.location().y));
        mix(bits(v.location().z));
      });
      mix(0x5eed);
    }
  }
  return h;
}

// A digest of a mesh's vertices (in the order held) and polygons, to the bit.
std::uint64_t mesh_digest(const MESH& mesh) {
  struct SEEN {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::vector<std::pair<const STL_OCTREE_NODE*, std::uint32_t>> number;
    void mix(const void* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
    }
  } seen;
  mesh.scan_vertices(
      [](STL_OCTREE_NODE* n, void* data) {
        auto& s = *static_cast<SEEN*>(data);
        s.number.emplace_back(n, std::uint32_t(s.number.size()));
        s.mix(&n->location(), sizeof(POSITION3));
        return SCAN_CONTINUE;
      },
      &seen);
  std::sort(seen.number.begin(), seen.number.end());
  for (const MESH_POLYGON* p : mesh.get_polygons()) {
    seen.mix(&p->get_normal(), sizeof(UNITVEC3));
    const MESH_POLYGON_COEDGE* c = p->get_start_coedge();
    do {
      const STL_OCTREE_NODE* v = &c->get_start_vertex();
      const auto it = std::lower_bound(seen.number.begin(), seen.number.end(), std::make_pair(v, 0u));
      seen.mix(&it->second, sizeof it->second);
      c = c->get_next();
    } while (c != p->get_start_coedge());
  }
  return seen.h;
}

// cylinders implies planes; a resolution of NaN means the mesh's estimate.
RECOGNITION_FIGURES run(const std::string& path, bool planes, bool cylinders, double given_resolution) {
  RECOGNITION_FIGURES figures;
  const CLOCK::time_point import_start = CLOCK::now();
  const double import_user = user_seconds();
  std::printf("%s, reconstruction %s\n", path.c_str(), cylinders ? "planes and cylinders" : planes ? "planes" : "off");
  // As the import with recognition reads a file: the mesh builder merges
  // the facets into a mesh as they are read (MESH::add_triangles in runs of
  // 64, the file's normals) and repairs it (MESH::optimize).
  std::unique_ptr<MESH> mesh;
  {
    PHASE p{"read+merge"};
    MESH_BUILDER builder(resolution::_min_resabs);
    MESH_LIST meshes;
    try {
      builder.import_stl(std::filesystem::path(path).wstring().c_str(), meshes, nullptr);
    } catch (...) {
      std::printf("cannot read %s\n", path.c_str());
      return figures;
    }
    if (meshes.empty()) {
      std::printf("no facets in %s\n", path.c_str());
      return figures;
    }
    if (meshes.size() > 1) std::printf("  %zu solids: the first is measured\n", meshes.size());
    mesh = std::move(meshes.front());
    figures.merge_wall = std::chrono::duration<double>(CLOCK::now() - p.wall).count();
    figures.merge_user = user_seconds() - p.user;
  }
  if (std::getenv("ZVX_REGION_DIGEST"))
    std::printf("  mesh digest %016llx\n", (unsigned long long)mesh_digest(*mesh));
  if (g_mesh_only) {
    // The process's end takes the mesh: the whole process is the way to it.
    static_cast<void>(mesh.release());
    return figures;
  }
  const std::uint64_t polygons = mesh->get_polygon_count();
  figures.facets = double(polygons);
  const resolution saved = get_g5_geores();
  MESH_MEASURE measured;
  if (g_checked && planes) {
    PHASE p{"check mesh"};
    measured = measure_mesh(*mesh);
  }
  if (g_checked && planes && measured.closed) {
    // What the body factory keeps of a closed mesh to make a body that does
    // not close again with less recognition.
    std::unique_ptr<MESH_COPY> copy;
    {
      PHASE p{"copy mesh"};
      copy = std::make_unique<MESH_COPY>(*mesh);
    }
    std::printf("  copy: %.1f MB (%.1f bytes per facet)\n", copy->bytes() / 1e6,
                double(copy->bytes()) / double(polygons));
    PHASE p{"drop copy"};
    copy.reset();
  }
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  if (g_closing && planes) {
    PHASE p{"measure mesh"};
    mesh->set_closing_regions(true, closing_tolerance(measure_mesh(*mesh)));
  }
  if (planes) {
    // The body factory's choice without a given resolution below the limit.
    PHASE p{"recognition"};
    const std::uint64_t evaluations = GRADIENT_DESCENT_FITTER::total_energy_evaluations();
    const std::uint64_t steps = GRADIENT_DESCENT_FITTER::total_descent_steps();
    const std::uint64_t fits = SURFACE_FITTER::fit_count(), rebuilds = PERIMETER_QUEUE::rebuild_count(),
                        rebuilt = PERIMETER_QUEUE::rebuilt_entry_count();
    get_g5_geores().set_resolution(std::isnan(given_resolution) ? mesh->estimate_resolution() : given_resolution,
                                   SNAP_GRID_TEN_TIMES);
    mesh->recognize_surfaces(cylinders ? MESH::RECONSTRUCT_CYLINDERS : MESH::RECONSTRUCT_PLANES, get_g5_geores(),
                             nullptr);
    const MESH::RECOGNITION_TIMES& times = mesh->get_recognition_times();
    std::printf("  flat %.3f s, composite %.3f s, boundaries %.3f s (thread); %llu energy evaluations, %llu steps; "
                "%llu fits, %llu perimeter-heap rebuilds of %llu entries\n",
                times.flat_regions, times.composite_regions, times.boundary_optimization,
                (unsigned long long)(GRADIENT_DESCENT_FITTER::total_energy_evaluations() - evaluations),
                (unsigned long long)(GRADIENT_DESCENT_FITTER::total_descent_steps() - steps),
                (unsigned long long)(SURFACE_FITTER::fit_count() - fits),
                (unsigned long long)(PERIMETER_QUEUE::rebuild_count() - rebuilds),
                (unsigned long long)(PERIMETER_QUEUE::rebuilt_entry_count() - rebuilt));
    figures.wall = std::chrono::duration<double>(CLOCK::now() - p.wall).count();
    figures.cpu = cpu_seconds() - p.cpu;
    figures.flat = times.flat_regions;
    figures.composite = times.composite_regions;
    figures.evaluations = double(GRADIENT_DESCENT_FITTER::total_energy_evaluations() - evaluations);
  }
  // Outside the phases' times; the whole import's includes it.
  if (planes && std::getenv("ZVX_REGION_DIGEST"))
    std::printf("  regions %zu, digest %016llx\n", mesh->get_regions().size(),
                (unsigned long long)region_digest(*mesh));
  std::unique_ptr<BODY> body;
  std::uint64_t faces = 0;
  {
    // Reconstruction off for the factory: regions, if any, are made above.
    PHASE p{"body"};
    BODY_FACTORY factory(nullptr, 100);
    body.reset(factory.make_body(*mesh, qo_nan, std::numeric_limits<std::uint64_t>::max(), mode, faces));
  }
  if (g_checked && planes) {
    CLOSURE_CHECK check;
    check.checked = true;
    check.mesh = measured;
    {
      PHASE p{"check body"};
      check_against_mesh(check, *body, get_g5_geores().resabs());
    }
    std::printf("  check: mesh %s, volume %.9g; body %s, volume %.9g (tolerance %.3g): %s\n",
                measured.closed ? "closed" : "open", measured.volume, check.body.closed ? "closed" : "open",
                check.body.volume, check.tolerance, check.passed() ? "passed" : "failed");
  }
  figures.import_wall = std::chrono::duration<double>(CLOCK::now() - import_start).count();
  figures.import_user = user_seconds() - import_user;
  get_g5_geores() = saved;
  std::printf("  %llu facets, %llu faces, resolution %g\n", (unsigned long long)polygons,
              (unsigned long long)faces, body->resabs());
  {
    PHASE p{"delete"};
    body.reset();
    mesh.reset();
  }
  return figures;
}

// The road the import takes without recognition: each solid read and welded
// without a mesh where nothing needs repair (the phase "read+weld", through
// the mesh builder as the import calls it), then its body made straight
// from the weld.
// A digest of a plain solid's vertices and facets, to the bit.
std::uint64_t plain_digest(const PLAIN_SOLID& s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&](const void* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
  };
  for (std::uint32_t v = 0; v < s.vertex_count(); ++v) mix(&s.location(v), sizeof(POSITION3));
  for (std::size_t i = 0; i < s.facet_count(); ++i) {
    const PLAIN_FACET& f = s.facet(i);
    mix(f.corner, sizeof f.corner);
    mix(&f.start, sizeof f.start);
    mix(&f.normal, sizeof f.normal);
  }
  return h;
}

// A digest of a body, to the bit: its faces in scan order with their planes,
// senses and loops (vertices and edges numbered as the walk meets them),
// then each vertex's position and its edges in the order it holds them, and
// each edge's ends and coedge count. Addresses only name what was met.
std::uint64_t body_digest(const BODY& body) {
  struct WALK {
    std::uint64_t h = 0xcbf29ce484222325ull;
    std::unordered_map<const void*, std::uint32_t> number;
    std::vector<const VERTEX*> vertices;
    std::vector<const EDGE*> edges;
    void mix(const void* p, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char*>(p)[i]) * 0x100000001b3ull;
    }
    std::uint32_t vertex(const VERTEX* v) {
      const auto [it, added] = number.try_emplace(v, static_cast<std::uint32_t>(vertices.size()));
      if (added) vertices.push_back(v);
      return it->second;
    }
    std::uint32_t edge(const EDGE* e) {
      const auto [it, added] = number.try_emplace(e, static_cast<std::uint32_t>(edges.size()));
      if (added) edges.push_back(e);
      return it->second;
    }
  } w;
  body.scan_faces(
      [](FACE* f, void* d) {
        WALK& w = *static_cast<WALK*>(d);
        if (const auto* p = dynamic_cast<const plane*>(f->get_surface())) {
          w.mix(&p->root_point(), sizeof(POSITION3));
          w.mix(&p->nor(), sizeof(UNITVEC3));
        }
        const bool sense = f->sense();
        w.mix(&sense, 1);
        for (const LOOP* l = f->loop(); l; l = l->next()) {
          const COEDGE* c = l->start();
          do {
            const std::uint32_t at[3] = {w.vertex(c->start()), c->reversed() ? 1u : 0u,
                                         w.edge(c->edge())};
            w.mix(at, sizeof at);
            c = c->next();
          } while (c && c != l->start());
        }
        return SCAN_CONTINUE;
      },
      &w);
  for (std::size_t i = 0; i < w.vertices.size(); ++i) {
    const VERTEX* v = w.vertices[i];
    const POSITION3 p = v->position();
    w.mix(&p, sizeof p);
    for (const EDGE* e = v->get_edge(0); e; e = e->next_edge_at(v)) {
      const std::uint32_t n = w.edge(e);
      w.mix(&n, sizeof n);
    }
  }
  for (std::size_t i = 0; i < w.edges.size(); ++i) {
    const EDGE* e = w.edges[i];
    const std::uint32_t ends[3] = {w.vertex(e->start()), w.vertex(e->end()),
                                   static_cast<std::uint32_t>(e->number_of_coedges())};
    w.mix(ends, sizeof ends);
  }
  return w.h;
}

void run_plain(const std::string& path) {
  std::printf("%s, reconstruction off, plain solids\n", path.c_str());
  const CLOCK::time_point start = CLOCK::now();
  MESH_BUILDER builder(resolution::_min_resabs);
  if (const char* w = std::getenv("ZVX_PLAIN_WELD_WORKERS")) builder.set_plain_weld_workers(unsigned(std::atoi(w)));
  STL_SOLID_LIST solids;
  {
    PHASE p{"read+weld"};
    builder.import_stl(std::filesystem::path(path).wstring().c_str(), solids, nullptr,
                       std::numeric_limits<std::uint64_t>::max());
  }
  if (std::getenv("ZVX_REGION_DIGEST"))
    for (const STL_SOLID& solid : solids)
      if (solid.plain) std::printf("  plain solid digest %016llx\n", (unsigned long long)plain_digest(*solid.plain));
  std::vector<std::unique_ptr<BODY>> bodies;
  std::uint64_t facets = 0, faces = 0, meshes = 0;
  {
    PHASE p{"body"};
    BODY_FACTORY factory(nullptr, 100);
    for (STL_SOLID& solid : solids) {
      std::uint64_t n = 0;
      if (solid.plain) {
        facets += solid.plain->facet_count();
        bodies.emplace_back(factory.make_body(*solid.plain, n));
      } else {
        ++meshes;
        facets += solid.mesh->get_polygon_count();
        MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
        bodies.emplace_back(factory.make_body(*solid.mesh, qo_nan, std::numeric_limits<std::uint64_t>::max(), mode, n));
      }
      faces += n;
      solid = STL_SOLID();
    }
  }
  std::printf("  %llu facets, %llu faces, %llu of %zu solids through the mesh, import %.3f s wall\n",
              (unsigned long long)facets, (unsigned long long)faces, (unsigned long long)meshes, solids.size(),
              std::chrono::duration<double>(CLOCK::now() - start).count());
  if (std::getenv("ZVX_REGION_DIGEST"))
    for (const auto& body : bodies) std::printf("  body digest %016llx\n", (unsigned long long)body_digest(*body));
  {
    PHASE p{"delete"};
    bodies.clear();
  }
}

void run_handover(const std::string& path) {
  const bool again = std::getenv("ZVX_WELD_AGAIN") != nullptr;
  std::printf("%s, plain solids handed over to meshes%s\n", path.c_str(), again ? " by a second weld" : "");
  MESH_BUILDER builder(resolution::_min_resabs);
  STL_SOLID_LIST solids;
  {
    PHASE p{"read+weld"};
    builder.import_stl(std::filesystem::path(path).wstring().c_str(), solids, nullptr,
                       std::numeric_limits<std::uint64_t>::max());
  }
  std::vector<std::unique_ptr<MESH>> meshes;
  {
    PHASE p{"hand over"};
    for (STL_SOLID& solid : solids) {
      if (!solid.plain) {
        // Refused part-way: the builder handed it over and went on.
        meshes.push_back(std::move(solid.mesh));
        continue;
      }
      const PLAIN_SOLID& s = *solid.plain;
      if (!again) {
        meshes.push_back(solid.plain->make_mesh());
        continue;
      }
      auto mesh = std::make_unique<MESH>(s.get_resolution());
      mesh->reserve_vertices(s.vertex_count());
      std::array<MESH::TRIANGLE_INPUT, 64> batch;
      std::size_t count = 0;
      for (std::size_t i = 0; i < s.facet_count(); ++i) {
        const PLAIN_FACET& f = s.facet(i);
        MESH::TRIANGLE_INPUT& t = batch[count++];
        for (int k = 0; k < 3; ++k) t.corner[k] = s.location(f.corner[k]);
        t.normal = f.normal;
        if (count == batch.size() || i + 1 == s.facet_count()) {
          mesh->add_triangles(batch.data(), count);
          count = 0;
        }
      }
      meshes.push_back(std::move(mesh));
      solid = STL_SOLID();
    }
  }
  for (const auto& m : meshes)
    std::printf("  %llu polygons, mesh digest %016llx\n", (unsigned long long)m->get_polygon_count(),
                (unsigned long long)mesh_digest(*m));
  PHASE p{"delete"};
  meshes.clear();
}

// The growth of each recognition figure from the run before (times as many).
void print_growth(const RECOGNITION_FIGURES& a, const RECOGNITION_FIGURES& b) {
  auto ratio = [](double x, double y) { return x > 0 ? y / x : qo_nan; };
  std::printf("  growth x%.2f facets: import wall x%.2f, user x%.2f; read to mesh wall x%.2f, user x%.2f; recognition wall x%.2f, cpu x%.2f; flat x%.2f, "
              "composite x%.2f (thread); energy evaluations x%.2f\n",
              ratio(a.facets, b.facets), ratio(a.import_wall, b.import_wall), ratio(a.import_user, b.import_user),
              ratio(a.merge_wall, b.merge_wall), ratio(a.merge_user, b.merge_user),
              ratio(a.wall, b.wall), ratio(a.cpu, b.cpu), ratio(a.flat, b.flat), ratio(a.composite, b.composite),
              ratio(a.evaluations, b.evaluations));
}


// The mesh named by arg: a file, or one of the benchmarks' meshes, made once
// into the temporary folder; empty when it cannot be made.
std::string mesh_path(const std::string& arg) {
  std::string path;
  const auto temp = [](const std::string& name) {
    return (std::filesystem::temp_directory_path() / name).string();
  };
  const std::string name = arg.empty() ? "sphere" : arg;
  if (name.rfind("sphere", 0) == 0 || name.rfind("box", 0) == 0) {
    std::string file = name;
    for (char& c : file)
      if (c == ':' || c == ',') c = '_';
    path = temp("zvx_import_bench_" + file + ".stl");
    std::vector<bench_meshes::FACET> facets;
    if (!std::filesystem::exists(path) &&
        !(bench_meshes::make_named(name, facets) && bench_meshes::write_binary_stl(path, facets))) {
      std::printf("cannot make %s\n", name.c_str());
      return "";
    }
  } else {
    path = arg;
  }
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  // import_bench [mesh[+mesh...]] [off | plain | handover | mesh | planes | both | cylinders | checked | closing]
  //              [resolution]
  // mesh: path | sphere[:slices][,shuffled] | box[:n][,shuffled]; several
  // meshes joined by + run one after the other, each recognition's growth
  // from the one before printed after it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each phase shows as it ends
  const std::string arg = argc > 1 ? argv[1] : "";
  std::vector<std::string> paths;
  for (std::size_t from = 0;;) {
    const std::size_t plus = arg.find('+', from);
    const std::string path = mesh_path(arg.substr(from, plus == std::string::npos ? std::string::npos : plus - from));
    if (path.empty()) return 1;
    paths.push_back(path);
    if (plus == std::string::npos) break;
    from = plus + 1;
  }
  std::string which = argc > 2 ? argv[2] : "both";
  if (which == "checked") which = "cylinders", g_checked = true;
  if (which == "closing") which = "cylinders", g_closing = true;
  if (which == "mesh") which = "off", g_mesh_only = true;
  const double given_resolution = argc > 3 ? std::atof(argv[3]) : qo_nan;
  RECOGNITION_FIGURES before;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (which == "plain") {
      run_plain(paths[i]);
      continue;
    }
    if (which == "handover") {
      run_handover(paths[i]);
      continue;
    }
    if (which != "planes" && which != "cylinders") run(paths[i], false, false, given_resolution);
    if (which == "off") continue;
    const RECOGNITION_FIGURES now = run(paths[i], true, which == "cylinders", given_resolution);
    if (i > 0) print_growth(before, now);
    before = now;
  }
  return 0;
}
