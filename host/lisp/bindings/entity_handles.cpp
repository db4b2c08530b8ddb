// entity_handles.cpp: the typed symbols of the kernel's entity handles and
// the choice of a handle's structure by entity type.
#include "host/lisp/bindings/entity_handles.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/model/sel_item.h"
#include "host/lisp/bindings/model_lisp.h"

#include <memory>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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
LAOBJ* sphere_struct_def = nullptr;
LAOBJ* torus_struct_def = nullptr;
LAOBJ* cone_struct_def = nullptr;

namespace {
LAOBJ* release_symbol = nullptr;
LAOBJ* delete_body_symbol = nullptr;
LAOBJ* gc_function = nullptr;

// Bodies whose handle owns them, with the serial of that handle and their
// face count: a finalizer deletes a body only while it is unclaimed and the
// same body still lives at its address.
struct UNCLAIMED_BODY {
  std::uint64_t serial;
  std::size_t faces;
};
std::unordered_map<const ENTITY*, UNCLAIMED_BODY>& unclaimed() {
  static std::unordered_map<const ENTITY*, UNCLAIMED_BODY> m;
  return m;
}
std::size_t g_unclaimed_faces = 0;

// Faces that unclaimed bodies may hold before a native call that makes more
// collects first: about 50 MB of kernel entities.
constexpr std::size_t kUnclaimedFacesBeforeCollecting = 65536;

void forget_unclaimed(std::unordered_map<const ENTITY*, UNCLAIMED_BODY>::iterator it) {
  g_unclaimed_faces -= it->second.faces;
  unclaimed().erase(it);
}

// Bodies whose handle was collected, deleted at the next safe point: a
// finalizer runs inside any Lisp allocation, perhaps while native code walks
// the body through one of its faces' handles.
std::vector<std::pair<const ENTITY*, std::uint64_t>>& doomed() {
  static std::vector<std::pair<const ENTITY*, std::uint64_t>> v;
  return v;
}

// The finalizer of an unclaimed body's handle.
void Ldelete_unclaimed_body() {
  const auto* b = static_cast<const ENTITY*>(object_to_NonEntity_ptr(vs_base[0], body_struct_def));
  auto it = unclaimed().find(b);
  if (it != unclaimed().end()) {
    doomed().emplace_back(b, it->second.serial);
    forget_unclaimed(it);
  }
  vs_return(Cnil);
}

std::size_t face_count(const BODY* b) {
  std::size_t n = 0;
  for (int i = 0; i < b->number_of_shells(); ++i) n += b->shell(i)->number_of_all_faces();
  return n;
}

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

// The face at a place in BODY::scan_faces order, or a face's place: one
// walk that stops where it finds what it looks for.
struct FACE_PLACE {
  size_t index = 0;
  size_t wanted = 0;
  const FACE* face = nullptr;
};

// G5::BODY-NTH-FACE: the face handle of a body at index N of its face scan,
// NIL past the end.
void Lbody_nth_face() {
  if (vs_top - vs_base != 2) VS::check_arg_failed(2);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  const int n = object_to_int(vs_base[1]);
  if (n < 0) return vs_return(Cnil);
  FACE_PLACE place{0, size_t(n), nullptr};
  body->scan_faces(
      [](FACE* f, void* data) {
        auto* p = static_cast<FACE_PLACE*>(data);
        if (p->index++ < p->wanted) return SCAN_CONTINUE;
        p->face = f;
        return SCAN_ABORT;
      },
      &place);
  vs_return(make_entity_handle(place.face));
}

// G5::BODY-FACE-NUMBER: the index of a face in its body's face scan, NIL
// when the body holds no such face.
void Lbody_face_number() {
  if (vs_top - vs_base != 2) VS::check_arg_failed(2);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  FACE_PLACE place{0, 0, static_cast<FACE*>(object_to_ENTITY_ptr(vs_base[1], face_struct_def))};
  const MOD_INFO* found = body->scan_faces(
      [](FACE* f, void* data) {
        auto* p = static_cast<FACE_PLACE*>(data);
        if (f == p->face) return SCAN_ABORT;
        ++p->index;
        return SCAN_CONTINUE;
      },
      &place);
  vs_return(found ? make_fixnum(int64_t(place.index)) : Cnil);
}

// G5::BODY-FACE-PART-P: true when the body carries the face-part mark (an
// open body, a sheet of faces rather than a solid).
void Lbody_face_part_p() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  vs_return(body->find_attribute(FACE_PART_ATT::type) ? Ct : Cnil);
}

LAOBJ* vector_point(const VECTOR3& v) { return make_gpnt3d(POSITION3{v.x, v.y, v.z}); }

// GEO::SURFACE-DATA: (:PLANE root-point normal), (:CYLINDER axis-point axis
// radius), (:SPHERE centre radius), (:TORUS centre axis major-radius
// minor-radius), (:CONE apex axis half-angle), or (:SURFACE) for another
// kind; points and vectors as GPNT3Ds, the signed values as the surface holds
// them.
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
  if (s->is_a(sphere::type)) {
    auto* p = static_cast<sphere*>(s);
    return vs_return(list(3, make_keyword("SPHERE"), make_gpnt3d(p->centre()), make_longfloat(p->radius())));
  }
  if (s->is_a(torus::type)) {
    auto* t = static_cast<torus*>(s);
    return vs_return(list(5, make_keyword("TORUS"), make_gpnt3d(t->centre()), vector_point(t->axis()),
                          make_longfloat(t->major_radius()), make_longfloat(t->minor_radius())));
  }
  if (s->is_a(cone::type)) {
    auto* k = static_cast<cone*>(s);
    return vs_return(list(4, make_keyword("CONE"), make_gpnt3d(k->apex()), vector_point(k->axis()),
                          make_longfloat(k->half_angle())));
  }
  vs_return(list(1, make_keyword("SURFACE")));
}

// TORV::PART-FACE-NEAR: the face selection item of the face of a part
// (given by its selection item) whose surface foot of a world point lies on
// the face (FACE::contains_point) nearest the point; the first in face-scan
// order on a tie; NIL when no foot lies on a face.
void Lpart_face_near() {
  if (vs_top - vs_base != 2) VS::check_arg_failed(2);
  std::unique_ptr<SEL_ITEM> item(object_to_sel_item(vs_base[0]));
  ENTITY* e = item ? item->item() : nullptr;
  BODY* body = e && e->is_a(NPART3::type) ? static_cast<NPART3*>(e)->body() : nullptr;
  if (!body) FEerror("Object of type NPART3 required", 1, vs_base[0]);
  const POSITION3 p = object_to_POSITION3(vs_base[1]) * (body->transform() * item->tm()).inverse();
  struct NEAREST {
    POSITION3 p;
    FACE* face = nullptr;
    double distance = 0.0;
  } nearest{p};
  body->scan_faces(
      [](FACE* f, void* data) {
        auto* n = static_cast<NEAREST*>(data);
        if (!f->get_surface()) return SCAN_CONTINUE;
        pt_on_sf foot;
        double d = 0.0;
        if (f->get_surface()->closest_point(n->p, foot, d)) return SCAN_CONTINUE;
        if (f->contains_point(foot.position()) > 0 && (!n->face || d < n->distance)) {
          n->face = f;
          n->distance = d;
        }
        return SCAN_CONTINUE;
      },
      &nearest);
  if (!nearest.face) return vs_return(Cnil);
  LAOBJ* args[2] = {vs_base[0], make_entity_handle(nearest.face)};
  vs_return(hx_funcall(2, find_symbol("%FACE-ITEM", lisp_package("TORV")), args));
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
    {&sphere::type, &sphere_struct_def},     {&torus::type, &torus_struct_def},
    {&cone::type, &cone_struct_def},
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
  sphere_struct_def = vkl_find_symbol("SPHERE", geo_package, &sphere::type);
  torus_struct_def = vkl_find_symbol("TORUS", geo_package, &torus::type);
  cone_struct_def = vkl_find_symbol("CONE", geo_package, &cone::type);
  release_symbol = make_package_function("%RELEASE-SURFACE-REFERENCE", Lrelease_surface_reference, g5_package,
                                         SYM_INTERNAL);
  delete_body_symbol =
      make_package_function("%DELETE-UNCLAIMED-BODY", Ldelete_unclaimed_body, g5_package, SYM_INTERNAL);
  gc_function = vkl_find_symbol("GC", lisp_package("SI"));
  make_package_function("BODY-FACES", Lbody_faces, g5_package, SYM_INTERNAL);
  make_package_function("BODY-NTH-FACE", Lbody_nth_face, g5_package, SYM_INTERNAL);
  make_package_function("BODY-FACE-NUMBER", Lbody_face_number, g5_package, SYM_INTERNAL);
  make_package_function("BODY-FACE-PART-P", Lbody_face_part_p, g5_package, SYM_INTERNAL);
  make_package_function("SURFACE-DATA", Lsurface_data, geo_package, SYM_INTERNAL);
  make_package_function("PART-FACE-NEAR", Lpart_face_near, lisp_package("TORV"), SYM_INTERNAL);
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

LAOBJ* make_unclaimed_body_handle(BODY* b) {
  if (!b) return Cnil;
  LAOBJ* h = make_entity_handle(b);
  const std::uint64_t serial = ENTITY::handle_serial(b);
  if (unclaimed().try_emplace(b, UNCLAIMED_BODY{serial, 0}).second) {
    const std::size_t faces = face_count(b);
    unclaimed()[b].faces = faces;
    g_unclaimed_faces += faces;
    hx_set_finalizer(h, delete_body_symbol);
  }
  return h;
}

void hx_claim_body(const BODY* b) {
  auto it = unclaimed().find(b);
  if (it != unclaimed().end()) forget_unclaimed(it);
}

void hx_collect_unclaimed_bodies() {
  if (g_unclaimed_faces >= kUnclaimedFacesBeforeCollecting && gc_function) {
    // The finalizers of what a collection found run at the next
    // allocations; a second collection makes them run here.
    LAOBJ* full[1] = {Ct};
    for (int i = 0; i < 2; ++i) hx_funcall(1, gc_function, full);
  }
  std::vector<std::pair<const ENTITY*, std::uint64_t>> bodies;
  bodies.swap(doomed());
  // Only the body its handle named: another may live at the address now.
  for (const auto& [b, serial] : bodies)
    if (ENTITY::handle_serial_of(b) == serial) delete static_cast<const BODY*>(b);
}

std::size_t hx_unclaimed_body_count() { return unclaimed().size(); }
