// A module file: the host's interface (brep.h) and support are fine, the
// host's own journal is not.
#include "host/kernel/brep/brep.h"
#include "support/object_pool.h"
  #  include "host/kernel/services/journal.h"
