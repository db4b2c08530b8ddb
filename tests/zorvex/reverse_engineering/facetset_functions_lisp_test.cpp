// facetset_functions_lisp_test.cpp: UNRECOGNIZE-FACETSET on a set that lies
// inside another set (a model made by other means than the module's growth,
// which never nests sets): its faces go back to the body's own shell, in no
// set at all; fitted surfaces dropped by Lisp are given back. The module is
// started as the host starts it.
#include "tests/fixtures/module_environment.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

// Hangs a set of the first four faces under the body's shell and a set of
// the first two inside it; the inner set's handle goes to CL-USER::*INNER*.
void Lnest_sets() {
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(eval_string("cl-user::*body*"), body_struct_def));
  SHELL* root = body->shell(0);
  FACE* faces[4];
  for (int i = 0; i < 4; ++i) faces[i] = root->face(i);
  auto* outer = new SUBSHELL;
  root->attach_subshell(outer);
  for (FACE* f : faces) outer->add_face(f);
  auto* inner = new SUBSHELL;
  outer->attach_subshell(inner);
  inner->add_face(faces[0]);
  inner->add_face(faces[1]);
  LAOBJ* args[2] = {eval_string("'cl-user::*inner*"), make_entity_handle(inner)};
  vs_return(hx_funcall(2, eval_string("(function set)"), args));
}

TEST(UnrecognizeFacetset, NestedSetGivesItsFacesToTheRootShell) {
  const std::string root = ZVX_SOURCE_ROOT;
  eval_lisp("(load \"" + root + "/tests/fixtures/expect.lsp\")");
  eval_lisp("(load \"" + root + "/tests/fixtures/deviation_fixtures.lsp\")");
  eval_lisp("(defparameter cl-user::*body* (read-body \"nested.stl\" (box-facets 10)))");
  eval_lisp("(defvar cl-user::*inner* nil)");
  HX_EVAL_RESULT r = hx_call_native(Lnest_sets);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(eval_lisp("(length (zorvex::get-facets-of-facetset cl-user::*inner*))"), "2");
  EXPECT_EQ(eval_lisp("(let ((fs (zorvex::get-facets-of-facetset cl-user::*inner*)))"
                 "  (list (zorvex::unrecognize-facetset cl-user::*inner*)"
                 "        (mapcar #'zorvex::get-facetset-of-face fs)))"),
            "(T (NIL NIL))");
  // Emptied and without sets of its own, the inner set is gone; the outer
  // one, which holds nothing but it, goes only when dissolved itself.
  EXPECT_EQ(eval_lisp("(fails-p (lambda () (zorvex::get-facets-of-facetset cl-user::*inner*)))"), "T");
}

// Fitted surfaces belong to their handles: dropped in a loop and collected,
// they do not pile up.
TEST(FitPlane, DroppedSurfacesGoWithTheirHandles) {
  eval_lisp("(defparameter cl-user::*points* (loop for (x y) in '((0 0) (1 0) (0 1) (1 1))"
       " collect (frame2::make-gpnt3d :x x :y y :z 3)))");
  const std::size_t before = surface::live_count();
  EXPECT_EQ(eval_lisp("(progn (dotimes (i 10000) (zorvex::fit-plane cl-user::*points*)) t)"), "T");
  for (int i = 0; i < 4; ++i) eval_lisp("(progn (si:gc t) (zorvex::fit-plane cl-user::*points*) nil)");
  EXPECT_LT(surface::live_count(), before + 100);
}

// The faces' body lends its resolution to the matching only: the refused
// calls leave the host's own resolution as it was.
TEST(MakeFacetsetsFromFaces, RefusedFacesLeaveTheGlobalResolution) {
  const std::string root = ZVX_SOURCE_ROOT;
  eval_lisp("(load \"" + root + "/tests/fixtures/expect.lsp\")");
  eval_lisp("(load \"" + root + "/tests/fixtures/deviation_fixtures.lsp\")");
  eval_lisp("(defparameter cl-user::*cad* (part-item \"res_cad\" (read-body \"res_cad.stl\" (box-facets 10) t)))");
  eval_lisp("(defparameter cl-user::*mesh* (part-item \"res_mesh\" (read-body \"res_mesh.stl\" (box-facets 10))))");
  const resolution saved = get_g5_geores();
  ASSERT_EQ(get_g5_geores().set_resolution(0.0037, SNAP_GRID_KEEP), nullptr);
  const resolution before = get_g5_geores();
  const struct {
    const char* faces;
    const char* sets;
  } cases[] = {{"(let ((f (torv::part-face-items cl-user::*cad*)))"
                "  (list (first f) (first (torv::part-face-items cl-user::*mesh*)) (second f)))",
                "1"},
               {"(list cl-user::*cad*)", "0"}};
  for (const auto& [faces, want] : cases) {
    const std::string sets = eval_lisp(std::string("(length (mapc #'zorvex::unrecognize-facetset"
                                                   " (zorvex::make-facetsets-from-faces ") +
                                       faces + " :mesh-part cl-user::*mesh*)))");
    EXPECT_EQ(sets, want) << faces;
    EXPECT_TRUE(get_g5_geores() == before) << faces << ": " << get_g5_geores().resabs();
  }
  get_g5_geores() = saved;
}

}  // namespace
