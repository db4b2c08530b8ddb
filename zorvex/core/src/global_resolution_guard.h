// global_resolution_guard.h: puts the host's global resolution back, on
// every way out, to what it was when the guard was made. Whoever changes the
// global resolution for a while (the body factory, the catching region of a
// native function) holds one.
#pragma once

#include "host/kernel/brep/resolution.h"

class GLOBAL_RESOLUTION_GUARD {
public:
  GLOBAL_RESOLUTION_GUARD() : m_saved(get_g5_geores()) {}
  ~GLOBAL_RESOLUTION_GUARD() { get_g5_geores() = m_saved; }
  GLOBAL_RESOLUTION_GUARD(const GLOBAL_RESOLUTION_GUARD&) = delete;
  GLOBAL_RESOLUTION_GUARD& operator=(const GLOBAL_RESOLUTION_GUARD&) = delete;

  const resolution& saved() const { return m_saved; }

private:
  resolution m_saved;
};
