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

#include <memory>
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

  RESOURCE_OBJECT_SPEC();
  RESOURCE_OBJECT_SPEC(RESOURCE_OBJECT_SPEC&&) noexcept = default;
  RESOURCE_OBJECT_SPEC& operator=(RESOURCE_OBJECT_SPEC&&) noexcept = default;
  ~RESOURCE_OBJECT_SPEC() = default;
};

// What the file gets, with every Lisp value already converted, so building
// the 3MF model calls no Lisp and converting calls no lib3mf.
struct MF_EXPORT_REQUEST {
  struct OBJECT {
    const NPARCEL* parcel = nullptr;
    std::wstring name;
    bool assembly = false;                 // children given (a non-NIL :COMPONENTS)
    std::vector<const NPARCEL*> children;  // assemblies, in list order
    std::wstring mesh;                     // parts
  };
  struct BUILD_ITEM {
    const NPARCEL* parcel = nullptr;  // null when the item is no parcel
    TRANSFORM3 owner_placement;       // of the item's owner in the model
  };
  std::vector<OBJECT> objects;
  std::vector<BUILD_ITEM> build;
  std::vector<std::pair<std::wstring, std::wstring>> metadata;  // (name, value)
};

// The 3MF model of a request, in millimetres: one mesh object "MeshBody" per
// distinct STL path (read once, coloured by the first part naming it), one
// components object per part description and per distinct assembly (its
// children added once however often it is listed), one build item per item
// that has an object, the metadata. Each object carries its own parcel's
// placement, a build item its owner's. Each STL file is read by the
// module's readers and welded at exact positions only (exact_stl_reader.h), so
// every facet with an area reaches the file. Lisp-free; lib3mf's failures
// throw ELib3MFException, a missing STL file std::runtime_error, a malformed
// one or a user break the readers' module message (HX_EXCEPTION). Before a
// mesh is written its open seams are closed (seam_closing.h): split adds
// the triangles split there, so the caller can say the file was mended.
std::shared_ptr<LIB3MF_MODEL> build_3mf_model(const MF_EXPORT_REQUEST& request, std::uint32_t* split = nullptr);

// Makes the export's keywords and registers WRITE-3MF-DATA in
// ZORVEX.DATA-EXCHANGE, which must exist.
void mf_data_export_initialize();

// The native body of WRITE-3MF-DATA
// (filename &key :build :resource-objects :metadata :progress) -> T or NIL.
void Lwrite_3mf_data();
