// mf_data_import.cpp: READ-MANUFACTURING-DATA, the STL import and the entries
// of the import description.
#include "zorvex/data_exchange/src/mf_data_import.h"

#include "host/kernel/brep.h"
#include "host/kernel/path.h"
#include "host/kernel/resolution.h"
#include "host/lisp/entity_handles.h"
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/mesh_builder.h"
#include "zorvex/data_exchange/src/mf_3mf_import.h"
#include "zorvex/data_exchange/src/rgba_color.h"

#include <algorithm>
#include <cmath>
#include <limits>

LAOBJ* Ktm = nullptr;
LAOBJ* Ktarget = nullptr;
LAOBJ* Kid = nullptr;
LAOBJ* Kcomponents = nullptr;
LAOBJ* Kname = nullptr;
LAOBJ* Kmeta_data = nullptr;
LAOBJ* Kvalue = nullptr;

namespace {

LAOBJ* Ktype = nullptr;
LAOBJ* Kstl = nullptr;
LAOBJ* K3mf = nullptr;
LAOBJ* Kresolution = nullptr;
LAOBJ* Ksurface_reconstruction = nullptr;
LAOBJ* Kplanes = nullptr;
LAOBJ* Kcylinders = nullptr;
LAOBJ* Kfacecount_limit = nullptr;
LAOBJ* Kcolor = nullptr;
LAOBJ* Ktransparency = nullptr;
LAOBJ* Kfacet_count = nullptr;
LAOBJ* Kface_count = nullptr;
LAOBJ* Krepaired_facet_count = nullptr;
LAOBJ* Kdegenerate_facet_count = nullptr;
LAOBJ* Kbody = nullptr;

constexpr std::uint64_t default_facecount_limit = 150000;

std::vector<BODY*>& imported_bodies() {
  static std::vector<BODY*> bodies;
  return bodies;
}

MESH::SURFACE_RECONSTRUCTION object_to_recognition_options(LAOBJ* x) {
  if (null(x)) return MESH::RECONSTRUCT_NONE;
  if (x == Kplanes) return MESH::RECONSTRUCT_PLANES;
  if (x == Kcylinders) return MESH::RECONSTRUCT_CYLINDERS;
  if (consp(x)) {
    int bits = MESH::RECONSTRUCT_NONE;
    for (LAOBJ* rest = x; !null(rest); rest = kdr(rest)) {
      LAOBJ* option = kar(rest);
      if (!keywordp(option)) FEerror("~A is not a supported reconstruction option", 1, option);
      bits |= object_to_recognition_options(option);
    }
    return static_cast<MESH::SURFACE_RECONSTRUCTION>(bits);
  }
  FEerror("~A is not a supported reconstruction option", 1, x);
}

// Any positive real, as the settings dialog may store one with a fraction:
// a polygon count reaches x exactly when it reaches the next whole number.
std::uint64_t object_to_facecount_limit(LAOBJ* x) {
  const double v = object_to_double(x);
  if (!(v > 0.0)) {
    LAOBJ* real = find_symbol("REAL", lisp_package("COMMON-LISP"));
    FEwrong_type_argument(list(2, real, list(1, make_fixnum(0))), x);
  }
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(std::ceil(v));
}

LAOBJ* read_stl_data(const wchar_t* path, std::uint64_t limit, MESH::SURFACE_RECONSTRUCTION mode,
                     LAOBJ* resolution_argument, PROGRESS* progress) {
  const double r = import_resolution(resolution_argument);
  MESH_BUILDER builder(resolution::_min_resabs);
  MESH_LIST meshes;
  builder.import_stl(path, meshes, progress);
  if (meshes.empty()) return Cnil;

  BODY_FACTORY factory(progress, 100 / static_cast<int>(std::min<std::size_t>(meshes.size(), 1000)));
  NEW_BODIES bodies;
  LAOBJ* result = Cnil;
  std::int64_t id = 0;
  for (std::unique_ptr<MESH>& mesh : meshes) {
    const std::uint64_t facets = mesh->get_polygon_count();
    std::uint64_t faces = 0;
    BODY* body = factory.make_body(*mesh, r, limit, mode, faces);
    bodies.add(body);
    result = make_cons(make_body_properties(id, L"Mesh", body, resolution(body->resabs(), -1.0).resabs(), facets,
                                            faces, mesh->get_repaired_polygon_count(),
                                            mesh->get_degenerate_polygon_count(), mode),
                       result);
    // Its body is made: the mesh's memory can go before the next one grows.
    mesh.reset();
    ++id;
  }
  LAOBJ* components = Cnil;
  const TRANSFORM3 identity;
  for (std::int64_t i = 0; i < id; ++i) components = make_cons(make_component_reference(&identity, i), components);
  result = make_cons(make_assembly_properties(-1, import_root_name(path), components), result);
  bodies.keep();
  return result;
}

}  // namespace

// ---- bodies ---------------------------------------------------------------------

const std::vector<BODY*>& unplaced_imported_bodies() { return imported_bodies(); }

bool take_imported_body(BODY* body) {
  std::vector<BODY*>& all = imported_bodies();
  auto it = std::find(all.begin(), all.end(), body);
  if (it == all.end()) return false;
  all.erase(it);
  return true;
}

void delete_unplaced_imported_bodies() {
  std::vector<BODY*> all;
  all.swap(imported_bodies());
  for (BODY* b : all) delete b;
}

NEW_BODIES::~NEW_BODIES() {
  for (BODY* b : m_bodies) delete b;
}

void NEW_BODIES::keep() {
  std::vector<BODY*>& all = imported_bodies();
  all.insert(all.end(), m_bodies.begin(), m_bodies.end());
  m_bodies.clear();
}

// ---- entries ------------------------------------------------------------------------

LAOBJ* push_property(LAOBJ* key, LAOBJ* value, LAOBJ* list) { return make_cons(key, make_cons(value, list)); }

LAOBJ* make_reconstruction_list(MESH::SURFACE_RECONSTRUCTION mode) {
  LAOBJ* l = Cnil;
  if (mode & MESH::RECONSTRUCT_CYLINDERS) l = make_cons(Kcylinders, l);
  if (mode & MESH::RECONSTRUCT_PLANES) l = make_cons(Kplanes, l);
  return l;
}

LAOBJ* make_body_properties(std::int64_t id, const std::wstring& name, BODY* body, double resolution,
                            std::uint64_t facet_count, std::uint64_t face_count, std::uint64_t repaired_count,
                            std::uint64_t degenerate_count, MESH::SURFACE_RECONSTRUCTION mode, LAOBJ* tail) {
  LAOBJ* l = tail ? tail : Cnil;
  l = push_property(Ksurface_reconstruction, make_reconstruction_list(mode), l);
  l = push_property(Kdegenerate_facet_count, make_fixnum(static_cast<std::int64_t>(degenerate_count)), l);
  l = push_property(Krepaired_facet_count, make_fixnum(static_cast<std::int64_t>(repaired_count)), l);
  l = push_property(Kface_count, make_fixnum(static_cast<std::int64_t>(face_count)), l);
  l = push_property(Kfacet_count, make_fixnum(static_cast<std::int64_t>(facet_count)), l);
  l = push_property(Kresolution, make_longfloat(resolution), l);
  l = push_property(Kbody, make_ptr(static_cast<const ENTITY*>(body), body_struct_def), l);
  l = push_property(Kname, make_simple_string(name), l);
  return push_property(Kid, make_fixnum(id), l);
}

LAOBJ* make_color_properties(const RGBA_COLOR& color) {
  const std::int32_t packed = color;
  if (packed == 0) return Cnil;
  return push_property(Ktransparency, make_longfloat(1.0 - double(color.Alpha())),
                       push_property(Kcolor, make_fixnum(packed), Cnil));
}

LAOBJ* make_component_reference(const TRANSFORM3* placement, std::int64_t id) {
  LAOBJ* tm = placement && !placement->is_identity() ? make_transf(*placement) : Cnil;
  return push_property(Ktm, tm, push_property(Ktarget, make_fixnum(id), Cnil));
}

LAOBJ* make_assembly_properties(std::int64_t id, const std::wstring& name, LAOBJ* components, LAOBJ* tail) {
  LAOBJ* l = push_property(Kcomponents, components, tail ? tail : Cnil);
  l = push_property(Kname, make_simple_string(name), l);
  return push_property(Kid, make_fixnum(id), l);
}

std::wstring import_root_name(const std::wstring& path) {
  std::wstring directory, name;
  qo_filenamesplit(path, directory, name);
  return name.empty() ? path : name;
}

double import_resolution(LAOBJ* argument) {
  if (null(argument)) return qo_nan;
  const double r = object_to_double(argument);
  if (!(std::isfinite(r) && r > 0.0)) zvx_raise(MSK_UNKNOWN_ERROR);
  return r;
}

// ---- the Lisp function ------------------------------------------------------------

void Lread_mf_data() {
  // Without a file name the keys would be read from below the arguments.
  if (vs_top - vs_base < 1) too_few_arguments();
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 5, Kresolution, Kprogress, Ksurface_reconstruction, Kfacecount_limit, Ktype);
  LAOBJ* filename = vs_base[0];
  LAOBJ* resolution_argument = keys[0];
  LAOBJ* type = keys[4];

  PROGRESS* progress = nullptr;
  if (!null(keys[1])) progress = static_cast<PROGRESS*>(object_to_NonEntity_ptr(keys[1], progress_struct_def));
  const MESH::SURFACE_RECONSTRUCTION mode = object_to_recognition_options(keys[2]);
  const std::uint64_t limit = null(keys[3]) ? default_facecount_limit : object_to_facecount_limit(keys[3]);

  const resolution saved = get_g5_geores();
  LAOBJ* result = Cnil;
  try {
    const std::wstring path = qo_cvrt_path(object_to_string(filename), QO_PATH_NATIVE);
    if (type == Kstl)
      result = read_stl_data(path.c_str(), limit, mode, resolution_argument, progress);
    else if (type == K3mf)
      result = read_3mf_data(path, limit, mode, resolution_argument, progress);
    else
      FEerror("Unsupported manufacturing data type: ~A", 1, type);
  } catch (const HX_EXCEPTION& e) {
    result = Cnil;
    qo_vkl_set_error(Cnil, e.info(), 0);
  } catch (...) {
    result = Cnil;
    qo_vkl_set_error(Cnil, sModule.get_error_info(MSK_UNKNOWN_ERROR), 0);
  }
  get_g5_geores() = saved;
  vs_return(result);
}

void mf_data_import_initialize() {
  Ktm = make_keyword("TM");
  Ktarget = make_keyword("TARGET");
  Kid = make_keyword("ID");
  Kcomponents = make_keyword("COMPONENTS");
  Kname = make_keyword("NAME");
  Ktype = make_keyword("TYPE");
  Kstl = make_keyword("STL");
  K3mf = make_keyword("3MF");
  Kresolution = make_keyword("RESOLUTION");
  Ksurface_reconstruction = make_keyword("SURFACE-RECONSTRUCTION");
  Kplanes = make_keyword("PLANES");
  Kcylinders = make_keyword("CYLINDERS");
  Kfacecount_limit = make_keyword("FACECOUNT-LIMIT");
  Kcolor = make_keyword("COLOR");
  Ktransparency = make_keyword("TRANSPARENCY");
  Kfacet_count = make_keyword("FACET-COUNT");
  Kface_count = make_keyword("FACE-COUNT");
  Krepaired_facet_count = make_keyword("REPAIRED-FACET-COUNT");
  Kdegenerate_facet_count = make_keyword("DEGENERATE-FACET-COUNT");
  Kmeta_data = make_keyword("META-DATA");
  Kvalue = make_keyword("VALUE");
  Kbody = make_keyword("BODY");
  make_package_function("READ-MANUFACTURING-DATA", Lread_mf_data, mf_data_exchange_package, SYM_EXTERNAL);
}
