// ransac_shapes.cpp: the peer of our plane and cylinder recognition in the
// benchmarks: CGAL's Efficient RANSAC (Schnabel, Wahl and Klein 2007) with
// plane and cylinder shapes, on one point per facet of a binary STL (the
// facet's centre with the normal of its corners). The whole process is what
// is compared: reading the file, making the points, detecting the shapes.
// Prints the shapes found (planes, cylinders with their radii and points,
// points left over). Not a test, and not used by the module.
// Usage: ransac_shapes file.stl [epsilon (0.01)] [cluster epsilon (3)]
//                               [min points (500)] [probability (0.05)]
//                               [normal threshold (0.9)]
// epsilon: largest distance of a point from its shape, in the file's units;
// cluster epsilon: the grid step of a shape's connected parts (points of a
// part lie at most 2 sqrt 2 times it apart: a tube whose mantle facets are
// long needs it above their length over 3); normal threshold: the least
// cosine between a point's normal and its shape's normal there.
#include "bench/meshes/bench_meshes.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Shape_detection/Efficient_RANSAC.h>
#include <CGAL/property_map.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

using KERNEL = CGAL::Exact_predicates_inexact_constructions_kernel;
using POINT = KERNEL::Point_3;
using VECTOR = KERNEL::Vector_3;
using POINT_WITH_NORMAL = std::pair<POINT, VECTOR>;
using POINTS = std::vector<POINT_WITH_NORMAL>;
using TRAITS = CGAL::Shape_detection::Efficient_RANSAC_traits<KERNEL, POINTS,
                                                              CGAL::First_of_pair_property_map<POINT_WITH_NORMAL>,
                                                              CGAL::Second_of_pair_property_map<POINT_WITH_NORMAL>>;
using RANSAC = CGAL::Shape_detection::Efficient_RANSAC<TRAITS>;
using PLANE = CGAL::Shape_detection::Plane<TRAITS>;
using CYLINDER = CGAL::Shape_detection::Cylinder<TRAITS>;

// One point per facet with a normal of positive length; false when the file
// is not a binary STL whose size matches its count.
bool read_points(const char* path, POINTS& out) {
  const std::vector<bench_meshes::FACET> facets = bench_meshes::read_binary_stl(path);
  if (facets.empty()) return false;
  out.reserve(facets.size());
  for (const bench_meshes::FACET& f : facets) {
    const float(&c)[3][3] = f.corner;
    const double ux = c[1][0] - c[0][0], uy = c[1][1] - c[0][1], uz = c[1][2] - c[0][2];
    const double vx = c[2][0] - c[0][0], vy = c[2][1] - c[0][1], vz = c[2][2] - c[0][2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!(len > 0)) continue;
    out.emplace_back(POINT((double(c[0][0]) + c[1][0] + c[2][0]) / 3, (double(c[0][1]) + c[1][1] + c[2][1]) / 3,
                           (double(c[0][2]) + c[1][2] + c[2][2]) / 3),
                     VECTOR(nx / len, ny / len, nz / len));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: ransac_shapes file.stl [epsilon] [cluster epsilon] [min points] [probability] "
                 "[normal threshold]\n");
    return 2;
  }
  POINTS points;
  if (!read_points(argv[1], points)) {
    std::fprintf(stderr, "ransac_shapes: cannot read %s as a binary STL\n", argv[1]);
    return 1;
  }
  RANSAC::Parameters parameters;
  parameters.epsilon = argc > 2 ? std::atof(argv[2]) : 0.01;
  parameters.cluster_epsilon = argc > 3 ? std::atof(argv[3]) : 3.0;
  parameters.min_points = argc > 4 ? std::size_t(std::atol(argv[4])) : 500;
  parameters.probability = argc > 5 ? std::atof(argv[5]) : 0.05;
  parameters.normal_threshold = argc > 6 ? std::atof(argv[6]) : 0.9;

  RANSAC ransac;
  ransac.set_input(points);
  ransac.add_shape_factory<PLANE>();
  ransac.add_shape_factory<CYLINDER>();
  ransac.detect(parameters);

  std::size_t planes = 0, cylinders = 0;
  for (const auto& shape : ransac.shapes()) {
    if (const auto* c = dynamic_cast<const CYLINDER*>(shape.get())) {
      ++cylinders;
      std::printf("cylinder radius %.6f, %zu points\n", double(c->radius()), shape->indices_of_assigned_points().size());
    } else {
      ++planes;
      std::printf("plane, %zu points\n", shape->indices_of_assigned_points().size());
    }
  }
  std::printf("%zu points, %zu planes, %zu cylinders, %zu points unassigned\n", points.size(), planes, cylinders,
              ransac.number_of_unassigned_points());
  return 0;
}
