// lightweight_lisp.cpp: the native side of the host's lightweight store
// (dummy records, part graphics, TORV::LOAD-HX) and of running the host's
// own programs. Set up by hx_init_model_lisp.
// Callers: host/lsp/lightweight.lsp, which holds the public functions and
// checks their arguments; these %-functions are internal.
// Not here: file formats (host/kernel/model/lightweight_store.h), spawning
// (host/kernel/services/host_program.h), tessellation (stl_export.h).
#include "host/kernel/brep/brep.h"
#include "host/kernel/services/host_program.h"
#include "host/kernel/services/journal.h"
#include "host/kernel/model/lightweight_store.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"
#include "host/lisp/runtime/lisp.h"
#include "host/lisp/runtime/system_call.h"
#include "host/lisp/bindings/model_lisp.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string arg_string(LAOBJ* x) {
  if (!stringp(x)) FEwrong_type_argument(Sstring, x);
  return princ_to_string(x);
}


// A part of the model (deleted ones included: a checkpoint may bring them
// back), or null.
NPART3* model_part(LAOBJ* x) {
  LAOBJ* npart3 = vkl_find_symbol("NPART3", lisp_package("TORV"), &NPART3::type);
  auto* p = static_cast<NPART3*>(object_to_ENTITY_ptr(x, npart3));
  return hx_model().find_object(p) ? p : nullptr;
}

void journal(const std::string& text) { hx_journal_add("LIGHTWEIGHT: " + text); }

// ---- the dummy file ----------------------------------------------------------

void Ldb_open_dummy_file() {
  check_args(1, 1);
  std::string path = arg_string(vs_base[0]);
  system_call([&] { hx_db_open_dummy_file(path); });
  vs_return(Ct);
}

// (sysid type cluster-name cluster-version)
void Ldb_generate_dummy() {
  check_args(4, 4);
  DUMMY_RECORD r{arg_string(vs_base[0]), arg_string(vs_base[1]), arg_string(vs_base[2]),
                 uint32_t(object_to_double(vs_base[3]))};
  system_call([&] { hx_db_generate_dummy(r); });
  vs_return(Ct);
}

void Ldb_close_dummy_file() {
  check_args(0, 0);
  bool was_open = false;
  system_call([&] { was_open = hx_db_close_dummy_file(); });
  vs_return(was_open ? Ct : Cnil);
}

// ---- graphics ----------------------------------------------------------------

// (part file) -> T, or NIL when the part has nothing complete to show or the
// file cannot be written (no file is left then).
void Ldb_store_graphics() {
  check_args(2, 2);
  NPART3* part = model_part(vs_base[0]);
  std::string path = arg_string(vs_base[1]);
  if (!part) return vs_return(Cnil);
  PART_GRAPHICS graphics;
  BODY* body = part->body();
  if (body && ENTITY::is_live(body)) {
    STL_TESSELLATION t = tessellate_body(*body, part->shared_data()->accuracy());
    // Graphics with faces missing would stand in for the whole part: refuse.
    if (t.facets.empty() || t.skipped_faces > 0 || t.degenerate_faces > 0) {
      journal(part->sysid() + ": the body's tessellation is incomplete (" + std::to_string(t.facets.size()) +
              " facets, " + std::to_string(t.skipped_faces) + " faces left out, " +
              std::to_string(t.degenerate_faces) + " incomplete)");
      return vs_return(Cnil);
    }
    graphics = std::make_shared<const std::vector<STL_FACET>>(std::move(t.facets));
  } else {
    graphics = part->shared_data()->graphics();
  }
  if (!graphics) return vs_return(Cnil);
  // The part's colour travels with its graphics: a lightweight part made
  // from them shows it, and a 3MF export of that part writes it.
  GRAPHICS_APPEARANCE appearance;
  appearance.has_color = part->shared_data()->color(&appearance.color);
  appearance.has_transparency = part->shared_data()->transparency(&appearance.transparency);
  try {
    write_graphics_file(path, *graphics, appearance);
  } catch (const std::runtime_error& e) {
    journal(e.what());
    return vs_return(Cnil);
  }
  vs_return(Ct);
}

// (part) -> facet count of the part's graphics, NIL when it has none.
void Lgraphics_facet_count() {
  check_args(1, 1);
  NPART3* part = model_part(vs_base[0]);
  if (!part) FEerror("~S is not a part of the model", 1, vs_base[0]);
  const PART_GRAPHICS& g = part->shared_data()->graphics();
  vs_return(g ? make_fixnum(int64_t(g->size())) : Cnil);
}

// (file) -> a new lightweight part under the model root. The file is read
// and checked whole before the model changes.
void Lload_hx() {
  check_args(1, 1);
  std::string path = arg_string(vs_base[0]);
  LIGHTWEIGHT_PACKAGE package;
  std::string error;
  try {
    package = read_lightweight_package(path);
    if (package.record.type != "P")
      error = "The lightweight file " + path + " holds a record of type \"" + package.record.type +
              "\", not a part's (\"P\")";
  } catch (const LIGHTWEIGHT_FILE_ERROR& e) {
    error = e.what();
  }
  if (!error.empty()) FEerror("~A", 1, make_simple_string_utf8(error));

  MODEL& model = hx_model();
  std::string requested = package.record.cluster_name;
  for (char& c : requested)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
  std::string name = model.system_name(model.root(), PARCEL_KIND::PART, requested);
  auto graphics = std::make_shared<const std::vector<STL_FACET>>(std::move(package.facets));

  auto* part = static_cast<NPART3*>(model.create_parcel(PARCEL_KIND::PART));
  model.set_graphics(part, std::move(graphics));
  if (package.appearance.has_color) model.set_color(part->shared_data(), package.appearance.color);
  if (package.appearance.has_transparency) model.set_transparency(part->shared_data(), package.appearance.transparency);
  model.set_name(part, name);
  model.insert_child(model.root(), -1, part, true);
  journal("loaded " + path + " as /" + part->name());
  vs_return(model_handle(part));
}

// ---- host programs -------------------------------------------------------------

// (program arguments output-or-nil) -> exit status
void Lrun_host_program() {
  check_args(3, 3);
  std::string program = arg_string(vs_base[0]);
  std::vector<std::string> args;
  for (LAOBJ* x : list_items(vs_base[1])) args.push_back(arg_string(x));
  std::string output;
  bool has_output = !null(vs_base[2]);
  if (has_output) output = arg_string(vs_base[2]);
  int status = 0;
  system_call([&] { status = hx_run_host_program(program, args, has_output ? &output : nullptr); });
  vs_return(make_fixnum(status));
}

void Lhost_bin_directory() {
  check_args(0, 0);
  std::string dir;
  system_call([&] { dir = hx_host_bin_directory(); });
  vs_return(make_simple_string_utf8(dir));
}

}  // namespace

void hx_init_lightweight_lisp() {
  LAOBJ* ulx = lisp_package("ULX");
  LAOBJ* torv = lisp_package("TORV");
  LAOBJ* frame2 = lisp_package("FRAME2");
  make_package_function("%DB-OPEN-DUMMY-FILE", Ldb_open_dummy_file, ulx, SYM_INTERNAL);
  make_package_function("%DB-GENERATE-DUMMY", Ldb_generate_dummy, ulx, SYM_INTERNAL);
  make_package_function("%DB-CLOSE-DUMMY-FILE", Ldb_close_dummy_file, ulx, SYM_INTERNAL);
  make_package_function("%DB-STORE-GRAPHICS", Ldb_store_graphics, ulx, SYM_INTERNAL);
  make_package_function("%GRAPHICS-FACET-COUNT", Lgraphics_facet_count, torv, SYM_INTERNAL);
  make_package_function("%LOAD-HX", Lload_hx, torv, SYM_INTERNAL);
  make_package_function("%RUN-HOST-PROGRAM", Lrun_host_program, frame2, SYM_INTERNAL);
  make_package_function("%HOST-BIN-DIRECTORY", Lhost_bin_directory, frame2, SYM_INTERNAL);
}
