// vertex_lookup.h: a hash from exact positions to the mesh vertices made at
// them, in front of the vertex octree. MESH::get_mesh_vertex asks it first.
// Why it gives the octree's own answer: the octree's search is complete (it
// finds some vertex within the merging resolution whenever one exists), so
// vertices made through it lie more than the resolution apart, and a vertex
// at exactly p is then the only one within the resolution of p. The octree
// reports searches that left out an octant by a margin too thin to trust; the
// mesh then stops using this table for good.
// Not a general map: it never removes; NaN positions are never looked up.
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cstdint>
#include <vector>

class MESH_VERTEX;

class VERTEX_LOOKUP {
public:
  // The vertex whose location equals p (numerically), null when none.
  MESH_VERTEX* find(const POSITION3& p) const;
  // Adds v under its location; v's location must not be in the table yet.
  void insert(MESH_VERTEX* v);
  // Frees the table.
  void clear();

private:
  static std::uint64_t hash(const POSITION3& p);
  void grow();

  std::vector<MESH_VERTEX*> m_slots;
  std::size_t m_size = 0;
};
