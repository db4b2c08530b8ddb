// seam_closing.h: closes the seams of a triangle mesh where one side's
// triangle spans a corner of the other side: a triangle with a side a-b
// that no triangle runs back along, while a chain of sides that no triangle
// runs back along leads from b to a through corners on the segment a-b, is
// split at those corners. That is the mark of a face tessellation that
// left out a point both faces at an edge share.
// Callers: the save's check of each part's mesh (save_check.h); the 3MF
// export itself for a part without body (graphics). Not here: other holes
// (save_check.h fills them), welding (exact_stl_reader.h), geometry beyond
// the collinearity of a chain's corners.
#pragma once

#include "zorvex/data_exchange/src/exact_stl_reader.h"

#include <cstdint>

struct SEAM_CLOSING {
  std::uint32_t split = 0;        // triangles split at the corners of a chain
  std::uint32_t open_edges = 0;   // directed sides without their way back, afterwards
  std::uint32_t overused = 0;     // directed sides used more than once, afterwards
};

// Splits the triangles of mesh as above until none is left to split, and
// counts the sides still open. A closed mesh comes back as it was.
SEAM_CLOSING close_seams(EXACT_MESH& mesh);
