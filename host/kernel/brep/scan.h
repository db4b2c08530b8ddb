// scan.h: the answer a scan callback gives the host's scans (entity scans of
// the kernel, the module's point-octree scan) to steer the walk.
#pragma once

enum SCAN_CNTRL : int {
  SCAN_CONTINUE = 0,  // go on
  SCAN_STOP = 1,      // skip what lies below this entity, go on with the rest
  SCAN_ABORT = 3,     // end the whole scan; it reports the host's generic error
};
