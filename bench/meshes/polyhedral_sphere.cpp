// polyhedral_sphere.cpp: the polyhedral sphere from corner lists.
#include "bench/meshes/polyhedral_sphere.h"

#include "tests/fixtures/brep_drafts.h"

#include <cmath>
#include <vector>

namespace bench_meshes {

BODY* polyhedral_sphere() {
  constexpr double radius = 50.0, pi = 3.14159265358979323846;
  const int lons = 100, bands = 50;
  std::vector<POSITION3> pts{{0, 0, radius}, {0, 0, -radius}};
  for (int lat = 1; lat < bands; ++lat)
    for (int lon = 0; lon < lons; ++lon) {
      const double th = pi * lat / bands, ph = 2 * pi * lon / lons;
      pts.push_back({radius * std::sin(th) * std::cos(ph), radius * std::sin(th) * std::sin(ph), radius * std::cos(th)});
    }
  auto at = [&](int lat, int lon) { return lat == 0 ? 0 : lat == bands ? 1 : 2 + (lat - 1) * lons + lon % lons; };
  std::vector<FACE_DRAFT> faces;
  for (int lat = 0; lat < bands; ++lat)
    for (int lon = 0; lon < lons; ++lon) {
      const int a = at(lat, lon), b = at(lat + 1, lon), c = at(lat + 1, lon + 1), d = at(lat, lon + 1);
      if (lat == 0) faces.push_back({{a, b, c}});
      else if (lat == bands - 1) faces.push_back({{a, b, d}});
      else faces.push_back({{a, b, c, d}});
    }
  return build(pts, faces, OWN_PLANES);
}

}  // namespace bench_meshes
