// reverse_engineering_lisp.cpp: the Lisp functions of facet sets and of the
// surface fitters, and the set-up of the subsystem's Lisp side.
#include "zorvex/reverse_engineering/src/reverse_engineering_lisp.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "host/kernel/model/sel_item.h"
#include "host/kernel/services/progress.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/bindings/model_lisp.h"
#include "zorvex/core/src/catching_region.h"
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/core/src/module_message.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"
#include "zorvex/reverse_engineering/src/facet_index.h"
#include "zorvex/reverse_engineering/src/facetsets.h"
#include "zorvex/reverse_engineering/src/surface_fitter.h"

#include <cmath>
#include <memory>
#include <unordered_set>
#include <vector>

namespace {

// Each keyword symbol stays unset until reverse_engineering_lisp_initialize creates it; the
// parse_key calls below match keyword arguments against these symbols.
LAOBJ* Kmin_angle;
LAOBJ* Kmax_angle;
LAOBJ* Kmesh_part;
LAOBJ* Kforce_recognition;
LAOBJ* Kboundary;
LAOBJ* Kgradient_descent_steps;
LAOBJ* Kenergy_evaluations;
LAOBJ* Ksurface;
LAOBJ* Kfitting_precision;
LAOBJ* Kresolution;

// Set by reverse_engineering_lisp_initialize. Facet-set handles are tagged with it, and
// object_to_facetset checks a handle against the same symbol.
LAOBJ* subshell_symbol;
LAOBJ* plane_symbol;
LAOBJ* cylinder_symbol;

// A null subshell becomes NIL, so every function that may make no set answers NIL for it.
LAOBJ* facetset_handle(SUBSHELL* s) { return s ? make_ptr(s, subshell_symbol) : Cnil; }

SUBSHELL* object_to_facetset(LAOBJ* x) { return static_cast<SUBSHELL*>(object_to_ENTITY_ptr(x, subshell_symbol)); }

// Exactly a SUBSHELL, not any shell below another.
SUBSHELL* as_facetset(SHELL* s) {
  return s && s->entity_type() == SUBSHELL::type ? static_cast<SUBSHELL*>(s) : nullptr;
}

bool is_finite(const VECTOR3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A coordinate that is no number would only make the fit answer NIL, which
// reads as points that no surface fits: the caller hears of the point.
void add_points(SURFACE_FITTER& fitter, LAOBJ* points) {
  // Each point is checked before it is added, so the error names the first bad point and the
  // points after it are never read.
  for (LAOBJ* p : list_items(points)) {
    const POSITION3 q = object_to_POSITION3(p);
    if (!is_finite(to_vector(q))) FEerror("~S is not a finite point", 1, p);
    fitter.add_point(q);
  }
}

// A fitted surface crosses with the caller's reference, which its handle owns.
LAOBJ* surface_handle(surface* s) {
  // The fitter releases its own reference when it is destroyed at the end of the Lisp call; this
  // extra reference keeps the surface alive for the handle.
  s->add_ref();
  return make_owning_surface_handle(s);
}

// Angles are compared so that NaN fails the range test.
bool in_angle_range(double a) { return a >= -qo_pi / 2 && a <= qo_pi / 2; }

// Takes a seed face, then the keys :min-angle, :max-angle and :force-recognition. Both angles must
// lie in -pi/2 ... pi/2, and the minimum may not exceed the maximum.
void Lmake_recognized_facetset() {
  check_args(1, -1);
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 3, Kmin_angle, Kmax_angle, Kforce_recognition);
  auto* seed = static_cast<FACE*>(object_to_ENTITY_ptr(vs_base[0], face_struct_def));
  const double min_angle = object_to_double(keys[0]);
  const double max_angle = object_to_double(keys[1]);
  if (!in_angle_range(min_angle)) FEerror("value of key :min-angle must be in the range -pi/2 ... pi/2", 1, keys[0]);
  if (!in_angle_range(max_angle)) FEerror("value of key :max-angle must be in the range -pi/2 ... pi/2", 1, keys[1]);
  if (min_angle > max_angle)
    FEerror("value of key :max-angle must be larger than value of :min-angle", 2, keys[1], keys[0]);
  // Only the symbol T forces recognition; any other non-nil value counts as not forced.
  const bool force = keys[2] == Ct;

  SUBSHELL* result = nullptr;
  // Without force, a seed that already sits directly in a facet set gives that set back and
  // nothing is recognized anew.
  zvx_catching_region([&] {
    if (!force) result = as_facetset(seed->shell());
    if (result) return;
    RECOGNIZED_FACETSET set(seed, min_angle, max_angle, force);
    result = set.get_subshell_of_facetset();
  });
  vs_return(facetset_handle(result));
}

// Takes a list of face items, then the keys :mesh-part (required), :resolution and :progress.
// Answers one facet-set handle per distinct face, in the order the faces were first named.
void Lmake_facetsets_from_faces() {
  check_args(1, -1);
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 3, Kmesh_part, Kresolution, Kprogress);
  LAOBJ* faces = vs_base[0];

  BODY* mesh_body = nullptr;
  TRANSFORM3 mesh_placement;
  if (!null(keys[0])) {
    std::unique_ptr<SEL_ITEM> item(object_to_sel_item(keys[0]));
    ENTITY* e = item ? item->item() : nullptr;
    if (e && e->entity_type() == NPART3::type) {
      mesh_body = static_cast<NPART3*>(e)->body();
      // The mesh's placement is its body transform composed with the selection item's transform.
      if (mesh_body) mesh_placement = mesh_body->transform() * item->tm();
    }
  }
  if (!mesh_body) FEerror("Object of type NPART3 required", 2, Kmesh_part, keys[0]);

  // With no :resolution, the mesh body's own resabs is the precision.
  double precision_value = mesh_body->resabs();
  if (!null(keys[1])) {
    precision_value = object_to_double(keys[1]);
    // Written as !(x > 0) so that NaN fails too; zero, negative and infinite values also raise the
    // error.
    if (!(precision_value > 0.0) || !std::isfinite(precision_value))
      FEerror("The value ~S of :RESOLUTION must be a positive number", 1, keys[1]);
  }
  const resolution precision(precision_value, -1.0);
  PROGRESS* progress =
      null(keys[2]) ? nullptr : static_cast<PROGRESS*>(object_to_NonEntity_ptr(keys[2], progress_struct_def));
  if (null(faces)) FEerror("Face list cannot be empty", 0);
  const LIST_ITEMS items = list_items(faces);

  std::unique_ptr<FACE_MESH> index;
  std::vector<FACE*> accepted;
  // A face named twice (one model in two placements, a repeated pick) makes
  // one set: a second set of the same face would take the first one's facets
  // and destroy it while its handle is in the answer.
  std::unordered_set<FACE*> seen;
  zvx_catching_region([&] {
    BODY* model_body = nullptr;
    TRANSFORM3 model_placement;
    for (LAOBJ* x : items) {
      std::unique_ptr<SEL_ITEM> item(object_to_sel_item(x));
      ENTITY* e = item ? item->item() : nullptr;
      FACE* face = e && e->entity_type() == FACE::type ? static_cast<FACE*>(e) : nullptr;
      // The first face fixes the model body, its placement and the index. It also sets the global
      // geometry resolution to that model's resabs, and this setting outlives the call.
      if (face && accepted.empty()) {
        model_body = face->body();
        if (!model_body) FEerror("Item is not of type FACE", 1, x);
        get_g5_geores() = resolution(model_body->resabs(), -1.0);
        model_placement = model_body->transform() * item->tm();
        // The index gets the mesh placement composed with the inverse of the model placement,
        // which carries the mesh into the model's frame.
        index = std::make_unique<FACE_MESH>(mesh_body, mesh_placement * model_placement.inverse(), precision);
      }
      // The index holds the facets where the first face's model lies; a face
      // of another instance of it, placed elsewhere, would be matched there.
      const bool placed_apart = face && model_body && face->body() == model_body &&
                                !(model_body->transform() * item->tm() == model_placement);
      // The selection item is let go here, ahead of the checks that may raise an error.
      item.reset();
      if (!face || !model_body || face->body() != model_body) FEerror("Item is not of type FACE", 1, x);
      if (placed_apart)
        FEerror("The face ~S lies in another placement of the model than the first face: facet sets are made for "
                "one placement at a time",
                1, x);
      // A repeated face still costs a progress tick below, so the ticks count list items, not
      // sets.
      if (seen.insert(face).second) {
        accepted.push_back(face);
        index->collect_facets_of_face(face);
      }
      if (progress) progress->add_ticks(1);
    }
  });

  std::vector<SUBSHELL*> made;
  // Sets are made only after every face has put its facets into the index, in a second region of
  // its own.
  zvx_catching_region([&] {
    for (FACE* face : accepted) {
      MODEL_FACE_FACETSET set(face, *index);
      if (SUBSHELL* s = set.get_subshell_of_facetset()) made.push_back(s);
    }
  });
  // Every set has been built by this point, so the index is freed before the answer list is
  // consed.
  index.reset();
  LAOBJ* result = Cnil;
  // Consing from the last set back to the first leaves the list in the order the faces were
  // accepted.
  for (auto s = made.rbegin(); s != made.rend(); ++s) result = make_cons(facetset_handle(*s), result);
  vs_return(result);
}

// Takes exactly one argument. NIL gives NIL, and so does a face whose shell is not exactly a
// SUBSHELL.
void Lget_facetset_of_face() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  if (null(vs_base[0])) return vs_return(Cnil);
  auto* face = static_cast<FACE*>(object_to_ENTITY_ptr(vs_base[0], face_struct_def));
  vs_return(facetset_handle(as_facetset(face->shell())));
}

// Takes a facet-set handle and an optional :surface. With no surface the answer is NIL; otherwise
// it is T when transmogrify reports false and NIL when it reports true.
void Ltransmogrify_facetset() {
  check_args(1, 3);
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 1, Ksurface);
  SUBSHELL* subshell = object_to_facetset(vs_base[0]);
  auto* sf = null(keys[0]) ? nullptr : static_cast<surface*>(object_to_ENTITY_ptr(keys[0], surface_struct_def));
  if (!sf) return vs_return(Cnil);
  FACETSET set(subshell);
  vs_return(set.transmogrify(sf) ? Cnil : Ct);
}

// The root shell: a set's faces go back where no facet set holds them.
SHELL* root_shell(SHELL* s) {
  while (s && s->is_a(SUBSHELL::type) && s->parent()) s = s->parent();
  // The climb stops at the first shell that is not a subshell or has no parent; a null start stays
  // null.
  return s;
}

// Moves every face of the set, the last face first, into the root shell above it. Answers T, or
// NIL for a NIL argument or a set with no root.
void Lunrecognize_facetset() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  if (null(vs_base[0])) return vs_return(Cnil);
  SUBSHELL* subshell = object_to_facetset(vs_base[0]);
  // With no root shell found, the set and its faces are left untouched.
  SHELL* root = root_shell(subshell->parent_shell());
  if (!root) return vs_return(Cnil);
  while (subshell->number_of_faces() > 0) root->add_face(subshell->face(subshell->number_of_faces() - 1));
  // The emptied set goes too: kept, every make-and-dissolve cycle would
  // leave one more empty subshell in the body. One that holds sets of its
  // own stays with them. A model checkpoint brings a destroyed set back.
  if (subshell->number_of_subshells() == 0) subshell->destroy();
  vs_return(Ct);
}

// Takes one list of points. Answers (:surface s :fitting-precision p), or NIL when the points span
// no plane, the fit fails or the precision is NaN.
void Lfit_plane() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  PLANE_FITTER fitter;
  add_points(fitter, vs_base[0]);
  // Points on one line lie on every plane through it: no plane is theirs.
  if (!points_span_plane(fitter.get_points(), get_g5_geores().resabs())) return vs_return(Cnil);
  if (!fitter.fit_surface() || !fitter.get_fitted_surface() || qo_is_nan(fitter.get_fitting_precision()))
    return vs_return(Cnil);
  vs_return(list(4, Ksurface, surface_handle(fitter.get_fitted_surface()), Kfitting_precision,
                 make_longfloat(fitter.get_fitting_precision())));
}

// Takes a list of points and a start axis. The descent starts from the polar coordinates of that
// axis.
void Lfit_cylinder() {
  if (vs_top - vs_base != 2) VS::check_arg_failed(2);
  CYLINDER_FITTER fitter;
  add_points(fitter, vs_base[0]);
  const VECTOR3 start_axis = object_to_VECTOR3(vs_base[1]);
  if (!is_finite(start_axis)) FEerror("~S is not a finite direction", 1, vs_base[1]);
  UNITVEC3 axis(0.0, 0.0, 1.0);
  // direction_of scales by the largest absolute component before normalizing; a zero or non-finite
  // vector gives NIL. For example, (0 0 4) scales to (0 0 1).
  if (!direction_of(start_axis, axis)) return vs_return(Cnil);
  fitter.set_initial_fitting_parameters(GRADIENT_DESCENT_FITTER::compute_polar_coordinates(axis));
  if (!fitter.fit_surface() || !fitter.get_fitted_surface()) return vs_return(Cnil);
  // Points on a plane lie on cylinders of ever larger radius, and the
  // descent stops on one whose distances are rounding alone: its precision
  // would claim a fit it does not have.
  const auto* cy = dynamic_cast<const cylinder*>(fitter.get_fitted_surface());
  // Requires 8 epsilons times (|radius| + farthest point's distance from the axis point) to be
  // within resabs. Example: radius 1e6 and reach 1e6 give about 3.6e-9, which passes with resabs
  // 1e-6.
  if (!cy || !cylinder_distances_resolved(cy->axis_point(), cy->radius(), fitter.get_points(),
                                          get_g5_geores().resabs()))
    return vs_return(Cnil);
  vs_return(list(8, Ksurface, surface_handle(fitter.get_fitted_surface()), Kfitting_precision,
                 make_longfloat(fitter.get_fitting_precision()), Kenergy_evaluations,
                 make_fixnum(fitter.get_energy_evaluation_count()), Kgradient_descent_steps,
                 make_fixnum(fitter.get_gradient_descent_step_count())));
}

// Callback for scan_vertices. The set drops vertices shared by several faces, and the scan always
// continues.
SCAN_CNTRL collect_vertex(VERTEX* v, void* set) {
  static_cast<std::unordered_set<VERTEX*>*>(set)->insert(v);
  return SCAN_CONTINUE;
}

}  // namespace

// Takes exactly one handle. Consing from face 0 upward leaves the last face at the head of the
// list.
void Lget_facets_of_facetset() {
  if (vs_top - vs_base != 1) VS::check_arg_failed(1);
  SUBSHELL* subshell = object_to_facetset(vs_base[0]);
  LAOBJ* result = Cnil;
  for (int i = 0; i < subshell->number_of_faces(); ++i)
    result = make_cons(make_ptr(subshell->face(i), face_struct_def), result);
  vs_return(result);
}

// Takes a handle and an optional :boundary flag. Without the flag, each distinct vertex gives one
// point, in the unspecified order of the unordered set.
void Lget_points_of_facetset() {
  check_args(1, 3);
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 1, Kboundary);
  SUBSHELL* subshell = object_to_facetset(vs_base[0]);
  LAOBJ* result = Cnil;
  if (!null(keys[0])) {
    FACETSET set(subshell);
    BOUNDARY_LOOPS loops;
    set.get_boundaries(loops);
    for (const BOUNDARY_LOOP& loop : loops)
      for (COEDGE* c : loop)
        if (VERTEX* v = c->end()) result = make_cons(make_gpnt3d(v->position()), result);
  } else {
    std::unordered_set<VERTEX*> vertices;
    subshell->scan_vertices(collect_vertex, &vertices);
    for (VERTEX* v : vertices) result = make_cons(make_gpnt3d(v->position()), result);
  }
  vs_return(result);
}

void reverse_engineering_lisp_initialize() {
  // This array and names are matched by index. The null entries, MODEL-FACE and ENERGY, still get
  // a keyword made but stored nowhere.
  LAOBJ** keys[] = {&Kmin_angle, &Kmax_angle, nullptr, &Kmesh_part, &Kforce_recognition, &Kboundary,
                    &Kgradient_descent_steps, &Kenergy_evaluations, nullptr, &Ksurface, &Kfitting_precision,
                    &Kresolution};
  const char* names[] = {"MIN-ANGLE", "MAX-ANGLE", "MODEL-FACE", "MESH-PART", "FORCE-RECOGNITION", "BOUNDARY",
                         "GRADIENT-DESCENT-STEPS", "ENERGY-EVALUATIONS", "ENERGY", "SURFACE", "FITTING-PRECISION",
                         "RESOLUTION"};
  // The count 12 must equal the length of both arrays.
  for (int i = 0; i < 12; ++i) {
    LAOBJ* k = make_keyword(names[i]);
    if (keys[i]) *keys[i] = k;
  }
  // The type argument ties each symbol to its entity type; subshell_symbol is what facet-set
  // handles carry.
  subshell_symbol = vkl_find_symbol("SUBSHELL", g5_package, &SUBSHELL::type);
  plane_symbol = vkl_find_symbol("PLANE", geo_package, &plane::type);
  cylinder_symbol = vkl_find_symbol("CYLINDER", geo_package, &cylinder::type);

  // Every function is registered as internal to the module's main package.
  LAOBJ* package = sModule.get_main_package();
  make_package_function("MAKE-RECOGNIZED-FACETSET", Lmake_recognized_facetset, package, SYM_INTERNAL);
  make_package_function("GET-FACETS-OF-FACETSET", Lget_facets_of_facetset, package, SYM_INTERNAL);
  make_package_function("GET-POINTS-OF-FACETSET", Lget_points_of_facetset, package, SYM_INTERNAL);
  make_package_function("MAKE-FACETSETS-FROM-FACES", Lmake_facetsets_from_faces, package, SYM_INTERNAL);
  make_package_function("GET-FACETSET-OF-FACE", Lget_facetset_of_face, package, SYM_INTERNAL);
  make_package_function("TRANSMOGRIFY-FACETSET", Ltransmogrify_facetset, package, SYM_INTERNAL);
  make_package_function("UNRECOGNIZE-FACETSET", Lunrecognize_facetset, package, SYM_INTERNAL);
  make_package_function("FIT-PLANE", Lfit_plane, package, SYM_INTERNAL);
  make_package_function("FIT-CYLINDER", Lfit_cylinder, package, SYM_INTERNAL);

  // The Lisp files are loaded only after all nine functions above are registered.
  zvx_load_lisp("zorvex/reverse_engineering/lsp/recognize_faces_dia");
  zvx_load_lisp("zorvex/reverse_engineering/lsp/delete_recognition_dia");
  zvx_load_lisp("zorvex/reverse_engineering/lsp/reverse_engineering_doc");
}
