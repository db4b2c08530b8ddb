// merge_faces_lisp.cpp: the native side of G5::MERGE-3D (G5::%MERGE-3D; the
// options are read in host/lsp/geometry.lsp). Set up at boot by
// hx_init_merge_faces_lisp.
// Not here: the merge (host/kernel/brep/merge_faces.h).
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/merge_faces.h"
#include "host/lisp/bindings/entity_handles.h"
#include "host/lisp/runtime/lisp.h"

namespace {

// (body ignore-attributes) -> (faces-removed edges-removed vertices-removed).
// A handle that is no live body is refused by object_to_ENTITY_ptr.
void Lmerge_3d() {
  check_args(2, 2);
  auto* body = static_cast<BODY*>(object_to_ENTITY_ptr(vs_base[0], body_struct_def));
  const MERGE_FACES_RESULT r = merge_faces_on_same_surface(*body, !null(vs_base[1]));
  if (!r.ok) FEerror("The faces of ~S cannot be merged: a loop of the body does not close", 1, vs_base[0]);
  vs_return(list(3, make_fixnum(int64_t(r.faces_removed)), make_fixnum(int64_t(r.edges_removed)),
                 make_fixnum(int64_t(r.vertices_removed))));
}

}  // namespace

void hx_init_merge_faces_lisp() { make_package_function("%MERGE-3D", Lmerge_3d, g5_package, SYM_INTERNAL); }
