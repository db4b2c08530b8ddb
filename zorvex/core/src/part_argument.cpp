// part_argument.cpp: a part-with-body argument (part_argument.h).
#include "zorvex/core/src/part_argument.h"

#include "host/kernel/brep/brep.h"
#include "host/lisp/bindings/model_lisp.h"

#include <cmath>
#include <memory>

namespace {

[[noreturn]] void part_required(LAOBJ* value, LAOBJ* key) {
  if (key) FEerror("Object of type NPART3 required: ~S ~S", 2, key, value);
  FEerror("Object of type NPART3 required: ~S", 1, value);
}

}  // namespace

PART_BODY object_to_part_body(LAOBJ* value, LAOBJ* key) {
  if (null(value)) part_required(value, key);
  std::unique_ptr<SEL_ITEM> sel;
  try {
    sel.reset(object_to_sel_item(value));
  } catch (const VKL_UNWIND_INFO&) {
    // Not a selection item, or one whose item is gone: the same answer.
  }
  if (!sel) part_required(value, key);
  ENTITY* item = sel->item();
  BODY* body = item && item->entity_type() <= NPART3::type ? static_cast<NPART3*>(item)->body() : nullptr;
  if (!body) part_required(value, key);
  const TRANSFORM3 placement = body->transform() * sel->tm();
  // Placed at no number, every facet would be answered as far from every face.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col)
      if (!std::isfinite(placement(row, col)))
        FEerror("The placement of ~S holds a value that is no finite number", 1, value);
  return {body, placement};
}
