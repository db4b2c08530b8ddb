// boxtree.cpp: the parts of the box trees that reach into host faces and
// bodies: the boxes of faces and the flat lists of a body's faces. The trees
// themselves are templates in boxtree.h.
#include "zorvex/geo/src/boxtree.h"

#include "host/kernel/brep.h"

BOXED_FACE::BOXED_FACE(FACE* face) : m_face(face), m_box(face->bounding_box()) {}

BOXED_FACET::BOXED_FACET(FACE* facet) : m_facet(facet), m_box(facet->bounding_box()) {}

FACE_BOXES::FACE_BOXES(BODY* body) : OBJECT_BOXES<BOXED_FACE>(body->bound()) {
  body->scan_faces(&FACE_BOXES::face_box_collector, this);  // the scan cannot fail here
}

SCAN_CNTRL FACE_BOXES::face_box_collector(FACE* face, void* list) {
  static_cast<FACE_BOXES*>(list)->add_boxed_object_direct(BOXED_FACE(face));
  return SCAN_CONTINUE;
}

FACET_BOXES::FACET_BOXES(BODY* body) : OBJECT_BOXES<BOXED_FACET>(body->bound()) {
  body->scan_faces(&FACET_BOXES::facet_box_collector, this);
}

SCAN_CNTRL FACET_BOXES::facet_box_collector(FACE* face, void* list) {
  static_cast<FACET_BOXES*>(list)->add_boxed_object_direct(BOXED_FACET(face));
  return SCAN_CONTINUE;
}
