// mass_props_lisp.cpp: the native side of G5::MASS-PROPS-ASS (G5::%BODY-AREA;
// the call's arguments are read in host/lsp/geometry.lsp). Set up at boot by
// hx_init_mass_props_lisp.
// Not here: the area (host/kernel/brep/face_area.h).
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/face_area.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"

namespace {

// (body) -> (area face-part-p): the area of the body's faces in its own
// coordinates, and whether it is marked as a face part (an open shell).
// A handle that is no live body is refused by object_to_ENTITY_ptr.
void Lbody_area() {
  check_args(1, 1);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  const bool open = body->find_attribute(FACE_PART_ATT::type) != nullptr;
  vs_return(list(2, make_longfloat(body_face_area(*body)), open ? Ct : Cnil));
}

}  // namespace

void hx_init_mass_props_lisp() { make_package_function("%BODY-AREA", Lbody_area, g5_package, SYM_INTERNAL); }
