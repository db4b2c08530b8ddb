// qrm_errno.h: the host kernel's generic error record and error number, which
// kernel operations without a module of their own (an aborted scan, a refused
// resolution) hand back as their MOD_INFO*. Callers decide what to do with it;
// nothing here raises.
#pragma once

#include "host/kernel/services/errors.h"

// The calling thread's error number of its last generic failure (1: aborted by a callback,
// 2: invalid argument).
int& get_qrm_errno();

// The host's generic error record. Raising it throws HX_EXCEPTION with it.
extern MOD_INFO* const qrm_info_ptr;
