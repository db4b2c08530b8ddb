// bench_meshes.h: the benchmarks' generated meshes, one writer for all of
// them: the UV sphere (a curved mesh whose file order deepens the vertex
// octree ring by ring), the grid box (six flat sides of fine triangle
// grids, the large planar regions of recognition) and two closed tubes (one
// large cylinder; caps whose fans meet at one corner of huge valence). Facets are binary STL
// records: corners computed in double and rounded to float as an exporter
// writes them. Not here: timing, and anything a test relies on (tests make
// their own fixtures).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace bench_meshes {

struct FACET {
  float normal[3];
  float corner[3][3];
};

/// A UV sphere of radius 50 mm with `slices` longitudes and `slices` latitude
/// bands: fans at the poles, two triangles per quad between, ring by ring
/// from the north pole, as CAD exporters write them; 2 n (n - 1) facets
/// (1000 slices: 1,998,000).
std::vector<FACET> uv_sphere(int slices);

/// A closed box of 100 mm whose six sides are n by n grids of squares, two
/// triangles each, facing outward; 12 n^2 facets (408: 1,997,568).
std::vector<FACET> grid_box(int n);

/// An open square plate of 100 mm at z = 0, an n by n grid of squares, two
/// triangles each, facing up, with a plateau of 5 by 10 squares (100 facets)
/// raised by one square's side near its middle (n at least 12); 2 n^2
/// facets (707: 999,698).
std::vector<FACET> grid_plate(int n);

/// A closed tube of radius 50 mm and length 200 mm along z: n slices and 10
/// bands of two triangles per quad (long thin triangles, as an exporter
/// writes a smooth cylinder), each cap a fan of n triangles around a centre
/// vertex on the axis, which thus carries n facets; 22 n facets (90909:
/// 1,999,998).
std::vector<FACET> fan_tube(int n);

/// A closed tube of radius 50 mm along z whose mantle is an n by (n - 1)
/// grid of near-square quads, two triangles each (length 2 pi 50 (n - 1) / n),
/// each cap a fan of n - 2 triangles from one vertex of its rim;
/// 2 n (n - 1) + 2 (n - 2) facets (1000: 1,999,996).
std::vector<FACET> grid_tube(int n);

/// The facets in an order that owes nothing to the surface (a fixed seed, so
/// runs compare).
void shuffle(std::vector<FACET>& facets, std::uint32_t seed = 1);

/// Writes a binary STL; false when the file cannot be written whole.
bool write_binary_stl(const std::string& path, const std::vector<FACET>& facets,
                      const char* header = "zorvex bench mesh");

/// Reads a binary STL written by write_binary_stl (or any binary STL whose
/// size matches its count); an empty table when it does not.
std::vector<FACET> read_binary_stl(const std::string& path);

/// "sphere[:slices]" (default 1000), "box[:n]" (default 408), "plate[:n]"
/// (default 707), "fantube[:n]" (default 90909), "gridtube[:n]" (default
/// 1000), optionally
/// followed by ",shuffled": the facets of that mesh; false for another name.
bool make_named(const std::string& name, std::vector<FACET>& facets);

/// The corners and faces of the deviation benchmark's polyhedral model of the
/// UV sphere: 5,000 planar faces (100 longitudes, 50 latitude bands:
/// triangles at the poles, planar quads between), corners on the sphere of
/// radius 50 mm, each face a ring of corner numbers counter-clockwise seen
/// from outside.
struct POLYHEDRON {
  std::vector<std::array<double, 3>> corners;
  std::vector<std::vector<int>> faces;
};
POLYHEDRON polyhedral_sphere_corners();

}  // namespace bench_meshes
