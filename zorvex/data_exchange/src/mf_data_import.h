// mf_data_import.h: READ-MANUFACTURING-DATA, the Lisp function through which
// the load dialog imports an STL or 3MF file, and the import description it
// returns (a list of property lists: the root, the bodies from the last mesh
// to the first, then for 3MF the assemblies from the last to the first).
// Callers: mf_data_exchange_initialize (registration), the 3MF branch
// (mf_3mf_import.cpp: the entry builders and the body list below), and later
// the assembly builder, which takes the imported bodies into parts.
// Not here: reading the formats (readers, MESH_BUILDER, Lib3mfAdapter) and
// making bodies (BODY_FACTORY). This is the one place of the import where
// failures are caught: the host hears of them and the result is NIL.
#pragma once

#include "host/lisp/lisp.h"
#include "zorvex/mesh/src/mesh.h"

#include <cstdint>
#include <string>
#include <vector>

class BODY;
class PROGRESS;
class RGBA_COLOR;
class TRANSFORM3;

// The package ZORVEX.DATA-EXCHANGE (nickname ZVX.X), made by
// mf_data_exchange_initialize before any registration.
extern LAOBJ* mf_data_exchange_package;

// Makes the import's keywords and registers READ-MANUFACTURING-DATA.
void mf_data_import_initialize();

// The native body of READ-MANUFACTURING-DATA
// (filename &key :resolution :progress :surface-reconstruction :facecount-limit :type).
void Lread_mf_data();

// ---- bodies the imports made ------------------------------------------------
// The host's model holds bodies only inside parts. Until the assembly builder
// puts them there, the bodies of successful imports are kept in this list, so
// that none is unreachable from native code.
const std::vector<BODY*>& unplaced_imported_bodies();
// Takes body out of the list (its new owner keeps it); false when not in it.
bool take_imported_body(BODY* body);
// Deletes every body no one took.
void delete_unplaced_imported_bodies();

// The bodies of one import call: deleted when the call fails, handed to the
// list above by keep() when it completes.
class NEW_BODIES {
public:
  NEW_BODIES() = default;
  ~NEW_BODIES();
  NEW_BODIES(const NEW_BODIES&) = delete;
  NEW_BODIES& operator=(const NEW_BODIES&) = delete;

  void add(BODY* body) { m_bodies.push_back(body); }
  void keep();
  std::size_t size() const { return m_bodies.size(); }

private:
  std::vector<BODY*> m_bodies;
};

// ---- the import description ----------------------------------------------------
// Keywords (made once by mf_data_import_initialize).
extern LAOBJ* Ktm;
extern LAOBJ* Ktarget;
extern LAOBJ* Kid;
extern LAOBJ* Kcomponents;
extern LAOBJ* Kname;
extern LAOBJ* Kmeta_data;
extern LAOBJ* Kvalue;

// (key value . list)
LAOBJ* push_property(LAOBJ* key, LAOBJ* value, LAOBJ* list);
// The reconstruction keywords of a mode: (:PLANES), (:PLANES :CYLINDERS), NIL.
LAOBJ* make_reconstruction_list(MESH::SURFACE_RECONSTRUCTION mode);
// (:ID :NAME :BODY :RESOLUTION :FACET-COUNT :FACE-COUNT :REPAIRED-FACET-COUNT
//  :DEGENERATE-FACET-COUNT :SURFACE-RECONSTRUCTION . tail)
LAOBJ* make_body_properties(std::int64_t id, const std::wstring& name, BODY* body, double resolution,
                            std::uint64_t facet_count, std::uint64_t face_count, std::uint64_t repaired_count,
                            std::uint64_t degenerate_count, MESH::SURFACE_RECONSTRUCTION mode,
                            LAOBJ* tail = nullptr);
// (:TRANSPARENCY 1-alpha :COLOR packed), NIL when the packed colour is 0.
LAOBJ* make_color_properties(const RGBA_COLOR& color);
// (:TM placement-or-NIL :TARGET id); an absent or identity placement gives NIL.
LAOBJ* make_component_reference(const TRANSFORM3* placement, std::int64_t id);
// (:ID id :NAME name :COMPONENTS components . tail)
LAOBJ* make_assembly_properties(std::int64_t id, const std::wstring& name, LAOBJ* components,
                                LAOBJ* tail = nullptr);
// The root's name: the file name without its folder, or the whole path when
// that is empty.
std::wstring import_root_name(const std::wstring& path);
// The :RESOLUTION argument: NaN for NIL (automatic), else a positive finite
// real; anything else raises MSK_UNKNOWN_ERROR.
double import_resolution(LAOBJ* argument);
