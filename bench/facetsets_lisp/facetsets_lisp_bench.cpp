// facetsets_lisp_bench.cpp: the facet-set functions as a Lisp user calls
// them, in the host with the module started as the host starts it. The mesh
// part holds a binary STL of bench/meshes (write_bench_mesh sphere:SLICES),
// read without recognition into one face per facet; the model part holds
// the polyhedral sphere of 5,000 planar faces. Timed, wall and processor
// seconds each:
//  - items: TORV::PART-FACE-ITEMS of the model part (the argument list);
//  - from-faces: MAKE-FACETSETS-FROM-FACES of all 5,000 faces (the native
//    phases inside it are those of bench/facet_index);
//  - facets: GET-FACETS-OF-FACETSET of every set made;
//  - unrecognize: UNRECOGNIZE-FACETSET of every set made;
//  - big facets / big unrecognize: the same on one set of the first
//    min(10^6, half) facets of the mesh (made natively, not timed): the
//    handles handed out for every facet, then the set dissolved.
// The sets are made at the precision 0.5 mm, as in bench/facet_index.
// Usage: facetsets_lisp_bench MESH.stl
// Not a test: nothing here asserts a time. Reading the mesh is not timed.
#include "bench/meshes/polyhedral_sphere.h"
#include "host/kernel/brep/brep.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "tests/fixtures/module_environment.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Lmodel_body() {
  LAOBJ* args[2] = {eval_string("'cl-user::*model-body*"), make_entity_handle(bench_meshes::polyhedral_sphere())};
  vs_return(hx_funcall(2, eval_string("(function set)"), args));
}

void Lbig_set() {
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(eval_string("cl-user::*mesh-body*"), body_struct_def));
  SHELL* root = body->shell(0);
  const int n = std::min(1000000, root->number_of_faces() / 2);
  std::vector<FACE*> faces;
  faces.reserve(n);
  for (int i = 0; i < n; ++i) faces.push_back(root->face(i));
  auto* set = new SUBSHELL;
  root->attach_subshell(set);
  for (FACE* f : faces) set->add_face(f);
  LAOBJ* args[2] = {eval_string("'cl-user::*big*"), make_entity_handle(set)};
  vs_return(hx_funcall(2, eval_string("(function set)"), args));
}

const char* const timer =
    "(defmacro cl-user::timed (name &body body)"
    "  `(let ((real (get-internal-real-time)) (run (get-internal-run-time)))"
    "     (multiple-value-prog1 (progn ,@body)"
    "       (format t \"~&  ~16A ~8,3F s wall ~8,3F s cpu~%\" ,name"
    "               (/ (- (get-internal-real-time) real) internal-time-units-per-second 1.0)"
    "               (/ (- (get-internal-run-time) run) internal-time-units-per-second 1.0)))))";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: facetsets_lisp_bench MESH.stl\n");
    return 2;
  }
  MODULE_ENVIRONMENT module;
  module.SetUp();
  const std::string root = ZVX_SOURCE_ROOT;
  eval_lisp("(load \"" + root + "/tests/fixtures/expect.lsp\")");
  eval_lisp(timer);
  eval_lisp("(defparameter cl-user::*mesh-body* (getf (second (zvx.x:read-manufacturing-data \"" +
            std::string(argv[1]) + "\" :type :stl :surface-reconstruction nil"
            " :facecount-limit most-positive-fixnum)) :body))");
  eval_lisp("(defvar cl-user::*model-body* nil)");
  eval_lisp("(defvar cl-user::*big* nil)");
  if (!hx_call_native(Lmodel_body).ok) return 1;
  eval_lisp("(defparameter cl-user::*root* (torv::sel_item-item torv::root-parcel-sel-item))");
  eval_lisp("(progn (make-part \"model\" cl-user::*model-body* cl-user::*root* (g5::make-matrix-3d))"
            "       (make-part \"mesh\" cl-user::*mesh-body* cl-user::*root* (g5::make-matrix-3d)) nil)");
  std::printf("mesh: %s facets; model: %s faces\n",
              eval_lisp("(length (g5::body-faces cl-user::*mesh-body*))").c_str(),
              eval_lisp("(length (g5::body-faces cl-user::*model-body*))").c_str());
  std::fflush(stdout);
  eval_lisp(
      "(let* ((faces (cl-user::timed \"items\" (torv::part-face-items (ulx::hx-pathname-to-obj \"/model\"))))"
      "       (sets (cl-user::timed \"from-faces\" (zorvex::make-facetsets-from-faces faces"
      "                                  :mesh-part (ulx::hx-pathname-to-obj \"/mesh\")"
      "                                  :resolution 0.5)))"
      "       (n (cl-user::timed \"facets\" (loop for s in sets sum (length (zorvex::get-facets-of-facetset s))))))"
      "  (cl-user::timed \"unrecognize\" (mapc #'zorvex::unrecognize-facetset sets))"
      "  (format t \"  ~D sets, ~D facets in them~%\" (length sets) n) (finish-output) nil)");
  std::fflush(stdout);
  if (!hx_call_native(Lbig_set).ok) return 1;
  eval_lisp(
      "(let ((n (length (cl-user::timed \"big facets\" (zorvex::get-facets-of-facetset cl-user::*big*)))))"
      "  (cl-user::timed \"big unrecognize\" (zorvex::unrecognize-facetset cl-user::*big*))"
      "  (format t \"  one set of ~D facets~%\" n) (finish-output) nil)");
  module.TearDown();
  return 0;
}
