// mf_export.h: the 3MF model of a save, built from a plain request: the
// objects, the build and the metadata, every Lisp value already converted.
// Lisp-free, as the import's mf_import.h is.
// Callers: WRITE-3MF-DATA (mf_data_export.cpp), which makes the request from
// its Lisp arguments and writes the model; tests and benchmarks.
// Not here: the Lisp arguments, writing the file, lib3mf beyond the adapter.
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LIB3MF_MODEL;
class NPARCEL;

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
