// stl_export.cpp: a body's faces, each by the tessellation of its surface
// (stl_export.h).
#include "host/kernel/tessellation/stl_export.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/cylinder_face_tessellation.h"
#include "host/kernel/tessellation/plane_face_tessellation.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/services/huge_pages.h"

#include <cstdint>
#include <utility>

STL_TESSELLATION tessellate_face(const FACE& face, const TESSELLATION_ACCURACY& accuracy) {
  const surface* sf = face.get_surface();
  if (auto* pl = dynamic_cast<const plane*>(sf)) return tessellate_plane(face, *pl, accuracy);
  if (auto* cy = dynamic_cast<const cylinder*>(sf)) return tessellate_cylinder(face, *cy, accuracy);
  STL_TESSELLATION t;
  ++t.skipped_faces;
  return t;
}

STL_TESSELLATION tessellate_body(const BODY& body, const TESSELLATION_ACCURACY& accuracy) {
  struct DATA {
    const TESSELLATION_ACCURACY* accuracy;
    STL_TESSELLATION out;
  } data{&accuracy, {}};
  // At least a facet per face; an imported mesh has exactly that.
  std::uint64_t faces = 0;
  for (int i = 0; i < body.number_of_shells(); ++i) faces += body.shell(i)->number_of_all_faces();
  data.out.facets.reserve(faces);
  hx_advise_huge_pages(data.out.facets.data(), faces * sizeof(STL_FACET));
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* data = static_cast<DATA*>(d);
        const auto* pl = dynamic_cast<const plane*>(f->get_surface());
        if (!pl || !append_triangle_face(*f, *pl, data->out)) append(data->out, tessellate_face(*f, *data->accuracy));
        return SCAN_CNTRL(0);
      },
      &data);
  if (!body.transform().is_identity()) {
    const TRANSFORM3& tm = body.transform();
    for (STL_FACET& f : data.out.facets) {
      for (POSITION3& p : f.corner) p = p * tm;
      f.normal = uvec3(cross(f.corner[1] - f.corner[0], f.corner[2] - f.corner[0]));
    }
  }
  return std::move(data.out);
}
