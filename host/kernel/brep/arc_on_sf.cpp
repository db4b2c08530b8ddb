// arc_on_sf.cpp: the start point and direction of a coedge (arc_on_sf.h).
#include "host/kernel/brep/arc_on_sf.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"

#include <cmath>

namespace {
MOD_INFO* invalid() {
  get_qrm_errno() = 2;
  return qrm_info_ptr;
}
}  // namespace

MOD_INFO* arc_on_sf::start(pt_on_sf& p) const {
  if (!m_coedge || !m_coedge->start()) return invalid();
  const FACE* face = m_coedge->face();
  if (!face || !face->get_surface()) return invalid();
  pt_on_sf foot;
  double distance = 0.0;
  if (MOD_INFO* status = face->get_surface()->closest_point(m_coedge->start()->position(), foot, distance))
    return status;
  p = foot;
  return nullptr;
}

MOD_INFO* arc_on_sf::start_dir(UNITVEC3& d) const {
  if (!m_coedge || !m_coedge->edge() || !m_coedge->start() || !m_coedge->end()) return invalid();
  const EDGE* e = m_coedge->edge();
  if (e->m_curve.raw() != EDGE::derived_line && !(e->get_curve() && e->get_curve()->is_a(straight::type))) return invalid();
  // The chord rather than the line's own direction: right whichever way the
  // edge's maker laid the line.
  const VECTOR3 chord = m_coedge->end()->position() - m_coedge->start()->position();
  const double l = len(chord);
  if (!(l > 0.0) || !std::isfinite(l)) return invalid();
  d = UNITVEC3(chord.x / l, chord.y / l, chord.z / l);
  return nullptr;
}
