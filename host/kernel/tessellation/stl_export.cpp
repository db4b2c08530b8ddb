// stl_export.cpp: a body's faces, each by the tessellation of its surface
// (stl_export.h).
#include "host/kernel/tessellation/stl_export.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/tessellation/cylinder_face_tessellation.h"
#include "host/kernel/tessellation/plane_face_tessellation.h"
#include "host/kernel/brep/surface.h"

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
  body.scan_faces(
      [](FACE* f, void* d) {
        auto* data = static_cast<DATA*>(d);
        append(data->out, tessellate_face(*f, *data->accuracy));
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
  return data.out;
}
