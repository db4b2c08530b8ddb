// write_bench_sphere: writes the benchmarks' UV sphere (radius 50 mm, rings
// from the north pole, 2 n (n - 1) facets) as a binary STL, for the load
// dialog benchmark. Usage: write_bench_sphere slices path.
// Not here: timing (the dialog is timed inside formvane, load_dialog_bench.lsp).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>

namespace {

// Three floats, written as they lie in memory: the 12 bytes a binary STL gives each normal and
// each corner.
struct P3 { float x, y, z; };

void put(std::ofstream& out, const P3& p) { out.write(reinterpret_cast<const char*>(&p), sizeof p); }

// Writes one 50-byte record: the unit normal of (b - a) x (c - a), so the corners' order sets its
// sense, then the three corners and a zero attribute word. A triangle with no area gets a zero
// normal.
void facet(std::ofstream& out, const P3& a, const P3& b, const P3& c) {
  const double ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
  const double vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
  const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  put(out, len > 0 ? P3{float(nx / len), float(ny / len), float(nz / len)} : P3{0, 0, 0});
  put(out, a);
  put(out, b);
  put(out, c);
  const uint16_t attributes = 0;
  out.write(reinterpret_cast<const char*>(&attributes), 2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_bench_sphere slices path\n");
    return 2;
  }
  const int n = std::atoi(argv[1]);
  if (n < 3 || n > 20000) {
    std::fprintf(stderr, "write_bench_sphere: slices from 3 to 20000\n");
    return 2;
  }
  const auto at = [&](int lat, int lon) {
    // lat runs from 0 at the north pole (z = 50) to n at the south pole (z = -50). lon % n makes
    // lon = n give the same bits as lon = 0, so the seam closes. For example, n = 4 and lat = 1
    // gives th = pi/4 and z ≈ 35.36.
    const double th = std::numbers::pi * lat / n, ph = 2 * std::numbers::pi * (lon % n) / n;
    return P3{float(50 * std::sin(th) * std::cos(ph)), float(50 * std::sin(th) * std::sin(ph)),
              float(50 * std::cos(th))};
  };
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  char header[80] = {};
  std::strncpy(header, "zorvex load dialog benchmark sphere", sizeof header - 1);
  out.write(header, 80);
  // The first and last rings have n facets each and the n - 2 rings between have 2n each, so n + n
  // + 2n(n - 2) = 2n(n - 1). For n = 1000 that is 1,998,000.
  const uint32_t count = uint32_t(2) * n * (n - 1);
  out.write(reinterpret_cast<const char*>(&count), 4);
  for (int lat = 0; lat < n; ++lat)
    for (int lon = 0; lon < n; ++lon) {
      const P3 a = at(lat, lon), b = at(lat + 1, lon), c = at(lat + 1, lon + 1), d = at(lat, lon + 1);
      // One pole point for the whole ring. sin(pi) is not exactly zero in double, so at(n, lon)
      // would move slightly with lon, and at(0, lon) can differ in the sign of zero.
      if (lat == 0) {
        facet(out, at(0, 0), b, c);
      } else if (lat == n - 1) {
        facet(out, a, at(n, 0), d);
      } else {
        // Each quad between two rings splits along its a-c diagonal.
        facet(out, a, b, c);
        facet(out, a, c, d);
      }
    }
  out.close();
  // Checked after close(), so a failed open or any failed write returns 1.
  if (!out) {
    std::fprintf(stderr, "write_bench_sphere: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
