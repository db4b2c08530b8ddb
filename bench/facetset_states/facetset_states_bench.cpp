// facetset_states_bench.cpp: the state manager around a recognition run as
// the Recognize Faces dialog makes it (Next, then Back), through Lisp in the
// host with the module started as the host starts it. Each mesh is a flat
// grid plate of two triangles per square with a 5 x 10 patch of squares
// lifted, so the plate's flat facets and the patch's 100 top facets are two
// regions that growth within 0.1 rad does not leave; read without
// recognition, a face per facet. Per run, wall seconds:
//  - state: QRM::CURRENT-STATE and QRM::NOTE-STATE (the checkpoints Next
//    takes before it recognizes);
//  - grow: MAKE-RECOGNIZED-FACETSET from one seed within 0 to 0.1 rad
//    (the kernel records every facet moved into the set);
//  - facets: GET-FACETS-OF-FACETSET (a handle per facet);
//  - colour: TORV::SET-FACE-COLOR of those facets (recorded too);
//  - recover: QRM::RECOVER-STATE to the state before (Back);
// with the kernel's recorded steps and whether Back gave the body's text
// view back exactly. Runs: the whole plate from a corner at about 10^4, 10^5
// and 10^6 facets, then the 100-facet patch inside the 10^6-facet plate.
// Growth ratios are printed against the size before (about 10 is linear).
// Usage: facetset_states_bench [max-exponent]   (default 6)
// Writes its plates under /tmp and deletes them. Nothing is asserted.
#include "bench/meshes/bench_meshes.h"
#include "host/kernel/brep/brep_undo.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "tests/fixtures/module_environment.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench_meshes::FACET;

// An n x n plate of unit squares on z = 0 whose vertices with 10 <= x <= 15
// and 10 <= y <= 20 stand at z = 1: the patch's 5 x 10 squares are flat at
// the top, the squares around it slanted.
std::vector<FACET> lifted_plate(int n) {
  auto z = [](int x, int y) { return x >= 10 && x <= 15 && y >= 10 && y <= 20 ? 1.0f : 0.0f; };
  std::vector<FACET> facets;
  facets.reserve(std::size_t(2) * n * n);
  auto add = [&](int ax, int ay, int bx, int by, int cx, int cy) {
    FACET f{{0, 0, 0}, {{float(ax), float(ay), z(ax, ay)}, {float(bx), float(by), z(bx, by)}, {float(cx), float(cy), z(cx, cy)}}};
    // The normal the file states is the one readers take.
    const float u[3] = {f.corner[1][0] - f.corner[0][0], f.corner[1][1] - f.corner[0][1], f.corner[1][2] - f.corner[0][2]};
    const float v[3] = {f.corner[2][0] - f.corner[0][0], f.corner[2][1] - f.corner[0][1], f.corner[2][2] - f.corner[0][2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; ++k) f.normal[k] = n[k] / len;
    facets.push_back(f);
  };
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      add(x, y, x + 1, y, x + 1, y + 1);
      add(x, y, x + 1, y + 1, x, y + 1);
    }
  return facets;
}

struct RUN {
  std::string what;
  long facets = 0;   // in the set grown
  long plate = 0;
  double state = 0, grow = 0, facets_list = 0, colour = 0, recover = 0;
  std::size_t steps = 0;
  bool exact = false;
};

double seconds_of(const std::string& form) {
  const auto t = std::chrono::steady_clock::now();
  eval_lisp(form);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// One Next and Back from the seed at (x, y) (a facet's centre on the plate).
RUN next_and_back(const std::string& what, double x, double y) {
  RUN r;
  r.what = what;
  eval_lisp("(defparameter cl-user::*before* (formvane::body-text cl-user::*part*))");
  eval_lisp("(defparameter cl-user::*seed* (torv::sel_item-item (torv::part-face-near cl-user::*part* "
            "(frame2::make-gpnt3d :x " + std::to_string(x) + " :y " + std::to_string(y) + " :z 0))))");
  const std::size_t mark = BREP_UNDO::mark();
  r.state = seconds_of("(progn (defparameter cl-user::*saved* (qrm::current-state g5::*g5-state-manager*))"
                       " (qrm::note-state g5::*g5-state-manager*) nil)");
  r.grow = seconds_of("(progn (defparameter cl-user::*set* (zorvex::make-recognized-facetset cl-user::*seed*"
                      " :min-angle 0 :max-angle 0.1)) nil)");
  r.facets_list = seconds_of("(progn (defparameter cl-user::*faces* (zorvex::get-facets-of-facetset cl-user::*set*)) nil)");
  r.colour = seconds_of("(progn (torv::set-face-color cl-user::*faces* 16776960) nil)");
  r.steps = BREP_UNDO::mark() - mark;
  r.facets = std::atol(eval_lisp("(length (zorvex::get-facets-of-facetset cl-user::*set*))").c_str());
  r.recover = seconds_of("(progn (qrm::recover-state cl-user::*saved* g5::*g5-state-manager*) nil)");
  r.exact = eval_lisp("(equal cl-user::*before* (formvane::body-text cl-user::*part*))") == "T";
  return r;
}

void print(const RUN& r, const RUN* before) {
  std::printf("%-12s plate %8ld  set %8ld  steps %8zu  state %7.4f  grow %7.3f  facets %7.3f  colour %7.3f  recover %7.4f  %s\n",
              r.what.c_str(), r.plate, r.facets, r.steps, r.state, r.grow, r.facets_list, r.colour, r.recover,
              r.exact ? "text back" : "TEXT DIFFERS");
  if (before)
    std::printf("%-12s ratios: set %.1f  grow %.1f  facets %.1f  colour %.1f  recover %.1f  state %.1f\n", "",
                double(r.facets) / before->facets, r.grow / before->grow, r.facets_list / before->facets_list,
                r.colour / before->colour, r.recover / before->recover, r.state / before->state);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int max_exponent = argc > 1 ? std::atoi(argv[1]) : 6;
  MODULE_ENVIRONMENT module;
  module.SetUp();
  eval_lisp("(load \"" + std::string(ZVX_SOURCE_ROOT) + "/tests/fixtures/expect.lsp\")");
  std::vector<RUN> runs;
  for (int e = 4; e <= max_exponent; ++e) {
    const int n = int(std::lround(std::sqrt(std::pow(10.0, e) / 2)));
    const std::string path = "/tmp/zvx_facetset_states_" + std::to_string(getpid()) + "_" + std::to_string(n) + ".stl";
    if (!bench_meshes::write_binary_stl(path, lifted_plate(n))) return 1;
    eval_lisp("(defparameter cl-user::*part* (let ((p (torv::create_npart3)))"
              " (torv::add_body_to_part p (getf (second (zvx.x:read-manufacturing-data \"" + path +
              "\" :type :stl :surface-reconstruction nil :facecount-limit most-positive-fixnum)) :body))"
              " (torv::assign_name p \"plate" + std::to_string(e) + "\")"
              " (torv::insert_child (torv::sel_item-item torv::root-parcel-sel-item) -1 p)"
              " (ulx::hx-pathname-to-obj \"/plate" + std::to_string(e) + "\")))");
    if (!std::getenv("KEEP_PLATE")) unlink(path.c_str());
    RUN r = next_and_back("plate 10^" + std::to_string(e), 0.75, 0.25);
    r.plate = 2L * n * n;
    print(r, runs.empty() ? nullptr : &runs.back());
    runs.push_back(r);
    if (e == max_exponent) {
      RUN patch = next_and_back("patch", 12.75, 15.25);
      patch.plate = r.plate;
      print(patch, nullptr);
      std::printf("%-12s against the whole plate: set %.5f  grow %.5f  colour %.5f  recover %.5f\n", "",
                  double(patch.facets) / r.facets, patch.grow / r.grow, patch.colour / r.colour, patch.recover / r.recover);
    }
  }
  module.TearDown();
  return 0;
}
