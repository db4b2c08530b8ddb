// merge_bench: time of merge_faces_on_same_surface on a flat square grid of
// triangles, every triangle a face (each on its own plane: an import without
// reconstruction; or all on one shared plane: a recognized region).
// Usage: merge_bench [triangles...]   (default 100000 1000000)
// Prints one line per size and mode: build, merge and delete times.
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/merge_faces.h"
#include "host/kernel/brep/surface.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// An m x m grid of unit squares on z = 0, two triangles each.
BODY* flat_grid(int m, bool shared_plane) {
  // w vertices per side, held row by row at v[j * w + i].
  const int w = m + 1;
  std::vector<VERTEX*> v(size_t(w) * w);
  for (int j = 0; j < w; ++j)
    for (int i = 0; i < w; ++i) v[size_t(j) * w + i] = new VERTEX(new point3({double(i), double(j), 0.0}));
  auto vx = [&](int i, int j) { return v[size_t(j) * w + i]; };
  auto make_edge = [](VERTEX* a, VERTEX* b) {
    MOD_INFO* error = nullptr;
    return new EDGE(a, b, new straight(a->position(), uvec3(b->position() - a->position())), error);
  };
  // h holds w rows of m edges along x, vert holds m rows of w edges along y, and diag holds one
  // edge per square from (i, j) to (i + 1, j + 1). For m = 2 that is 6, 6 and 4 edges on 9
  // vertices, giving 8 faces.
  std::vector<EDGE*> h(size_t(m) * w), vert(size_t(w) * m), diag(size_t(m) * m);
  for (int j = 0; j < w; ++j)
    for (int i = 0; i < m; ++i) h[size_t(j) * m + i] = make_edge(vx(i, j), vx(i + 1, j));
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < w; ++i) vert[size_t(j) * w + i] = make_edge(vx(i, j), vx(i, j + 1));
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) diag[size_t(j) * m + i] = make_edge(vx(i, j), vx(i + 1, j + 1));

  SHELL* shell = new SHELL;
  // With a shared plane, the bench holds its own reference while every face takes the plane, and
  // drops it once all faces are made.
  plane* one = shared_plane ? new plane({0, 0, 0}, {0, 0, 1}) : nullptr;
  if (one) one->add_ref();
  auto face = [&](std::initializer_list<std::pair<EDGE*, bool>> sides) {
    // Without a shared plane, each face gets a plane of its own: the same z = 0 geometry, but a
    // separate object.
    FACE* f = new FACE(one ? static_cast<surface*>(one) : new plane({0, 0, 0}, {0, 0, 1}), false);
    COEDGE* first = nullptr;
    COEDGE* last = nullptr;
    for (auto [e, reversed] : sides) {
      // Each coedge is linked to the one before it; the chain is closed into a ring after the
      // loop.
      last = new COEDGE(e, reversed, last, nullptr);
      if (!first) first = last;
    }
    last->set_next(first);
    first->set_previous(last);
    new LOOP(first, f, LOOP_OUTER, true, true);
    shell->add_face(f);
  };
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      EDGE* bottom = h[size_t(j) * m + i];
      EDGE* top = h[size_t(j + 1) * m + i];
      EDGE* left = vert[size_t(j) * w + i];
      EDGE* right = vert[size_t(j) * w + i + 1];
      EDGE* d = diag[size_t(j) * m + i];
      // The lower-right triangle runs the diagonal backwards and the upper-left runs it forwards.
      // Every edge between two faces is used once in each direction.
      face({{bottom, false}, {right, false}, {d, true}});
      face({{d, false}, {top, true}, {left, true}});
    }
  if (one) one->release();
  return new BODY(shell, 1e-6);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atol(argv[i]));
  if (sizes.empty()) sizes = {100000, 1000000};
  std::printf("%-12s %-7s %10s %10s %10s %10s %10s %10s\n", "triangles", "planes", "build s", "merge s", "delete s",
              "faces-", "edges-", "vertices-");
  for (long n : sizes) {
    // m is rounded up so that 2m² reaches n. For n = 100000, sqrt(50000) ≈ 223.6 gives m = 224 and
    // 100,352 triangles, and 2m² is what gets printed.
    const int m = int(std::ceil(std::sqrt(n / 2.0)));
    for (bool shared : {false, true}) {
      auto t0 = std::chrono::steady_clock::now();
      BODY* body = flat_grid(m, shared);
      const double build = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, false);
      const double merge = seconds_since(t0);
      t0 = std::chrono::steady_clock::now();
      delete body;
      const double del = seconds_since(t0);
      // "(refused)" marks a merge whose result has ok unset, printed next to the counts it
      // reports.
      std::printf("%-12ld %-7s %10.3f %10.3f %10.3f %10llu %10llu %10llu%s\n", 2L * m * m, shared ? "shared" : "own",
                  build, merge, del, (unsigned long long)r.faces_removed, (unsigned long long)r.edges_removed,
                  (unsigned long long)r.vertices_removed, r.ok ? "" : "  (refused)");
    }
  }
  return 0;
}
