// entity_handles.cpp: the typed symbols of the kernel's entity handles and
// the choice of a handle's structure by entity type.
#include "host/lisp/bindings/entity_handles.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"

#include <unordered_set>

LAOBJ* g5_package = nullptr;
LAOBJ* geo_package = nullptr;
LAOBJ* entity_struct_def = nullptr;
LAOBJ* body_struct_def = nullptr;
LAOBJ* shell_struct_def = nullptr;
LAOBJ* subshell_struct_def = nullptr;
LAOBJ* face_struct_def = nullptr;
LAOBJ* edge_struct_def = nullptr;
LAOBJ* vertex_struct_def = nullptr;
LAOBJ* curve_struct_def = nullptr;
LAOBJ* straight_struct_def = nullptr;
LAOBJ* surface_struct_def = nullptr;
LAOBJ* plane_struct_def = nullptr;
LAOBJ* cylinder_struct_def = nullptr;

namespace {
LAOBJ* release_symbol = nullptr;

// Surfaces whose handle holds a reference on them.
std::unordered_set<const ENTITY*>& owned() {
  static std::unordered_set<const ENTITY*> s;
  return s;
}

// The finalizer of an owning surface handle.
void Lrelease_surface_reference() {
  auto* s = static_cast<const surface*>(object_to_NonEntity_ptr(vs_base[0], surface_struct_def));
  if (owned().erase(s)) s->release();
  vs_return(Cnil);
}

SCAN_CNTRL push_face(FACE* f, void* list) {
  auto* l = static_cast<LAOBJ**>(list);
  *l = make_cons(make_entity_handle(f), *l);
  return SCAN_CONTINUE;
}

// G5::BODY-FACES: the face handles of a body in BODY::scan_faces order.
void Lbody_faces() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  LAOBJ* reversed = Cnil;
  body->scan_faces(push_face, &reversed);
  LAOBJ* result = Cnil;
  for (; !null(reversed); reversed = kdr(reversed)) result = make_cons(kar(reversed), result);
  vs_return(result);
}

LAOBJ* vector_point(const VECTOR3& v) { return make_gpnt3d(POSITION3{v.x, v.y, v.z}); }

// GEO::SURFACE-DATA: (:PLANE root-point normal), (:CYLINDER axis-point axis
// radius), or (:SURFACE) for another kind; points and vectors as GPNT3Ds.
void Lsurface_data() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  auto* s = static_cast<surface*>(object_to_ENTITY_ptr(vs_base[0], surface_struct_def));
  if (s->is_a(plane::type)) {
    auto* p = static_cast<plane*>(s);
    return vs_return(list(3, make_keyword("PLANE"), make_gpnt3d(p->root_point()), vector_point(p->nor())));
  }
  if (s->is_a(cylinder::type)) {
    auto* c = static_cast<cylinder*>(s);
    return vs_return(list(4, make_keyword("CYLINDER"), make_gpnt3d(c->axis_point()), vector_point(c->axis()),
                          make_longfloat(c->radius())));
  }
  vs_return(list(1, make_keyword("SURFACE")));
}

struct HANDLE_KIND {
  const ENTITY_TYPE* type;
  LAOBJ** symbol;
};

// Most derived first: make_entity_handle takes the first that e is.
const HANDLE_KIND kinds[] = {
    {&SUBSHELL::type, &subshell_struct_def}, {&SHELL::type, &shell_struct_def},
    {&BODY::type, &body_struct_def},         {&FACE::type, &face_struct_def},
    {&EDGE::type, &edge_struct_def},         {&VERTEX::type, &vertex_struct_def},
    {&plane::type, &plane_struct_def},       {&cylinder::type, &cylinder_struct_def},
    {&surface::type, &surface_struct_def},   {&straight::type, &straight_struct_def},
    {&curve::type, &curve_struct_def},       {&ENTITY::type, &entity_struct_def},
};
}  // namespace

void hx_init_entity_handles() {
  g5_package = lisp_package("G5");
  geo_package = lisp_package("GEO");
  entity_struct_def = vkl_find_symbol("ENTITY", g5_package, &ENTITY::type);
  body_struct_def = vkl_find_symbol("BODY", g5_package, &BODY::type);
  shell_struct_def = vkl_find_symbol("SHELL", g5_package, &SHELL::type);
  subshell_struct_def = vkl_find_symbol("SUBSHELL", g5_package, &SUBSHELL::type);
  face_struct_def = vkl_find_symbol("FACE", g5_package, &FACE::type);
  edge_struct_def = vkl_find_symbol("EDGE", g5_package, &EDGE::type);
  vertex_struct_def = vkl_find_symbol("VERTEX", g5_package, &VERTEX::type);
  curve_struct_def = vkl_find_symbol("CURVE", geo_package, &curve::type);
  straight_struct_def = vkl_find_symbol("STRAIGHT", geo_package, &straight::type);
  surface_struct_def = vkl_find_symbol("SURFACE", geo_package, &surface::type);
  plane_struct_def = vkl_find_symbol("PLANE", geo_package, &plane::type);
  cylinder_struct_def = vkl_find_symbol("CYLINDER", geo_package, &cylinder::type);
  release_symbol = make_package_function("%RELEASE-SURFACE-REFERENCE", Lrelease_surface_reference, g5_package,
                                         SYM_INTERNAL);
  make_package_function("BODY-FACES", Lbody_faces, g5_package, SYM_INTERNAL);
  make_package_function("SURFACE-DATA", Lsurface_data, geo_package, SYM_INTERNAL);
}

LAOBJ* entity_handle_symbol(const ENTITY* e) {
  for (const HANDLE_KIND& k : kinds)
    if (e->is_a(*k.type)) return *k.symbol;
  return entity_struct_def;
}

LAOBJ* make_entity_handle(const ENTITY* e) {
  if (!e) return Cnil;
  return make_ptr(e, entity_handle_symbol(e));
}

LAOBJ* make_owning_surface_handle(const surface* s) {
  if (!s) return Cnil;
  LAOBJ* h = make_entity_handle(s);
  if (owned().insert(s).second)
    hx_set_finalizer(h, release_symbol);
  else
    s->release();  // the handle holds one already
  return h;
}
