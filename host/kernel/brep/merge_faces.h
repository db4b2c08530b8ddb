// merge_faces.h: removes the edges between faces of one body that lie on the
// same surface and the vertices between two collinear straight edges, so that
// a planar or cylindrical region made of many faces becomes one face.
// Callers: G5::MERGE-3D (host/lisp/bindings/merge_faces_lisp.cpp), which the module's
// assembly builder calls on reconstructed bodies; tests and bench.
// Not here: new geometry (a merged face keeps one of its faces' surfaces),
// healing of open or non-manifold edges (an edge used by one face or by more
// than two is never removed), merging across shells of different bodies.
#pragma once

#include <cstdint>

class BODY;
class surface;

struct MERGE_FACES_RESULT {
  std::uint64_t faces_removed = 0;
  std::uint64_t edges_removed = 0;     // between merged faces, and joined at removed vertices
  std::uint64_t vertices_removed = 0;  // left without edges, or between two joined edges
  bool ok = true;                      // false: the body's rings cannot be followed; nothing changed
};

// Whether two faces' geometry is the same oriented surface: the same surface
// object with the same sense, or two planes with normals (sense applied)
// within resnor of each other and offsets within resabs, or two cylinders on
// one axis line (either axis direction) with radii within resabs and the same
// side facing out. Other surface kinds are identical only as one object.
bool identical_surfaces(const surface* a, bool sense_a, const surface* b, bool sense_b, double resabs,
                        double resnor);

// Merges the faces of body as G5::MERGE-3D describes, in two passes:
//  1. every edge with exactly two coedges, running opposite ways, on faces
//     with identical surfaces goes, and the faces it joined become one face
//     (union-find over the faces, then each merged face's rings are relinked
//     in one walk). Tolerances are the host's resolution (get_g5_geores()),
//     not the coarser one a reconstructed body records.
//     An edge with both coedges on one face goes too: a slit splits its loop
//     in two, a spur disappears. Without ignore_attributes, faces of different
//     shells or subshells (the module's facet sets) are not merged; with it
//     they are, and the merged face stays in the kept face's shell. Faces
//     carry no attributes of their own here; body attributes are untouched.
//  2. every vertex with exactly two edges, both straight, on one line (each
//     edge's far end within resabs of the other edge's line), whose
//     coedges follow each other in the same loops, goes: the edges become one
//     (a loop is never shrunk below three coedges).
// A merged face's loops are ordered outer first: for a plane the loop with
// the largest area counter-clockwise about the face's normal (LOOP_OUTER), the
// rest LOOP_INNER; on a cylinder the loop of largest vector area comes first.
// Removed faces, loops, coedges, edges and vertices are deleted and their
// surfaces and curves released. Cost O(n α(n)) in the number of coedges, with
// hash sets of pointers; no recursion.
// A group of faces whose every edge would go (no boundary left) is left as it
// is. Rings that do not close, or a vertex where the rings cannot be rejoined
// one to one, make the result ok == false before anything is changed.
MERGE_FACES_RESULT merge_faces_on_same_surface(BODY& body, bool ignore_attributes);
