// Entity handles in Lisp: TYPEP agrees with the kernel's is-a, a handle reads
// back as its entity, and a handle of a deleted entity or of another type is
// refused with a Lisp error instead of being followed.
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/surface.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

ENTITY* g_entity = nullptr;
LAOBJ* g_symbol = nullptr;
ENTITY* g_read_back = nullptr;

class EntityHandles : public ::testing::Test {
protected:
  void SetUp() override {
    static char arg0[] = "entity_handles_test";
    static char* argv[] = {arg0, nullptr};
    hx_boot_lisp(1, argv);
  }
};

// Makes the handle of g_entity, binds it to CL-USER::*H* and reads it back
// with g_symbol.
void Lhandle_round_trip() {
  LAOBJ* h = make_entity_handle(g_entity);
  eval_string("(defvar cl-user::*h* nil)");
  LAOBJ* args[2] = {eval_string("'cl-user::*h*"), h};
  hx_funcall(2, eval_string("(function set)"), args);
  g_read_back = object_to_ENTITY_ptr(h, g_symbol);
  vs_return(h);
}

std::string typep(const char* type) {
  HX_EVAL_RESULT r = hx_eval_text(std::string("(if (typep cl-user::*h* '") + type + ") t nil)");
  EXPECT_TRUE(r.ok) << r.error;
  return r.values;
}

TEST_F(EntityHandles, TypepAgreesWithIsA) {
  plane* p = new plane({0, 0, 0}, {0, 0, 1});
  p->add_ref();
  g_entity = p;
  g_symbol = surface_struct_def;
  g_read_back = nullptr;
  HX_EVAL_RESULT r = hx_call_native(Lhandle_round_trip);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(g_read_back, static_cast<ENTITY*>(p));
  EXPECT_EQ(typep("geo::plane"), "T");
  EXPECT_EQ(typep("geo::surface"), "T");
  EXPECT_EQ(typep("g5::entity"), "T");
  EXPECT_EQ(typep("geo::cylinder"), "NIL");
  EXPECT_EQ(typep("g5::face"), "NIL");

  SUBSHELL* sub = new SUBSHELL;
  g_entity = sub;
  g_symbol = shell_struct_def;  // a subshell is a shell
  ASSERT_TRUE(hx_call_native(Lhandle_round_trip).ok);
  EXPECT_EQ(g_read_back, static_cast<ENTITY*>(sub));
  EXPECT_EQ(typep("g5::subshell"), "T");
  EXPECT_EQ(typep("g5::shell"), "T");
  EXPECT_EQ(typep("g5::body"), "NIL");
  delete sub;
  p->release();
}

TEST_F(EntityHandles, WrongTypeAndDeletedEntityAreRefused) {
  BODY* body = new BODY(new SHELL, 1e-6);
  g_entity = body;
  g_symbol = face_struct_def;
  HX_EVAL_RESULT r = hx_call_native(Lhandle_round_trip);
  EXPECT_FALSE(r.ok) << "a body handle read as a face";

  g_symbol = body_struct_def;
  ASSERT_TRUE(hx_call_native(Lhandle_round_trip).ok);
  delete body;
  g_entity = nullptr;
  r = hx_call_native([] { g_read_back = object_to_ENTITY_ptr(eval_string("cl-user::*h*"), body_struct_def); });
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("no longer exists"), std::string::npos) << r.error;
}

TEST_F(EntityHandles, NullEntityGivesNil) {
  HX_EVAL_RESULT r = hx_call_native([] { vs_return(make_entity_handle(nullptr)); });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, "NIL");
}

TEST_F(EntityHandles, OneHandlePerLiveEntity) {
  SUBSHELL* sub = new SUBSHELL;
  g_entity = sub;
  ASSERT_TRUE(hx_call_native([] { vs_return(make_ptr(g_entity, shell_struct_def)); }).ok);
  eval_string("(defvar cl-user::*first* nil)");
  HX_EVAL_RESULT r = hx_call_native([] {
    LAOBJ* first = make_ptr(g_entity, shell_struct_def);
    LAOBJ* again = make_entity_handle(g_entity);
    LAOBJ* args[2] = {eval_string("'cl-user::*first*"), first};
    hx_funcall(2, eval_string("(function set)"), args);
    vs_return(first == again ? Ct : Cnil);
  });
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.values, "T");
  // Made through the base type's symbol, it is the subshell's handle all the same.
  EXPECT_EQ(hx_eval_text("(if (typep cl-user::*first* 'g5::subshell) t nil)").values, "T");
  delete sub;
}

// A kept handle of a deleted entity stays refused when a new entity of the
// same size takes its address, whether or not the new one got a handle.
TEST_F(EntityHandles, StaleHandleRefusedAtReusedAddress) {
  for (bool new_one_has_handle : {false, true}) {
    SCOPED_TRACE(new_one_has_handle);
    SUBSHELL* old = new SUBSHELL;
    g_entity = old;
    g_symbol = subshell_struct_def;
    ASSERT_TRUE(hx_call_native(Lhandle_round_trip).ok);
    delete old;
    SUBSHELL* reused = new SUBSHELL;
    ASSERT_EQ(static_cast<void*>(reused), static_cast<void*>(old)) << "the pool hands out the freed slot first";
    g_entity = reused;
    if (new_one_has_handle) {
      ASSERT_TRUE(hx_call_native([] { vs_return(make_entity_handle(g_entity)); }).ok);
    }
    HX_EVAL_RESULT r =
        hx_call_native([] { g_read_back = object_to_ENTITY_ptr(eval_string("cl-user::*h*"), subshell_struct_def); });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("no longer exists"), std::string::npos) << r.error;
    delete reused;
  }
}

std::vector<SUBSHELL*> g_many;

// A session makes and drops handles by the thousand; the table of handles is
// made again from its live ones as they pile up, so the one handle kept is
// still the one answered, and the table stays the size of what lives.
TEST_F(EntityHandles, KeptHandleStaysOneWhileDroppedOnesPileUp) {
  SUBSHELL* kept = new SUBSHELL;
  g_entity = kept;
  g_symbol = subshell_struct_def;
  ASSERT_TRUE(hx_call_native(Lhandle_round_trip).ok);
  eval_string("(defvar cl-user::*table* g5::*handles*)");
  for (int round = 0; round < 10; ++round) {
    for (int k = 0; k < 2000; ++k) g_many.push_back(new SUBSHELL);
    HX_EVAL_RESULT r = hx_call_native([] {
      for (SUBSHELL* s : g_many) make_entity_handle(s);
      vs_return(Cnil);
    });
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(hx_eval_text("(si:gc t)").ok);
    for (SUBSHELL* s : g_many) delete s;
    g_many.clear();
  }
  HX_EVAL_RESULT same = hx_call_native([] { vs_return(make_entity_handle(g_entity) == eval_string("cl-user::*h*") ? Ct : Cnil); });
  ASSERT_TRUE(same.ok) << same.error;
  EXPECT_EQ(same.values, "T");
  EXPECT_EQ(hx_eval_text("(if (eq cl-user::*table* g5::*handles*) :same :renewed)").values, ":RENEWED");
  EXPECT_EQ(hx_eval_text("(< (hash-table-size g5::*handles*) 10000)").values, "T");
  delete kept;
}

void Lmake_owned_plane() {
  plane* p = new plane({0, 0, 0}, {0, 0, 1});
  p->add_ref();
  vs_return(make_owning_surface_handle(p));
}

// Handles of fitted surfaces own the caller's reference: dropped and
// collected, they give the surfaces back.
TEST_F(EntityHandles, OwningSurfaceHandlesReleaseWhenCollected) {
  make_package_function("MAKE-OWNED-PLANE", Lmake_owned_plane, lisp_package("CL-USER"), SYM_INTERNAL);
  const std::size_t before = surface::live_count();
  HX_EVAL_RESULT r = hx_eval_text("(progn (dotimes (i 10000) (cl-user::make-owned-plane)) t)");
  ASSERT_TRUE(r.ok) << r.error;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(hx_eval_text("(progn (si:gc t) (cl-user::make-owned-plane) nil)").ok);
  EXPECT_LT(surface::live_count(), before + 1000);
}

}  // namespace
