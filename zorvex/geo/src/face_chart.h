// face_chart.h: a face's containment test prepared once for many points.
// FACE::contains_point charts every edge of the face on each call; a
// measurement that asks about many points on the same face pays that for each
// point. FACE_CHART charts the edges once and sorts them into strips along the
// chart's u (the angle on a cylinder), so a point visits only the edges of its
// strip and of the strips within the resolution of it. Its answers are those
// of FACE::contains_point, point for point, at the global resolution in force
// when it is asked.
// Callers: the deviation measurement (mesh_quality.h) and the facet index.
// Held by its caller for as long as the face stays as it was: the kernel keeps
// no chart, so editing a face invalidates nothing but the caller's own chart.
// It charts the edges with the kernel's own arithmetic (face_chart_segments.h).
// Not here: a point inside (FACE::innerPoint), the face's box.
#pragma once

#include "host/kernel/brep/geometry.h"

#include <memory>

class FACE;

class FACE_CHART {
public:
  // Charts face's edges (a null face holds no point). The face must not
  // change while the chart is used.
  explicit FACE_CHART(const FACE* face);
  ~FACE_CHART();
  FACE_CHART(FACE_CHART&&) noexcept;
  FACE_CHART& operator=(FACE_CHART&&) noexcept;

  const FACE* face() const { return m_face; }
  // FACE::contains_point(p, 0, 0) of the face: 1 strictly inside, 2 within
  // the global resolution of the boundary, 0 outside.
  int contains_point(const POSITION3& p) const;

private:
  struct STRIPS;
  const FACE* m_face;
  int m_fixed;  // the answer for every point, or -1 when the strips decide
  std::unique_ptr<STRIPS> m_strips;
};
