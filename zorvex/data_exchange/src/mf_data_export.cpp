// mf_data_export.cpp: WRITE-3MF-DATA: the Lisp arguments are checked and
// converted first into a plain request, then the 3MF model is built
// (mf_export.h) and saved through the adapter. No C++ exception leaves the
// function: lib3mf's failures while the model is built become host Lisp
// errors with lib3mf's text, failures while the file is written are handed
// to the host and answer NIL.
#include "zorvex/data_exchange/src/mf_data_export.h"

#include "host/kernel/services/errors.h"
#include "host/kernel/model/model.h"
#include "host/kernel/services/progress.h"
#include "host/kernel/model/sel_item.h"
#include "host/lisp/bindings/model_lisp.h"
#include "zorvex/core/src/catching_region.h"
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/data_exchange/src/lib3mf_adapter.h"
#include "zorvex/data_exchange/src/mf_keywords.h"

#include <atomic>
#include <exception>

namespace {

LAOBJ* nparcel_struct_def = nullptr;

const NPARCEL* object_to_parcel(LAOBJ* x) {
  return static_cast<const NPARCEL*>(object_to_ENTITY_ptr(x, nparcel_struct_def));
}

// (distance angle), both positive reals.
TESSELLATION_ACCURACY accuracy_of(LAOBJ* value) {
  std::vector<LAOBJ*> items;
  for (LAOBJ* x : list_items(value)) items.push_back(x);
  if (items.size() == 2 && realp(items[0]) && realp(items[1])) {
    const TESSELLATION_ACCURACY acc{object_to_double(items[0]), object_to_double(items[1])};
    if (acc.distance > 0 && acc.angle > 0) return acc;
  }
  FEerror("~S is no accuracy (distance angle)", 1, value);
}

RESOURCE_OBJECT_SPEC make_resource_object_spec(LAOBJ* plist) {
  RESOURCE_OBJECT_SPEC entry;
  proper_list_length(plist);
  for (LAOBJ* rest = plist; !null(rest); rest = kdr(kdr(rest))) {
    LAOBJ* key = kar(rest);
    LAOBJ* value = kar(kdr(rest));
    if (key == Kid)
      entry.id = object_to_parcel(value);
    else if (key == Kname)
      entry.name = object_to_string(value);
    else if (key == Kcomponents)
      entry.components = value;
    else if (key == Kmesh)
      entry.mesh = object_to_string(value);
    else if (key == Kaccuracy)
      entry.accuracy = accuracy_of(value);
  }
  return entry;
}

MF_EXPORT_REQUEST make_export_request(LAOBJ* build, LAOBJ* resource_objects, LAOBJ* metadata) {
  MF_EXPORT_REQUEST request;
  std::size_t listed = 0;
  for (LAOBJ* plist : list_items(resource_objects)) {
    RESOURCE_OBJECT_SPEC entry = make_resource_object_spec(plist);
    MF_EXPORT_REQUEST::OBJECT object;
    object.listed = listed++;
    object.assembly = !null(entry.components);
    if (!object.assembly && entry.mesh.empty()) continue;  // neither: no object
    // An object without parcel has no placement (a part would be placed by
    // a null parcel) and no parent or build item could refer to it.
    if (!entry.id) FEerror("The resource object description ~S has no :ID", 1, plist);
    object.parcel = entry.id;
    object.name = std::move(entry.name);
    object.mesh = std::move(entry.mesh);
    object.accuracy = entry.accuracy;
    for (LAOBJ* c : list_items(entry.components)) object.children.push_back(object_to_parcel(c));
    request.objects.push_back(std::move(object));
  }
  const RESOURCE_OBJECT_SPEC build_spec = make_resource_object_spec(build);
  for (LAOBJ* component : list_items(build_spec.components)) {
    const std::unique_ptr<SEL_ITEM> item(object_to_sel_item(component));
    request.build.push_back({dynamic_cast<const NPARCEL*>(item->item()), item->path().tm_no_last(false)});
  }
  for (LAOBJ* pair : list_items(metadata)) {
    std::wstring name = object_to_string(kar(pair));
    // Readers refuse the whole file for either: an element without a name,
    // or a prefix whose namespace the file does not declare (lib3mf writes
    // none).
    if (name.empty()) FEerror("A 3MF metadata entry needs a name: ~S", 1, pair);
    if (name.find(L':') != std::wstring::npos)
      FEerror("The 3MF metadata name ~S has a namespace prefix, which this writer cannot declare", 1, kar(pair));
    request.metadata.emplace_back(std::move(name), object_to_string(kdr(pair)));
  }
  return request;
}

// (:split-facets n :filled-loops n :folded-pairs n :open-sides n :volume-off ((part
// written-volume body-volume tolerance place) ...) :open-parts ((part sides place) ...)
// :inside-out ((part written-volume place) ...) :turned-shells ((part shells
// written-volume volume-outwards place) ...)), each part by its name and its
// place in :RESOURCE-OBJECTS (from 0).
LAOBJ* report_list(const MF_EXPORT_REPORT& report) {
  LAOBJ* off = Cnil;
  for (auto it = report.volume_off.rbegin(); it != report.volume_off.rend(); ++it)
    off = make_cons(list(5, make_simple_string(it->part.c_str()), make_longfloat(it->written), make_longfloat(it->body),
                         make_longfloat(it->tolerance), make_fixnum(int64_t(it->listed))),
                    off);
  LAOBJ* open = Cnil;
  for (auto it = report.open_parts.rbegin(); it != report.open_parts.rend(); ++it)
    open = make_cons(list(3, make_simple_string(it->part.c_str()), make_fixnum(int64_t(it->sides)),
                          make_fixnum(int64_t(it->listed))),
                     open);
  LAOBJ* inside_out = Cnil;
  for (auto it = report.inside_out.rbegin(); it != report.inside_out.rend(); ++it)
    inside_out = make_cons(
        list(3, make_simple_string(it->part.c_str()), make_longfloat(it->written), make_fixnum(int64_t(it->listed))),
        inside_out);
  LAOBJ* turned = Cnil;
  for (auto it = report.turned_shells.rbegin(); it != report.turned_shells.rend(); ++it)
    turned = make_cons(list(5, make_simple_string(it->part.c_str()), make_fixnum(int64_t(it->shells)),
                            make_longfloat(it->written), make_longfloat(it->outwards),
                            make_fixnum(int64_t(it->listed))),
                       turned);
  return list(16, make_keyword("SPLIT-FACETS"), make_fixnum(int64_t(report.split)), make_keyword("FILLED-LOOPS"),
              make_fixnum(int64_t(report.filled_loops)), make_keyword("FOLDED-PAIRS"),
              make_fixnum(int64_t(report.folded_pairs)), make_keyword("OPEN-SIDES"),
              make_fixnum(int64_t(report.unpaired)), make_keyword("VOLUME-OFF"), off, make_keyword("OPEN-PARTS"), open,
              make_keyword("INSIDE-OUT"), inside_out, make_keyword("TURNED-SHELLS"), turned);
}

}  // namespace

RESOURCE_OBJECT_SPEC::RESOURCE_OBJECT_SPEC() : components(Cnil) {}

void Lwrite_3mf_data() {
  // Without a file name the keys would be read from below the arguments.
  if (vs_top - vs_base < 1) too_few_arguments();
  if (!stringp(vs_base[0])) FEwrong_type_argument(Sstring, vs_base[0]);
  const std::wstring path = object_to_string(vs_base[0]);
  LAOBJ** keys = vs_base + 1;
  parse_key(keys, false, false, 4, Kbuild, Kresource_objects, Kmetadata, Kprogress);
  for (int i = 0; i < 3; ++i)
    if (!consp(keys[i])) FEwrong_type_argument(Slist, keys[i]);
  PROGRESS* progress =
      null(keys[3]) ? nullptr : static_cast<PROGRESS*>(object_to_NonEntity_ptr(keys[3], progress_struct_def));

  const MF_EXPORT_REQUEST request = make_export_request(keys[0], keys[1], keys[2]);

  // The Lisp error is signalled once the catch blocks are left.
  std::string build_failure;
  std::shared_ptr<LIB3MF_MODEL> model;
  MF_EXPORT_REPORT report;
  // The package is written while the meshes are checked; a failure of that
  // write is the file's, reported below once the model is known good.
  LIB3MF_PACKAGE package;
  std::exception_ptr write_failure;
  PROGRESS_DATA write_progress(progress);
  const MF_EXPORT_WRITE write = [&](const LIB3MF_MODEL& m, const std::atomic<bool>& stop) {
    write_progress.stop = &stop;
    try {
      package = Lib3mfAdapter::WritePackage(m, LIB3MF_CONTENT_3MF, write_progress, &path);
      write_failure = nullptr;
    } catch (...) {
      package = LIB3MF_PACKAGE();
      write_failure = std::current_exception();
    }
    write_progress.stop = nullptr;
  };
  try {
    model = build_3mf_model(request, &report, write);
  } catch (const VKL_UNWIND_INFO&) {
    throw;
  } catch (const HX_EXCEPTION&) {
    throw;  // a malformed STL file or a user break: the host reports the module's message
  } catch (const std::exception& e) {
    build_failure = e.what();
  } catch (...) {
    build_failure = "Unknown failure while the 3MF model was made";
  }
  if (!build_failure.empty()) FEerror("~A", 1, make_simple_string_utf8(build_failure));
  // A failed write leaves no partial file (the adapter's doing); the host
  // hears of it as error code 2, with the system's reason and not lib3mf's
  // error number.
  const bool written = zvx_catching_region(
      [&] {
        try {
          if (write_failure) std::rethrow_exception(write_failure);
          Lib3mfAdapter::PlaceFile(package, path);
        } catch (const ELib3MFException& e) {
          if (e.getErrorMessage().empty()) throw;
          throw std::runtime_error(e.getErrorMessage());
        }
      },
      UNKNOWN_FAILURE::ERROR_CODE);
  // T, or (true as well) what the save mended or found, so that the save
  // can say so.
  vs_return(!written ? Cnil : report.empty() ? Ct : report_list(report));
}

void mf_data_export_initialize() {
  mf_keywords_initialize();
  nparcel_struct_def = vkl_find_symbol("NPARCEL", lisp_package("TORV"), &NPARCEL::type);
  make_package_function("WRITE-3MF-DATA", Lwrite_3mf_data,
                        find_package(make_simple_string(L"ZORVEX.DATA-EXCHANGE")), SYM_EXTERNAL);
}
