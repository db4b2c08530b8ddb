// A numeric engine file that includes ECL: its build must be refused.
#include "zorvex/mesh/src/mesh.h"

#include <ecl/ecl.h>
