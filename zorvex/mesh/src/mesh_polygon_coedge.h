// mesh_polygon_coedge.h: one directed side of a MESH_POLYGON, from its start
// vertex to the start of the next coedge of the polygon's ring. Coedges are
// made and destroyed by their polygon (and by the repair's splits); each keeps
// itself in its start vertex's outgoing set, so the partners of a side (the
// sides of other polygons on the same two vertices) are found locally, in
// the smaller fan of its two corners.
// The host edge it may carry belongs to the host; finding or making it is not
// done here.
#pragma once

#include "host/kernel/brep/geometry.h"

#include <cstdint>
#include <vector>

class EDGE;
class MESH_POLYGON;
class MESH_VERTEX;

class MESH_POLYGON_COEDGE {
public:
  // Which partners get_partner_coedges collects.
  enum COEDGE_ALIGNMENT : int { SAME_DIRECTION = 0, OPPOSITE_DIRECTION = 1, BOTH_DIRECTIONS = 2 };

  // A coedge from start owned by owner. Without neighbours it is a ring of its
  // own; with both it is linked between previous and next. Give both or none.
  MESH_POLYGON_COEDGE(MESH_VERTEX& start, MESH_POLYGON& owner, MESH_POLYGON_COEDGE* previous,
                      MESH_POLYGON_COEDGE* next);
  // Unlinks itself from its ring and its start vertex; moves the owner's start
  // coedge on (to null when it was alone). The host edge is left alone.
  ~MESH_POLYGON_COEDGE();
  MESH_POLYGON_COEDGE(const MESH_POLYGON_COEDGE&) = delete;
  MESH_POLYGON_COEDGE& operator=(const MESH_POLYGON_COEDGE&) = delete;

  MESH_VERTEX& get_start_vertex() const { return *m_start; }
  // The next coedge's start (its own start without a next).
  MESH_VERTEX& get_end_vertex() const { return m_next ? *m_next->m_start : *m_start; }
  MESH_POLYGON& get_owner_polygon() const { return *m_owner; }
  MESH_POLYGON_COEDGE* get_previous() const { return m_previous; }
  MESH_POLYGON_COEDGE* get_next() const { return m_next; }

  // Moves this coedge from its start vertex's outgoing set to v's.
  void set_start_vertex(MESH_VERTEX& v);

  bool has_edge() const { return host_edge() != nullptr; }
  void set_edge(EDGE* edge, bool reversed) {
    m_edge = reinterpret_cast<std::uintptr_t>(edge) | (reversed ? 1u : 0u);
  }
  // True when the host edge runs from this coedge's end to its start.
  bool is_reversed() const { return (m_edge & 1u) != 0; }
  EDGE* host_edge() const { return reinterpret_cast<EDGE*>(m_edge & ~std::uintptr_t(1)); }

  // The side's host edge (polygon_merging.cpp): its own, else a straight edge
  // between the same host vertices found at the start vertex, else (with
  // create) a new straight edge, which every partner side then shares.
  // reversed receives this side's flag. Null when none is found or made.
  EDGE* get_edge(bool& reversed, bool create);
  // Joins this side's polygon with the polygon of its only opposite side when
  // both are in one region; returns the first side taken over from the other
  // polygon, null when nothing was joined (polygon_merging.cpp).
  MESH_POLYGON_COEDGE* merge();

  // End location minus start location.
  VECTOR3 direction() const;
  double length2() const { return len_sqr(direction()); }

  // The foot of v on this coedge's line, A + t D (A the start, D the direction;
  // t is 0 at the start and 1 at the end), with d the distance of v from the
  // line. A side of length 0 gives NaN for t and the foot.
  POSITION3 relax(const MESH_VERTEX& v, double& t, double& d) const;

  // A new coedge from v, in this coedge's polygon, between this and its next.
  MESH_POLYGON_COEDGE* insert_after(MESH_VERTEX& v);

  // Appends the partners of this coedge (from A to B): with OPPOSITE_DIRECTION
  // or BOTH_DIRECTIONS the coedges from B to A first, then with SAME_DIRECTION
  // or BOTH_DIRECTIONS the other coedges from A to B. Any other value appends
  // nothing. Within each group the order is that of the smaller corner fan.
  // Each search costs the smaller of A's and B's outgoing counts, so a side
  // at a corner of huge valence is found as quickly as its other end allows.
  void get_partner_coedges(std::vector<MESH_POLYGON_COEDGE*>& out, COEDGE_ALIGNMENT alignment) const;
  // The only coedge from B to A; null when there is none or more than one.
  MESH_POLYGON_COEDGE* get_partner_coedge() const;
  // The same, with several set when there is more than one.
  MESH_POLYGON_COEDGE* get_partner_coedge(bool& several) const;

  bool operator==(const MESH_POLYGON_COEDGE& o) const { return this == &o; }

  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size) noexcept;

private:
  friend class MESH_POLYGON;
  friend class POLYGON_JOINING;

  // What the destructor does to the ring, the owner and the start vertex; the
  // coedge is left with no neighbours (a live one always has them), to be
  // deleted later.
  void detach();
  bool detached() const { return m_next == nullptr; }

  // Deletes c and its partner q and joins their two rings where they were;
  // q's polygon, q_owner, is left MERGED with no ring.
  static void splice_out(MESH_POLYGON_COEDGE* c, MESH_POLYGON_COEDGE* q, MESH_POLYGON* q_owner);

  MESH_VERTEX* m_start;
  MESH_POLYGON* m_owner;
  MESH_POLYGON_COEDGE* m_previous = nullptr;
  MESH_POLYGON_COEDGE* m_next = nullptr;
  // The host edge with the reversed flag in bit 0 (edges are at least
  // 8-aligned): a mesh holds three coedges per triangle.
  std::uintptr_t m_edge = 0;
};
