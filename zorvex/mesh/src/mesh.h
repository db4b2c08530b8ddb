// mesh.h: the triangle mesh between the file readers and the host body. The
// mesh builder adds triangles (their corners merged through the vertex
// octree), optimize() repairs it, region recognition groups its polygons and
// the shell factory turns polygons or regions into host faces.
// MESH owns its vertices (through the octree root), the polygons of its list
// and the regions of its list. It raises nothing; it refuses no triangle
// (degenerate ones are left to the repair). Region growing and host edges are
// not here; the recognition driver is a member, in recognize_surfaces.cpp.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/mesh/src/mesh_polygon.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_region.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/mesh/src/vertex_grid.h"
#include "zorvex/mesh/src/vertex_lookup.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>

class PROGRESS;

// The mesh's polygon list: singly linked through the polygons themselves (no
// list node per polygon), newest first. It does not own what it links; MESH
// does. A polygon is in at most one such list.
class MESH_POLYGON_LIST {
public:
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = MESH_POLYGON*;
    using difference_type = std::ptrdiff_t;
    using pointer = MESH_POLYGON* const*;
    using reference = MESH_POLYGON*;

    iterator() = default;
    explicit iterator(MESH_POLYGON* p) : m_p(p) {}
    MESH_POLYGON* operator*() const { return m_p; }
    iterator& operator++() { m_p = m_p->m_list_next; return *this; }
    iterator operator++(int) { iterator old = *this; ++*this; return old; }
    bool operator==(const iterator& o) const { return m_p == o.m_p; }
  private:
    MESH_POLYGON* m_p = nullptr;
  };

  MESH_POLYGON_LIST() = default;
  MESH_POLYGON_LIST(const MESH_POLYGON_LIST&) = delete;
  MESH_POLYGON_LIST& operator=(const MESH_POLYGON_LIST&) = delete;

  bool empty() const { return m_head == nullptr; }
  MESH_POLYGON* front() const { return m_head; }
  iterator begin() const { return iterator(m_head); }
  iterator end() const { return iterator(nullptr); }
  std::size_t size() const;

  void push_front(MESH_POLYGON* p) { p->m_list_next = m_head; m_head = p; }
  // Unlinks and returns the front polygon (null when empty).
  MESH_POLYGON* pop_front();
  // Unlinks p (O(n)); false when p is not in the list.
  bool remove(MESH_POLYGON* p);
  // Unlinks every polygon for which pred holds, keeping the order of the
  // others, and hands each to dispose afterwards. Returns how many.
  template <class PRED, class DISPOSE>
  std::size_t remove_if(PRED pred, DISPOSE dispose) {
    std::size_t n = 0;
    MESH_POLYGON** link = &m_head;
    while (MESH_POLYGON* p = *link) {
      if (!pred(p)) {
        link = &p->m_list_next;
        continue;
      }
      *link = p->m_list_next;
      p->m_list_next = nullptr;
      dispose(p);
      ++n;
    }
    return n;
  }

private:
  MESH_POLYGON* m_head = nullptr;
};

class MESH {
public:
  // Bits selecting region recognition.
  enum SURFACE_RECONSTRUCTION : int32_t {
    RECONSTRUCT_NONE = 0,
    RECONSTRUCT_PLANES = 1,
    RECONSTRUCT_CYLINDERS = 2,
  };

  // An empty mesh; res is both the repair and the vertex-merging resolution.
  explicit MESH(const resolution& res);
  // Destroys the polygons of the list, then the regions, then the vertices.
  ~MESH();
  MESH(const MESH&) = delete;
  MESH& operator=(const MESH&) = delete;

  // The vertex within the merging resolution of p (the first one the octree
  // finds), or a new vertex at p. A vertex keeps the first location that
  // made it.
  MESH_VERTEX* get_mesh_vertex(const POSITION3& p);

  // A new vertex at p for a weld that knows no vertex lies within the
  // merging resolution of p (its own grid answered so): what
  // get_mesh_vertex makes there, without asking again.
  MESH_VERTEX* add_vertex(const POSITION3& p);

  // Sizes the merging tables for about n vertices in all (a hint: they still
  // grow beyond it), so that they are not rebuilt on the way.
  void reserve_vertices(std::size_t n);

  // Gives back the grid that answers get_mesh_vertex quickly, once no more
  // corners are expected; a later get_mesh_vertex answers the same through
  // the octree.
  void release_merging_grid();

  // Adds the triangle p, q, r (corners merged in this order) at the front of the
  // polygon list and counts it. A normal with a NaN component is replaced by
  // one computed from the corners.
  void add_triangle(const POSITION3& p, const POSITION3& q, const POSITION3& r, const UNITVEC3& normal);
  // add_triangle of each in turn; the merging table's slots and vertices of
  // a few dozen triangles are fetched from memory together first.
  struct TRIANGLE_INPUT {
    POSITION3 corner[3];
    UNITVEC3 normal;
  };
  void add_triangles(const TRIANGLE_INPUT* t, std::size_t n);
  // The same on existing vertices; the normal is computed from the corners.
  void add_triangle(MESH_VERTEX& p, MESH_VERTEX& q, MESH_VERTEX& r);
  // The polygon of the n (at least 3) existing vertices corners, in ring
  // order, with the given normal (NaN: from its first three corners), added
  // and counted as add_triangle does: how a copy of a repaired mesh, whose
  // polygons gained corners at T-junctions, is made again.
  void add_polygon(MESH_VERTEX* const* corners, std::size_t n, const UNITVEC3& normal);

  // Hands every polygon of the list to face(p, data) in list order and
  // deletes it after: the mesh is used up. Unless the octree holds vertices
  // or regions hold polygons, a vertex goes with the last polygon at it, so
  // the mesh gives its memory back while a body grows from it; its host
  // vertex, if it made one that has no edge or an edge no coedge uses, is
  // kept in get_spent_host_vertices for the sweep of unused host topology. When face throws, the polygon it was given is
  // deleted and the rest stay listed.
  void use_up_polygons(void (*face)(MESH_POLYGON*, void*), void* data);
  const std::vector<VERTEX*>& get_spent_host_vertices() const { return m_spent_host_vertices; }

  // A resolution suggested by the edges: a third of the shortest side longer
  // than twice the merging resolution, at most 0.5 (0.5 without such a side).
  double estimate_resolution() const;

  // The repair: classifies every new polygon against res (which becomes the
  // mesh resolution), collapses TINY and SHORT_EDGE triangles into a nearby
  // vertex, merges or splits around SLIVERs so no T-junction is left, counts
  // what it did and deletes the collapsed polygons. A second call changes
  // nothing but the polygon count's recount.
  void optimize(const resolution& res);

  // Region recognition (recognize_surfaces.cpp): with a mode above 0, a flat
  // region from every polygon no earlier region took, then (with
  // RECONSTRUCT_CYLINDERS) cylinder regions of at least three flat regions,
  // then each region's polygons joined and their boundaries straightened.
  // Afterwards the polygon list is empty and every polygon left is in exactly
  // one region, which has a surface. The regions test against a copy of res
  // that the mesh keeps. The progress object is not used.
  void recognize_surfaces(SURFACE_RECONSTRUCTION mode, const resolution& res, PROGRESS* progress);
  // With closing regions (the import's bodies; off until set), a cylinder
  // region is also kept only when its faces close the body
  // (CYLINDER_REGION::makes_closing_faces), otherwise its flat regions stay
  // planes (a strip that many such regions took in seeds none itself); and
  // every region keeps its corners within tolerance of its
  // surface as well as within the resolution (the flat regions on average
  // over their area, the cylinder fits at every point), so that the faces
  // hold the mesh's volume where a coarse resolution would let a plane take
  // the first strip of a curve beside it; the straightening of their
  // boundaries keeps every corner further than tolerance off a run's chord.
  void set_closing_regions(bool on, double tolerance = qo_plus_infinity) {
    m_closing_regions = on;
    m_closing_tolerance = on ? tolerance : qo_plus_infinity;
  }
  // Processor seconds (of the calling thread) of the phases of the last
  // recognition; for benchmarks.
  struct RECOGNITION_TIMES {
    double flat_regions = 0.0;
    double composite_regions = 0.0;
    double boundary_optimization = 0.0;
  };
  const RECOGNITION_TIMES& get_recognition_times() const { return m_recognition_times; }
  // The last phase of recognize_surfaces on the regions as they are: every
  // region's polygons straighten their boundary runs (MESH_REGION::
  // merge_coedges, in region order), then every REGULAR polygon loses its
  // spurs (MESH_POLYGON::merge_spurs).
  void optimize_region_boundaries();

  const resolution& get_mesh_resolution() const { return m_mesh_resolution; }
  const resolution& get_merging_resolution() const { return m_merging_resolution; }
  MESH_POLYGON_LIST& get_polygons() { return m_polygons; }
  const MESH_POLYGON_LIST& get_polygons() const { return m_polygons; }
  // Its nodes come from the mesh's block pools: a noisy mesh has a region
  // for nearly every facet.
  using REGION_LIST = std::list<MESH_REGION*, SMALL_BLOCK_ALLOCATOR<MESH_REGION*>>;
  REGION_LIST& get_regions() { return m_regions; }
  // The vertex octree's root (null without vertices). Vertices made through
  // the grid are linked into it first, in the order they were made.
  STL_OCTREE_NODE* get_vertex_tree() const;
  // Calls fn(vertex, data) for every vertex (in no particular order) without
  // linking the octree; SCAN_ABORT ends it with qrm_info_ptr, null otherwise.
  MOD_INFO* scan_vertices(STL_OCTREE_NODE::SCAN_FN fn, void* data) const;

  std::uint64_t get_polygon_count() const { return m_polygon_count; }
  std::uint64_t get_degenerate_polygon_count() const { return m_degenerate_count; }
  std::uint64_t get_repaired_polygon_count() const { return m_repaired_count; }

private:
  void recognize_flat_regions(const resolution& res);
  void recognize_composite_regions(SURFACE_RECONSTRUCTION mode);
  void simplify_regions(bool composites_only);

  void repair_sliver(MESH_POLYGON& p, double rs);
  void repair_short_edge(MESH_POLYGON& p);
  void repair_tiny(MESH_POLYGON& p);

  void link_vertices() const;
  // get_mesh_vertex through the grid, for a covered p of cell key key.
  MESH_VERTEX* get_mesh_vertex(const POSITION3& p, std::uint64_t key);
  // get_mesh_vertex through the octree.
  MESH_VERTEX* get_tree_vertex(const POSITION3& p);

  mutable STL_OCTREE_NODE* m_vertices = nullptr;
  // Most corners are answered here without the octree (same answers, see
  // vertex_grid.h); the vertices it made are linked into the octree when the
  // tree is needed. Off for good once a vertex lies outside what it covers.
  VERTEX_GRID m_grid;
  bool m_grid_on = false;
  mutable std::vector<MESH_VERTEX*> m_unlinked;
  std::vector<VERTEX*> m_spent_host_vertices;
  // Exact positions of the vertices, asked before the octree (same answers,
  // see vertex_lookup.h); dropped for good once the octree reports a thin prune.
  VERTEX_LOOKUP m_lookup;
  bool m_lookup_trusted = true;
  // Consecutive corners of a file lie close together: start their octree
  // search where the last one went (same answers, see FIND_HINT).
  STL_OCTREE_NODE::FIND_HINT m_find_hint;
  MESH_POLYGON_LIST m_polygons;
  REGION_LIST m_regions;
  std::uint64_t m_polygon_count = 0;
  std::uint64_t m_degenerate_count = 0;
  std::uint64_t m_repaired_count = 0;
  resolution m_mesh_resolution;
  resolution m_merging_resolution;
  // The resolution of the last recognition; regions refer to it, so it must
  // live as long as they do.
  resolution m_recognition_resolution;
  bool m_closing_regions = false;
  double m_closing_tolerance = qo_plus_infinity;
  RECOGNITION_TIMES m_recognition_times;
};
