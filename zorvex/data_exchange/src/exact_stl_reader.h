// exact_stl_reader.h: the facets of an STL file as an indexed triangle mesh whose
// vertices are merged only where corners lie at exactly the same position
// (single precision, as a 3MF file holds them). No tolerance: two corners a
// hair apart stay two vertices, so no triangle collapses and none is lost.
// Caller: the 3MF export (WRITE-3MF-DATA), for the STL files the host's
// export wrote. Not here: repair or any change of the geometry (MESH_BUILDER
// and its octree serve the import), and the 3MF side.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct EXACT_MESH {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<uint32_t, 3>> triangles;  // corners in the file's order
  // Facets with two corners at the same position: no triangle of a 3MF file
  // (its three vertices must differ); they enclose no area and their edges
  // pair among themselves, so leaving them out opens no hole.
  uint32_t collapsed = 0;
};

// Takes the mesh up while it is welded: called with each run of new
// vertices and of new triangles in order, every vertex a triangle uses in
// a run before it. The vertices come only once a triangle comes, and then
// all of them (a file of collapsed facets alone gives nothing). Called on a
// worker thread beside the weld (for a text file, once after it); it must
// not touch what the calling thread uses meanwhile.
using EXACT_MESH_FOLLOWER = std::function<void(std::span<const std::array<float, 3>> vertices,
                                               std::span<const std::array<uint32_t, 3>> triangles)>;

// The first solid of the STL file at path (text or binary). The file is
// read with the module's STL readers: a file that cannot be opened throws
// std::runtime_error naming it; a malformed one, or a user break, raises the
// readers' module message. An exception from follow passes on once the weld
// is done. A binary file is welded on worker threads beside the calling one
// (as many as given, else two or three from 65,536 facets on; 0: the
// calling thread alone): the same mesh whatever their number.
EXACT_MESH read_stl_exactly(const std::wstring& path, const EXACT_MESH_FOLLOWER& follow = {},
                            std::optional<unsigned> workers = std::nullopt);
