// box_lisp.cpp: the Lisp box functions. Each parses its arguments, converts
// boxes with the host's point conversions, calls one box operation or tree
// query and converts the result back.
//
// A BOXTREE handle holds the number under which its tree sits in a registry,
// never an address: numbers are not reused, so a stale or twice-destroyed
// handle finds nothing. Such a handle is a Lisp error for a query; for
// DESTROY-BOXTREE it is nothing to destroy (T, as for any handle), instead
// of reaching freed memory.
// An empty result box (shrunk past its centre, or from NaN corners) is NIL,
// the same as an empty intersection.
#include "zorvex/geo/src/box_lisp.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/viewport.h"
#include "host/lisp/bindings/entity_handles.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/geo/src/boxtree.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace {

using FACE_TREE = OBJECT_BOXTREE<BOXED_FACE>;

LAOBJ* g_boxtree_symbol = nullptr;

class BOXTREE_REGISTRY {
public:
  uint64_t add(std::unique_ptr<FACE_TREE> tree) {
    const uint64_t id = m_next++;
    m_trees.emplace(id, std::move(tree));
    return id;
  }
  FACE_TREE* find(uint64_t id) const {
    auto it = m_trees.find(id);
    return it == m_trees.end() ? nullptr : it->second.get();
  }
  bool destroy(uint64_t id) { return m_trees.erase(id) != 0; }

private:
  std::unordered_map<uint64_t, std::unique_ptr<FACE_TREE>> m_trees;
  uint64_t m_next = 1;  // 0 is the slot default of a handle made in Lisp
};

BOXTREE_REGISTRY& registry() {
  static BOXTREE_REGISTRY r;
  return r;
}

LAOBJ* cons_symbol() {
  static LAOBJ* s = find_symbol("CONS", lisp_package("COMMON-LISP"));
  return s;
}

BOX3 object_to_box(LAOBJ* x) {
  check_type(x, cons_symbol());
  const POSITION3 lower = object_to_POSITION3(kar(x));
  const POSITION3 upper = object_to_POSITION3(kar(kdr(x)));
  return BOX3(lower, upper);
}

LAOBJ* box_to_object(const BOX3& b) {
  if (b.is_empty()) return Cnil;
  LAOBJ* lower = make_gpnt3d(b.low());
  return list(2, lower, make_gpnt3d(b.high()));
}

void check_exact(int n) {
  if (vs_top - vs_base != n) VS::check_arg_failed(n);
}

// The registry number of a handle; 0 (no tree) for a number that no tree
// ever had. The slot is read with its accessor, since a handle made in Lisp
// may hold any integer (a negative one too) and the host's address reader
// takes only addresses.
uint64_t handle_id(LAOBJ* handle) {
  check_type(handle, g_boxtree_symbol);
  static LAOBJ* accessor = vkl_find_symbol("BOXTREE-BOXTREE-PTR", sModule.get_main_package());
  const int id = object_to_int(funcall(1, accessor, handle));
  return id > 0 ? static_cast<uint64_t>(id) : 0;
}

void Lmake_body_boxtree() {
  check_exact(1);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  FACE_BOXES faces(body);
  auto tree = std::make_unique<FACE_TREE>(faces);
  const uint64_t id = registry().add(std::move(tree));
  vs_return(make_ptr(reinterpret_cast<void*>(static_cast<uintptr_t>(id)), g_boxtree_symbol));
}

void Ldestroy_boxtree() {
  check_exact(1);
  registry().destroy(handle_id(vs_base[0]));
  vs_return(Ct);
}

void Lget_boxtree_collisions() {
  check_exact(2);
  LAOBJ* handle = vs_base[0];
  FACE_TREE* tree = registry().find(handle_id(handle));
  if (!tree) FEerror("~S names no box tree: it was destroyed or never made", 1, handle);
  const BOX3 query = object_to_box(vs_base[1]);
  LAOBJ* result = Cnil;
  // Faces deleted since the tree was made are left out, never followed.
  tree->collisions(query, [&result](BOXED_FACE& f) {
    if (ENTITY::is_live(f.get_face())) result = make_cons(make_entity_handle(f.get_face()), result);
  });
  vs_return(result);
}

void Ltransform_box() {
  check_exact(2);
  BOX3 box = object_to_box(vs_base[0]);
  box *= object_to_transf(vs_base[1]);
  vs_return(box_to_object(box));
}

void Linflate_box() {
  check_exact(2);
  BOX3 box = object_to_box(vs_base[0]);
  box.grow_abs(object_to_double(vs_base[1]));
  vs_return(box_to_object(box));
}

void Lbox_union() {
  if (vs_top == vs_base) too_few_arguments();
  LAOBJ** base = vs_base;
  const long n = vs_top - vs_base;
  BOX3 box = object_to_box(base[0]);
  for (long i = 1; i < n; ++i) box |= object_to_box(base[i]);
  vs_return(box_to_object(box));
}

void Lbox_intersection() {
  if (vs_top == vs_base) too_few_arguments();
  LAOBJ** base = vs_base;
  const long n = vs_top - vs_base;
  BOX3 box = object_to_box(base[0]);
  // An empty result stays empty: the boxes after it are not read.
  for (long i = 1; i < n && !box.is_empty(); ++i) box &= object_to_box(base[i]);
  vs_return(box_to_object(box));
}

void Lbox_contains_p() {
  if (vs_top - vs_base < 2) too_few_arguments();
  LAOBJ** base = vs_base;
  const BOX3 outer = object_to_box(base[0]);
  vs_return(outer.contains(object_to_box(base[1])) ? Ct : Cnil);
}

void Lget_viewport_xform() {
  check_exact(1);
  G_VP* vp = nullptr;
  if (!g_lisp_util_get_gvp(vs_base[0], vp)) {
    vs_return(Cnil);
    return;
  }
  const TRANSFORM3 frame(origin3, vp->inq_x_vec(), vp->inq_up_vec(), true);
  vs_return(make_transf(frame.inverse()));
}

}  // namespace

void box_lisp_register(LAOBJ* boxtree_symbol) {
  g_boxtree_symbol = boxtree_symbol;
  LAOBJ* package = sModule.get_main_package();
  const struct {
    const char* name;
    NATIVE_FN fn;
  } functions[] = {
      {"MAKE-BODY-BOXTREE", Lmake_body_boxtree},     {"DESTROY-BOXTREE", Ldestroy_boxtree},
      {"GET-BOXTREE-COLLISIONS", Lget_boxtree_collisions}, {"TRANSFORM-BOX", Ltransform_box},
      {"BOX-UNION", Lbox_union},                     {"BOX-INTERSECTION", Lbox_intersection},
      {"BOX-CONTAINS-P", Lbox_contains_p},           {"INFLATE-BOX", Linflate_box},
      {"GET-VIEWPORT-XFORM", Lget_viewport_xform},
  };
  for (const auto& f : functions) make_package_function(f.name, f.fn, package, SYM_INTERNAL);
}
