// plain_solid.h: an STL solid welded for a body of a face per facet without a
// mesh in between: its vertices (each where the first corner that made it
// lies) and each facet's three vertex numbers, normal and the corner its face
// starts at. The weld and the repair's verdict are the mesh's own: a facet is
// taken only when each corner finds no vertex or exactly one in the merging
// grid (VERTEX_GRID_OF, whose answers those are the octree's) and the repair
// would keep the triangle as it is (MESH_POLYGON::classify_triangle says
// REGULAR). Anything else is the mesh's business: the solid then becomes the
// MESH the same facets make, in the same order (make_mesh), and so it does
// when recognition follows after all.
// Callers: MESH_BUILDER (reads and welds), SHELL_FACTORY (the faces), the STL
// import (which of the two a solid becomes).
// Not here: host entities, recognition, reading files.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/vertex_grid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class EXACT_CORNER_NUMBERS;

struct PLAIN_FACET {
  std::uint32_t corner[3];  // vertex numbers, in the file's corner order
  // The corner whose side the face's loop starts with (start & kStartCorner),
  // and kTurned when the normal points against the corners' turn.
  std::uint32_t start;
  UNITVEC3 normal;          // as the mesh takes it: the file's, else the corners'
  static constexpr std::uint32_t kStartCorner = 3;
  static constexpr std::uint32_t kTurned = 4;
};

class PLAIN_SOLID {
public:
  // res is the merging and repair resolution, the mesh builder's.
  explicit PLAIN_SOLID(const resolution& res);
  ~PLAIN_SOLID();
  PLAIN_SOLID(const PLAIN_SOLID&) = delete;
  PLAIN_SOLID& operator=(const PLAIN_SOLID&) = delete;

  // Room for about n vertices in the merging grid.
  void reserve_vertices(std::size_t n);
  // The exact numbers of the corners to come (facet f of the solid is
  // numbers' facet f), from threads beside: a corner at the very position
  // of an earlier one whose vertex was made there takes that vertex without
  // asking the grid, whose answer cannot differ (a vertex made since lies
  // beyond the resolution of the earlier corner, or its corner would have
  // found that vertex). Given back with the grid.
  void weld_beside(std::unique_ptr<EXACT_CORNER_NUMBERS> numbers);
  // Welds each of the n triangles at t in turn and takes it as the mesh and
  // its repair would, up to the first that needs the mesh (a corner the grid
  // leaves to the octree or cannot hold, a triangle the repair changes, more
  // vertices than 32-bit numbers), of which nothing is kept; how many were
  // taken. After one is refused none is taken again: only make_mesh is left.
  // A NaN in a normal takes the corners'. The grid's slots and vertices of a
  // few dozen triangles are fetched from memory together first.
  std::size_t add(const MESH::TRIANGLE_INPUT* t, std::size_t n);

  std::size_t facet_count() const { return m_facet_count; }
  std::size_t vertex_count() const { return m_vertex_count; }
  const resolution& get_resolution() const { return m_resolution; }

  // The mesh of the facets taken, not yet repaired: the very mesh its
  // corners welded again at their vertices' locations would make (same
  // vertices, order, polygons, grid), built without that second weld. The
  // solid is empty afterwards; its pages go back as the mesh takes its own.
  std::unique_ptr<MESH> make_mesh();

  // The location of vertex v.
  const POSITION3& location(std::uint32_t v) const { return vertex(v).at; }
  // Facet i, in the order taken.
  const PLAIN_FACET& facet(std::size_t i) const { return m_facets[i / facets_per_page][i % facets_per_page]; }
  // Gives back the merging grid once no facet follows.
  void release_grid();
  // Gives back the vertices' locations.
  void release_vertices();
  // Hands every facet to f(facet), the last first (the order the mesh's
  // polygon list hands them out), giving each page back once it is passed;
  // the solid is empty afterwards (the facets not yet handed out when f
  // throws go with the solid).
  template <class F>
  void use_up_backwards(F&& f) {
    while (m_facet_count > 0) {
      const std::size_t i = m_facet_count - 1;
      const PLAIN_FACET& facet = m_facets[i / facets_per_page][i % facets_per_page];
      m_facet_count = i;
      if (i % facets_per_page == 0) {
        PLAIN_FACET copy = facet;
        give_back_last_facet_page();
        f(copy);
      } else {
        f(facet);
      }
    }
    give_back_facet_pages();
  }

  // The pages the solid holds: its vertices' and its facets'.
  static constexpr std::size_t page_bytes = std::size_t(2) << 20;
  std::size_t page_count() const { return m_vertices.size() + m_facets.size(); }
  // The pages a solid of about facets facets takes (half as many vertices,
  // as a closed mesh has).
  static std::size_t pages_for(std::uint64_t facets) {
    return (facets * sizeof(PLAIN_FACET) + facets / 2 * sizeof(PLAIN_VERTEX)) / page_bytes + 2;
  }

private:
  static constexpr std::size_t facets_per_page = page_bytes / sizeof(PLAIN_FACET);
  static constexpr std::size_t vertices_per_page = page_bytes / sizeof(PLAIN_VERTEX);

  const PLAIN_VERTEX& vertex(std::uint32_t v) const {
    return m_vertices[v / vertices_per_page][v % vertices_per_page];
  }
  // A corner's cell key, or where the exact numbers say what it is.
  struct CORNER {
    std::uint64_t key;
    std::uint32_t exact;  // its exact number; kNoExact: none, ask the grid
  };
  static constexpr std::uint32_t kNoExact = ~std::uint32_t(0);
  // add of one triangle whose corners are corners.
  bool add(const MESH::TRIANGLE_INPUT& t, CORNER* corners);
  // The vertex of p (cell key key): found in the grid or made; null when the
  // grid leaves p to the octree.
  PLAIN_VERTEX* weld(const POSITION3& p, std::uint64_t key, std::size_t& made);
  // The number of the vertex made at exact number e's first corner, or
  // kNoExact when that corner found an older vertex.
  std::uint32_t made_at(std::uint32_t e) const;
  void give_back_last_facet_page();
  void give_back_facet_pages();

  resolution m_resolution;
  VERTEX_GRID_OF<PLAIN_VERTEX> m_grid;
  bool m_grid_on = false;
  std::unique_ptr<EXACT_CORNER_NUMBERS> m_exact;
  std::uint32_t m_exact_seen = 0;  // exact numbers whose first corner has come
  // Those whose first corner found an older vertex, in order (rare: corners
  // a hair apart).
  std::vector<std::uint32_t> m_exact_not_made;
  // 2 MiB pages from the page reserve, given back to it (a body growing from
  // the solid takes them again).
  std::vector<PLAIN_VERTEX*> m_vertices;
  std::size_t m_vertex_count = 0;
  std::vector<PLAIN_FACET*> m_facets;
  std::size_t m_facet_count = 0;
};
