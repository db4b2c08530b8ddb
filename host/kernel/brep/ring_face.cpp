// ring_face.cpp: faces from rings of corners, and bodies of them.
#include "host/kernel/brep/ring_face.h"

#include "host/kernel/brep/curve.h"

FACE* ring_face(surface* sf, const std::vector<std::vector<POSITION3>>& rings, bool sense, LOOP_TYPE type) {
  FACE* face = new FACE(sf, sense);
  std::vector<VERTEX*> v;
  for (const std::vector<POSITION3>& r : rings) {
    v.clear();
    // Each ring gets fresh vertices of its own, so rings never share a vertex.
    for (const POSITION3& p : r) v.push_back(new VERTEX(new point3(p)));
    COEDGE* first = nullptr;
    COEDGE* last = nullptr;
    for (size_t i = 0; i < r.size(); ++i) {
      // The index wraps, so the last corner joins the first: corners 0, 1, 2 give edges 0-1, 1-2
      // and 2-0.
      const size_t j = (i + 1) % r.size();
      MOD_INFO* error = nullptr;
      EDGE* e = new EDGE(v[i], v[j], new straight(r[i], uvec3(r[j] - r[i])), error);
      // Each coedge is made with the one before it as predecessor and no successor; the ring is
      // closed below.
      last = new COEDGE(e, false, last, nullptr);
      if (!first) first = last;
    }
    // An empty ring makes no coedge and no loop.
    if (!first) continue;
    // Closing the chain both ways before the loop is built around it.
    last->set_next(first);
    first->set_previous(last);
    new LOOP(first, face, type, true, true);
  }
  return face;
}

BODY* body_of_faces(const std::vector<FACE*>& faces, double resabs) {
  SHELL* shell = new SHELL();
  shell->reserve_faces(faces.size());
  for (FACE* f : faces) shell->add_face(f);
  return new BODY(shell, resabs);
}
