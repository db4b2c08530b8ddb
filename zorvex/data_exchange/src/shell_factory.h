// shell_factory.h: turns one MESH into one host SHELL of faces: a face on its
// region's fitted surface for each polygon of every region that has a
// surface, or, for a mesh without regions, one planar face per facet.
// Callers: BODY_FACTORY (the STL and 3MF imports through it).
// Not here: recognizing regions (the mesh does that), making the BODY, the
// host's global resolution, and the host edges of the sides (the mesh's
// coedges make and share them).
#pragma once

#include "host/kernel/brep/resolution.h"

#include <forward_list>
#include <utility>
#include <vector>

class EDGE;
class FACE;
class MESH;
class MESH_POLYGON;
class SHELL;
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

  const resolution& get_factory_resolution() const { return m_resolution; }

private:
  // The face of p: on p's surface with sense, or, without one, on a new plane
  // through p's first corner along p's normal with sense false. Null (and
  // nothing made) when p is not REGULAR or a side gets no edge.
  FACE* make_face(MESH_POLYGON* p, bool sense);

  resolution m_resolution;
  // The sides' edges of the polygon being made, reused from face to face.
  std::vector<std::pair<EDGE*, bool>> m_sides;
};
