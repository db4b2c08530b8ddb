// viewport.cpp: the stand-in's one viewport.
#include "host/kernel/model/viewport.h"

// Built on first call as a front view; set_view then changes this one object.
G_VP& hx_current_viewport() {
  static G_VP vp({1.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
  return vp;
}

G_VP* hx_find_viewport(long id) { return id == hx_current_viewport_id ? &hx_current_viewport() : nullptr; }
