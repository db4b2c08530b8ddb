// face_chart_bench.cpp: points per second through FACE::contains_point and
// through a FACE_CHART of the same face, on faces of 10, 100 and 10,000
// edges: a plane face whose periphery wobbles around a circle of radius 40 mm
// with a round hole of a tenth of the edges, and a cylinder band of radius
// 20 mm between two wavy rings. Points are random over the face's box on its
// surface (about half of them inside). Also the time to build the chart, and
// a count of differing answers (always 0).
// Usage: face_chart_bench [plain | prepared | both] [seconds per figure]
// With plain or prepared only that side runs, for whole-process comparisons.
#include "host/kernel/brep/brep.h"
#include "zorvex/geo/src/face_chart.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/brep_drafts.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using CLOCK = std::chrono::steady_clock;
double seconds_since(CLOCK::time_point t) { return std::chrono::duration<double>(CLOCK::now() - t).count(); }

constexpr double pi = 3.14159265358979323846;
using RING = std::vector<POSITION3>;

FACE* plate(int edges) {
  const int hole = std::max(3, edges / 10), outer = edges - hole;
  RING out, in;
  for (int k = 0; k < outer; ++k) {
    const double t = 2 * pi * k / outer, r = 40 + 3 * std::sin(9 * t);
    out.push_back({r * std::cos(t), r * std::sin(t), 0});
  }
  for (int k = 0; k < hole; ++k) {
    const double t = -2 * pi * k / hole;
    in.push_back({10 + 8 * std::cos(t), 5 + 8 * std::sin(t), 0});
  }
  return ring_face(new plane({0, 0, 0}, {0, 0, 1}), {out, in});
}

FACE* band(int edges) {
  const int low = edges / 2, high = edges - low;
  RING a, b;
  for (int k = 0; k < low; ++k) {
    const double t = 2 * pi * k / low;
    a.push_back({20 * std::cos(t), 20 * std::sin(t), 2 * std::sin(5 * t)});
  }
  for (int k = 0; k < high; ++k) {
    const double t = -2 * pi * k / high;
    b.push_back({20 * std::cos(t), 20 * std::sin(t), 30 + 2 * std::cos(3 * t)});
  }
  return ring_face(new cylinder({0, 0, 0}, {0, 0, 1}, 20), {a, b});
}

std::vector<POSITION3> points(const FACE* f, int n) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0, 1);
  const BOX3 box = f->bounding_box();
  const POSITION3 lo = box.low(), hi = box.high();
  std::vector<POSITION3> out;
  while (static_cast<int>(out.size()) < n) {
    POSITION3 p{lo.x + unit(rng) * (hi.x - lo.x), lo.y + unit(rng) * (hi.y - lo.y), lo.z + unit(rng) * (hi.z - lo.z)};
    pt_on_sf foot;
    double d;
    if (f->get_surface()->closest_point(p, foot, d) == nullptr) out.push_back(foot.position());
  }
  return out;
}

// Points per second of ask over the points, repeated for about `seconds`.
template <class ASK>
double rate(const std::vector<POSITION3>& pts, double seconds, ASK&& ask, long& inside) {
  long asked = 0;
  inside = 0;
  const CLOCK::time_point t = CLOCK::now();
  do {
    for (const POSITION3& p : pts) inside += ask(p) == 1;
    asked += static_cast<long>(pts.size());
  } while (seconds_since(t) < seconds);
  return asked / seconds_since(t);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "both";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0.5;
  const bool plain = mode != "prepared", prepared = mode != "plain";
  std::printf("| face | edges | chart build | plain points/s | prepared points/s | prepared / plain | differing |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  for (const char* kind : {"plate", "band"}) {
    for (int edges : {10, 100, 10000}) {
      FACE* f = std::strcmp(kind, "plate") == 0 ? plate(edges) : band(edges);
      const std::vector<POSITION3> pts = points(f, 2000);
      CLOCK::time_point t = CLOCK::now();
      const FACE_CHART chart(f);
      const double build = seconds_since(t);
      long in_plain = 0, in_prepared = 0, differing = 0;
      const double a = plain ? rate(pts, seconds, [&](const POSITION3& p) { return f->contains_point(p, 0, 0); }, in_plain) : 0;
      const double b = prepared ? rate(pts, seconds, [&](const POSITION3& p) { return chart.contains_point(p); }, in_prepared) : 0;
      if (plain && prepared)
        for (const POSITION3& p : pts) differing += f->contains_point(p, 0, 0) != chart.contains_point(p);
      std::printf("| %s | %d | %.1f us | %.3g M | %.3g M | %.1f | %ld |\n", kind, edges, build * 1e6, a * 1e-6, b * 1e-6,
                  a > 0 ? b / a : 0.0, differing);
      delete f;
    }
  }
  return 0;
}
