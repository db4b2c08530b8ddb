// arc_on_sf.h: a coedge read as a curve on its face's surface, for code that
// follows a face's border on the surface: where the coedge starts there and
// which way it runs. Edges are straight in this kernel, so the direction at
// the start is the direction all along.
// Callers: the module's facet sets (the angle across a facet's edge, the
// first point of a boundary).
// Not here: parameters along the coedge, curved edges, the face's normal
// (FACE::normal).
#pragma once

#include "host/kernel/services/errors.h"
#include "host/kernel/brep/geometry.h"

class COEDGE;
class pt_on_sf;

class arc_on_sf {
public:
  explicit arc_on_sf(const COEDGE* coedge) : m_coedge(coedge) {}

  // The coedge's start vertex (its direction applied) projected on its face's
  // surface. Fails (qrm_info_ptr, errno 2) for a coedge without face,
  // surface or start vertex, or when the projection fails; p is then left as
  // it was.
  MOD_INFO* start(pt_on_sf& p) const;
  // The unit direction of the coedge at its start, from its start vertex
  // towards its end vertex (the direction flag applied). Fails (qrm_info_ptr,
  // errno 2) for a coedge without a straight edge or whose ends coincide; d
  // is then left as it was.
  MOD_INFO* start_dir(UNITVEC3& d) const;

private:
  const COEDGE* m_coedge;
};
