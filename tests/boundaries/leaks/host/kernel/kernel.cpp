// A host file that includes the module: refused.
#include "host/kernel/brep/brep.h"
#include "zorvex/mesh/src/mesh.h"
