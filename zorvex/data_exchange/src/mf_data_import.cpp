// mf_data_import.cpp: READ-MANUFACTURING-DATA: argument handling, the
// catching region around the import, and the import description.
#include "zorvex/data_exchange/src/mf_data_import.h"

#include "host/kernel/model/path.h"
#include "host/lisp/bindings/entity_handles.h"
#include "zorvex/core/src/catching_region.h"
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/property_list.h"
#include "zorvex/data_exchange/src/mf_import.h"
#include "zorvex/data_exchange/src/mf_keywords.h"

#include <cmath>
#include <limits>

namespace {

MESH::SURFACE_RECONSTRUCTION object_to_recognition_options(LAOBJ* x) {
  if (null(x)) return MESH::RECONSTRUCT_NONE;
  if (x == Kplanes) return MESH::RECONSTRUCT_PLANES;
  if (x == Kcylinders) return MESH::RECONSTRUCT_CYLINDERS;
  if (consp(x)) {
    int bits = MESH::RECONSTRUCT_NONE;
    for (LAOBJ* option : list_items(x)) {
      if (!keywordp(option)) FEerror("~A is not a supported reconstruction option", 1, option);
      bits |= object_to_recognition_options(option);
    }
    return static_cast<MESH::SURFACE_RECONSTRUCTION>(bits);
  }
  FEerror("~A is not a supported reconstruction option", 1, x);
}

// Any real, as the settings dialog may store one with a fraction: a polygon
// count reaches x exactly when it reaches the next whole number. 0 forces
// reconstruction for every mesh; a negative limit, which the written design
// widens to a huge unsigned count, never forces it.
std::uint64_t object_to_facecount_limit(LAOBJ* x) {
  const double v = object_to_double(x);
  if (std::isnan(v)) FEwrong_type_argument(find_symbol("REAL", lisp_package("COMMON-LISP")), x);
  if (v < 0.0 || v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::ceil(v));
}

// ---- the import description ---------------------------------------------------

LAOBJ* fixnum(std::uint64_t count) { return make_fixnum(static_cast<std::int64_t>(count)); }

// (:PLANES), (:PLANES :CYLINDERS) or NIL.
LAOBJ* make_reconstruction_list(MESH::SURFACE_RECONSTRUCTION mode) {
  LAOBJ* l = Cnil;
  if (mode & MESH::RECONSTRUCT_CYLINDERS) l = make_cons(Kcylinders, l);
  if (mode & MESH::RECONSTRUCT_PLANES) l = make_cons(Kplanes, l);
  return l;
}

// (:TRANSPARENCY 1-alpha :COLOR packed), NIL when the packed colour is 0.
LAOBJ* make_color_properties(const RGBA_COLOR& color) {
  const std::int32_t packed = color;
  if (packed == 0) return Cnil;
  return push_property(Ktransparency, make_longfloat(1.0 - double(color.Alpha())),
                       push_property(Kcolor, make_fixnum(packed), Cnil));
}

// (:ID :NAME :BODY :RESOLUTION :FACET-COUNT :FACE-COUNT :REPAIRED-FACET-COUNT
//  :DEGENERATE-FACET-COUNT :SURFACE-RECONSTRUCTION [:TRANSPARENCY :COLOR])
LAOBJ* make_body_properties(const IMPORT_BODY& b) {
  LAOBJ* l = b.color ? make_color_properties(*b.color) : Cnil;
  l = push_property(Ksurface_reconstruction, make_reconstruction_list(b.mode), l);
  l = push_property(Kdegenerate_facet_count, fixnum(b.degenerate_count), l);
  l = push_property(Krepaired_facet_count, fixnum(b.repaired_count), l);
  l = push_property(Kface_count, fixnum(b.face_count), l);
  l = push_property(Kfacet_count, fixnum(b.facet_count), l);
  l = push_property(Kresolution, make_longfloat(b.resolution), l);
  l = push_property(Kbody, make_ptr(static_cast<const ENTITY*>(b.body.get()), body_struct_def), l);
  l = push_property(Kname, make_simple_string(b.name), l);
  return push_property(Kid, make_fixnum(b.id), l);
}

// (:TM placement-or-NIL :TARGET id); the identity gives NIL.
LAOBJ* make_component_reference(const IMPORT_COMPONENT& c) {
  LAOBJ* tm = c.placement && !c.placement->is_identity() ? make_transf(*c.placement) : Cnil;
  return push_property(Ktm, tm, push_property(Ktarget, make_fixnum(c.target), Cnil));
}

// The references from the last to the first.
LAOBJ* make_component_list(const std::vector<IMPORT_COMPONENT>& components) {
  LAOBJ* l = Cnil;
  for (const IMPORT_COMPONENT& c : components) l = make_cons(make_component_reference(c), l);
  return l;
}

// (:ID id :NAME name :COMPONENTS components . tail)
LAOBJ* make_assembly_properties(std::int64_t id, const std::wstring& name, LAOBJ* components, LAOBJ* tail) {
  LAOBJ* l = push_property(Kcomponents, components, tail);
  l = push_property(Kname, make_simple_string(name), l);
  return push_property(Kid, make_fixnum(id), l);
}

// The root, the bodies from the last to the first, the assemblies from the
// last to the first. The bodies pass to the host model once all is made.
LAOBJ* make_import_description(IMPORT_RESULT& r) {
  LAOBJ* result = Cnil;
  for (const IMPORT_ASSEMBLY& a : r.assemblies)
    result = make_cons(make_assembly_properties(a.id, a.name, make_component_list(a.components), Cnil), result);
  for (const IMPORT_BODY& b : r.bodies) result = make_cons(make_body_properties(b), result);
  // The warnings follow the metadata; an STL file's are about its bodies.
  LAOBJ* warnings = Cnil;
  for (auto w = r.warnings.rbegin(); w != r.warnings.rend(); ++w)
    warnings = make_cons(make_simple_string_utf8(*w), warnings);
  LAOBJ* tail = null(warnings) ? Cnil : push_property(Kwarnings, warnings, Cnil);
  if (r.metadata) {
    LAOBJ* metadata = Cnil;
    for (auto m = r.metadata->rbegin(); m != r.metadata->rend(); ++m)
      metadata = make_cons(push_property(Kname, make_simple_string_utf8(m->first),
                                         push_property(Kvalue, make_simple_string_utf8(m->second), Cnil)),
                           metadata);
    tail = push_property(Kmeta_data, metadata, tail);
  }
  result = make_cons(make_assembly_properties(-1, r.root_name, make_component_list(r.root_components), tail),
                     result);
  for (IMPORT_BODY& b : r.bodies) hand_over_to_host(b.body);
  return result;
}

}  // namespace

// ---- the Lisp function ------------------------------------------------------------

void Lread_mf_data() {
  // Without a file name the keys would be read from below the arguments.
  if (vs_top - vs_base < 1) too_few_arguments();
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 5, Kresolution, Kprogress, Ksurface_reconstruction, Kfacecount_limit, Ktype);
  LAOBJ* filename = vs_base[0];
  LAOBJ* resolution_argument = keys[0];
  LAOBJ* type = keys[4];

  IMPORT_OPTIONS options;
  if (!null(keys[1])) options.progress = static_cast<PROGRESS*>(object_to_NonEntity_ptr(keys[1], progress_struct_def));
  options.mode = object_to_recognition_options(keys[2]);
  if (!null(keys[3])) options.facecount_limit = object_to_facecount_limit(keys[3]);

  LAOBJ* result = Cnil;
  zvx_catching_region([&] {
    options.path = qo_cvrt_path(object_to_string(filename), QO_PATH_NATIVE);
    // The resolution is the meshes' to refuse: a file without facets uses none.
    if (realp(resolution_argument))
      options.resolution = object_to_double(resolution_argument);
    else if (!null(resolution_argument))
      options.resolution_unreadable = true;
    if (options.resolution && std::isnan(*options.resolution)) options.resolution_unreadable = true;
    std::optional<IMPORT_RESULT> imported;
    if (type == Kstl)
      imported = import_stl_file(options);
    else if (type == K3mf)
      imported = import_3mf_file(options);
    else
      FEerror("Unsupported manufacturing data type: ~A", 1, type);
    if (imported) result = make_import_description(*imported);
  });
  vs_return(result);
}

void mf_data_import_initialize() {
  mf_keywords_initialize();
  make_package_function("READ-MANUFACTURING-DATA", Lread_mf_data, mf_data_exchange_package, SYM_EXTERNAL);
}
