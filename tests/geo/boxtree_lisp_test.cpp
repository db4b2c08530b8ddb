// boxtree_lisp_test.cpp: the box-tree functions of Lisp over real host
// bodies. The module is loaded as the host loads it; the test adds two Lisp
// functions that make and delete a body, then runs boxtree_functions.lsp.
#include "host/kernel/brep.h"
#include "host/kernel/curve.h"
#include "host/kernel/surface.h"
#include "host/lisp/entity_handles.h"
#include "host/lisp/lisp.h"
#include "host/lisp/loader.h"
#include "host/lisp/runtime.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// One triangle as a face of its own: three vertices, straight edges, a loop.
FACE* make_triangle(const POSITION3& a, const POSITION3& b, const POSITION3& c) {
  const POSITION3 corners[3] = {a, b, c};
  VERTEX* v[3];
  for (int i = 0; i < 3; ++i) v[i] = new VERTEX(new point3(corners[i]));
  FACE* face = new FACE(new plane(a, uvec3(cross(b - a, c - a))), false);
  COEDGE* first = nullptr;
  COEDGE* last = nullptr;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    MOD_INFO* error = nullptr;
    EDGE* e = new EDGE(v[i], v[j], new straight(corners[i], uvec3(corners[j] - corners[i])), error);
    last = new COEDGE(e, false, last, nullptr);
    if (!first) first = last;
  }
  last->set_next(first);
  first->set_previous(last);
  new LOOP(first, face, LOOP_OUTER, true, true);
  return face;
}

// CL-USER::MAKE-TEST-BODY: ten triangles in a row along x (triangle i spans
// x from 2i to 2i + 1 in the plane z = 0) and one far away at z = 100.
void Lmake_test_body() {
  SHELL* shell = new SHELL;
  for (int i = 0; i < 10; ++i)
    shell->add_face(make_triangle({2.0 * i, 0, 0}, {2.0 * i + 1, 0, 0}, {2.0 * i, 1, 0}));
  shell->add_face(make_triangle({0, 0, 100}, {1, 0, 100}, {0, 1, 100}));
  vs_return(make_entity_handle(new BODY(shell, 1e-6)));
}

// CL-USER::DELETE-TEST-BODY body.
void Ldelete_test_body() {
  delete static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  vs_return(Ct);
}

}  // namespace

TEST(BoxTreeLisp, TreesOverBodiesAndHandlesThatOutliveThem) {
  static char arg0[] = "boxtree_lisp_test";
  static char* argv[] = {arg0, nullptr};
  hx_boot_lisp(1, argv);
  void* module = dlopen(ZVX_MODULE_PATH, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(module, nullptr) << dlerror();
  hx_add_library_handle(module);
  auto init = reinterpret_cast<void (*)()>(dlsym(module, "init_load_init"));
  ASSERT_NE(init, nullptr);
  HX_EVAL_RESULT r = hx_call_native(init);
  ASSERT_TRUE(r.ok) << r.error;

  LAOBJ* user = lisp_package("COMMON-LISP-USER");
  make_package_function("MAKE-TEST-BODY", Lmake_test_body, user, SYM_INTERNAL);
  make_package_function("DELETE-TEST-BODY", Ldelete_test_body, user, SYM_INTERNAL);
  const size_t live = ENTITY::live_count();

  r = hx_eval_text(std::string("(load \"") + ZVX_TEST_DIR + "/boxtree_functions.lsp\")");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ENTITY::live_count(), live) << "the test's bodies are gone, the trees hold no entity";
}
