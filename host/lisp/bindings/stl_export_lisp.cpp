// stl_export_lisp.cpp: the native side of the host's STL export
// (STL-PRIM::%STL-STORE, wrapped by STL-PRIM::PRIM-STL-STORE in
// host/lsp/model.lsp). Set up by hx_init_model_lisp.
// Not here: tessellation and file formats (host/kernel/tessellation/stl_export.h,
// host/kernel/tessellation/stl_writer.h).
#include "host/kernel/brep/brep.h"
#include "host/kernel/model/model.h"
#include "host/kernel/tessellation/stl_export.h"
#include "host/lisp/runtime/lisp.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// (parts file binary-p) -> (facets skipped-faces degenerate-faces
// mended-faces): the bodies of the parts, each in its part's frame, at its
// part's accuracy; a lightweight part (graphics, no body) gives its
// graphics. A face its surface's tessellation cannot make whole is made
// from its edges' points and counted as mended: a closed body is never
// refused, and never written with a hole.
void Lstl_store() {
  check_args(3, 3);
  LAOBJ* npart3 = vkl_find_symbol("NPART3", lisp_package("TORV"), &NPART3::type);
  const bool binary = !null(vs_base[2]);
  std::vector<STL_FACET> facets;
  FACET_LIST collected(facets);
  BINARY_STL records;
  FACET_SINK& sink = binary ? static_cast<FACET_SINK&>(records) : collected;
  if (binary && stringp(vs_base[1])) records.write_while_made(princ_to_string(vs_base[1]));
  TESSELLATION_COUNTS counts;
  for (LAOBJ* x : list_items(vs_base[0])) {
    auto* part = static_cast<NPART3*>(object_to_ENTITY_ptr(x, npart3));
    BODY* body = part->body();
    const PART_GRAPHICS& graphics = part->shared_data()->graphics();
    if (!body || !ENTITY::is_live(body)) {
      // A lightweight part shows its graphics, already in its own frame.
      if (!graphics) FEerror("The part ~S has no body or graphics to export", 1, x);
      sink.reserve(graphics->size());
      for (const STL_FACET& f : *graphics) sink.add(f);
      continue;
    }
    const TESSELLATION_COUNTS t = tessellate_body(*body, part->shared_data()->accuracy(), sink);
    counts.skipped_faces += t.skipped_faces;
    counts.degenerate_faces += t.degenerate_faces;
    counts.mended_faces += t.mended_faces;
  }
  if (!stringp(vs_base[1])) FEwrong_type_argument(Sstring, vs_base[1]);
  std::string path = princ_to_string(vs_base[1]);
  std::string error;
  try {
    if (binary)
      records.write(path);
    else
      write_text_stl(path, facets, "part");
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  if (!error.empty()) FEerror("~A", 1, make_simple_string_utf8(error));
  const size_t written = binary ? records.size() : facets.size();
  vs_return(list(4, make_fixnum(int64_t(written)), make_fixnum(counts.skipped_faces),
                 make_fixnum(counts.degenerate_faces), make_fixnum(counts.mended_faces)));
}

}  // namespace

void hx_init_stl_export_lisp() {
  make_package_function("%STL-STORE", Lstl_store, lisp_package("STL-PRIM"), SYM_INTERNAL);
}
