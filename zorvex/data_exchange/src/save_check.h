// save_check.h: the check of a part's mesh before the 3MF save writes it,
// against the body it was tessellated from. The mesh must be closed when
// the body is: every edge used once each way. Seams a face tessellation left
// open are closed first (seam_closing.h); any open boundary loop left is
// filled. Its volume must agree with the body's, measured from the body's
// faces and not from any tessellation of them.
// A body open to begin with (an imported open mesh) is written as it is: its
// holes are its own and its volume means nothing.
// Caller: the 3MF export (mf_export.h) on each part's mesh. Not here: the
// file, the report's wording (the save's Lisp).
#pragma once

#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include <array>
#include <cstdint>
#include <functional>

class BODY;
struct TESSELLATION_ACCURACY;

// The volume a body's faces enclose and how far a tessellation at an
// accuracy may stand off it. Planar faces from their loops, exactly where
// the loops lie in a plane, else within the corners' spread off it times the
// area (a fitted face's corners on a mesh); faces on cylinders as the
// cylinder's patch in (arc length, height) that their loops bound, edges
// running straight, within the area times the accuracy and the edges' sag;
// a face the export cannot lay out on its cylinder (one loop around it,
// edges across it) as the export's mend makes it; faces on other surfaces
// as the flat surfaces their loops span.
struct BODY_MEASURE {
  bool closed = true;  // every edge two coedges of opposite sense
  double volume = 0.0;
  double area = 0.0;
  double tolerance = 0.0;  // what facets within the accuracy may change the volume by
};

// In the body's frame placed by its transform, as the export writes it.
BODY_MEASURE measure_body(const BODY& body, const TESSELLATION_ACCURACY& acc);

// Fills each loop of open sides (a side no triangle runs back along) with a
// fan to a new vertex at the loop's centre; a loop of three sides gets one
// triangle. Answers the loops filled. Sides that form no loop stay open.
std::uint32_t fill_open_loops(EXACT_MESH& mesh);

// Removes each triangle whose reverse over the same corners is in the mesh,
// with that reverse: the pair encloses nothing, and where two faces both cut
// a corner off along one chord it folds the mesh back on itself. Answers the
// pairs removed.
std::uint32_t drop_folded_pairs(EXACT_MESH& mesh);

// Removes two pairs of triangles that span the same four corners in
// opposite senses across different diagonals, where one of them has a side
// not used exactly once each way: two faces that both cut two corners off
// along one chord may lay the piece out each its own way, and then neither
// pair is the other's reverse. Answers the pairs of pairs removed.
std::uint32_t drop_folded_quads(EXACT_MESH& mesh);

// The volume the mesh encloses (its triangles' signed tetrahedra).
double mesh_volume(const EXACT_MESH& mesh);

// Whether volume is more than rounding in the box of corners low to high: a
// closed sheet of two faces back to back encloses nothing, whichever its
// sign.
bool encloses(double volume, const std::array<float, 3>& low, const std::array<float, 3>& high);

// The shells of a closed mesh (its triangles joined through shared corners)
// that enclose a negative volume with no shell of positive volume around
// them (by their boxes): shells turned inside out as imported, where a void
// would lie inside another shell. Their number, and the mesh's volume with
// them turned outwards.
struct TURNED_SHELLS {
  std::uint32_t shells = 0;
  double volume_outwards = 0.0;
};
TURNED_SHELLS turned_shells(const EXACT_MESH& mesh);

struct SAVE_CHECK {
  std::uint32_t split = 0;          // triangles split to close seams
  std::uint32_t filled_loops = 0;   // open boundary loops filled
  std::uint32_t folded_pairs = 0;   // triangle pairs (or pairs of them) removed that folded the mesh back
  std::uint32_t unpaired = 0;       // sides not used exactly once each way, at the end
  TURNED_SHELLS turned;             // of a closed mesh whose body is closed
  bool body_closed = true;
  double mesh_volume = 0.0;
  double body_volume = 0.0;
  double tolerance = 0.0;
  // Whether the volumes disagree beyond what the accuracy allows (a closed
  // body only).
  bool volume_off() const;
};

// The check and mend above, on mesh, the body's tessellation at acc.
// changing, when given, is called each time a mend has changed the mesh,
// before the rest of the check: a copy of the mesh as it was is no longer
// wanted.
SAVE_CHECK check_save_mesh(EXACT_MESH& mesh, const BODY& body, const TESSELLATION_ACCURACY& acc,
                           const std::function<void()>& changing = nullptr);
