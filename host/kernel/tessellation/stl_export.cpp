// stl_export.cpp: a body's faces, each by the tessellation of its surface
// (stl_export.h).
#include "host/kernel/tessellation/stl_export.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/cylinder_face_tessellation.h"
#include "host/kernel/tessellation/face_mend.h"
#include "host/kernel/tessellation/plane_face_tessellation.h"
#include "host/kernel/brep/surface.h"

#include <cstddef>
#include <cstdint>

STL_TESSELLATION tessellate_face(const FACE& face, const TESSELLATION_ACCURACY& accuracy) {
  const surface* sf = face.get_surface();
  STL_TESSELLATION t;
  if (auto* pl = dynamic_cast<const plane*>(sf)) t = tessellate_plane(face, *pl, accuracy);
  else if (auto* cy = dynamic_cast<const cylinder*>(sf)) t = tessellate_cylinder(face, *cy, accuracy);
  else {
    ++t.skipped_faces;
    return t;
  }
  // A face cut short, or one its surface's tessellation could not lay out,
  // would leave a hole in a closed body: its rings' points close it.
  if (t.degenerate_faces == 0 && t.skipped_faces == 0) return t;
  return mend_face(face, accuracy);
}

namespace {

// Places each facet by the body's transform before passing it on.
class PLACED_SINK final : public FACET_SINK {
public:
  PLACED_SINK(const TRANSFORM3& tm, FACET_SINK& out) : m_tm(tm), m_out(out) {}
  void reserve(std::size_t n) override { m_out.reserve(n); }
  void add(const STL_FACET& f) override {
    STL_FACET placed = f;
    for (POSITION3& p : placed.corner) p = p * m_tm;
    placed.normal = uvec3(cross(placed.corner[1] - placed.corner[0], placed.corner[2] - placed.corner[0]));
    m_out.add(placed);
  }

private:
  const TRANSFORM3& m_tm;
  FACET_SINK& m_out;
};

}  // namespace

TESSELLATION_COUNTS tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy, FACET_SINK& sink) {
  PLACED_SINK placed(body.transform(), sink);
  struct DATA {
    const TESSELLATION_ACCURACY* accuracy;
    FACET_SINK* out;
    bool cylinders;
    TESSELLATION_COUNTS counts;
  } data{&accuracy, body.transform().is_identity() ? &sink : &placed, false, {}};
  // A body without cylindrical faces has no points between its edges' ends.
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* data = static_cast<DATA*>(d);
        data->cylinders = data->cylinders || (f->get_surface() && f->get_surface()->is_a(cylinder::type));
        return SCAN_CONTINUE;
      },
      &data);
  // At least a facet per face; an imported mesh has exactly that.
  std::uint64_t faces = 0;
  for (int i = 0; i < body.number_of_shells(); ++i) faces += body.shell(i)->number_of_all_faces();
  sink.reserve(faces);
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* data = static_cast<DATA*>(d);
        const auto* pl = dynamic_cast<const plane*>(f->get_surface());
        if (pl && append_triangle_face(*f, *pl, *data->out, data->cylinders)) return SCAN_CONTINUE;
        const STL_TESSELLATION t = tessellate_face(*f, *data->accuracy);
        for (const STL_FACET& facet : t.facets) data->out->add(facet);
        data->counts.skipped_faces += t.skipped_faces;
        data->counts.degenerate_faces += t.degenerate_faces;
        data->counts.mended_faces += t.mended_faces;
        return SCAN_CONTINUE;
      },
      &data);
  return data.counts;
}

STL_TESSELLATION tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy) {
  STL_TESSELLATION t;
  FACET_LIST list(t.facets);
  static_cast<TESSELLATION_COUNTS&>(t) = tessellate_body(body, accuracy, list);
  return t;
}
