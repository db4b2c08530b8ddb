// brep.h: the kernel's boundary representation: BODY, SHELL, SUBSHELL, FACE,
// LOOP, COEDGE, EDGE, VERTEX, point3 and the body attribute FACE_PART_ATT,
// with the scans the module walks them by.
// Callers: the module's shell and body factories (build bodies from meshes),
// polygon merging (host vertices and straight edges for mesh corners and
// sides), box trees and facet sets (read bodies), and the Lisp handles.
//
// Ownership (all by plain pointers, no container per face, edge or vertex):
//  - a BODY owns its shells and attributes; a SHELL owns its faces and its
//    subshells; a FACE owns its loops; a LOOP owns the coedges of its ring;
//  - an EDGE lives while coedges use it: it is deleted with the last coedge of
//    its partner ring, and releases its curve; a VERTEX lives while edges use
//    it: it is deleted with the last edge at it, and deletes its point3.
//    An edge or vertex that never got a user is its maker's to delete.
//  Deleting a body therefore deletes everything below it, in loops over the
//  parts, never by recursion that a large body could deepen.
// Faces and edges take their own reference on their surface and curve.
// Not here: topology checks (a ring is what its maker linked), tolerances
// (resolution.h), Euler operations, transforms of the geometry.
#pragma once

#include "host/kernel/brep/entity.h"
#include "host/kernel/services/errors.h"
#include "host/kernel/brep/geometry.h"
#include "host/kernel/brep/scan.h"

#include <cstdint>
#include <string>
#include <vector>

class BODY;
class SHELL;
class SUBSHELL;
class FACE;
class LOOP;
class COEDGE;
class EDGE;
class VERTEX;
class curve;
class surface;
class pt_on_sf;
// Topology surgery beyond the constructors (merge_faces.cpp): relinks rings,
// loops and edge ends in place, which the public interface leaves closed.
class BREP_EDIT;
// The record that model checkpoints undo facet-set changes and face colours by.
class BREP_UNDO;

// Scan callbacks: (entity, user data) -> what the scan does next. An abort
// makes the scan return qrm_info_ptr with get_qrm_errno() == 1; a finished
// scan returns null.
using BODY_SHELL_SCAN = SCAN_CNTRL (*)(SHELL*, void*);
using FACE_SCAN = SCAN_CNTRL (*)(FACE*, void*);
using EDGE_SCAN = SCAN_CNTRL (*)(EDGE*, void*);
using VERTEX_SCAN = SCAN_CNTRL (*)(VERTEX*, void*);

// A point of the model: the geometry of a vertex.
class point3 : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  explicit point3(const POSITION3& position) : m_position(position) {}
  point3(const point3&) = delete;
  point3& operator=(const point3&) = delete;

  const POSITION3& position() const { return m_position; }
  void set_position(const POSITION3& p) { m_position = p; }

private:
  POSITION3 m_position;
};

class VERTEX : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  // A vertex on point (which it owns from now on; null is refused by the
  // position being NaN).
  explicit VERTEX(point3* point);
  // Deletes the point. Edges still at the vertex lose it (their end becomes
  // null); normally the last edge deletes the vertex instead.
  ~VERTEX() override;
  VERTEX(const VERTEX&) = delete;
  VERTEX& operator=(const VERTEX&) = delete;

  point3* pt3() const { return m_point; }
  POSITION3 position() const { return m_point ? m_point->position() : POSITION3{qo_nan, qo_nan, qo_nan}; }

  // Calls fn for every edge at the vertex (an edge from the vertex to itself
  // once). The callback must not delete edges at this vertex.
  MOD_INFO* scan_edges(EDGE_SCAN fn, void* data) const;
  int number_of_edges() const;
  // The i-th edge at the vertex in scan order; null out of range. O(i).
  EDGE* get_edge(int i) const;

private:
  friend class EDGE;
  friend class BREP_EDIT;
  // Its edges lose this end; keep_lines: each keeps its line (else left to
  // edges about to be deleted with their body).
  void drop_edges(bool keep_lines);
  ENTITY_REF<point3> m_point;
  ENTITY_REF<EDGE> m_edges;  // the first edge at this vertex; EDGE links the rest
};

class EDGE : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  // The edge from start to end on c (which gets a reference). A null vertex,
  // a null curve or start == end is refused: error (and status()) becomes
  // qrm_info_ptr with get_qrm_errno() == 2, the edge is linked to nothing and
  // its maker deletes it. Otherwise error is set to null.
  // A straight that nobody referenced yet and that runs from start's
  // position towards end's (root and uvec3 of the chord, to the bit) is taken
  // over: the edge drops it and makes the same line again when get_curve is
  // first asked, so a body of a face per facet keeps no line per edge. Its
  // maker must not use it after handing it over unless it took a reference.
  EDGE(VERTEX* start, VERTEX* end, curve* c, MOD_INFO*& error);
  // Releases the curve and leaves both vertices, deleting a vertex that has no
  // edge left. Coedges still on it lose it.
  ~EDGE() override;
  EDGE(const EDGE&) = delete;
  EDGE& operator=(const EDGE&) = delete;

  VERTEX* start() const { return m_vertex[0]; }
  VERTEX* end() const { return m_vertex[1]; }
  curve* get_curve() const { return m_curve.raw() == derived_line ? derive_line() : static_cast<curve*>(m_curve); }
  // The construction's outcome: null when the edge is valid (only a valid
  // edge is linked to its vertices).
  MOD_INFO* status() const;
  // One coedge of the partner ring (null when no face uses the edge).
  COEDGE* coedge() const { return m_coedge; }
  int number_of_coedges() const;
  // The edge after this one at v (one of its vertices), in v's scan order;
  // null after the last. Walks a vertex's edges in O(1) per step.
  EDGE* next_edge_at(const VERTEX* v) const { return next_at(v); }

private:
  friend class VERTEX;
  friend class COEDGE;
  friend class BREP_EDIT;
  friend class EDGE_COPIER;  // copy_faces.cpp: a copy derives its line as its original does
  friend class arc_on_sf;    // a derived line is straight without being made
  // The link to the next edge at v (v is one of this edge's vertices).
  ENTITY_REF<EDGE>& next_at(const VERTEX* v) { return v == m_vertex[0] ? m_next_at[0] : m_next_at[1]; }
  EDGE* next_at(const VERTEX* v) const { return v == m_vertex[0] ? m_next_at[0] : m_next_at[1]; }
  // Takes this edge out of v's list; false, and nothing done, when it is not
  // among v's first most_steps + 1 edges.
  bool unlink_from(VERTEX* v, int most_steps = -1);
  // Makes the line a taken-over straight stood for, from the vertices.
  curve* derive_line() const;

  // The line while it is not derived from the vertices.
  static constexpr std::uint32_t derived_line = 1;
  bool has_line() const { return m_curve.raw() != 0; }

  ENTITY_REF<VERTEX> m_vertex[2];
  ENTITY_REF<EDGE> m_next_at[2];
  // The curve, or derived_line until it is asked for; only a valid edge has
  // either, and is linked to its vertices.
  mutable ENTITY_REF<curve> m_curve;
  ENTITY_REF<COEDGE> m_coedge;
};

// The use of an edge by a loop. Coedges of one loop form a ring through next
// and previous; coedges of one edge form the partner ring.
class COEDGE : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  // A coedge of edge (reversed: it runs from the edge's end to its start),
  // joined to the edge's partner ring. A given previous gets this as its next,
  // a given next gets this as its previous.
  COEDGE(EDGE* edge, bool reversed, COEDGE* previous, COEDGE* next);
  // Leaves its ring (its neighbours are joined), its loop and its partner ring;
  // deletes the edge when it was the edge's last coedge.
  ~COEDGE() override;
  COEDGE(const COEDGE&) = delete;
  COEDGE& operator=(const COEDGE&) = delete;

  EDGE* edge() const { return m_edge; }
  bool reversed() const { return m_reversed; }
  COEDGE* previous() const { return m_previous; }
  COEDGE* next() const { return m_next; }
  // The next coedge on the same edge; the coedge itself when it is alone.
  COEDGE* partner() const { return m_partner; }
  LOOP* loop() const { return m_loop; }
  FACE* face() const;
  // Start and end vertex, the direction applied.
  VERTEX* start() const;
  VERTEX* end() const;

  // Only this coedge's link changes; the other side is the caller's.
  void set_next(COEDGE* c) { m_next = c; }
  void set_previous(COEDGE* c) { m_previous = c; }

private:
  friend class LOOP;
  friend class EDGE;
  friend class BREP_EDIT;
  // A body of a face per facet holds three coedges per facet. Forgetting the
  // edge keeps the direction.
  void forget_edge() { m_edge = nullptr; }
  ENTITY_REF<EDGE> m_edge;
  ENTITY_REF<COEDGE> m_previous;
  ENTITY_REF<COEDGE> m_next;
  ENTITY_REF<COEDGE> m_partner;
  ENTITY_REF<LOOP> m_loop;
  bool m_reversed;
};

enum LOOP_TYPE : int {
  LOOP_UNKNOWN = 0,
  LOOP_INNER = 1,  // a hole
  LOOP_OUTER = 2,  // the periphery
};

class LOOP : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  // A loop whose ring starts at first. own_coedges: every coedge of the ring
  // names this loop. add_to_face: the loop is appended to face's loops.
  LOOP(COEDGE* first, FACE* face, LOOP_TYPE type, bool own_coedges, bool add_to_face);
  // Deletes the coedges of its ring and leaves its face.
  ~LOOP() override;
  LOOP(const LOOP&) = delete;
  LOOP& operator=(const LOOP&) = delete;

  COEDGE* start() const { return m_start; }
  FACE* face() const { return m_face; }
  LOOP_TYPE loop_type() const { return m_type; }
  LOOP* next() const { return m_next; }

private:
  friend class COEDGE;
  friend class FACE;
  friend class BREP_EDIT;
  friend MOD_INFO* set_loop_types(BODY& body);
  ENTITY_REF<COEDGE> m_start;
  ENTITY_REF<FACE> m_face;
  ENTITY_REF<LOOP> m_next;
  LOOP_TYPE m_type;
};

class FACE : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  // A face on sf (which gets a reference); sense true: the face's normal runs
  // against the surface's. It has no loops and no shell yet.
  FACE(surface* sf, bool sense);
  // Leaves its shell, deletes its loops, releases the surface.
  ~FACE() override;
  FACE(const FACE&) = delete;
  FACE& operator=(const FACE&) = delete;

  surface* get_surface() const { return m_surface; }
  bool sense() const { return m_sense; }
  LOOP* loop() const { return m_loops; }
  int number_of_loops() const;
  LOOP* get_loop(int i) const;  // null out of range
  SHELL* shell() const { return m_shell; }
  // Where the face stands in its shell's table (shell()->face(i)). It moves
  // only as the table's last face, into the hole another face leaves.
  std::uint32_t position_in_shell() const { return m_index; }
  // The body of the outermost shell above this face (null when none).
  BODY* body() const;

  // The box of the face's region of its surface: the box of its vertices for
  // a planar face (edges are straight), a cylinder patch's bulge beyond its
  // chords included; a patch of a sphere or torus gets the surface's box, a
  // cone patch that of the cone between its vertices' heights; a face without
  // loops covers its whole surface (unbounded along a plane, a cylinder's or
  // a cone's axis).
  virtual BOX3 bounding_box() const;
  // Where p (read as its foot on the surface) lies: 1 strictly inside, 2
  // within the global resolution of the boundary, 0 outside. Planar and
  // cylindrical faces are read in their surface's chart ((angle, height) on a
  // cylinder), edges running straight between their ends there; a face
  // without loops holds every point; a sphere face with loops none. The two
  // last arguments are accepted and ignored.
  int contains_point(const POSITION3& p, int = 0, int = 0) const;
  // A point strictly inside the face, the same on every call; qrm_info_ptr
  // (errno 2) when none is found. The coedge hint is accepted and ignored.
  MOD_INFO* innerPoint(pt_on_sf& out, const COEDGE* hint = nullptr) const;
  // Calls fn with the start vertex of every coedge of every loop.
  MOD_INFO* scan_vertices(VERTEX_SCAN fn, void* data) const;
  // The face's normal at (the foot of) p, sense applied.
  MOD_INFO* normal(const POSITION3& p, UNITVEC3& n) const;
  // In a destroyed subshell kept for a model checkpoint.
  bool withdrawn() const override;

  // The colour of the face's own (0xRRGGBB, 8 bits a channel), shown instead
  // of its part's; false while it has none. Changes are recorded for model
  // checkpoints (brep_undo.h).
  bool own_color(std::uint32_t* rgb) const;
  void set_own_color(std::uint32_t rgb);
  void remove_own_color();

private:
  friend class LOOP;
  friend class SHELL;
  friend class BREP_EDIT;
  friend class BREP_UNDO;
  friend MOD_INFO* set_loop_types(BODY& body);  // reorders the loops (loop_types.h)
  ENTITY_REF<surface> m_surface;
  ENTITY_REF<LOOP> m_loops;
  ENTITY_REF<SHELL> m_shell;
  std::uint32_t m_index = 0;  // position in the shell's face table
  // The flags and the colour fill what the pointers leave of the last word,
  // so a body of a face per facet pays nothing for colours.
  bool m_sense : 1;
  bool m_has_color : 1 = false;
  bool m_logged : 1 = false;  // named by the undo record (brep_undo.h)
  std::uint8_t m_rgb[3] = {0, 0, 0};
};

// FACE::contains_point of face (0 for no face), under the host's other name;
// the test type, surface flag and hint point are accepted and ignored.
int test_point_face(const POSITION3& p, const FACE* face, int test_type = 0, bool on_surface = true,
                    const POSITION3* hint = nullptr);

class SHELL : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  SHELL() = default;
  // Deletes its faces and, without recursion, its subshells and theirs.
  ~SHELL() override;
  SHELL(const SHELL&) = delete;
  SHELL& operator=(const SHELL&) = delete;

  // Moves face into this shell (out of the shell that held it).
  void add_face(FACE* face);
  // Takes face out of this shell (it is then the caller's); false when the
  // face is not one of this shell's. The last face of the table moves into
  // its place.
  bool unlink_face(FACE* face);
  // Room for n faces in all, so that a large shell's table is not copied
  // on the way.
  void reserve_faces(std::size_t n) { m_faces.reserve(n); }
  int number_of_faces() const { return static_cast<int>(m_faces.size()); }
  FACE* face(int i) const { return i >= 0 && i < number_of_faces() ? m_faces[i] : nullptr; }
  // Faces of this shell and of every subshell below it.
  std::uint64_t number_of_all_faces() const;
  // This shell's faces in table order, then those of its subshells, depth first.
  MOD_INFO* scan_faces(FACE_SCAN fn, void* data) const;
  // FACE::scan_vertices of each face in scan_faces order: a vertex comes
  // once per coedge that starts at it.
  MOD_INFO* scan_vertices(VERTEX_SCAN fn, void* data) const;

  void set_shell_type(int type) { m_type = type; }
  int shell_type() const { return m_type; }

  // Makes sub a subshell of this shell (it leaves its former parent).
  void attach_subshell(SUBSHELL* sub);
  int number_of_subshells() const { return static_cast<int>(m_subshells.size()); }
  SUBSHELL* subshell(int i) const { return i >= 0 && i < number_of_subshells() ? m_subshells[i] : nullptr; }

  // The body (of the outermost shell) and the parent shell (null for a shell
  // of a body).
  BODY* body() const;
  SHELL* parent() const { return m_parent; }
  // This shell or one above it is a destroyed subshell kept for a model
  // checkpoint (brep_undo.h).
  bool withdrawn() const override;

protected:
  friend class BODY;
  friend class SUBSHELL;
  void detach_subshell(SUBSHELL* sub);
  std::uint32_t subshell_position(const SUBSHELL* sub) const;

  std::vector<ENTITY_REF<FACE>> m_faces;  // half a pointer's bytes a face
  std::vector<SUBSHELL*> m_subshells;
  BODY* m_body = nullptr;
  SHELL* m_parent = nullptr;
  int m_type = 0;
  bool m_logged = false;  // named by the undo record (brep_undo.h)
  bool m_kept = false;    // destroyed, kept by the undo record

private:
  friend class BREP_UNDO;
};

// A group of faces inside a shell (the module's facet sets).
class SUBSHELL : public SHELL {
public:
  HX_ENTITY_TYPE_DECL

  SUBSHELL() = default;
  ~SUBSHELL() override;

  SHELL* parent_shell() const { return m_parent; }
  // Leaves the parent and deletes itself with the faces it still holds;
  // while a model checkpoint may bring it back it is only detached and kept
  // (brep_undo.h).
  void destroy();
};

// An attribute of a body; the body owns and deletes it.
class ATTRIB : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  ~ATTRIB() override;
  BODY* owner() const { return m_owner; }
  ATTRIB* next() const { return m_next; }

protected:
  // Attaches itself to owner (when not null).
  explicit ATTRIB(BODY* owner);

private:
  friend class BODY;
  BODY* m_owner;
  ATTRIB* m_next = nullptr;
};

// Marks its body as a face part (a body whose shell is open).
class FACE_PART_ATT : public ATTRIB {
public:
  HX_ENTITY_TYPE_DECL

  // name may be null (no name).
  FACE_PART_ATT(BODY* body, const char* name);
  const std::string& name() const { return m_name; }

private:
  std::string m_name;
};

class BODY : public ENTITY {
public:
  HX_ENTITY_TYPE_DECL

  // A body of first (which may be null) at the absolute resolution resabs.
  BODY(SHELL* first, double resabs);
  // Deletes its shells (with all below them) and its attributes.
  ~BODY() override;
  BODY(const BODY&) = delete;
  BODY& operator=(const BODY&) = delete;

  void add_shell(SHELL* shell);
  // Moves every shell after the first into a body of its own, in shell
  // order; each new body takes this one's resolution, placement and
  // face-part mark. The caller owns the new bodies.
  std::vector<BODY*> split_shells();
  int number_of_shells() const { return static_cast<int>(m_shells.size()); }
  SHELL* shell(int i) const { return i >= 0 && i < number_of_shells() ? m_shells[i] : nullptr; }

  // The union of the faces' boxes (empty without faces).
  BOX3 bound() const;
  MOD_INFO* scan_shells(BODY_SHELL_SCAN fn, void* data) const;
  // Every face of every shell, shells in order (SHELL::scan_faces).
  MOD_INFO* scan_faces(FACE_SCAN fn, void* data) const;

  double resabs() const { return m_resabs; }
  const TRANSFORM3& transform() const { return m_transform; }
  void set_transform(const TRANSFORM3& t) { m_transform = t; }

  ATTRIB* attributes() const { return m_attribs; }
  // The first attribute of type t (or derived), null when none.
  ATTRIB* find_attribute(const ENTITY_TYPE& t) const;

private:
  friend class ATTRIB;
  friend class SHELL;
  std::vector<SHELL*> m_shells;
  ATTRIB* m_attribs = nullptr;
  double m_resabs;
  TRANSFORM3 m_transform;
};
