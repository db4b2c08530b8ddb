// mesh_polygon.h: a facet of a MESH, later possibly a larger polygon, held as
// a ring of coedges, with its normal, its repair type and its region. Made by
// MESH::add_triangle, classified by the repair (MESH::optimize), grouped by
// region recognition and read by the shell factory.
// A polygon does not own its vertices (the mesh does) and does not touch its
// region's sets when destroyed. Merging polygons and host edges are not here.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/resolution.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class MESH_REGION;
class MESH_VERTEX;
class surface;

enum MESH_POLYGON_TYPE : int32_t {
  REGULAR = 0,       // kept by the repair
  SLIVER = 1,        // a flat triangle: its apex lies within the resolution of its longest side
  SHORT_EDGE = 2,    // a triangle with a side of at most twice the resolution
  TINY = 3,          // a triangle all of whose sides are at most twice the resolution
  MERGED = 4,        // absorbed by a repair or a merge: no coedges, deleted by its owner
  UNCLASSIFIED = 5,  // new, not yet classified
};

class MESH_POLYGON {
public:
  // The triangle p, q, r (ring p->q, q->r, r->p). A normal with a NaN component
  // is replaced by the normalized longest corner product; any other normal is
  // kept as given, even when it disagrees with the corner order.
  MESH_POLYGON(MESH_VERTEX& p, MESH_VERTEX& q, MESH_VERTEX& r, const UNITVEC3& normal);
  // Destroys the ring's coedges, then forgets the region (whose sets it leaves).
  ~MESH_POLYGON();
  MESH_POLYGON(const MESH_POLYGON&) = delete;
  MESH_POLYGON& operator=(const MESH_POLYGON&) = delete;

  MESH_POLYGON_COEDGE* get_start_coedge() const { return m_start; }
  void set_start_coedge(MESH_POLYGON_COEDGE* c) { m_start = c; }
  const UNITVEC3& get_normal() const { return m_normal; }
  // Twice the ring's area vector, the way its corners turn: the sides'
  // products about the first corner (for a triangle as PLAIN_SOLID takes it;
  // about a far origin a sliver's turn would be lost in rounding).
  VECTOR3 get_corner_turn() const;

  MESH_POLYGON_TYPE get_polygon_type() const { return type(); }
  // MERGED removes every coedge first. A MERGED polygon never changes again:
  // a later call is reported and ignored.
  void set_polygon_type(MESH_POLYGON_TYPE type);

  MESH_REGION* get_region() const { return region(); }
  bool member_of_region() const { return region() != nullptr; }
  // Moves the polygon to region r: it leaves its old region's polygon set, and
  // each corner leaves the old vertex set when no other polygon of the old
  // region still starts a coedge there. Adding to r's sets is r's business.
  void set_region(MESH_REGION* r);
  // Moves the polygon to region r and leaves its old region's sets as they
  // are: for a caller that empties that region at once.
  void leave_emptied_region(MESH_REGION* r) { store_region(r); }

  // The mean of the ring's corner locations.
  POSITION3 get_center_of_gravity() const;

  // Calls f with the start vertex of each coedge, from the start coedge on.
  template <class F>
  void for_each_vertex(F f) const {
    MESH_POLYGON_COEDGE* c = m_start;
    if (!c) return;
    do {
      f(c->get_start_vertex());
      c = c->get_next();
    } while (c != m_start);
  }

  // A new coedge from v between c (of this polygon; asserted) and c's next.
  // It belongs to c's polygon, whichever that is.
  MESH_POLYGON_COEDGE* insert_coedge_after(MESH_POLYGON_COEDGE* c, MESH_VERTEX& v);
  // Destroys c when it has an owner; returns c's previous coedge, null when c
  // was the only one of its ring.
  MESH_POLYGON_COEDGE* remove_coedge(MESH_POLYGON_COEDGE* c);

  // No start coedge, or a ring of one or two coedges.
  bool is_degenerate() const;

  // Classifies an UNCLASSIFIED triangle against res (types above) and makes the
  // side the repair works on its start coedge: the longest for TINY and
  // SLIVER, the shortest for SHORT_EDGE. A ring of other than three coedges is
  // REGULAR; a polygon of any other type is returned unchanged.
  MESH_POLYGON_TYPE classify(const resolution& res);
  // classify's decision for a triangle whose sides (from corner k to corner
  // k + 1) have the squared lengths l, against the squared resolution rs:
  // the type, and in side the side that becomes the start.
  static MESH_POLYGON_TYPE classify_triangle(const double l[3], double rs, int& side);
  // The normal a triangle p, q, r given a NaN normal takes: the normalized
  // longest corner product (NaN when all are zero).
  static UNITVEC3 corner_normal(const POSITION3& p, const POSITION3& q, const POSITION3& r);

  // The distance of v from the plane through the start corner with the
  // polygon's normal.
  double dist(const MESH_VERTEX& v) const;

  // The region's fitted surface; null without a region.
  surface* get_surface() const;

  // Polygon merging (polygon_merging.cpp). merge() joins every neighbour of
  // the same region that can be joined; false when the polygon has no region
  // or is MERGED. merge(c1, c2) removes the coedges strictly between c1 and
  // c2 of one ring and counts them. merge_spurs removes sides that run out and
  // straight back; merge_coedges straightens runs of sides along one planar
  // neighbour into one side on one straight host edge. Both count the
  // removed coedges of this polygon; res is not used. A run with a corner
  // farther than tolerance from its chord keeps its sides: its corners stay
  // where the regions' own tolerance held them (MESH::set_closing_regions).
  bool merge();
  int merge(MESH_POLYGON_COEDGE* c1, MESH_POLYGON_COEDGE* c2);
  int merge_spurs();
  int merge_coedges(const resolution& res, double tolerance = qo_plus_infinity);
  // The straightening's convexity test: whether c1's ring, walked from c2's
  // next side up to c1, keeps every corner v at dot(n, cross(d, v - a)) >= 0
  // (a c1's start, d from it to c2's end). A ring that passes a on the way (a
  // hole joined to its outline there) is walked past it: the hole's corners
  // must keep left of the chord too. The stretch is tested from both ends at
  // once, two waits for memory side by side, and a corner right of the chord
  // near either end ends it early.
  static bool chord_keeps_left(const MESH_POLYGON_COEDGE* c1, const MESH_POLYGON_COEDGE* c2, const VECTOR3& n);

  bool operator==(const MESH_POLYGON& o) const { return this == &o; }
  bool operator!=(const MESH_POLYGON& o) const { return this != &o; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

private:
  friend class MESH_POLYGON_LIST;
  friend class MESH;
  friend class POLYGON_JOINING;

  // Destroys the ring without taking its coedges out of their start vertices'
  // sets: only for a mesh that destroys every vertex next.
  void discard_ring();
  // discard_ring of each of the n polygons, several rings walked at a time.
  static void discard_rings(MESH_POLYGON* const* polygons, std::size_t n);

  // What merge_spurs does once it has found the spurs of the ring (in ring
  // order): removes them, last first, and those their removal exposes.
  int remove_spurs(std::vector<MESH_POLYGON_COEDGE*>& spurs);

  // Whether the chord from c1's start to c2's end keeps every other corner on
  // its left or on it (seen along the region's outward plane normal).
  bool locally_convex(MESH_POLYGON_COEDGE* c1, MESH_POLYGON_COEDGE* c2) const;

  MESH_POLYGON_COEDGE* m_start = nullptr;
  UNITVEC3 m_normal;
  // The region with the type in the low three bits (regions are at least
  // 8-aligned): a mesh holds a polygon per triangle.
  static constexpr std::uintptr_t type_mask = 7;
  MESH_REGION* region() const { return reinterpret_cast<MESH_REGION*>(m_region_type & ~type_mask); }
  MESH_POLYGON_TYPE type() const { return static_cast<MESH_POLYGON_TYPE>(m_region_type & type_mask); }
  void store_region(MESH_REGION* r) { m_region_type = reinterpret_cast<std::uintptr_t>(r) | (m_region_type & type_mask); }
  void store_type(MESH_POLYGON_TYPE t) { m_region_type = (m_region_type & ~type_mask) | static_cast<std::uintptr_t>(t); }
  std::uintptr_t m_region_type = UNCLASSIFIED;
  MESH_POLYGON* m_list_next = nullptr;  // link of the mesh's polygon list
  // Its place in the last joining walk of its region: a join finds its
  // partner's state without a lookup.
  std::uint32_t m_walk_place = 0xFFFFFFFFu;
};
