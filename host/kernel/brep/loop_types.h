// loop_types.h: which loop of a face is its periphery and which are its
// holes, for faces whose loops were built or relinked one by one: the outer
// loop first, typed LOOP_OUTER, the holes after it, LOOP_INNER.
// Callers: face merging (a merged face's new loops), the module's facet-set
// replacement (a new face checked in a temporary body), tests.
// Not here: loops that cross each other or leave the face's surface, loop
// containment (a hole is told by its turn, not by where it lies).
#pragma once

#include "host/kernel/services/errors.h"

class BODY;
class FACE;
class LOOP;

// How much a loop looks like the periphery: on a plane its area
// counter-clockwise about the face's normal (sense applied; holes run
// clockwise and score below 0), on other surfaces the length of its vector
// area. The loop's ring must close (set_loop_types checks that first).
double outer_score(const FACE& f, const LOOP* l);

// Orders the loops of every face of body (every shell and subshell): the loop
// of the highest outer_score first, typed LOOP_OUTER, the others after it in
// their former order, LOOP_INNER. Fails (qrm_info_ptr, errno 2) before
// anything changes when a loop's ring does not close (a missing link or a
// coedge without edge, or no return to its start within the number of live
// entities), or a face has not exactly one outer loop: a face without loops,
// or on a plane a face with no loop or more than one loop counter-clockwise
// about its normal.
MOD_INFO* set_loop_types(BODY& body);
