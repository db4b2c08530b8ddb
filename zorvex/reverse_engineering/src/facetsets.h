// facetsets.h: facet sets of a mesh body. A facet set is a SUBSHELL of the
// body's root shell whose faces are facets (faces on planes); the module keeps
// no table of them, a face belongs to one when its owner shell is a SUBSHELL.
// A facet-set object lives on its caller's stack for one call: it collects
// its facets, moves them into a new subshell (get_subshell_of_facetset), reads
// its boundary loops or replaces itself by one face (transmogrify); only the
// host entities it makes or changes stay.
// Callers: the reverse-engineering Lisp functions and the facet index (whose
// MODEL_FACE_FACETSET is a further kind of BASIC_FACETSET).
// Not here: colours, Lisp objects, choosing seeds or model faces. Nothing
// here raises: a failure sets the module's current message and is returned
// as a MOD_INFO* (null on success).
#pragma once

#include "host/kernel/services/errors.h"
#include "support/ordered_pointer_set.h"

#include <list>
#include <vector>

class COEDGE;
class FACE;
class SHELL;
class SUBSHELL;
class surface;

// The facets of a set while they are collected; iterated in insertion order.
using FACET_COLLECTION = ORDERED_POINTER_SET<FACE>;

// One boundary loop: coedges of the set's facets, each ending where the next
// starts, in the facets' own direction along the border.
using BOUNDARY_LOOP = std::vector<COEDGE*>;
using BOUNDARY_LOOPS = std::list<BOUNDARY_LOOP>;

// A facet is a face on a plane (or a kind of plane).
bool is_facet(const FACE* face);

class BASIC_FACETSET {
public:
  BASIC_FACETSET(const BASIC_FACETSET&) = delete;
  BASIC_FACETSET& operator=(const BASIC_FACETSET&) = delete;

  // The set's subshell, made on the first call from the facets collected: a
  // new SUBSHELL of the root shell of the first facet's owner, holding that
  // shell's facets of the set by falling position, then the facets taken from
  // other facet sets in collection order (a set so emptied, without subshells
  // of its own, is destroyed). Null, with the model unchanged, when
  // collecting fails (its message stays the module's current one) or finds
  // nothing. Later calls return the same subshell without collecting.
  SUBSHELL* get_subshell_of_facetset();

  // Appends to loops, in front of what it holds, the set's boundary loops in
  // the reverse of the order found: each a ring of coedges of the set's
  // facets that lie against faces outside the set (an edge of one face only
  // is no border, so a loop that reaches a hole of the mesh stays open).
  // Nothing when the set has no subshell or no boundary (a closed set).
  void get_boundaries(BOUNDARY_LOOPS& loops);

  // Replaces the set by one face on sf, bounded by the boundary loops on
  // their own edges (so it is joined to the faces around), reversed when sf's
  // normal at the first boundary point runs against the facet's. The face
  // becomes a new subshell beside the set's, whose subshell is destroyed and
  // forgotten. Any failure (a set without boundary or without parent shell,
  // a border that does not close (MSG_FACE_MESH_BOUNDARY_INCOMPLETE), a
  // border vertex farther from sf than the body's resolution, a failed
  // projection, loops that the kernel cannot type) returns its record and
  // leaves the model exactly as it was. The caller keeps its own reference
  // on sf across the call.
  MOD_INFO* transmogrify(surface* sf);

protected:
  // shell is taken as the subshell only when it is exactly a SUBSHELL.
  explicit BASIC_FACETSET(SHELL* shell);
  ~BASIC_FACETSET() = default;

  // Puts the set's facets into facets (empty on entry); null on success.
  virtual MOD_INFO* collect_facets(FACET_COLLECTION& facets) = 0;

  SUBSHELL* m_subshell = nullptr;
};

// The facets reachable from a seed across edges whose facets meet within an
// angle range.
class RECOGNIZED_FACETSET final : public BASIC_FACETSET {
public:
  // Angles in radians (meaningful from -pi/2 to pi/2), kept as sines. Without
  // force a seed already in a facet set is that set, and growth does not enter
  // other facet sets; with force it takes their facets in.
  RECOGNIZED_FACETSET(FACE* seed, double minimum_angle, double maximum_angle, bool force);

protected:
  MOD_INFO* collect_facets(FACET_COLLECTION& facets) override;

private:
  // Grows from f: a neighbour across an edge is taken when it lies on f's own
  // plane object or the signed sine of the angle between the two planes is
  // within the bounds. Fails with MSG_FACE_NOT_FACET at a face that is not a
  // facet. Runs on an explicit stack, so no mesh deepens the call stack.
  MOD_INFO* collect_facet(FACE* f, FACET_COLLECTION& facets);

  double m_minimum_sine;
  double m_maximum_sine;
  bool m_force;
  FACE* m_seed;
};

// A facet set over an existing subshell, to read its boundary or replace it.
class FACETSET final : public BASIC_FACETSET {
public:
  explicit FACETSET(SUBSHELL* subshell);

protected:
  // Reached only when the object was made over no SUBSHELL: fails with
  // MSK_UNKNOWN_ERROR.
  MOD_INFO* collect_facets(FACET_COLLECTION& facets) override;
};
