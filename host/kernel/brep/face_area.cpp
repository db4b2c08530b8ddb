// face_area.cpp: see face_area.h.
#include "host/kernel/brep/face_area.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/face_chart_segments.h"

#include <cmath>

using namespace face_chart_segments;

double face_area(const FACE& face) {
  if (!face.loop()) return 0.0;
  const CHART ch(face.get_surface());
  if (!ch.ok) return 0.0;
  // The region's area as the sum over its edges of -v du (Green), which also
  // holds for loops that turn around a cylinder's axis: u is unwound along
  // each edge, so a band's two rings give 2 pi times their heights' gap.
  // Holes run against the periphery and subtract.
  double sum = 0.0;
  for (const SEGMENT& s : segments(face, ch)) sum -= (s.v + 0.5 * s.dv) * s.du;
  return std::fabs(sum) * ch.scale;
}

double body_face_area(const BODY& body) {
  double total = 0.0;
  body.scan_faces(
      [](FACE* f, void* data) -> SCAN_CNTRL {
        *static_cast<double*>(data) += face_area(*f);
        return SCAN_CONTINUE;
      },
      &total);
  return total;
}
