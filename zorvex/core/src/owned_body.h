// owned_body.h: the rule for the bodies a native call makes. Until the
// call's answer holds them they belong to the call, so a failure deletes them
// with the call's other objects and the host's live entities are as before
// the call. Once the answer is made they pass to the host, which keeps them
// for its life like every body it was handed (a model checkpoint can bring
// back a part that holds one); a measurement's bodies that no part takes go
// with their Lisp handles instead (make_unclaimed_body_handle).
// Callers: READ-MANUFACTURING-DATA and MEASURE-MESH-DEVIATION, through their
// plain results (mf_import.h, mesh_deviation.h).
#pragma once

#include "host/kernel/brep/brep.h"

#include <memory>

using OWNED_BODY = std::unique_ptr<BODY>;

// Passes b to the host: from now on only the answer's handle names it.
inline BODY* hand_over_to_host(OWNED_BODY& b) { return b.release(); }
