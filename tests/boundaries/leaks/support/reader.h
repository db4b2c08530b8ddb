// A support file that reaches up into the host: refused.
#pragma once
#include "host/kernel/services/journal.h"
#include <cstdint>
