// property_list.h: how the native Lisp functions build the property lists
// they answer (the import description, the deviation's measurements): from
// the last property to the first, each pushed in front of the rest.
// Callers: READ-MANUFACTURING-DATA, MEASURE-MESH-DEVIATION.
#pragma once

#include "host/lisp/runtime/lisp.h"

// (key value . list)
inline LAOBJ* push_property(LAOBJ* key, LAOBJ* value, LAOBJ* list) { return make_cons(key, make_cons(value, list)); }
