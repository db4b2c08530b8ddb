# The headers the host offers its modules: the B-rep kernel with its geometry,
# the model and selection, the services a module calls (errors, checks,
# progress, break status, the module manager), the STL export, and the Lisp
# runtime with the entity and model conversions. A module file includes from
# host/ only these (cmake/check-includes.cmake enforces it); everything else
# in host/ is the host's own.
set(HOST_INTERFACE_HEADERS
  host/kernel/brep/arc_on_sf.h
  host/kernel/brep/brep.h
  host/kernel/brep/color.h
  host/kernel/brep/copy_faces.h
  host/kernel/brep/curve.h
  host/kernel/brep/entity.h
  host/kernel/brep/face_area.h
  host/kernel/brep/face_chart_segments.h
  host/kernel/brep/face_rules.h
  host/kernel/brep/geometry.h
  host/kernel/brep/loop_types.h
  host/kernel/brep/merge_faces.h
  host/kernel/brep/resolution.h
  host/kernel/brep/ring_face.h
  host/kernel/brep/scan.h
  host/kernel/brep/surface.h
  host/kernel/model/model.h
  host/kernel/model/path.h
  host/kernel/model/sel_item.h
  host/kernel/model/viewport.h
  host/kernel/services/assert.h
  host/kernel/services/break_status.h
  host/kernel/services/error_report.h
  host/kernel/services/errors.h
  host/kernel/services/module_manager.h
  host/kernel/services/progress.h
  host/kernel/services/qrm_errno.h
  host/kernel/tessellation/stl_export.h
  host/lisp/bindings/entity_handles.h
  host/lisp/bindings/model_lisp.h
  host/lisp/runtime/lisp.h
  host/lisp/runtime/loader.h)
