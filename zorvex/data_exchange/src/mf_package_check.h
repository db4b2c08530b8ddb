// mf_package_check.h: the check of a 3MF package before lib3mf reads it.
// lib3mf 1.8.1 accepts many packages whose model is ambiguous or wrong (two
// 3D model parts, build items of objects of type "other", property groups
// that do not exist, component cycles, non-finite transforms, ...) and takes
// minutes over deep component chains; it refuses whole packages whose
// relationships name a part they do not hold (a thumbnail, as a common
// slicer writes). The check reads the package's relationships and the 3D
// model part's XML once, in a stream (and each other model part the root
// model relates, where the multi-file slicers put their meshes: lib3mf reads
// those too), and refuses a package with a message that names the rule it
// breaks, or hands back warnings and a repaired copy: without dangling
// relationships, and with model parts mended where lib3mf's own reader
// refuses what XML and 3MF allow and a slicer reads (attribute values with
// tabs, line ends or character references; triangles that repeat a corner).
// It also hands back what the import needs to tell lib3mf's early stop from
// the model's end, and a PrusaSlicer project's volumes that are no part of
// their object's solid.
// Caller: Lib3mfAdapter::LoadModel for 3MF packages.
// Not here: reading the model itself (lib3mf), the rules of extensions the
// module does not read (slices, beams, the production extension's
// identifiers), texture images.
#pragma once

#include "zorvex/core/src/module_message.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

// Components nest a few levels in real assemblies; lib3mf's reading time
// grows with the square of a chain's depth and the host walks the nesting, so
// a deeper chain is damage or an attack, not a model.
inline constexpr int kMaxComponentDepth = 100;
// The most meshes a model's build may place in all. Components used again
// and again multiply: thirty levels of an object holding the next twice
// place a mesh a billion times from a file of a kilobyte, and the model
// tree took hours and all the memory there was.
inline constexpr uint64_t kMaxPlacedMeshes = 1000000;

// A package refused for a fault that makes its model or colours ambiguous or
// wrong; what() names the rule.
class MF_PACKAGE_REFUSED : public ZVX_INPUT_REFUSED {
public:
  using ZVX_INPUT_REFUSED::ZVX_INPUT_REFUSED;
};

// The check stopped by the user's break. It ends the load as a break in
// lib3mf's own reading does (the unknown error), and is neither a refusal
// nor a damaged archive, which the load hands to lib3mf.
class MF_CHECK_STOPPED : public std::exception {
public:
  const char* what() const noexcept override { return "The reading of the 3MF file was stopped by the user."; }
};

// The longest piece of a model part that lib3mf 1.8.1's reader takes whole:
// the text or blanks between two tags, or a tag. Its reader stops at a piece
// of about 64 KiB and takes what it read before it for the whole part, so a
// package of such a piece gets "No build section", or loses the build items
// after it without a word.
struct MF_LONGEST_PIECE {
  uint64_t bytes = 0;
  std::string part;   // the model part that holds it
  uint64_t line = 0;  // where it ends
};

// A volume of a PrusaSlicer project that is no part of its object's solid
// (a modifier, a negative volume, a support enforcer or blocker), as the
// project's Metadata/Slic3r_PE_model.config gives it: the triangles first to
// last of its object's mesh. PrusaSlicer keeps them out of the object's mesh.
struct MF_SLICER_VOLUME {
  uint32_t object = 0;
  uint32_t first = 0, last = 0;                  // in the mesh as read
  uint32_t written_first = 0, written_last = 0;  // as the project numbers them, for the report
  std::string type, name;
};

struct MF_PACKAGE_CHECK {
  std::vector<std::string> warnings;  // faults in data the module does not read
  // Relationships to parts the package does not hold, none of them the 3D
  // model: their targets.
  std::vector<std::string> dangling;
  // The package without those relationships, and with each model part that
  // lib3mf 1.8.1 refuses mended: attribute values written as an XML reader
  // reads them (a tab or line end a blank, a character reference its
  // character), and triangles that repeat a corner left out (3MF forbids
  // them, lib3mf refuses the whole package for one). Empty when none of
  // these is there. What reading it rather than the package changes: a
  // warning for each object that lost triangles, and the slicer volumes
  // renumbered.
  std::string repaired;
  std::vector<std::string> repaired_warnings;
  std::vector<MF_SLICER_VOLUME> repaired_slicer_volumes;
  // The warnings name elements, or attributes, of the model that lib3mf
  // does not read (and warns of only as "invalid in namespace").
  bool unread_elements = false;
  bool unread_attributes = false;
  // The root model's build items, for a count of what lib3mf read.
  uint32_t build_items = 0;
  MF_LONGEST_PIECE longest_piece;  // over every model part read
  // Of objects that keep at least one model part.
  std::vector<MF_SLICER_VOLUME> slicer_volumes;
};

// Checks the package's bytes. Throws MF_PACKAGE_REFUSED for a refused
// package, std::runtime_error when the bytes are no zip archive at all.
MF_PACKAGE_CHECK check_3mf_package(const std::string& archive);
