// mf_data_export.h: WRITE-3MF-DATA, the Lisp function through which the save
// dialog writes host parts and assemblies to a 3MF file, from a model
// description (resource objects, build, metadata) whose parts name binary
// STL files with their facets.
// Callers: mf_data_exchange_initialize (registration), the save dialog's Lisp
// code, tests.
// Not here: making the description (3mf_model_builder.lsp), meshing the
// parts into STL files (the host's STL export), deleting those files, and
// any use of lib3mf beyond the adapter.
#pragma once

#include <cstdint>

#include "host/kernel/brep/geometry.h"
#include "host/lisp/runtime/lisp.h"
#include "zorvex/data_exchange/src/mf_export.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class LIB3MF_MODEL;
class NPARCEL;

// One resource object or build description, as read from its property
// list. Owns its strings, neither the parcel nor the Lisp list (which stays
// reachable from the call's arguments).
struct RESOURCE_OBJECT_SPEC {
  const NPARCEL* id = nullptr;  // null when absent
  std::wstring name;            // empty when absent
  LAOBJ* components;            // the Lisp list unchanged; NIL when absent
  std::wstring mesh;            // STL path; empty when absent
  // (distance angle) the mesh was made at; absent: the part's own accuracy.
  std::optional<TESSELLATION_ACCURACY> accuracy;

  RESOURCE_OBJECT_SPEC();
  RESOURCE_OBJECT_SPEC(RESOURCE_OBJECT_SPEC&&) noexcept = default;
  RESOURCE_OBJECT_SPEC& operator=(RESOURCE_OBJECT_SPEC&&) noexcept = default;
  ~RESOURCE_OBJECT_SPEC() = default;
};

// Makes the export's keywords and registers WRITE-3MF-DATA in
// ZORVEX.DATA-EXCHANGE, which must exist.
void mf_data_export_initialize();

// The native body of WRITE-3MF-DATA
// (filename &key :build :resource-objects :metadata :progress) -> T, NIL
// when the write failed, or (true as well) the list of what the check of
// the meshes mended or found (save_check.h), which the save shows.
void Lwrite_3mf_data();
