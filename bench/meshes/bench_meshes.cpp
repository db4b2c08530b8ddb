// bench_meshes.cpp: the benchmarks' generated meshes (see bench_meshes.h).
#include "bench/meshes/bench_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>

namespace bench_meshes {
namespace {

// A point held in double, so all geometry is computed before make_facet rounds the corners to
// float.
struct P3 {
  double x, y, z;
};

// The normal from the unrounded corners, as an exporter with exact geometry writes it.
FACET make_facet(const P3& a, const P3& b, const P3& c) {
  // Taking the cross product (b - a) x (c - a) makes the normal point to the side from which a, b,
  // c run counter-clockwise.
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  FACET f{};
  // A degenerate triangle, for example one with a repeated corner, has len 0 and keeps the zero
  // normal from FACET f{}.
  if (len > 0) f.normal[0] = float(nx / len), f.normal[1] = float(ny / len), f.normal[2] = float(nz / len);
  const P3* p[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    f.corner[i][0] = float(p[i]->x);
    f.corner[i][1] = float(p[i]->y);
    f.corner[i][2] = float(p[i]->z);
  }
  return f;
}

}  // namespace

std::vector<FACET> uv_sphere(int n) {
  const double r = 50.0, pi = std::numbers::pi;
  const auto at = [&](int lat, int lon) {
    // With lon % n, lon = n reuses longitude 0's exact coordinates, so the seam closes. th runs
    // from 0 at the north pole (z = r) to pi at the south pole.
    const double th = pi * lat / n, ph = 2 * pi * (lon % n) / n;
    return P3{r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)};
  };
  std::vector<FACET> out;
  if (n < 3) return out;
  // Each pole band gives n facets and each of the n - 2 middle bands gives 2 n, so the total is 2
  // n (n - 1); for n = 4 that is 4 + 4 + 16 = 24.
  out.reserve(std::size_t(2) * n * (n - 1));
  for (int lat = 0; lat < n; ++lat)
    for (int lon = 0; lon < n; ++lon) {
      const P3 a = at(lat, lon), b = at(lat + 1, lon), c = at(lat + 1, lon + 1), d = at(lat, lon + 1);
      // At lat 0, a and d are both the pole, and r * 0 * cos(ph) may be -0. Using at(0, 0) gives
      // every fan triangle one identical apex.
      if (lat == 0) {
        out.push_back(make_facet(at(0, 0), b, c));
      } else if (lat == n - 1) {
        // sin(pi) is not exactly 0, so at(n, lon) would differ slightly per longitude. Using at(n,
        // 0) keeps the south fan's apex shared.
        out.push_back(make_facet(a, at(n, 0), d));
      } else {
        out.push_back(make_facet(a, b, c));
        out.push_back(make_facet(a, c, d));
      }
    }
  return out;
}

std::vector<FACET> grid_box(int n) {
  std::vector<FACET> out;
  // Six sides of n by n squares with two triangles each give 12 n^2 facets.
  if (n < 1) return out;
  out.reserve(std::size_t(12) * n * n);
  // s is a square's side; for n = 408 it is about 0.245.
  const double s = 100.0 / n;
  // Side k: origin o, in-plane steps u and v with u x v outward.
  const P3 o[6] = {{0, 0, 0}, {0, 0, 100}, {0, 0, 0}, {0, 100, 0}, {0, 0, 0}, {100, 0, 0}};
  // Side 0 at z = 0 has u = (0, s, 0) and v = (s, 0, 0), so u x v = (0, 0, -s^2), pointing down
  // and out of the box.
  const P3 u[6] = {{0, s, 0}, {s, 0, 0}, {s, 0, 0}, {0, 0, s}, {0, 0, s}, {0, s, 0}};
  const P3 v[6] = {{s, 0, 0}, {0, s, 0}, {0, 0, s}, {s, 0, 0}, {0, s, 0}, {0, 0, s}};
  for (int k = 0; k < 6; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Corners are computed from integer offsets by one formula, so neighbouring squares get
        // bit-identical coordinates for shared corners.
        const auto at = [&](int di, int dj) {
          return P3{o[k].x + u[k].x * (i + di) + v[k].x * (j + dj), o[k].y + u[k].y * (i + di) + v[k].y * (j + dj),
                    o[k].z + u[k].z * (i + di) + v[k].z * (j + dj)};
        };
        // a, b, c, d go round the square; splitting it along a-c keeps both triangles oriented
        // like u x v.
        const P3 a = at(0, 0), b = at(1, 0), c = at(1, 1), d = at(0, 1);
        out.push_back(make_facet(a, b, c));
        out.push_back(make_facet(a, c, d));
      }
  return out;
}

std::vector<FACET> grid_plate(int n) {
  std::vector<FACET> out;
  // For n = 12, i0 = 4 and j0 = 1, so raised vertices j = 1..11 stay inside 0..12. With n = 11, j0
  // would be 0, on the plate's edge.
  if (n < 12) return out;
  out.reserve(std::size_t(2) * n * n);
  const double s = 100.0 / n;
  const int i0 = n / 2 - 2, j0 = n / 2 - 5;
  const auto at = [&](int i, int j) {
    // A 6 by 11 block of vertices is raised, topping 5 by 10 squares. The ring of squares around
    // it becomes slopes from z = 0 to z = s.
    const bool raised = i >= i0 && i <= i0 + 5 && j >= j0 && j <= j0 + 10;
    return P3{s * i, s * j, raised ? s : 0.0};
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const P3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      out.push_back(make_facet(a, b, c));
      out.push_back(make_facet(a, c, d));
    }
  return out;
}

namespace {
// A closed tube of radius 50 along z: n slices, `bands` bands of two
// triangles per quad, facing outward; cap(bottom, top) adds the caps from the
// rim corner function.
template <class CAPS>
std::vector<FACET> tube(int n, int bands, double length, std::size_t cap_facets, CAPS caps) {
  const double r = 50.0, pi = std::numbers::pi;
  const auto at = [&](int i, int k) {
    // i % n closes the seam exactly, as in uv_sphere. Ring k sits at z = length * k / bands.
    const double a = 2 * pi * (i % n) / n;
    return P3{r * std::cos(a), r * std::sin(a), length * k / bands};
  };
  std::vector<FACET> out;
  // cap_facets is per cap, so both caps reserve 2 * cap_facets.
  out.reserve(std::size_t(2) * n * bands + 2 * cap_facets);
  for (int k = 0; k < bands; ++k)
    for (int i = 0; i < n; ++i) {
      const P3 a = at(i, k), b = at(i + 1, k), c = at(i + 1, k + 1), d = at(i, k + 1);
      out.push_back(make_facet(a, b, c));
      out.push_back(make_facet(a, c, d));
    }
  // Runs after the mantle, so cap facets follow it in file order. caps gets the same at, so rim
  // corners match bit for bit.
  caps(out, at, length);
  return out;
}
}  // namespace

std::vector<FACET> fan_tube(int n) {
  if (n < 3) return {};
  constexpr int bands = 10;
  return tube(n, bands, 200.0, std::size_t(n), [n](std::vector<FACET>& out, auto at, double length) {
    // Going centre, i + 1, i gives a cross product with z component sin(a_i - a_(i+1)) < 0, facing
    // -z. The top cap's reversed order faces +z. For n = 90909 there are 20 n mantle and 2 n cap
    // facets: 1,999,998.
    for (int i = 0; i < n; ++i) out.push_back(make_facet(P3{0, 0, 0}, at(i + 1, 0), at(i, 0)));
    for (int i = 0; i < n; ++i) out.push_back(make_facet(P3{0, 0, length}, at(i, bands), at(i + 1, bands)));
  });
}

std::vector<FACET> grid_tube(int n) {
  if (n < 3) return {};
  const int bands = n - 1;
  // Each band's height is 2 pi 50 / n, the arc length of one slice; for n = 1000 the length is
  // about 313.85.
  const double length = 2 * std::numbers::pi * 50.0 * bands / n;
  return tube(n, bands, length, std::size_t(n - 2), [n, bands](std::vector<FACET>& out, auto at, double) {
    // A fan from rim corner 0 over i = 1..n-2 gives n - 2 triangles, all sharing at(0, 0).
    for (int i = 1; i + 1 < n; ++i) out.push_back(make_facet(at(0, 0), at(i + 1, 0), at(i, 0)));
    for (int i = 1; i + 1 < n; ++i) out.push_back(make_facet(at(0, bands), at(i, bands), at(i + 1, bands)));
  });
}

void shuffle(std::vector<FACET>& facets, std::uint32_t seed) {
  // The sequence is fixed per seed, but std::shuffle's use of it is library-defined.
  std::shuffle(facets.begin(), facets.end(), std::mt19937(seed));
}

bool write_binary_stl(const std::string& path, const std::vector<FACET>& facets, const char* header) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  char head[80] = {};
  // strncpy copies at most 79 bytes, so a longer header is cut. The zero fill pads the rest.
  std::strncpy(head, header, sizeof head - 1);
  out.write(head, 80);
  const std::uint32_t count = std::uint32_t(facets.size());
  // The count is written in the host's byte order.
  out.write(reinterpret_cast<const char*>(&count), 4);
  // A buffer of 65536 records of 50 bytes (3,276,800 bytes) bounds memory, whatever the facet
  // count.
  std::vector<char> buf(std::size_t(50) * 65536);
  for (std::size_t k = 0; k < facets.size();) {
    const std::size_t m = std::min<std::size_t>(65536, facets.size() - k);
    for (std::size_t i = 0; i < m; ++i) {
      char* rec = buf.data() + 50 * i;
      std::memcpy(rec, facets[k + i].normal, 12);
      std::memcpy(rec + 12, facets[k + i].corner, 36);
      // Bytes 48 and 49 are the record's attribute bytes, written as zero.
      rec[48] = rec[49] = 0;
    }
    out.write(buf.data(), std::streamsize(50 * m));
    k += m;
  }
  out.close();
  // close flushes the buffer. A failed open or any failed write leaves out failed, so this returns
  // false.
  return bool(out);
}

std::vector<FACET> read_binary_stl(const std::string& path) {
  // Opening at the end lets tellg give the file size. If the open fails, the read below fails too
  // and the check returns empty.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  in.seekg(0);
  char head[84];
  std::uint32_t n = 0;
  in.read(head, 84);
  std::memcpy(&n, head + 80, 4);
  // 2 facets need exactly 84 + 100 = 184 bytes. The count is widened before multiplying. Any
  // mismatch, such as a truncated or text file, is rejected before allocating n facets.
  if (!in || size != 84 + std::streamoff(n) * 50) return {};
  std::vector<FACET> out(n);
  std::vector<char> buf(std::size_t(50) * 65536);
  for (std::size_t k = 0; k < n;) {
    const std::size_t m = std::min<std::size_t>(65536, n - k);
    // A short read discards everything read so far. The two attribute bytes of each record are
    // skipped.
    if (!in.read(buf.data(), std::streamsize(50 * m))) return {};
    for (std::size_t i = 0; i < m; ++i) {
      std::memcpy(out[k + i].normal, buf.data() + 50 * i, 12);
      std::memcpy(out[k + i].corner, buf.data() + 50 * i + 12, 36);
    }
    k += m;
  }
  return out;
}

bool make_named(const std::string& name, std::vector<FACET>& facets) {
  std::string base = name;
  bool shuffled = false;
  if (const auto comma = base.find(','); comma != std::string::npos) {
    // The only suffix accepted is exactly ",shuffled".
    if (base.substr(comma + 1) != "shuffled") return false;
    shuffled = true;
    base.resize(comma);
  }
  const auto colon = base.find(':');
  // Without a colon, npos makes kind the whole string.
  const std::string kind = base.substr(0, colon);
  // An unknown kind also gets 408, but only "box" uses it; anything else reaches return false.
  int size = kind == "sphere" ? 1000 : kind == "plate" ? 707 : kind == "fantube" ? 90909 : kind == "gridtube" ? 1000 : 408;
  if (colon != std::string::npos) {
    char* end = nullptr;
    const long v = std::strtol(base.c_str() + colon + 1, &end, 10);
    // A fan tube's slices are its centre vertices' valence, not a grid side.
    if (*end || v < 1 || v > (kind == "fantube" ? 1000000 : 20000)) return false;
    size = int(v);
  }
  // Sizes under a generator's minimum return false rather than an empty mesh; "plate:11" is one
  // example.
  if (kind == "sphere" && size >= 3)
    facets = uv_sphere(size);
  else if (kind == "box")
    facets = grid_box(size);
  else if (kind == "plate" && size >= 12)
    facets = grid_plate(size);
  else if (kind == "fantube" && size >= 3)
    facets = fan_tube(size);
  else if (kind == "gridtube" && size >= 3)
    facets = grid_tube(size);
  else
    return false;
  if (shuffled) shuffle(facets);
  return true;
}

POLYHEDRON polyhedral_sphere_corners() {
  constexpr double radius = 50.0, pi = 3.14159265358979323846;
  const int lons = 100, bands = 50;
  POLYHEDRON out;
  // Corner 0 is the north pole and corner 1 the south pole.
  out.corners = {{0, 0, radius}, {0, 0, -radius}};
  // Rings lat = 1..49 of 100 corners each give 2 + 4900 = 4902 corners.
  for (int lat = 1; lat < bands; ++lat)
    for (int lon = 0; lon < lons; ++lon) {
      const double th = pi * lat / bands, ph = 2 * pi * lon / lons;
      out.corners.push_back(
          {radius * std::sin(th) * std::cos(ph), radius * std::sin(th) * std::sin(ph), radius * std::cos(th)});
    }
  // Maps (lat, lon) to a corner index with lon wrapped; for example, lat 2, lon 5 is 2 + 100 + 5 =
  // 107.
  auto at = [&](int lat, int lon) { return lat == 0 ? 0 : lat == bands ? 1 : 2 + (lat - 1) * lons + lon % lons; };
  for (int lat = 0; lat < bands; ++lat)
    for (int lon = 0; lon < lons; ++lon) {
      const int a = at(lat, lon), b = at(lat + 1, lon), c = at(lat + 1, lon + 1), d = at(lat, lon + 1);
      // 100 north triangles, 100 south triangles (a, pole, d) and 48 * 100 quads give 5,000 faces.
      if (lat == 0) out.faces.push_back({a, b, c});
      else if (lat == bands - 1) out.faces.push_back({a, b, d});
      else out.faces.push_back({a, b, c, d});
    }
  return out;
}

}  // namespace bench_meshes
