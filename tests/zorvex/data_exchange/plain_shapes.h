// plain_shapes.h: the triangles of small shapes as an STL file holds them,
// for the tests of the import without recognition: fixture meshes in file
// order, shuffled, with facets doubled or left out, with facets the repair
// changes, corners beyond the merging grid or a hair apart.
#pragma once

#include "zorvex/mesh/src/mesh.h"

#include <cstdint>
#include <string>
#include <vector>

struct TRIANGLE {
  float corner[3][3];
  float normal[3] = {0, 0, 0};
};

// The polygons of the mesh fill makes, in the order it was filled.
std::vector<TRIANGLE> triangles_of(void (*fill)(MESH&));
// Shuffled, a few left out (open sides) and a few doubled the other way
// round (edges of four sides).
std::vector<TRIANGLE> scrambled(std::vector<TRIANGLE> t, std::uint32_t seed);
// Each facet's normal written as the corners give it (a writer's normal).
std::vector<TRIANGLE> with_normals(std::vector<TRIANGLE> t);
// The same with every n-th facet's normal (from the first) pointing against
// its corners' turn, as a writer that confused the sides stores it.
std::vector<TRIANGLE> with_turned_normals(std::vector<TRIANGLE> t, std::size_t n);
// A binary STL file of the triangles.
std::string binary_file(const std::vector<TRIANGLE>& triangles);
// A text STL solid of the triangles, named name, every number printed so that
// it reads back to the same float.
std::string text_solid(const std::vector<TRIANGLE>& triangles, const std::string& name);

std::vector<TRIANGLE> box();
std::vector<TRIANGLE> fan_tube();
std::vector<TRIANGLE> plate();
std::vector<TRIANGLE> sheet();
// The box with facets the repair changes part-way.
std::vector<TRIANGLE> box_with_repairs();
// The box and, part-way, a facet far beyond what the merging grid holds.
std::vector<TRIANGLE> box_with_far_facet();
// Corners near the origin a little apart: within the merging resolution of
// one vertex, or (two) of two.
std::vector<TRIANGLE> near_corners(bool two);
