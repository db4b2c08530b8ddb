// mf_export.h: the 3MF model of a save, built from a plain request: the
// objects, the build and the metadata, every Lisp value already converted.
// Lisp-free, as the import's mf_import.h is.
// Callers: WRITE-3MF-DATA (mf_data_export.cpp), which makes the request from
// its Lisp arguments and writes the model; tests and benchmarks.
// Not here: the Lisp arguments, writing the file, lib3mf beyond the adapter.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/model/model.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
    // What the part's mesh was tessellated at, when the caller says; else
    // the part's own accuracy is taken.
    std::optional<TESSELLATION_ACCURACY> accuracy;
    std::size_t listed = 0;  // its place in the caller's list, for the report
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
// components object per distinct part and per distinct assembly with a
// part below it (however often a parcel is listed: every object is reached
// from the build; an assembly of nothing would be an empty object, which no
// reader takes), one build item per item that has an object, the metadata. Each object carries its own parcel's
// placement, a build item its owner's. Each STL file is read by the
// module's readers and welded at exact positions only (exact_stl_reader.h), so
// every facet with an area reaches the file. Lisp-free; lib3mf's failures
// throw ELib3MFException, a missing STL file std::runtime_error, a malformed
// one or a user break the readers' module message (HX_EXCEPTION). Before a
// mesh is written it is checked against its part's body and mended
// (save_check.h); report says what was mended or found, so the caller can
// say so.
struct MF_EXPORT_REPORT {
  std::uint32_t split = 0;         // triangles split to close seams
  std::uint32_t filled_loops = 0;  // open boundary loops filled, of closed bodies
  std::uint32_t folded_pairs = 0;  // triangle pairs removed that folded a mesh back on itself
  std::uint32_t unpaired = 0;      // sides of closed bodies' meshes still not used once each way
  // Each part by its name and its place in the caller's list (listed).
  struct VOLUME_OFF {
    std::wstring part;
    std::size_t listed = 0;
    double written = 0.0, body = 0.0, tolerance = 0.0;
  };
  std::vector<VOLUME_OFF> volume_off;  // meshes whose volume is not the body's
  // Parts whose bodies were open to begin with (an open mesh imported),
  // written as they are, and the sides of their meshes not used once each
  // way: the printer gets no solid of them, and the user must hear so.
  struct OPEN_PART {
    std::wstring part;
    std::size_t listed = 0;
    std::uint32_t sides = 0;
  };
  std::vector<OPEN_PART> open_parts;
  // Closed parts whose facets all turn inwards (a body inside out as
  // imported), with the volume written: the check's volumes agree, yet the
  // printer gets a solid turned round.
  struct INSIDE_OUT {
    std::wstring part;
    std::size_t listed = 0;
    double written = 0.0;
  };
  std::vector<INSIDE_OUT> inside_out;
  // Closed parts with shells turned inwards and no shell around them (one
  // shell of a file wound the wrong way): the volume written and the volume
  // with those shells turned outwards.
  struct TURNED_SHELLS {
    std::wstring part;
    std::size_t listed = 0;
    std::uint32_t shells = 0;
    double written = 0.0, outwards = 0.0;
  };
  std::vector<TURNED_SHELLS> turned_shells;

  bool empty() const {
    return split == 0 && filled_loops == 0 && folded_pairs == 0 && unpaired == 0 && volume_off.empty() &&
           open_parts.empty() && inside_out.empty() && turned_shells.empty();
  }
};

// Writes a model as it stands (WRITE-3MF-DATA: into memory through the
// adapter); stop turning true means its result is no longer wanted, so it
// may end early.
using MF_EXPORT_WRITE = std::function<void(const LIB3MF_MODEL& model, const std::atomic<bool>& stop)>;

// With write, the model is written while its meshes are checked: write runs
// on the calling thread on the meshes as read, the checks beside it on a
// worker thread (they only read the bodies). When a check mends a mesh, stop
// turns true and, once the checks are done, write runs again on the mended
// model with a stop that stays false; the last write is the model's. What
// write throws passes on first, then a failure of a check; a caller that
// must tell the write's failures from the model's catches inside write.
std::shared_ptr<LIB3MF_MODEL> build_3mf_model(const MF_EXPORT_REQUEST& request, MF_EXPORT_REPORT* report = nullptr,
                                              const MF_EXPORT_WRITE& write = nullptr);
