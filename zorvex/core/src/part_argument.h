// part_argument.h: a native Lisp function's argument that must name a part
// with a body: a selection item whose item is a part (NPART3) that holds a
// body. Anything else (NIL, no selection item, an assembly, a part without a
// body, a lightweight part among them) is the Lisp error "Object of type
// NPART3 required" with the value, preceded by the key for a keyword
// argument. Nothing is built before the check and no missing body is followed.
// Callers: MEASURE-MESH-DEVIATION.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "host/lisp/runtime/lisp.h"

class BODY;

struct PART_BODY {
  BODY* body = nullptr;
  // The body's world placement: its own transform, then the selection's path.
  TRANSFORM3 placement;
};

// key: the keyword the value came with, or null for a positional argument.
PART_BODY object_to_part_body(LAOBJ* value, LAOBJ* key);
