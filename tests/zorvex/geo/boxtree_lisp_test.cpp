// boxtree_lisp_test.cpp: the box-tree functions of Lisp over real host
// bodies. The module is started as the host starts it; the test adds two Lisp
// functions that make and delete a body, then runs boxtree_functions.lsp.
#include "../../fixtures/module_environment.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"
#include "test_bodies.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// CL-USER::MAKE-TEST-BODY: ten triangles in a row along x (triangle i spans
// x from 2i to 2i + 1 in the plane z = 0) and one far away at z = 100.
void Lmake_test_body() {
  std::vector<std::array<POSITION3, 3>> triangles;
  for (int i = 0; i < 10; ++i) triangles.push_back({{{2.0 * i, 0, 0}, {2.0 * i + 1, 0, 0}, {2.0 * i, 1, 0}}});
  triangles.push_back({{{0, 0, 100}, {1, 0, 100}, {0, 1, 100}}});
  vs_return(make_entity_handle(make_triangle_body(triangles)));
}

// CL-USER::DELETE-TEST-BODY body.
void Ldelete_test_body() {
  delete static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  vs_return(Ct);
}

const auto* const g_module = ::testing::AddGlobalTestEnvironment(new MODULE_ENVIRONMENT);

}  // namespace

TEST(BoxTreeLisp, TreesOverBodiesAndHandlesThatOutliveThem) {
  LAOBJ* user = lisp_package("COMMON-LISP-USER");
  make_package_function("MAKE-TEST-BODY", Lmake_test_body, user, SYM_INTERNAL);
  make_package_function("DELETE-TEST-BODY", Ldelete_test_body, user, SYM_INTERNAL);
  const size_t live = ENTITY::live_count();

  // The checks in the package the script is read in.
  HX_EVAL_RESULT r = hx_eval_text(std::string("(let ((*package* (find-package \"COMMON-LISP-USER\"))) (load \"") +
                                  ZVX_SOURCE_ROOT + "/tests/fixtures/expect.lsp\"))");
  ASSERT_TRUE(r.ok) << r.error;
  r = hx_eval_text(std::string("(load \"") + ZVX_SOURCE_ROOT + "/tests/zorvex/geo/boxtree_functions.lsp\")");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ENTITY::live_count(), live) << "the test's bodies are gone, the trees hold no entity";
}
