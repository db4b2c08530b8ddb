// viewport.h: the host's viewports as native code sees them: the view frame
// of each (its x and up vectors), the current one, and the way from a Lisp
// viewport object to its viewport. Used by GET-VIEWPORT-XFORM of the box
// functions. The stand-in has one viewport, number 1, the current one; it
// draws nothing and knows no projection, only the frame.
#pragma once

#include "host/kernel/brep/geometry.h"

union cl_lispunion;
using LAOBJ = cl_lispunion;

class G_VP {
public:
  G_VP(const UNITVEC3& x, const UNITVEC3& up) : m_x(x), m_up(up) {}

  // The screen's right and up directions in model space.
  const UNITVEC3& inq_x_vec() const { return m_x; }
  const UNITVEC3& inq_up_vec() const { return m_up; }
  void set_view(const UNITVEC3& x, const UNITVEC3& up) { m_x = x, m_up = up; }

private:
  UNITVEC3 m_x, m_up;
};

inline constexpr int hx_current_viewport_id = 1;

// The viewport of a number; null for a number that names none.
G_VP* hx_find_viewport(long id);
// The current viewport: a front view (x along model x, up along model z)
// until set_view changes it.
G_VP& hx_current_viewport();

// The viewport of a Lisp object: true and vp set for a FRAME2::VIEWPORT that
// names one; false, vp untouched and no Lisp error for anything else.
// (Defined in host/lisp/bindings/geometry_lisp.cpp, where Lisp objects are read.)
bool g_lisp_util_get_gvp(LAOBJ* object, G_VP*& vp);
