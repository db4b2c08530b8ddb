// body_lisp.cpp: native Lisp functions over a body's faces as the dialogs
// use them: face colours, the body's text, a face's body, the body's
// resolution, and a registered module's current message.
// Callers: host/lsp/model.lsp (TORV::SET-FACE-COLOR, TORV::INQ-FACE-COLOR,
// TORV-UI::FACE_PROP, FORMVANE::BODY-TEXT, G5::GET-ENTITIES,
// ULX::HX-INQ-PART-GEO-RESOLUTION) and services.lsp
// (ULX::HX-INQ-MODULE-MESSAGE), over the internal %-functions set up here.
// Not here: which Lisp values name faces (selection items are taken apart in
// Lisp), colour forms (packed in Lisp), journal lines.
#include "host/kernel/brep/body_text.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/services/module_manager.h"
#include "support/utf8.h"
#include "host/lisp/bindings/entity_handles.h"

#include <string>
#include <vector>

void hx_init_body_lisp();

namespace {

BODY* arg_body(LAOBJ* x) { return static_cast<BODY*>(object_to_ENTITY_ptr(x, body_struct_def)); }
FACE* arg_face(LAOBJ* x) { return static_cast<FACE*>(object_to_ENTITY_ptr(x, face_struct_def)); }

// (faces rgb): rgb a 24-bit colour, or NIL to take the own colour away. All
// faces are read before any changes, so a bad one changes nothing.
void Lset_face_colors() {
  check_args(2, 2);
  std::vector<FACE*> faces;
  for (LAOBJ* x : list_items(vs_base[0])) faces.push_back(arg_face(x));
  const bool remove = null(vs_base[1]);
  const std::uint32_t rgb = remove ? 0u : std::uint32_t(object_to_int(vs_base[1])) & 0xffffffu;
  for (FACE* f : faces) {
    if (remove)
      f->remove_own_color();
    else
      f->set_own_color(rgb);
  }
  vs_return(make_fixnum(int64_t(faces.size())));
}

void Lface_color() {
  check_args(1, 1);
  std::uint32_t rgb = 0;
  vs_return(arg_face(vs_base[0])->own_color(&rgb) ? make_fixnum(rgb) : Cnil);
}

void Lface_body() {
  check_args(1, 1);
  vs_return(make_entity_handle(arg_face(vs_base[0])->body()));
}

void Lbody_text() {
  check_args(1, 1);
  vs_return(make_simple_string_utf8(body_text(*arg_body(vs_base[0]))));
}

void Lbody_resabs() {
  check_args(1, 1);
  vs_return(make_longfloat(arg_body(vs_base[0])->resabs()));
}

// (name): the module's current message as (identification . text), the
// identification a keyword; NIL while the module has no message with a name.
void Lmodule_message() {
  check_args(1, 1);
  if (!stringp(vs_base[0])) FEwrong_type_argument(Sstring, vs_base[0]);
  const MODULE_RECORD* m = qrm_module_manager.find(princ_to_string(vs_base[0]));
  if (!m) FEerror("No module ~S is registered", 1, vs_base[0]);
  const wchar_t* id = m->inq_id ? m->inq_id() : nullptr;
  if (!id || !*id) return vs_return(Cnil);
  const wchar_t* text = m->inq_msg ? m->inq_msg() : nullptr;
  vs_return(make_cons(make_keyword(id), make_simple_string_utf8(text ? hx_narrow(text) : std::string())));
}

}  // namespace

void hx_init_body_lisp() {
  LAOBJ* torv = lisp_package("TORV");
  make_package_function("%SET-FACE-COLORS", Lset_face_colors, torv, SYM_INTERNAL);
  make_package_function("%FACE-COLOR", Lface_color, torv, SYM_INTERNAL);
  make_package_function("%FACE-BODY", Lface_body, g5_package, SYM_INTERNAL);
  make_package_function("%BODY-TEXT", Lbody_text, lisp_package("FORMVANE"), SYM_INTERNAL);
  make_package_function("%BODY-RESABS", Lbody_resabs, g5_package, SYM_INTERNAL);
  make_package_function("%MODULE-MESSAGE", Lmodule_message, lisp_package("ULX"), SYM_INTERNAL);
}
