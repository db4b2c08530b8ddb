// copy_faces.cpp: face copies with shared copied edges and vertices.
#include "host/kernel/brep/copy_faces.h"

#include "host/kernel/brep/curve.h"

#include "host/kernel/services/failure_injection.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/resolution.h"

#include <memory>

namespace {

// Copies a vertex at most once: a vertex met again through another copied edge gets the copy
// already in dict.
VERTEX* copy_of(VERTEX* v, ANYPTR_DICTIONARY& dict) {
  if (auto* c = static_cast<VERTEX*>(dict.lookup(v))) return c;
  auto* c = new VERTEX(new point3(v->position()));
  dict.set(v, c);
  return c;
}

}  // namespace

class EDGE_COPIER {
public:
  // The copy's edge on the original's line; a line the original derives
  // from its vertices is not made for the copy, which derives it too.
  static EDGE* copy_of(EDGE* e, ANYPTR_DICTIONARY& dict) {
    // A shared edge is found here on its second face, so both copied faces link the same copy.
    if (auto* c = static_cast<EDGE*>(dict.lookup(e))) return c;
    VERTEX* a = ::copy_of(e->start(), dict);
    VERTEX* b = ::copy_of(e->end(), dict);
    // An original whose curve slot holds the derived_line mark gets a new straight from the copied
    // start toward the copied end; any other curve is the original's own.
    curve* line = e->m_curve.raw() == EDGE::derived_line ? new straight(a->position(), uvec3(b->position() - a->position()))
                                                   : e->get_curve();
    MOD_INFO* error = nullptr;
    auto* c = new EDGE(a, b, line, error);
    dict.set(e, c);
    return c;
  }
};

namespace {
EDGE* copy_of(EDGE* e, ANYPTR_DICTIONARY& dict) { return EDGE_COPIER::copy_of(e, dict); }
}  // namespace

MOD_INFO* copy_faces(const ENTITY_TABLE<FACE>& faces, ANYPTR_DICTIONARY& dict, BODY*& out,
                     COPY_FACES_CALLBACK callback, void* data) {
  hx_failure_point("copy_faces");
  // out is cleared first, so every failed call leaves it null.
  out = nullptr;
  if (faces.count() == 0) {
    get_qrm_errno() = 2;
    return qrm_info_ptr;
  }
  // A first face with no body takes the global resolution and no transform.
  const BODY* source = faces[0]->body();
  // Held by unique_ptr, so the body is freed if anything below throws; it is released only at the
  // end.
  auto body = std::make_unique<BODY>(new SHELL, source ? source->resabs() : get_g5_geores().resabs());
  if (source) body->set_transform(source->transform());
  SHELL* shell = body->shell(0);
  for (int i = 0; i < faces.count(); ++i) {
    FACE* f = faces[i];
    auto* copy = new FACE(f->get_surface(), f->sense());
    shell->add_face(copy);
    for (LOOP* l = f->loop(); l; l = l->next()) {
      COEDGE* c = l->start();
      // An empty loop is skipped: the copy has no loop for it.
      if (!c) continue;
      COEDGE* first = nullptr;
      COEDGE* last = nullptr;
      // Each coedge is linked back to the one made before it; the ring is closed once the walk
      // ends. For a, b, c: c's next becomes a and a's previous becomes c.
      do {
        last = new COEDGE(copy_of(c->edge(), dict), c->reversed(), last, nullptr);
        if (!first) first = last;
        c = c->next();
      } while (c && c != l->start());
      last->set_next(first);
      first->set_previous(last);
      new LOOP(first, copy, l->loop_type(), true, true);
    }
    // The face is mapped before the callback runs, so the callback can look up the copy through
    // dict.
    dict.set(f, copy);
    if (callback) callback(f, copy, data);
  }
  out = body.release();
  return nullptr;
}
