// shell_factory.h: turns one MESH into one host SHELL of faces: a face on its
// region's fitted surface for each polygon of every region that has a
// surface, or, for a mesh without regions, one planar face per facet.
// A plain STL solid (plain_solid.h) makes the same shell of a face per facet
// without a mesh.
// Callers: BODY_FACTORY (the STL and 3MF imports through it).
// Not here: recognizing regions (the mesh does that), making the BODY, the
// host's global resolution, and the host edges of the sides (the mesh's
// coedges make and share them).
#pragma once

#include "host/kernel/brep/entity.h"
#include "host/kernel/brep/resolution.h"

#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <utility>
#include <vector>

class EDGE;
class FACE;
class MESH;
class MESH_POLYGON;
class PLAIN_SOLID;
class SHELL;
class VERTEX;
class surface;
struct MOD_INFO;

class SHELL_FACTORY {
public:
  // The factory resolution starts as a copy of the host's global one.
  SHELL_FACTORY();

  // Makes one shell (type 2) from m with res as the factory resolution and
  // puts it at the front of shells. Polygons that are not REGULAR, polygons
  // of a region without surface and polygons with a side that gets no host
  // edge make no face, so the shell is open around them. A mesh without
  // regions is used up: its polygons are deleted as their faces are made
  // (MESH::use_up_polygons, which lets vertices go on the way). Always
  // answers null. The user's break raises MSG_CANCELLED with every face made
  // so far in the shell, which is already in shells.
  MOD_INFO* make_outer_shells(MESH& m, const resolution& res, std::forward_list<SHELL*>& shells);

  // The shell a mesh of s's facets, unrecognized, would make (a face per
  // facet in the mesh's order, each edge made by the first face that has the
  // side, in its direction), put at the front of shells. vertices receives
  // the host vertex of each of s's vertices first (32-bit references: the
  // list stands beside the whole body at its end), for the caller's sweep of
  // those a failure leaves without an edge. s is used up, its pages going to
  // the body as it grows. The user's break raises MSG_CANCELLED as above.
  // True when a side got no edge (its face is left out, as a mesh polygon's
  // would be) and host topology may be left unused. open receives the count
  // of the shell's edges that one coedge alone uses, counted as the faces
  // are made (a scan of the faces afterwards would find them).
  bool make_plain_shell(PLAIN_SOLID& s, std::forward_list<SHELL*>& shells, std::vector<ENTITY_REF<VERTEX>>& vertices,
                        std::uint64_t& open);
  // The least bytes of host entities a plain shell of facets facets and
  // vertices vertices takes (a face, loop, plane and three coedges a facet,
  // a vertex and point a vertex; edges left out: their count depends on the
  // topology).
  static std::size_t least_plain_shell_bytes(std::uint64_t facets, std::uint64_t vertices);

  const resolution& get_factory_resolution() const { return m_resolution; }

private:
  // The face of p: on p's surface with sense, or, without one, on a new plane
  // through p's first corner along p's normal with sense false. Null (and
  // nothing made) when p is not REGULAR or a side gets no edge.
  FACE* make_face(MESH_POLYGON* p, bool sense);
  // The face on sf with sense whose loop runs along m_sides.
  FACE* make_face_on_sides(surface* sf, bool sense);

  resolution m_resolution;
  // The sides' edges of the polygon being made, reused from face to face.
  std::vector<std::pair<EDGE*, bool>> m_sides;
};
