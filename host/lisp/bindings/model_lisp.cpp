// model_lisp.cpp: native Lisp functions over the host's model (model.h) and
// the handle and transform conversions of model_lisp.h.
// Callers: host/lsp/model.lsp (the TORV, ULX, G5 and QRM functions that module
// code calls are Lisp functions there, over the internal %-natives here),
// hx_boot_lisp, and native module code.
// Not here: keyword parsing of the public functions and the selection item
// structure (Lisp), the B-rep.
#include "host/lisp/bindings/model_lisp.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/model/model.h"
#include "host/lisp/bindings/entity_handles.h"

#include <string>

// These are called near the end of hx_init_model_lisp, after this file's natives and the destroy
// hook are set up and before %INIT-MODEL, so their natives may rely on the symbols and packages
// found there.
void hx_init_services_lisp();  // services_lisp.cpp
void hx_init_stl_export_lisp();  // stl_export_lisp.cpp
void hx_init_lightweight_lisp();  // lightweight_lisp.cpp
void hx_init_body_lisp();  // body_lisp.cpp
void hx_init_face_rules_lisp();  // face_rules_lisp.cpp

namespace {

// Packages, filled once by hx_init_model_lisp; every native and conversion below reads them, so
// none of them may run before that call.
LAOBJ* g_torv = nullptr;
LAOBJ* g_g5 = nullptr;
LAOBJ* g_qrm = nullptr;
LAOBJ* g_formvane = nullptr;

// Typed symbols: each is found together with a kernel type, and object_to_ENTITY_ptr checks a
// handle against it before any cast below trusts the pointer.
LAOBJ* S_model_object = nullptr;  // any model object (typed, names no structure)
LAOBJ* S_entity = nullptr;        // any live entity
LAOBJ* S_nparcel = nullptr;
LAOBJ* S_npart3 = nullptr;
LAOBJ* S_nasmb3 = nullptr;
LAOBJ* S_ncont3 = nullptr;
LAOBJ* S_part_struct = nullptr;
LAOBJ* S_feature = nullptr;
LAOBJ* S_checkpoint = nullptr;
LAOBJ* S_sel_item = nullptr;

// Compared by identity in arg_kind, so they must be the interned keywords made at init.
LAOBJ* Kpart = nullptr;
LAOBJ* Kassembly = nullptr;
LAOBJ* Kcontainer = nullptr;

// Looked up on each call, not cached, for the few Lisp functions this file calls (%HANDLE,
// %FORGET-HANDLE, the SEL_ITEM accessors, %INIT-MODEL).
LAOBJ* lisp_symbol(const char* name, LAOBJ* package) { return vkl_find_symbol(name, package); }

// Runs f; a refusal of the model becomes a Lisp error with its text, after
// the catch block is left.
template <class F>
void model_call(F&& f) {
  // The message is copied out because FEerror leaves the function without returning; raising it
  // outside the handler means the exception object is gone first. Only MODEL_ERROR is turned into
  // a Lisp error; any other exception passes through.
  std::string error;
  try {
    f();
    // Success returns here, so the FEerror below is reached only after a caught refusal.
    return;
  } catch (const MODEL_ERROR& e) {
    error = e.what();
  }
  FEerror("~A", 1, make_simple_string_utf8(error));
}

// The cast relies on the type check inside object_to_ENTITY_ptr; it does not ask whether the
// object belongs to the model, which arg_object, arg_parcel and arg_feature add.
template <class T>
T* arg(LAOBJ* x, LAOBJ* typed_symbol) {
  return static_cast<T*>(object_to_ENTITY_ptr(x, typed_symbol));
}

// Two checks in turn: the handle's type against MODEL-OBJECT, then membership in the model through
// find_object, so a handle of another type or of an object the model does not know is refused.
MODEL_OBJECT* arg_object(LAOBJ* x) {
  auto* o = arg<MODEL_OBJECT>(x, S_model_object);
  if (!hx_model().find_object(o)) FEerror("~S is not an object of the model", 1, x);
  return o;
}

NPARCEL* arg_parcel(LAOBJ* x) {
  auto* p = arg<NPARCEL>(x, S_nparcel);
  if (!hx_model().find_object(p)) FEerror("~S is not a parcel of the model", 1, x);
  return p;
}

FEATURE* arg_feature(LAOBJ* x) {
  auto* f = arg<FEATURE>(x, S_feature);
  if (!hx_model().find_object(f)) FEerror("~S is not a feature of the model", 1, x);
  return f;
}

// A parcel, or the contents of one (features and colours take either).
PART_STRUCT* arg_contents(LAOBJ* x) {
  // A parcel stands for its shared contents, so colour or accuracy set through an instance lands
  // on every parcel that shares them; anything else of the model is a type error naming
  // PART_STRUCT.
  MODEL_OBJECT* o = arg_object(x);
  if (auto* p = dynamic_cast<NPARCEL*>(o)) return p->shared_data();
  if (auto* c = dynamic_cast<PART_STRUCT*>(o)) return c;
  FEwrong_type_argument(S_part_struct, x);
}

// Only Lisp strings pass; a symbol is refused rather than taken by its name.
std::string arg_string(LAOBJ* x) {
  if (!stringp(x)) FEwrong_type_argument(Sstring, x);
  return princ_to_string(x);
}

PARCEL_KIND arg_kind(LAOBJ* x) {
  if (x == Kpart) return PARCEL_KIND::PART;
  if (x == Kassembly) return PARCEL_KIND::ASSEMBLY;
  if (x == Kcontainer) return PARCEL_KIND::CONTAINER;
  FEerror("~S is not a parcel kind (:PART, :ASSEMBLY or :CONTAINER)", 1, x);
}

// Every element must be a parcel of the model; an empty list gives an empty path. Whether the
// parcels form a chain is not checked here (%PATH-CONNECTED-P does that).
PARCEL_PATH arg_path(LAOBJ* list_of_parcels) {
  std::vector<const NPARCEL*> parcels;
  for (LAOBJ* x : list_items(list_of_parcels)) parcels.push_back(arg_parcel(x));
  return PARCEL_PATH(std::move(parcels));
}

// Walks from the back because make_cons prepends, so the list keeps the path's order from first to
// last parcel.
LAOBJ* path_list(const PARCEL_PATH& path) {
  LAOBJ* out = Cnil;
  for (auto it = path.parcels().rbegin(); it != path.parcels().rend(); ++it)
    out = make_cons(model_handle(*it), out);
  return out;
}

// Same back-to-front build as path_list, keeping the vector's order.
LAOBJ* handle_list(const std::vector<NPARCEL*>& v) {
  LAOBJ* out = Cnil;
  for (auto it = v.rbegin(); it != v.rend(); ++it) out = make_cons(model_handle(*it), out);
  return out;
}

LAOBJ* boolean(bool b) { return b ? Ct : Cnil; }

// ---- natives (internal to their packages; model.lsp wraps them) -------------

void Lcreate_parcel() {
  check_args(1, 1);
  PARCEL_KIND kind = arg_kind(vs_base[0]);
  vs_return(model_handle(hx_model().create_parcel(kind)));
}

void Lcreate_instance() {
  check_args(1, 1);
  NPARCEL* of = arg_parcel(vs_base[0]);
  NPARCEL* made = nullptr;
  model_call([&] { made = hx_model().create_instance(of); });
  vs_return(model_handle(made));
}

void Lshared_data() {
  check_args(1, 1);
  vs_return(model_handle(arg_parcel(vs_base[0])->shared_data()));
}

void Lname() {
  check_args(1, 1);
  const std::string& n = arg_object(vs_base[0])->name();
  // An empty name reads as NIL, not as an empty string.
  vs_return(n.empty() ? Cnil : make_simple_string_utf8(n));
}

void Lset_name() {
  check_args(2, 2);
  MODEL_OBJECT* o = arg_object(vs_base[0]);
  std::string name = arg_string(vs_base[1]);
  model_call([&] { hx_model().set_name(o, name); });
  // Returns the caller's own string object, not the copy passed to the model.
  vs_return(vs_base[1]);
}

void Lsystem_name() {
  check_args(3, 3);
  // A NIL parent reaches system_name as null, and a NIL requested name as an empty string; both
  // are left to the model to interpret.
  const NPARCEL* parent = null(vs_base[0]) ? nullptr : arg_parcel(vs_base[0]);
  PARCEL_KIND kind = arg_kind(vs_base[1]);
  std::string requested = null(vs_base[2]) ? std::string() : arg_string(vs_base[2]);
  vs_return(make_simple_string_utf8(hx_model().system_name(parent, kind, requested)));
}

void Linsert_child() {
  check_args(4, 4);
  NPARCEL* parent = arg_parcel(vs_base[0]);
  // The position is passed on as given; Lload_hx passes -1 for the same model call.
  int position = object_to_int(vs_base[1]);
  NPARCEL* child = arg_parcel(vs_base[2]);
  bool free_name = !null(vs_base[3]);
  model_call([&] { hx_model().insert_child(parent, position, child, free_name); });
  vs_return(vs_base[2]);
}

void Lremove() {
  check_args(1, 1);
  MODEL_OBJECT* o = arg_object(vs_base[0]);
  model_call([&] { hx_model().remove(o); });
  vs_return(Ct);
}

void Lchildren() {
  check_args(1, 1);
  vs_return(handle_list(arg_parcel(vs_base[0])->shared_data()->children()));
}

// One child by its place, and the count: a walk over the children by index
// would otherwise make the whole list once per child.
void Lchild() {
  check_args(2, 2);
  NPARCEL* p = arg_parcel(vs_base[0]);
  // A null result from the model becomes NIL through model_handle.
  vs_return(model_handle(hx_model().child(p, size_t(object_to_int(vs_base[1])))));
}

void Lchild_count() {
  check_args(1, 1);
  vs_return(make_fixnum(int64_t(arg_parcel(vs_base[0])->shared_data()->children().size())));
}

void Lowner() {
  check_args(1, 1);
  vs_return(model_handle(arg_parcel(vs_base[0])->owner()));
}

void Lset_tm() {
  check_args(2, 2);
  NPARCEL* p = arg_parcel(vs_base[0]);
  TRANSFORM3 t = object_to_transf(vs_base[1]);
  model_call([&] { hx_model().set_transform(p, t); });
  vs_return(vs_base[1]);
}

void Lset_modified() {
  check_args(1, 1);
  NPARCEL* p = arg_parcel(vs_base[0]);
  model_call([&] { hx_model().set_modified(p); });
  vs_return(Ct);
}

void Lmodified_p() {
  check_args(1, 1);
  vs_return(boolean(arg_parcel(vs_base[0])->modified()));
}

// (a b): the transform of a followed by b.
void Lmult_transformation() {
  check_args(2, 2);
  vs_return(make_transf(object_to_transf(vs_base[0]) * object_to_transf(vs_base[1])));
}

void Linverse_transformation() {
  check_args(1, 1);
  vs_return(make_transf(object_to_transf(vs_base[0]).inverse()));
}

// (point transformation): a new point where the transformation takes it.
void Lpos_transformation() {
  check_args(2, 2);
  // The point comes first in the product, then the transformation, matching the argument order.
  vs_return(make_gpnt3d(object_to_POSITION3(vs_base[0]) * object_to_transf(vs_base[1])));
}

// The box of contents in their own frame: a part's is its body's (placed by
// the body's own transform; what hangs under a part is no part of it), an
// assembly's or container's the union of its children's, each placed by the
// child's placement. Empty when nothing below has a body. The recursion
// follows the model tree's depth.
BOX3 contents_box(const PART_STRUCT* contents) {
  if (contents->kind() == PARCEL_KIND::PART) {
    BODY* body = contents->body();
    // The body's bound is in its own frame; the body's transform places it in the part's frame, so
    // a body moved without changing its geometry still gets the right box.
    return body && ENTITY::is_live(body) ? body->bound() * body->transform() : BOX3();
  }
  BOX3 box;
  for (const NPARCEL* child : contents->children()) {
    const BOX3 b = contents_box(child->shared_data());
    // Empty boxes are skipped before being placed. Example: an assembly whose children are a part
    // with body box [0,1]³ placed by a translation of (10,0,0) and a part with no body yields
    // [10,11]×[0,1]×[0,1].
    if (!b.is_empty()) box |= b * child->own_transform();
  }
  return box;
}

// (parcel) -> (lower upper) corners of its contents' box placed by its own
// placement (in its owner's frame), or NIL for an empty box.
void Lplaced_box() {
  check_args(1, 1);
  const NPARCEL* parcel = arg_parcel(vs_base[0]);
  const BOX3 contents = contents_box(parcel->shared_data());
  // An empty box is answered before any placement is applied to it.
  if (contents.is_empty()) return vs_return(Cnil);
  // The parcel's own placement moves the contents' box into its owner's frame.
  const BOX3 box = contents * parcel->own_transform();
  vs_return(list(2, make_gpnt3d(box.low()), make_gpnt3d(box.high())));
}

// (body) -> the new bodies of its second and later shells, in shell order.
void Lsplit_body() {
  check_args(1, 1);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  // The first shell stays in the body that was passed in; only the split-off bodies are returned,
  // each as a new entity handle.
  const std::vector<BODY*> pieces = body->split_shells();
  LAOBJ* out = Cnil;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out = make_cons(make_entity_handle(*it), out);
  vs_return(out);
}

// (feature paths): paths is a list of lists of parcels.
void Ladd_references() {
  check_args(2, 2);
  FEATURE* f = arg_feature(vs_base[0]);
  std::vector<std::vector<const NPARCEL*>> paths;
  // Every path is converted, and so checked, before the model is touched, so one bad parcel adds
  // no references at all.
  for (LAOBJ* x : list_items(vs_base[1])) paths.push_back(arg_path(x).parcels());
  model_call([&] { hx_model().add_references(f, paths); });
  vs_return(Ct);
}

void Lreferences() {
  check_args(1, 1);
  FEATURE* f = arg_feature(vs_base[0]);
  const auto& refs = f->references();
  LAOBJ* out = Cnil;
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) out = make_cons(path_list(PARCEL_PATH(*it)), out);
  vs_return(out);
}

void Ltm() {
  check_args(1, 1);
  vs_return(make_transf(arg_parcel(vs_base[0])->own_transform()));
}

void Lpath_tm() {
  check_args(2, 2);
  PARCEL_PATH path = arg_path(vs_base[0]);
  // A NIL second argument gives the whole path's transform; any other value gives
  // tm_no_last(false) instead.
  vs_return(make_transf(null(vs_base[1]) ? path.tm() : path.tm_no_last(false)));
}

void Lpath_name() {
  check_args(1, 1);
  vs_return(make_simple_string_utf8(hx_model().path_name(arg_path(vs_base[0]))));
}

void Lpath_connected_p() {
  check_args(1, 1);
  PARCEL_PATH path = arg_path(vs_base[0]);
  // True only for a non-empty path that starts at the model root and whose parcels are linked, as
  // is_connected checks.
  vs_return(boolean(!path.empty() && path.parcels().front() == hx_model().root() && path.is_connected()));
}

void Lfind_path() {
  check_args(1, 1);
  vs_return(path_list(hx_model().find_path(arg_string(vs_base[0]))));
}

void Lsysid() {
  check_args(1, 1);
  vs_return(make_simple_string_utf8(arg_object(vs_base[0])->sysid()));
}

void Lset_color() {
  check_args(4, 4);
  PART_STRUCT* c = arg_contents(vs_base[0]);
  // The components are narrowed from double to float before they reach the model.
  RGB_COLOR color{float(object_to_double(vs_base[1])), float(object_to_double(vs_base[2])),
                  float(object_to_double(vs_base[3]))};
  model_call([&] { hx_model().set_color(c, color); });
  vs_return(Ct);
}

void Lcolor() {
  check_args(1, 1);
  RGB_COLOR c;
  // NIL when get_base_color finds no colour for the contents.
  if (!get_base_color(arg_contents(vs_base[0]), &c)) return vs_return(Cnil);
  vs_return(list(3, make_longfloat(c.red), make_longfloat(c.green), make_longfloat(c.blue)));
}

// NIL takes the contents' own transparency away.
void Lset_transparency() {
  check_args(2, 2);
  PART_STRUCT* c = arg_contents(vs_base[0]);
  // Compared with NIL directly; any other value is read as a number.
  if (vs_base[1] == Cnil) {
    model_call([&] { hx_model().clear_transparency(c); });
    return vs_return(Ct);
  }
  float t = float(object_to_double(vs_base[1]));
  model_call([&] { hx_model().set_transparency(c, t); });
  vs_return(Ct);
}

void Ltransparency() {
  check_args(1, 1);
  float t = 0.0f;
  // NIL when the contents carry no transparency of their own.
  if (!arg_contents(vs_base[0])->transparency(&t)) return vs_return(Cnil);
  vs_return(make_longfloat(t));
}

void Lset_read_only() {
  check_args(2, 2);
  PART_STRUCT* c = arg_contents(vs_base[0]);
  const bool flag = !null(vs_base[1]);
  model_call([&] { hx_model().set_read_only(c, flag); });
  // Answers the normalised flag (T or NIL), not the argument itself.
  vs_return(flag ? Ct : Cnil);
}

void Lread_only_p() {
  check_args(1, 1);
  vs_return(arg_contents(vs_base[0])->read_only() ? Ct : Cnil);
}

// (contents edged part-transparency)
void Lset_show_settings() {
  check_args(3, 3);
  PART_STRUCT* c = arg_contents(vs_base[0]);
  // Any non-NIL value counts as true; the second argument is the edged flag and the third the
  // part-transparency flag.
  SHOW_SETTINGS show{vs_base[1] != Cnil, vs_base[2] != Cnil};
  model_call([&] { hx_model().set_show_settings(c, show); });
  vs_return(Ct);
}

// (edged part-transparency) of contents
void Lshow_settings() {
  check_args(1, 1);
  const SHOW_SETTINGS& show = arg_contents(vs_base[0])->show_settings();
  vs_return(list(2, boolean(show.edged), boolean(show.part_transparency)));
}

void Laccuracy() {
  check_args(1, 1);
  const TESSELLATION_ACCURACY& a = arg_contents(vs_base[0])->accuracy();
  vs_return(list(2, make_longfloat(a.distance), make_longfloat(a.angle)));
}

void Lset_accuracy() {
  check_args(3, 3);
  PART_STRUCT* c = arg_contents(vs_base[0]);
  // The order is distance, then angle, as %ACCURACY returns them.
  TESSELLATION_ACCURACY a{object_to_double(vs_base[1]), object_to_double(vs_base[2])};
  model_call([&] { hx_model().set_accuracy(c, a); });
  vs_return(Ct);
}

void Lset_body() {
  check_args(2, 2);
  auto* part = arg<NPART3>(vs_base[0], S_npart3);
  // arg<NPART3> checks only the handle's type, so membership in the model is asked here. A NIL
  // body is passed on as null.
  if (!hx_model().find_object(part)) FEerror("~S is not a part of the model", 1, vs_base[0]);
  BODY* body = null(vs_base[1]) ? nullptr : static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[1], body_struct_def));
  model_call([&] { hx_model().set_body(part, body); });
  // The body is claimed only after set_body succeeded; a refusal raises inside model_call and
  // never gets here.
  if (body) hx_claim_body(body);
  vs_return(vs_base[1]);
}

void Lbody() {
  check_args(1, 1);
  auto* part = arg<NPART3>(vs_base[0], S_npart3);
  BODY* body = part->body();
  // A body deleted behind the part's back reads as none.
  vs_return(body && ENTITY::is_live(body) ? make_entity_handle(body) : Cnil);
}

void Lroot() {
  check_args(0, 0);
  vs_return(model_handle(hx_model().root()));
}

void Lcreate_feature() {
  check_args(1, 1);
  MODEL_OBJECT* target = arg_object(vs_base[0]);
  FEATURE* f = nullptr;
  model_call([&] { f = hx_model().create_feature(target); });
  vs_return(model_handle(f));
}

void Lfeatures() {
  check_args(1, 1);
  const auto& fs = arg_object(vs_base[0])->features();
  LAOBJ* out = Cnil;
  for (auto it = fs.rbegin(); it != fs.rend(); ++it) out = make_cons(model_handle(*it), out);
  vs_return(out);
}

void Lfiled_with() {
  check_args(1, 1);
  vs_return(model_handle(arg<FEATURE>(vs_base[0], S_feature)->filed_with()));
}

// (address): whether an undeleted object of the model lives there.
void Lexists_p() {
  check_args(1, 1);
  // The number is read as an object's address, the same integer model_handle passes to %HANDLE,
  // converted through a double on its way to a pointer.
  auto address = reinterpret_cast<const void*>(uintptr_t(object_to_double(vs_base[0])));
  vs_return(boolean(hx_model().exists(address)));
}

void Ltree_text() {
  check_args(0, 0);
  vs_return(make_simple_string_utf8(hx_model().tree_text()));
}

void Lset_checkpoint() {
  check_args(0, 0);
  vs_return(model_handle(hx_model().set_checkpoint()));
}

// Checked with is_checkpoint rather than find_object, so only a checkpoint the model knows passes.
CHECKPOINT* arg_checkpoint(LAOBJ* x) {
  auto* c = arg<CHECKPOINT>(x, S_checkpoint);
  if (!hx_model().is_checkpoint(c)) FEerror("~S is not a checkpoint of the model", 1, x);
  return c;
}

void Lreturn_to_checkpoint() {
  check_args(1, 1);
  CHECKPOINT* c = arg_checkpoint(vs_base[0]);
  model_call([&] { hx_model().return_to_checkpoint(c); });
  vs_return(Ct);
}

void Ldrop_future() {
  check_args(1, 1);
  CHECKPOINT* c = arg_checkpoint(vs_base[0]);
  size_t n = 0;
  // The count of what drop_future removed is returned as a fixnum.
  model_call([&] { n = hx_model().drop_future(c); });
  vs_return(make_fixnum(int64_t(n)));
}

}  // namespace

// Null gives NIL. The tests run from the most specific parcel type down, and each handle is made
// in Lisp by %HANDLE from the object's address and its typed symbol; an entity of no listed model
// type is an error naming its type.
LAOBJ* model_handle(const ENTITY* object) {
  if (!object) return Cnil;
  LAOBJ* type = nullptr;
  if (object->is_a(NPART3::type)) type = S_npart3;
  else if (object->is_a(NASMB3::type)) type = S_nasmb3;
  else if (object->is_a(NCONT3::type)) type = S_ncont3;
  else if (object->is_a(PART_STRUCT::type)) type = S_part_struct;
  else if (object->is_a(FEATURE::type)) type = S_feature;
  else if (object->is_a(CHECKPOINT::type)) type = S_checkpoint;
  else FEerror("~A is no model object", 1, make_simple_string_utf8(object->entity_type().name));
  return funcall(2, lisp_symbol("%HANDLE", g_torv), make_fixnum(int64_t(reinterpret_cast<uintptr_t>(object))),
                 type);
}

PARCEL_PATH object_to_parcel_path(LAOBJ* list_of_parcels) { return arg_path(list_of_parcels); }

// Reads the item, path and type code through Lisp accessors and returns a new SEL_ITEM that the
// caller owns (Lsmart_faces holds it in a unique_ptr). The item must be a live entity and each
// path element a parcel of the model.
SEL_ITEM* object_to_sel_item(LAOBJ* x) {
  check_type(x, S_sel_item);
  LAOBJ* item = funcall(1, lisp_symbol("SEL_ITEM-ITEM", g_torv), x);
  LAOBJ* path = funcall(1, lisp_symbol("SEL_ITEM-PATH", g_torv), x);
  LAOBJ* type = funcall(1, lisp_symbol("%SEL-TYPE-CODE", g_torv), x);
  ENTITY* e = object_to_ENTITY_ptr(item, S_entity);
  PARCEL_PATH p = arg_path(path);
  static const SEL_TYPE codes[] = {SEL_TYPE::PART,    SEL_TYPE::ASSEMBLY,  SEL_TYPE::PART_ASSEMBLY,
                                   SEL_TYPE::FEATURE, SEL_TYPE::CONTAINER, SEL_TYPE::FACE};
  // Codes 0 to 5 index the table; any other falls to OTHER. Example: code 5 gives FACE and code 7
  // gives OTHER.
  int code = object_to_int(type);
  return new SEL_ITEM(e, std::move(p), code >= 0 && code < 6 ? codes[code] : SEL_TYPE::OTHER);
}

// Order matters: packages and typed symbols first, because the conversions and natives read them;
// then the natives, the destroy hook, the other binding files, and last the Lisp side's own setup.
void hx_init_model_lisp() {
  g_torv = lisp_package("TORV");
  g_g5 = lisp_package("G5");
  g_qrm = lisp_package("QRM");
  g_formvane = lisp_package("FORMVANE");
  S_model_object = vkl_find_symbol("MODEL-OBJECT", g_formvane, &MODEL_OBJECT::type);
  S_entity = vkl_find_symbol("ENTITY", g_formvane, &ENTITY::type);
  S_nparcel = vkl_find_symbol("NPARCEL", g_torv, &NPARCEL::type);
  S_npart3 = vkl_find_symbol("NPART3", g_torv, &NPART3::type);
  S_nasmb3 = vkl_find_symbol("NASMB3", g_torv, &NASMB3::type);
  S_ncont3 = vkl_find_symbol("NCONT3", g_torv, &NCONT3::type);
  S_part_struct = vkl_find_symbol("PART_STRUCT", g_torv, &PART_STRUCT::type);
  S_feature = vkl_find_symbol("UNIVERSAL-FEATURE", g_g5, &FEATURE::type);
  S_checkpoint = vkl_find_symbol("CHECKPOINT", g_qrm, &CHECKPOINT::type);
  // Found without a kernel type, since SEL_ITEM is a Lisp structure; object_to_sel_item checks it
  // with check_type.
  S_sel_item = vkl_find_symbol("SEL_ITEM", g_torv);
  Kpart = make_keyword("PART");
  Kassembly = make_keyword("ASSEMBLY");
  Kcontainer = make_keyword("CONTAINER");

  struct ENTRY {
    const char* name;
    NATIVE_FN fn;
    LAOBJ* package;
  };
  const ENTRY entries[] = {
      {"%CREATE-PARCEL", Lcreate_parcel, g_torv},
      {"%CREATE-INSTANCE", Lcreate_instance, g_torv},
      {"%SHARED-DATA", Lshared_data, g_torv},
      {"%NAME", Lname, g_torv},
      {"%SET-NAME", Lset_name, g_torv},
      {"%SYSTEM-NAME", Lsystem_name, g_torv},
      {"%INSERT-CHILD", Linsert_child, g_torv},
      {"%REMOVE", Lremove, g_torv},
      {"%CHILDREN", Lchildren, g_torv},
      {"%CHILD", Lchild, g_torv},
      {"%CHILD-COUNT", Lchild_count, g_torv},
      {"%OWNER", Lowner, g_torv},
      {"%SET-TM", Lset_tm, g_torv},
      {"%TM", Ltm, g_torv},
      {"%SET-MODIFIED", Lset_modified, g_torv},
      {"%MODIFIED-P", Lmodified_p, g_torv},
      {"%ADD-REFERENCES", Ladd_references, g_torv},
      {"%REFERENCES", Lreferences, g_torv},
      {"%MULT-TRANSFORMATION", Lmult_transformation, g_g5},
      {"%INVERSE-TRANSFORMATION", Linverse_transformation, g_g5},
      {"%POS-TRANSFORMATION", Lpos_transformation, g_g5},
      {"%PLACED-BOX", Lplaced_box, g_torv},
      {"%SPLIT-BODY", Lsplit_body, g_g5},
      {"%PATH-TM", Lpath_tm, g_torv},
      {"%PATH-NAME", Lpath_name, g_torv},
      {"%PATH-CONNECTED-P", Lpath_connected_p, g_torv},
      {"%FIND-PATH", Lfind_path, g_torv},
      {"%SYSID", Lsysid, g_torv},
      {"%SET-COLOR", Lset_color, g_torv},
      {"%COLOR", Lcolor, g_torv},
      {"%SET-TRANSPARENCY", Lset_transparency, g_torv},
      {"%TRANSPARENCY", Ltransparency, g_torv},
      {"%SET-READ-ONLY", Lset_read_only, g_torv},
      {"%READ-ONLY-P", Lread_only_p, g_torv},
      {"%SET-SHOW-SETTINGS", Lset_show_settings, g_torv},
      {"%SHOW-SETTINGS", Lshow_settings, g_torv},
      {"%ACCURACY", Laccuracy, g_torv},
      {"%SET-ACCURACY", Lset_accuracy, g_torv},
      {"%ROOT", Lroot, g_torv},
      {"%SET-BODY", Lset_body, g_torv},
      {"%BODY", Lbody, g_torv},
      {"%CREATE-FEATURE", Lcreate_feature, g_torv},
      {"%FEATURES", Lfeatures, g_torv},
      {"%FILED-WITH", Lfiled_with, g_torv},
      {"%EXISTS-P", Lexists_p, g_torv},
      {"%TREE-TEXT", Ltree_text, g_torv},
      {"%SET-CHECKPOINT", Lset_checkpoint, g_qrm},
      {"%RETURN-TO-CHECKPOINT", Lreturn_to_checkpoint, g_qrm},
      {"%DROP-FUTURE", Ldrop_future, g_qrm},
  };
  // Every native is internal to its package; the public functions in model.lsp wrap them.
  for (const ENTRY& e : entries) make_package_function(e.name, e.fn, e.package, SYM_INTERNAL);

  // Each destroyed entity's address goes to %FORGET-HANDLE as the same integer %HANDLE was given,
  // so the Lisp side can drop the handle it keeps for that address.
  hx_model().on_destroy = [](const ENTITY* e) {
    funcall(1, lisp_symbol("%FORGET-HANDLE", g_torv), make_fixnum(int64_t(reinterpret_cast<uintptr_t>(e))));
  };
  hx_init_services_lisp();
  hx_init_stl_export_lisp();
  hx_init_lightweight_lisp();
  hx_init_body_lisp();
  hx_init_face_rules_lisp();
  // Pure Lisp from here: a native called from Lisp that C++ called at boot,
  // outside the host's top level, upsets later nested input runs.
  funcall(1, lisp_symbol("%INIT-MODEL", g_torv), make_fixnum(int64_t(reinterpret_cast<uintptr_t>(hx_model().root()))));
}
