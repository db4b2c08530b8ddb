// curve.cpp: reference counting and distance of the kernel's curves.
#include "host/kernel/brep/curve.h"

const ENTITY_TYPE curve::type{"curve", &ENTITY::type};
const ENTITY_TYPE straight::type{"straight", &curve::type};

namespace {
// Curves made minus curves destroyed, read by live_count.
std::size_t g_live_curves = 0;
}

curve::curve() { ++g_live_curves; }
curve::~curve() { --g_live_curves; }
std::size_t curve::live_count() { return g_live_curves; }

// A count above 1 drops one; a count of 1 or 0 deletes the curve, so one release frees a curve
// nobody referenced.
void curve::release() const {
  if (m_refs > 1) {
    --m_refs;
    return;
  }
  m_refs = 0;
  delete this;
}

double straight::distance(const POSITION3& p) const {
  const VECTOR3 w = p - m_root;
  return len(w - dot(w, m_direction) * m_direction);
}
