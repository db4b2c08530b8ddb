// face_rules_lisp.cpp: native Lisp functions over face kinds (face_rules.h)
// and faces on given surfaces (ring_face.h): a face's kind, a body built of
// faces on the kernel's surfaces, and the smart-face search.
// Callers: host/lsp/bodies.lsp (G5::MAKE-SURFACE-BODY, TORV::IS-*-FACE-P,
// TORV::GET-SELECTED-SMART-FACES), over the internal %-functions set up here.
// Not here: keyword parsing and the search's result form (Lisp).
#include "host/kernel/brep/face_rules.h"
#include "host/kernel/brep/ring_face.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/model/sel_item.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/bindings/model_lisp.h"

#include <cmath>
#include <memory>
#include <vector>

void hx_init_face_rules_lisp();

namespace {

LAOBJ* kind_keyword(FACE_KIND k) {
  switch (k) {
    case FACE_KIND::PLANE: return make_keyword("PLANE");
    case FACE_KIND::CYLINDER: return make_keyword("CYLINDER");
    case FACE_KIND::SPHERE: return make_keyword("SPHERE");
    case FACE_KIND::TORUS: return make_keyword("TORUS");
    case FACE_KIND::CONE: return make_keyword("CONE");
    case FACE_KIND::NONE: break;
  }
  return Cnil;
}

// G5::%FACE-KIND: :PLANE, :CYLINDER, :SPHERE, :TORUS or :CONE for a live
// face handle; NIL for anything else, a deleted face's handle included.
void Lface_kind() {
  check_args(1, 1);
  auto* f = static_cast<const FACE*>(live_entity_or_null(vs_base[0], face_struct_def));
  vs_return(kind_keyword(face_kind(f)));
}

double arg_real(LAOBJ* x) {
  if (!realp(x)) FEwrong_type_argument(make_keyword("REAL"), x);
  const double v = object_to_double(x);
  if (!std::isfinite(v)) FEerror("~S is not a finite number", 1, x);
  return v;
}

POSITION3 arg_point(LAOBJ* x) {
  const POSITION3 p = object_to_POSITION3(x);
  if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) FEerror("~S is not a finite point", 1, x);
  return p;
}

UNITVEC3 arg_direction(LAOBJ* x) {
  const VECTOR3 v = object_to_VECTOR3(x);
  if (!(len(v) > 0.0) || !std::isfinite(len(v))) FEerror("~S is no direction", 1, x);
  return uvec3(v);
}

LAOBJ* nth_arg(LAOBJ* list, int n) {
  for (int i = 0; i < n; ++i) list = kdr(list);
  if (!consp(list)) FEerror("Too few values in a face description", 0);
  return kar(list);
}

// A new surface from (kind value ...), refused unless its values make one.
surface* arg_surface(LAOBJ* kind, LAOBJ* values) {
  auto named = [&](const char* n) { return kind == make_keyword(n); };
  if (named("PLANE")) return new plane(arg_point(nth_arg(values, 0)), arg_direction(nth_arg(values, 1)));
  if (named("CYLINDER") || named("SPHERE")) {
    const bool cyl = named("CYLINDER");
    LAOBJ* r = nth_arg(values, cyl ? 2 : 1);
    const double radius = arg_real(r);
    if (radius == 0.0) FEerror("A radius of ~S makes no surface", 1, r);
    if (cyl) return new cylinder(arg_point(nth_arg(values, 0)), arg_direction(nth_arg(values, 1)), radius);
    return new sphere(arg_point(nth_arg(values, 0)), radius);
  }
  if (named("TORUS")) {
    const double major = arg_real(nth_arg(values, 2));
    const double minor = arg_real(nth_arg(values, 3));
    if (!(major > 0.0) || minor == 0.0)
      FEerror("A torus needs a positive major radius and a minor radius other than 0, not ~S and ~S", 2,
              nth_arg(values, 2), nth_arg(values, 3));
    return new torus(arg_point(nth_arg(values, 0)), arg_direction(nth_arg(values, 1)), major, minor);
  }
  if (named("CONE")) {
    const double angle = arg_real(nth_arg(values, 2));
    if (!(std::fabs(angle) > 0.0 && std::fabs(angle) < qo_pi / 2))
      FEerror("A cone's half-angle lies strictly between 0 and pi/2 in magnitude, not ~S", 1, nth_arg(values, 2));
    return new cone(arg_point(nth_arg(values, 0)), arg_direction(nth_arg(values, 1)), angle);
  }
  FEerror("~S is no surface kind (:PLANE, :CYLINDER, :SPHERE, :TORUS or :CONE)", 1, kind);
}

struct FACE_PLAN {
  std::unique_ptr<surface, void (*)(surface*)> sf{nullptr, [](surface* s) { s->release(); }};
  bool reversed = false;
  std::vector<std::vector<POSITION3>> rings;
};

// G5::%MAKE-SURFACE-BODY: (faces), each face (kind reversed rings . values),
// rings a list of lists of points. Every face is read and checked before
// anything is built, so a bad one builds nothing.
void Lmake_surface_body() {
  check_args(1, 1);
  const double res = get_g5_geores().resabs();
  std::vector<FACE_PLAN> plans;
  for (LAOBJ* d : list_items(vs_base[0])) {
    FACE_PLAN plan;
    plan.sf.reset(arg_surface(nth_arg(d, 0), kdr(kdr(kdr(d)))));
    plan.sf->add_ref();
    plan.reversed = !null(nth_arg(d, 1));
    for (LAOBJ* r : list_items(nth_arg(d, 2))) {
      std::vector<POSITION3>& ring = plan.rings.emplace_back();
      for (LAOBJ* corner : list_items(r)) {
        const POSITION3 at = arg_point(corner);
        pt_on_sf foot;
        double distance = 0.0;
        if (plan.sf->closest_point(at, foot, distance, res))
          FEerror("The corner ~S does not lie on its face's surface", 1, corner);
        if (!ring.empty() && resolution::equal(ring.back(), at, res))
          FEerror("A ring repeats the corner ~S", 1, corner);
        ring.push_back(at);
      }
      if (ring.size() < 3) FEerror("A ring needs three corners at least, not ~S", 1, r);
      if (resolution::equal(ring.front(), ring.back(), res)) FEerror("A ring repeats the corner ~S", 1, kar(r));
    }
    plans.push_back(std::move(plan));
  }
  std::vector<FACE*> faces;
  faces.reserve(plans.size());
  for (FACE_PLAN& p : plans) faces.push_back(ring_face(p.sf.get(), p.rings, p.reversed));
  vs_return(make_entity_handle(body_of_faces(faces, res)));
}

ALIGNMENT arg_alignment(LAOBJ* x) {
  if (x == make_keyword("COPLANAR")) return ALIGNMENT::COPLANAR;
  if (x == make_keyword("PARALLEL")) return ALIGNMENT::PARALLEL;
  if (x == make_keyword("PERPENDICULAR")) return ALIGNMENT::PERPENDICULAR;
  if (x == make_keyword("COAXIAL")) return ALIGNMENT::COAXIAL;
  if (x == make_keyword("AXIAL")) return ALIGNMENT::AXIAL;
  return ALIGNMENT::NONE;
}

ORIENTATION arg_orientation(LAOBJ* x) {
  if (x == make_keyword("SAME")) return ORIENTATION::SAME;
  if (x == make_keyword("OPPOSITE")) return ORIENTATION::OPPOSITE;
  return ORIENTATION::NONE;
}

// TORV::%SMART-FACES: (reference-face-item candidate-paths plane-alignment
// axis-alignment orientation radius major-radius minor-radius cone-angle all)
// -> per candidate path, in order, the list of its matching face handles.
// Values that name no rule are no rule; a path whose last parcel is no part
// with a body offers no faces.
void Lsmart_faces() {
  check_args(10, 10);
  std::unique_ptr<SEL_ITEM> ref(object_to_sel_item(vs_base[0]));
  auto* ref_face = dynamic_cast<FACE*>(ref->item());
  if (!ref_face) FEerror("~S is no face", 1, vs_base[0]);
  FACE_GEOMETRY reference;
  const BODY* ref_body = ref_face->body();
  const TRANSFORM3 ref_placement = ref_body ? ref_body->transform() * ref->tm() : ref->tm();
  if (!face_geometry(ref_face, ref_placement, reference)) return vs_return(Cnil);
  FACE_RULES rules;
  rules.plane_alignment = arg_alignment(vs_base[2]);
  if (rules.plane_alignment == ALIGNMENT::COAXIAL || rules.plane_alignment == ALIGNMENT::AXIAL)
    rules.plane_alignment = ALIGNMENT::NONE;
  rules.axis_alignment = arg_alignment(vs_base[3]);
  if (rules.axis_alignment == ALIGNMENT::COPLANAR || rules.axis_alignment == ALIGNMENT::PARALLEL)
    rules.axis_alignment = ALIGNMENT::NONE;
  rules.orientation = arg_orientation(vs_base[4]);
  rules.radius = !null(vs_base[5]);
  rules.major_radius = !null(vs_base[6]);
  rules.minor_radius = !null(vs_base[7]);
  rules.cone_angle = !null(vs_base[8]);
  rules.all = !null(vs_base[9]);
  std::vector<PLACED_BODY> bodies;
  for (LAOBJ* x : list_items(vs_base[1])) {
    const PARCEL_PATH path = object_to_parcel_path(x);
    const auto* part = dynamic_cast<const NPART3*>(path.last());
    const BODY* body = part ? part->body() : nullptr;
    bodies.push_back({body, body ? body->transform() * path.tm() : TRANSFORM3()});
  }
  const FACE_MATCHES m = find_like_faces(reference, bodies, rules, get_g5_geores());
  LAOBJ* out = Cnil;
  for (size_t i = bodies.size(); i-- > 0;) {
    LAOBJ* faces = Cnil;
    for (std::uint32_t k = m.first[i + 1]; k-- > m.first[i];) faces = make_cons(make_entity_handle(m.faces[k]), faces);
    out = make_cons(faces, out);
  }
  vs_return(out);
}

}  // namespace

void hx_init_face_rules_lisp() {
  make_package_function("%FACE-KIND", Lface_kind, g5_package, SYM_INTERNAL);
  make_package_function("%MAKE-SURFACE-BODY", Lmake_surface_body, g5_package, SYM_INTERNAL);
  make_package_function("%SMART-FACES", Lsmart_faces, lisp_package("TORV"), SYM_INTERNAL);
}
