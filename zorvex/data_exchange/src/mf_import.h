// mf_import.h: the import of an STL or 3MF file into host bodies, without
// Lisp: plain options in, a plain description of what was read out (the
// root, one body per mesh, for 3MF the assemblies and metadata).
// Callers: READ-MANUFACTURING-DATA (mf_data_import.cpp), which turns the
// result into the Lisp import description; tests.
// Not here: catching failures (they pass to the caller: module messages,
// lib3mf's exceptions), reading the formats (readers, MESH_BUILDER,
// Lib3mfAdapter) and making a body of a mesh (BODY_FACTORY).
#pragma once

#include "zorvex/core/src/owned_body.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/data_exchange/src/rgba_color.h"
#include "zorvex/mesh/src/mesh.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class PROGRESS;

struct IMPORT_OPTIONS {
  std::wstring path;
  // From this polygon count on, a mesh is reconstructed with planes whatever
  // the mode; 0 forces planes for every mesh.
  std::uint64_t facecount_limit = 150000;
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  // The resolution of reconstruction; none: chosen per mesh. A value the
  // host refuses (not positive, too fine or too coarse) fails the first mesh
  // that is reconstructed with it, and only such a mesh.
  std::optional<double> resolution;
  // The resolution argument was not a number at all: the first mesh fails,
  // whether reconstructed or not.
  bool resolution_unreadable = false;
  PROGRESS* progress = nullptr;  // may be null
  // For tests: off makes a body whose recognized faces do not close it come
  // about (BODY_FACTORY::set_closing_regions).
  bool closing_regions = true;
};

// A reference to a body or assembly entry by its id; no placement, or the
// identity, places it where it is.
struct IMPORT_COMPONENT {
  std::optional<TRANSFORM3> placement;
  std::int64_t target = 0;
};

struct IMPORT_BODY {
  std::int64_t id = 0;  // STL: 0, 1, ... in file order; 3MF: the object's resource id
  std::wstring name;
  OWNED_BODY body;             // the caller hands it over to the host
  double resolution = 0.0;     // the body's own absolute resolution
  std::uint64_t facet_count = 0;       // after repair, before recognition
  std::uint64_t face_count = 0;
  std::uint64_t repaired_count = 0;
  std::uint64_t degenerate_count = 0;
  // As used for this body: less than the file's when its recognized faces
  // did not close it and it was made again.
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;
  std::optional<RGBA_COLOR> color;  // 3MF only; (0,0,0,0) when the object has none
};

struct IMPORT_ASSEMBLY {
  std::int64_t id = 0;
  std::wstring name;
  std::vector<IMPORT_COMPONENT> components;  // in file order
};

struct IMPORT_RESULT {
  std::wstring root_name;                         // the file name without its folder
  std::vector<IMPORT_COMPONENT> root_components;  // STL: the bodies; 3MF: the build items; in file order
  std::optional<std::vector<std::pair<std::string, std::string>>> metadata;  // 3MF only: UTF-8 (name, value)
  std::vector<IMPORT_BODY> bodies;                // in file order
  std::vector<IMPORT_ASSEMBLY> assemblies;        // 3MF only, in file order
  // What the package check let pass (3MF) and which bodies were made with
  // less recognition than asked, and why; UTF-8.
  std::vector<std::string> warnings;
  MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE;  // the file's mode, as the meshes widened it
};

// The STL file's solids, one body each; none when the file holds no facet.
std::optional<IMPORT_RESULT> import_stl_file(const IMPORT_OPTIONS& options);
// The 3MF package's mesh objects (one body each), components objects, build
// items and metadata.
IMPORT_RESULT import_3mf_file(const IMPORT_OPTIONS& options);

// The root's name: the file name without its folder, or the whole path when
// that is empty.
std::wstring import_root_name(const std::wstring& path);

// The step both imports take per mesh: its body, made with the file's one
// mode (a mode one mesh widens stays widened for the later ones), appended
// to result.bodies. The 100 ticks of the bodies are shared among the meshes.
class IMPORT_BODY_MAKER {
public:
  IMPORT_BODY_MAKER(const IMPORT_OPTIONS& options, std::size_t mesh_count, IMPORT_RESULT& result);

  void add(MESH& mesh, std::int64_t id, std::wstring name, std::optional<RGBA_COLOR> color = std::nullopt);
  // The same for a plain STL solid, which is used up: its body straight from
  // it, or, when the file's mode was widened or the solid is at the limit,
  // from the repaired mesh of its facets.
  void add(PLAIN_SOLID& solid, std::int64_t id, std::wstring name);

private:
  const IMPORT_OPTIONS& m_options;
  IMPORT_RESULT& m_result;
  BODY_FACTORY m_factory;
};
