// geometry_lisp.cpp: 3D points, transformations and viewports between the
// kernel's values and their Lisp structures (host/lsp/geometry.lsp). Called
// by native Lisp functions (the module's box functions, imports and exports).
// Not here: any geometry beyond copying numbers; the structures' own Lisp
// functions.
#include "host/lisp/runtime/protect.h"  // first: it sets up ECL for this file
#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/viewport.h"

namespace {

// Interned symbols stay reachable through their packages.
cl_object g_gpnt3d = nullptr;
cl_object g_transform = nullptr;
cl_object g_viewport = nullptr;

cl_object gpnt3d_symbol() { return hx_interned(g_gpnt3d, "GPNT3D", "FRAME2"); }
cl_object transform_symbol() { return hx_interned(g_transform, "TRANSFORMATION-3D", "G5"); }
cl_object viewport_symbol() { return hx_interned(g_viewport, "VIEWPORT", "FRAME2"); }

cl_object structure_class(cl_object name) {
  return hx_apply(ecl_make_symbol("FIND-CLASS", "COMMON-LISP"), cl_list(1, name));
}

bool is_a(cl_object x, cl_object type) {
  return hx_apply(ecl_make_symbol("TYPEP", "COMMON-LISP"), cl_list(2, x, type)) != ECL_NIL;
}

cl_object slot(cl_object x, cl_object name, int index) {
  return hx_protect_call([&] { return ecl_structure_ref(x, name, index); });
}

// Slots of G5::TRANSFORMATION-3D in order.
enum { T0 = 0, A11 = 3, SCALE = 12, FLAG1 = 13, SLOT_COUNT = 19 };

}  // namespace

LAOBJ* make_gpnt3d(const POSITION3& p) {
  return si_make_structure(5, structure_class(gpnt3d_symbol()), ecl_make_double_float(p.x),
                           ecl_make_double_float(p.y), ecl_make_double_float(p.z), ECL_NIL);
}

POSITION3 object_to_POSITION3(LAOBJ* x) {
  if (!is_a(x, gpnt3d_symbol())) hx_wrong_type(gpnt3d_symbol(), x);
  return {object_to_double(slot(x, gpnt3d_symbol(), 0)), object_to_double(slot(x, gpnt3d_symbol(), 1)),
          object_to_double(slot(x, gpnt3d_symbol(), 2))};
}

VECTOR3 object_to_VECTOR3(LAOBJ* x) { return to_vector(object_to_POSITION3(x)); }

LAOBJ* make_transf(const TRANSFORM3& t) {
  cl_object v[SLOT_COUNT];
  for (int r = 0; r < 3; ++r) {
    v[T0 + r] = ecl_make_double_float(t(r, 3));
    for (int c = 0; c < 3; ++c) v[A11 + 3 * r + c] = ecl_make_double_float(t(r, c));
  }
  v[SCALE] = ecl_make_double_float(1.0);
  const int flags[6] = {1, 0, 0, 1, 0, 0};  // those of MAKE-MATRIX-3D's defaults
  for (int i = 0; i < 6; ++i) v[FLAG1 + i] = ecl_make_fixnum(flags[i]);
  cl_object cls = structure_class(transform_symbol());
  return si_make_structure(SLOT_COUNT + 1, cls, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                           v[10], v[11], v[12], v[13], v[14], v[15], v[16], v[17], v[18]);
}

TRANSFORM3 object_to_transf(LAOBJ* x) {
  if (!is_a(x, transform_symbol())) hx_wrong_type(transform_symbol(), x);
  const double scale = object_to_double(slot(x, transform_symbol(), SCALE));
  double a[3][3];
  VECTOR3 t;
  for (int r = 0; r < 3; ++r) {
    t[r] = object_to_double(slot(x, transform_symbol(), T0 + r));
    for (int c = 0; c < 3; ++c) a[r][c] = scale * object_to_double(slot(x, transform_symbol(), A11 + 3 * r + c));
  }
  return TRANSFORM3(a, t);
}

bool g_lisp_util_get_gvp(LAOBJ* object, G_VP*& vp) {
  if (!is_a(object, viewport_symbol())) return false;
  cl_object id = slot(object, viewport_symbol(), 0);
  if (!ECL_FIXNUMP(id)) return false;
  G_VP* found = hx_find_viewport(ecl_fixnum(id));
  if (!found) return false;
  vp = found;
  return true;
}
