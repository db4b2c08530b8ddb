// measure_mesh_deviation_lisp.cpp: MEASURE-MESH-DEVIATION (measure_mesh_deviation_lisp.h).
#include "zorvex/mesh_analysis/src/measure_mesh_deviation_lisp.h"

#include "host/lisp/bindings/entity_handles.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/catching_region.h"
#include "zorvex/core/src/core_initialize.h"
#include "zorvex/core/src/part_argument.h"
#include "zorvex/core/src/property_list.h"
#include "zorvex/mesh_analysis/src/mesh_deviation.h"

#include <cmath>

// These globals stay null until mesh_analysis_lisp_initialize sets them, so MEASURE-MESH-DEVIATION
// must not run before that set-up.
LAOBJ* Kmesh_part;
LAOBJ* Korphaned_mesh_facets;
LAOBJ* Korphaned_mesh_facet_count;
LAOBJ* Korphaned_model_faces;
LAOBJ* Korphaned_model_face_count;
LAOBJ* Kmodel_face;
LAOBJ* Kerror_mesh_facets;
LAOBJ* Kwarning_mesh_facets;
LAOBJ* Kwarning_mesh_facet_count;
LAOBJ* Kerror_mesh_facet_count;
LAOBJ* Kwarning_threshold;
LAOBJ* Kerror_threshold;
LAOBJ* Kmeasurements;

namespace {

// The answer's handle owns its body until a part takes it: an answer
// dropped unused gives its memory back.
LAOBJ* body_handle(const OWNED_BODY& b) { return b ? make_unclaimed_body_handle(b.get()) : Cnil; }

// Walks the groups backwards so that each cons pushed at the front leaves the list in vector
// order: groups A, B give ((A . dA) (B . dB)), and an empty vector gives NIL.
LAOBJ* make_groups(const std::vector<FACET_GROUP>& groups) {
  LAOBJ* l = Cnil;
  for (auto g = groups.rbegin(); g != groups.rend(); ++g)
    l = make_cons(make_cons(body_handle(g->body), make_longfloat(g->max_distance)), l);
  return l;
}

void hand_over(std::vector<FACET_GROUP>& groups) {
  for (FACET_GROUP& g : groups) hand_over_to_host(g.body);
}

// The answer; its bodies pass to the host once it is made.
LAOBJ* make_deviation_result(DEVIATION_RESULT& r) {
  // Built in reverse, like make_groups, so the entries keep the result's order; each entry's
  // property list starts with :MODEL-FACE.
  LAOBJ* measurements = Cnil;
  for (auto e = r.measurements.rbegin(); e != r.measurements.rend(); ++e)
    measurements = make_cons(push_property(Kmodel_face, body_handle(e->model_face),
                                           push_property(Kwarning_mesh_facets, make_groups(e->warning_facets),
                                                         push_property(Kerror_mesh_facets,
                                                                       make_groups(e->error_facets), Cnil))),
                             measurements);
  // Pushed from the last key back, so :MEASUREMENTS ends first and :ERROR-MESH-FACET-COUNT last,
  // the order the header gives.
  LAOBJ* l = push_property(Kerror_mesh_facet_count, make_fixnum(r.error_mesh_facet_count), Cnil);
  l = push_property(Kwarning_mesh_facet_count, make_fixnum(r.warning_mesh_facet_count), l);
  l = push_property(Korphaned_model_face_count, make_fixnum(r.orphaned_model_face_count), l);
  l = push_property(Korphaned_mesh_facet_count, make_fixnum(r.orphaned_mesh_facet_count), l);
  l = push_property(Korphaned_model_faces, body_handle(r.orphaned_model_faces), l);
  l = push_property(Korphaned_mesh_facets, body_handle(r.orphaned_mesh_facets), l);
  l = push_property(Kmeasurements, measurements, l);
  // The hand-over comes only after every handle and cons exists, so the bodies pass to the host
  // only once the whole answer is made.
  for (MEASUREMENT_ENTRY& e : r.measurements) {
    hand_over_to_host(e.model_face);
    hand_over(e.warning_facets);
    hand_over(e.error_facets);
  }
  hand_over_to_host(r.orphaned_mesh_facets);
  hand_over_to_host(r.orphaned_model_faces);
  return l;
}

}  // namespace

void Lmeasure_mesh_deviation() {
  check_args(1, -1);
  // The model part is vs_base[0]; the keyword arguments follow it.
  LAOBJ** keys = vs_base + 1;
  // keys[0] to keys[3] receive :MESH-PART, :WARNING-THRESHOLD, :ERROR-THRESHOLD and :PROGRESS in
  // that order; an absent threshold is NIL, so the request keeps its default of 0.05 or 0.1.
  parse_key(keys, false, false, 4, Kmesh_part, Kwarning_threshold, Kerror_threshold, Kprogress);
  DEVIATION_REQUEST request;
  const PART_BODY model = object_to_part_body(vs_base[0], nullptr);
  const PART_BODY mesh = object_to_part_body(keys[0], Kmesh_part);
  request.model_body = model.body;
  request.model_tm = model.placement;
  request.mesh_body = mesh.body;
  request.mesh_tm = mesh.placement;
  if (!null(keys[1])) request.warning_threshold = object_to_double(keys[1]);
  if (!null(keys[2])) request.error_threshold = object_to_double(keys[2]);
  // A NaN threshold takes no facet at all; a warning threshold above the
  // error threshold hides the errors of every face without a warning.
  if (!std::isfinite(request.warning_threshold))
    FEerror("The value ~S of :WARNING-THRESHOLD must be a finite number", 1, keys[1]);
  // Every check comes before hx_collect_unclaimed_bodies and the measurement, so a bad argument
  // fails before anything is built.
  if (!std::isfinite(request.error_threshold))
    FEerror("The value ~S of :ERROR-THRESHOLD must be a finite number", 1, keys[2]);
  // Warning 0.2 with error 0.1 is refused; equal thresholds pass, and then every reported facet
  // counts as an error.
  if (request.warning_threshold > request.error_threshold)
    FEerror("The warning threshold ~S is above the error threshold ~S", 2,
            make_longfloat(request.warning_threshold), make_longfloat(request.error_threshold));
  if (!null(keys[3])) request.progress = static_cast<PROGRESS*>(object_to_NonEntity_ptr(keys[3], progress_struct_def));

  // Earlier answers dropped unused go before this one takes more memory.
  hx_collect_unclaimed_bodies();
  // Stays NIL when the catching region stops a failure, which gives the NIL answer the header
  // describes.
  LAOBJ* result = Cnil;
  zvx_catching_region([&] {
    DEVIATION_RESULT r = measure_mesh_deviation(request);
    // The last chance to stop: the answer's handles, once made, own its bodies.
    zvx_poll_break();
    result = make_deviation_result(r);
  });
  vs_return(result);
}
