// brep.cpp: linking, unlinking and scanning of the kernel's topology. Every
// teardown walks its parts in loops; no destructor recurses into a chain of
// its own kind.
#include "host/kernel/brep/brep.h"

#include "host/kernel/brep/brep_undo.h"

#include "host/kernel/brep/curve.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"

#include <algorithm>
#include <cstring>

// An entity's own delete gives its slot back to the pools; GCC, seeing the
// slot reached from the pools' base address, takes it for a global free.
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"

const ENTITY_TYPE point3::type{"point3", &ENTITY::type};
const ENTITY_TYPE VERTEX::type{"VERTEX", &ENTITY::type};
const ENTITY_TYPE EDGE::type{"EDGE", &ENTITY::type};
const ENTITY_TYPE COEDGE::type{"COEDGE", &ENTITY::type};
const ENTITY_TYPE LOOP::type{"LOOP", &ENTITY::type};
const ENTITY_TYPE FACE::type{"FACE", &ENTITY::type};
const ENTITY_TYPE SHELL::type{"SHELL", &ENTITY::type};
const ENTITY_TYPE SUBSHELL::type{"SUBSHELL", &SHELL::type};
const ENTITY_TYPE ATTRIB::type{"ATTRIB", &ENTITY::type};
const ENTITY_TYPE FACE_PART_ATT::type{"FACE_PART_ATT", &ATTRIB::type};
const ENTITY_TYPE BODY::type{"BODY", &ENTITY::type};

namespace {
// errno 1 marks a scan stopped by its callback; errno 2 marks invalid input elsewhere in this
// file.
MOD_INFO* aborted() {
  get_qrm_errno() = 1;
  return qrm_info_ptr;
}
}  // namespace

// ---- VERTEX ------------------------------------------------------------------

VERTEX::VERTEX(point3* point) : m_point(point) {}

// Each edge links to the next edge at each of its ends through the slot of that end, so the slot
// is chosen by which end this vertex is. next is read before the slot is cleared. derive_line
// reads both ends, so it must run while this vertex is still attached.
void VERTEX::drop_edges(bool keep_lines) {
  for (EDGE* e = m_edges; e;) {
    // The edge keeps the line it ran on, not one from a lost end.
    if (keep_lines && e->m_curve.raw() == EDGE::derived_line) e->derive_line();
    const int slot = e->m_vertex[0] == this ? 0 : 1;
    EDGE* next = e->m_next_at[slot];
    e->m_vertex[slot] = nullptr;
    e->m_next_at[slot] = nullptr;
    e = next;
  }
  m_edges = nullptr;
}

// The edges outlive the vertex and only lose this end.
VERTEX::~VERTEX() {
  drop_edges(true);
  delete m_point;
}

// The next edge is read before fn runs, so the walk does not read e's links after the callback.
MOD_INFO* VERTEX::scan_edges(EDGE_SCAN fn, void* data) const {
  for (EDGE* e = m_edges; e;) {
    EDGE* next = e->next_at(this);
    if (fn(e, data) == SCAN_ABORT) return aborted();
    e = next;
  }
  return nullptr;
}

int VERTEX::number_of_edges() const {
  int n = 0;
  for (EDGE* e = m_edges; e; e = e->next_at(this)) ++n;
  return n;
}

// Linear walk; a negative i or an i past the last edge gives null.
EDGE* VERTEX::get_edge(int i) const {
  if (i < 0) return nullptr;
  EDGE* e = m_edges;
  while (e && i-- > 0) e = e->next_at(this);
  return e;
}

// ---- EDGE --------------------------------------------------------------------

namespace {
// Compares bit for bit, so only a line rebuilt by exactly the same arithmetic matches: 0.0 and
// -0.0 differ.
bool same_bits(const VECTOR3& a, const VECTOR3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const POSITION3& a, const POSITION3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Whether c is a line nobody else holds that derive_line would make again.
bool derivable(const curve* c, const POSITION3& a, const POSITION3& b) {
  // A ref count of 0 means no one else holds the curve, so it can be released and the edge can
  // keep only the derived_line marker.
  if (c->ref_count() != 0 || !(c->entity_type() == straight::type)) return false;
  const auto* line = static_cast<const straight*>(c);
  return same_bits(line->root_point(), a) && same_bits(line->direction(), uvec3(b - a));
}
}  // namespace

// Replaces the marker with a real straight from the start vertex towards the end vertex and holds
// one reference to it. Both vertices must still be attached.
curve* EDGE::derive_line() const {
  const POSITION3 a = m_vertex[0]->position();
  auto* line = new straight(a, uvec3(m_vertex[1]->position() - a));
  line->add_ref();
  m_curve = line;
  return line;
}

// error is set on every path. On failure the edge has no vertices, is linked nowhere and holds no
// curve.
EDGE::EDGE(VERTEX* start, VERTEX* end, curve* c, MOD_INFO*& error) {
  if (!start || !end || !c || start == end) {
    get_qrm_errno() = 2;
    error = qrm_info_ptr;
    return;
  }
  error = nullptr;
  m_vertex[0] = start;
  m_vertex[1] = end;
  // An unheld straight that derive_line would rebuild is released, and the edge keeps only the
  // marker instead of a curve object.
  if (derivable(c, start->position(), end->position())) {
    c->release();
    m_curve = ENTITY_REF<curve>::from_raw(derived_line);
  } else {
    m_curve = c;
    c->add_ref();
  }
  // The edge goes to the head of each vertex's list. Its slot 0 chains start's list and its slot 1
  // chains end's list.
  m_next_at[0] = start->m_edges;
  start->m_edges = this;
  m_next_at[1] = end->m_edges;
  end->m_edges = this;
}

// A body of a face per facet holds one and a half edges and three coedges
// per facet.
static_assert(sizeof(EDGE) <= 4 * sizeof(void*) && sizeof(COEDGE) <= 4 * sizeof(void*));
// One loop and one vertex a facet and a half.
static_assert(sizeof(LOOP) <= 3 * sizeof(void*) && sizeof(VERTEX) <= 2 * sizeof(void*));
// And one face per facet.
static_assert(sizeof(FACE) <= 4 * sizeof(void*));

// Null exactly when has_line holds.
MOD_INFO* EDGE::status() const { return has_line() ? nullptr : qrm_info_ptr; }

namespace {
// Set while a body takes itself apart: every edge at its vertices goes too.
thread_local bool body_teardown = false;
}  // namespace

// Walks through the link pointers, so removing the head needs no special case. Returns false after
// most_steps steps without finding the edge; -1 never equals a step count, so it means no limit.
// An edge that is not in the list leaves it unchanged and returns true.
bool EDGE::unlink_from(VERTEX* v, int most_steps) {
  ENTITY_REF<EDGE>* link = &v->m_edges;
  for (int steps = 0; *link && *link != this; ++steps) {
    if (steps == most_steps) return false;
    link = &(*link)->next_at(v);
  }
  if (*link) *link = next_at(v);
  return true;
}

// Each coedge in the partner ring forgets the edge and becomes its own partner. next is read
// before the coedge changes.
EDGE::~EDGE() {
  if (COEDGE* c = m_coedge) {
    do {
      COEDGE* next = c->m_partner;
      c->forget_edge();
      c->m_partner = c;
      c = next;
    } while (c != m_coedge);
    m_coedge = nullptr;
  }
  // A vertex is deleted once its last edge is gone. When the edge lies more than 64 steps down a
  // vertex's list in a teardown, the vertex drops all its edges at once and is deleted. Those
  // edges then find a null in that slot and skip it.
  if (has_line()) {
    for (VERTEX* v : m_vertex) {
      if (!v) continue;
      // In a body's teardown a vertex of many edges (a cap fanned around its
      // centre) goes at once, its edges losing their end in one walk, so
      // that each of them need not search the list in turn.
      if (unlink_from(v, body_teardown ? 64 : -1)) {
        if (!v->m_edges) delete v;
      } else {
        v->drop_edges(false);
        delete v;
      }
    }
  }
  // The marker is no curve object and has no count to release.
  if (has_line() && m_curve.raw() != derived_line) m_curve->release();
}

// Counts around the partner ring; an edge with no coedge gives 0.
int EDGE::number_of_coedges() const {
  if (!m_coedge) return 0;
  int n = 0;
  const COEDGE* c = m_coedge;
  do {
    ++n;
    c = c->partner();
  } while (c != m_coedge);
  return n;
}

// ---- COEDGE ------------------------------------------------------------------

COEDGE::COEDGE(EDGE* edge, bool reversed, COEDGE* previous, COEDGE* next)
    : m_edge(edge), m_previous(previous), m_next(next), m_partner(this), m_reversed(reversed) {
  // Joins the edge's partner ring just after the edge's first coedge. With ring A→A, adding B
  // gives A→B→A; adding C then gives A→C→B→A.
  if (edge) {
    if (!edge->m_coedge) {
      edge->m_coedge = this;
    } else {
      m_partner = edge->m_coedge->m_partner;
      edge->m_coedge->m_partner = this;
    }
  }
  // Links the neighbours but not m_loop, which the LOOP constructor sets.
  if (previous) previous->m_next = this;
  if (next) next->m_previous = this;
}

// A self-link counts as no neighbour. A neighbour is patched only while it still points back here,
// so a chain already taken apart is left alone.
COEDGE::~COEDGE() {
  COEDGE* p = m_previous != this ? m_previous : nullptr;
  COEDGE* n = m_next != this ? m_next : nullptr;
  if (p && p->m_next == this) p->m_next = n;
  if (n && n->m_previous == this) n->m_previous = p;
  // The loop's start moves to the next coedge, or to the previous one when there is no next.
  if (m_loop && m_loop->m_start == this) m_loop->m_start = n ? n : p;
  if (EDGE* e = edge()) {
    if (m_partner == this) {
      e->m_coedge = nullptr;
    } else {
      // The ring is singly linked, so the coedge that points here is found by walking around.
      COEDGE* q = m_partner;
      while (q->m_partner != this) q = q->m_partner;
      q->m_partner = m_partner;
      if (e->m_coedge == this) e->m_coedge = m_partner;
    }
    // Deleting an edge's last coedge deletes the edge, and with it any vertex left without edges.
    if (!e->m_coedge) delete e;
  }
}

FACE* COEDGE::face() const { return m_loop ? m_loop->face() : nullptr; }

VERTEX* COEDGE::start() const {
  const EDGE* e = edge();
  if (!e) return nullptr;
  return reversed() ? e->end() : e->start();
}

VERTEX* COEDGE::end() const {
  const EDGE* e = edge();
  if (!e) return nullptr;
  return reversed() ? e->start() : e->end();
}

// ---- LOOP --------------------------------------------------------------------

LOOP::LOOP(COEDGE* first, FACE* face, LOOP_TYPE type, bool own_coedges, bool add_to_face)
    : m_start(first), m_face(face), m_type(type) {
  // Follows m_next until null or back at first, so both open chains and closed rings are claimed.
  if (own_coedges && first) {
    COEDGE* c = first;
    do {
      c->m_loop = this;
      c = c->m_next;
    } while (c && c != first);
  }
  // Appended at the end, keeping the face's loops in their order of construction.
  if (add_to_face && face) {
    ENTITY_REF<LOOP>* link = &face->m_loops;
    while (*link) link = &(*link)->m_next;
    *link = this;
  }
}

LOOP::~LOOP() {
  if (m_face) {
    ENTITY_REF<LOOP>* link = &m_face->m_loops;
    while (*link && *link != this) link = &(*link)->m_next;
    if (*link) *link = m_next;
  }
  // Each coedge's links and loop are cleared before its delete, so ~COEDGE finds no neighbour to
  // patch and no loop start to move.
  COEDGE* c = m_start;
  m_start = nullptr;
  // Opened once, the ring is a chain the walk below cannot circle.
  if (c && c->m_previous && c->m_previous->m_next == c) c->m_previous->m_next = nullptr;
  while (c) {
    COEDGE* next = c->m_next;
    c->m_previous = c->m_next = nullptr;
    c->m_loop = nullptr;
    delete c;
    c = next;
  }
}

// ---- FACE --------------------------------------------------------------------

FACE::FACE(surface* sf, bool sense) : m_surface(sf), m_sense(sense) {
  if (sf) sf->add_ref();
}

// Each loop's m_face is cleared first, so ~LOOP does not search the face's list that is being
// emptied.
FACE::~FACE() {
  if (m_logged) BREP_UNDO::forget(this);
  if (m_shell) m_shell->unlink_face(this);
  while (LOOP* l = m_loops) {
    m_loops = l->m_next;
    l->m_face = nullptr;
    delete l;
  }
  if (m_surface) m_surface->release();
}

int FACE::number_of_loops() const {
  int n = 0;
  for (LOOP* l = m_loops; l; l = l->m_next) ++n;
  return n;
}

LOOP* FACE::get_loop(int i) const {
  if (i < 0) return nullptr;
  LOOP* l = m_loops;
  while (l && i-- > 0) l = l->m_next;
  return l;
}

BODY* FACE::body() const { return m_shell ? m_shell->body() : nullptr; }

// Reports each coedge's start vertex, loop by loop. A vertex met more than once is reported each
// time. The walk stops at a null next or back at the loop's start.
MOD_INFO* FACE::scan_vertices(VERTEX_SCAN fn, void* data) const {
  for (LOOP* l = m_loops; l; l = l->next()) {
    COEDGE* c = l->start();
    if (!c) continue;
    do {
      if (VERTEX* v = c->start())
        if (fn(v, data) == SCAN_ABORT) return aborted();
      c = c->next();
    } while (c && c != l->start());
  }
  return nullptr;
}

// Packs the bytes as 0xRRGGBB. rgb may be null, and it is left as it was when the face has no own
// colour.
bool FACE::own_color(std::uint32_t* rgb) const {
  if (m_has_color && rgb) *rgb = (std::uint32_t(m_rgb[0]) << 16) | (std::uint32_t(m_rgb[1]) << 8) | m_rgb[2];
  return m_has_color;
}

// Masked to 24 bits: 0x12345678 is stored as bytes 0x34, 0x56, 0x78. Setting the colour it already
// has records nothing.
void FACE::set_own_color(std::uint32_t rgb) {
  rgb &= 0xffffffu;
  std::uint32_t old = 0;
  const bool had = own_color(&old);
  if (had && old == rgb) return;
  // The old state is logged before the change, so an undo can restore it.
  if (BREP_UNDO::recording()) BREP_UNDO::face_color_changed(this, had, old);
  m_has_color = true;
  m_rgb[0] = std::uint8_t(rgb >> 16);
  m_rgb[1] = std::uint8_t(rgb >> 8);
  m_rgb[2] = std::uint8_t(rgb);
}

void FACE::remove_own_color() {
  std::uint32_t old = 0;
  if (!own_color(&old)) return;
  if (BREP_UNDO::recording()) BREP_UNDO::face_color_changed(this, true, old);
  m_has_color = false;
}

MOD_INFO* FACE::normal(const POSITION3& p, UNITVEC3& n) const {
  if (!m_surface) {
    get_qrm_errno() = 2;
    return qrm_info_ptr;
  }
  UNITVEC3 sn;
  if (MOD_INFO* status = m_surface->normal_at(p, sn)) return status;
  // The surface's normal is flipped when m_sense is set.
  n = m_sense ? UNITVEC3(-sn.x, -sn.y, -sn.z) : sn;
  return nullptr;
}

// ---- SHELL and SUBSHELL --------------------------------------------------------

SHELL::~SHELL() {
  // The shell leaves its body's list here, and BODY::~BODY clears m_body before deleting it.
  if (m_logged) BREP_UNDO::forget(this);
  if (m_body) {
    auto& shells = m_body->m_shells;
    shells.erase(std::remove(shells.begin(), shells.end(), this), shells.end());
    m_body = nullptr;
  }
  // Nested subshells are gathered first and emptied level by level.
  std::vector<SHELL*> pending{this};
  std::vector<SUBSHELL*> emptied;
  while (!pending.empty()) {
    SHELL* s = pending.back();
    pending.pop_back();
    // Each face's m_shell is cleared before its delete, so ~FACE does not call unlink_face and
    // reorder m_faces during this loop.
    for (FACE* f : s->m_faces) {
      f->m_shell = nullptr;
      delete f;
    }
    s->m_faces.clear();
    for (SUBSHELL* sub : s->m_subshells) {
      // The parent is cleared and deletion waits until after the walk. By then each subshell is
      // empty, and its destructor neither detaches from a list already cleared nor finds faces
      // again.
      sub->m_parent = nullptr;
      pending.push_back(sub);
      emptied.push_back(sub);
    }
    s->m_subshells.clear();
  }
  for (SUBSHELL* sub : emptied) delete sub;
}

// A face moved from another shell logs its old shell and index for undo. m_index is the face's
// slot in m_faces and allows removal in constant time.
void SHELL::add_face(FACE* face) {
  if (!face || face->m_shell == this) return;
  if (face->m_shell) {
    if (BREP_UNDO::recording()) BREP_UNDO::face_moved(face, face->m_shell, face->m_index);
    face->m_shell->unlink_face(face);
  }
  face->m_index = static_cast<std::uint32_t>(m_faces.size());
  face->m_shell = this;
  m_faces.push_back(face);
}

// Swaps the last face into the removed slot, so order is not kept: unlinking B from [A,B,C,D]
// gives [A,D,C] with D at index 1. When the face is last, it is written over itself and then
// popped.
bool SHELL::unlink_face(FACE* face) {
  if (!face || face->m_shell != this) return false;
  const std::uint32_t i = face->m_index;
  FACE* last = m_faces.back();
  m_faces[i] = last;
  last->m_index = i;
  m_faces.pop_back();
  face->m_shell = nullptr;
  return true;
}

std::uint64_t SHELL::number_of_all_faces() const {
  std::uint64_t n = 0;
  std::vector<const SHELL*> pending{this};
  while (!pending.empty()) {
    const SHELL* s = pending.back();
    pending.pop_back();
    n += s->m_faces.size();
    for (const SUBSHELL* sub : s->m_subshells) pending.push_back(sub);
  }
  return n;
}

// Depth first: a shell's own faces, then each subshell in order. A callback abort at any depth
// ends the whole scan with errno 1.
MOD_INFO* SHELL::scan_faces(FACE_SCAN fn, void* data) const {
  std::vector<const SHELL*> pending{this};
  while (!pending.empty()) {
    const SHELL* s = pending.back();
    pending.pop_back();
    for (FACE* f : s->m_faces)
      if (fn(f, data) == SCAN_ABORT) return aborted();
    for (auto it = s->m_subshells.rbegin(); it != s->m_subshells.rend(); ++it) pending.push_back(*it);
  }
  return nullptr;
}

MOD_INFO* SHELL::scan_vertices(VERTEX_SCAN fn, void* data) const {
  struct WALK {
    VERTEX_SCAN fn;
    void* data;
  } walk{fn, data};
  // FACE::scan_vertices returns non-null only when fn aborts, so that becomes SCAN_ABORT and ends
  // the face scan.
  return scan_faces(
      [](FACE* f, void* w) {
        auto* walk = static_cast<WALK*>(w);
        return f->scan_vertices(walk->fn, walk->data) ? SCAN_ABORT : SCAN_CONTINUE;
      },
      &walk);
}

// Returns the count of subshells when sub is not among them.
std::uint32_t SHELL::subshell_position(const SUBSHELL* sub) const {
  return std::uint32_t(std::find(m_subshells.begin(), m_subshells.end(), sub) - m_subshells.begin());
}

// For undo it logs the previous parent and position before anything moves. A shell is not attached
// to itself or attached twice to the same parent.
void SHELL::attach_subshell(SUBSHELL* sub) {
  if (!sub || sub == this || sub->m_parent == this) return;
  if (BREP_UNDO::recording())
    BREP_UNDO::subshell_attached(sub, sub->m_parent, sub->m_parent ? sub->m_parent->subshell_position(sub) : 0);
  if (sub->m_parent) sub->m_parent->detach_subshell(sub);
  sub->m_parent = this;
  m_subshells.push_back(sub);
}

void SHELL::detach_subshell(SUBSHELL* sub) {
  m_subshells.erase(std::remove(m_subshells.begin(), m_subshells.end(), sub), m_subshells.end());
  sub->m_parent = nullptr;
}

// True when this shell or any ancestor is kept from a destroy under undo recording.
bool SHELL::withdrawn() const {
  for (const SHELL* s = this; s; s = s->m_parent)
    if (s->m_kept) return true;
  return false;
}

bool FACE::withdrawn() const { return m_shell && m_shell->withdrawn(); }

// Only a top-level shell holds its body, so a subshell asks its topmost ancestor.
BODY* SHELL::body() const {
  const SHELL* s = this;
  while (s->m_parent) s = s->m_parent;
  return s->m_body;
}

SUBSHELL::~SUBSHELL() {
  if (m_parent) m_parent->detach_subshell(this);
}

void SUBSHELL::destroy() {
  // Kept for a model checkpoint's return, detached with what it holds.
  if (m_parent && BREP_UNDO::recording()) {
    // While recording, a subshell with a parent is not deleted. It is logged, detached and marked
    // kept, so it and its faces answer withdrawn and an undo can attach it again.
    BREP_UNDO::subshell_destroyed(this, m_parent, m_parent->subshell_position(this));
    m_parent->detach_subshell(this);
    m_kept = true;
    return;
  }
  delete this;
}

// ---- attributes and BODY ---------------------------------------------------------

ATTRIB::ATTRIB(BODY* owner) : m_owner(owner) {
  // Pushed to the head of the list, so newer attributes come first.
  if (owner) {
    m_next = owner->m_attribs;
    owner->m_attribs = this;
  }
}

ATTRIB::~ATTRIB() {
  if (!m_owner) return;
  ATTRIB** link = &m_owner->m_attribs;
  while (*link && *link != this) link = &(*link)->m_next;
  if (*link) *link = m_next;
}

FACE_PART_ATT::FACE_PART_ATT(BODY* body, const char* name) : ATTRIB(body), m_name(name ? name : "") {}

BODY::BODY(SHELL* first, double resabs) : m_resabs(resabs) { add_shell(first); }

// The teardown flag is set once for nested bodies too, and only the outermost call resets it.
// m_body is cleared before each delete, so ~SHELL does not erase from m_shells during this loop.
BODY::~BODY() {
  const bool outer = !body_teardown;
  body_teardown = true;
  for (SHELL* s : m_shells) {
    s->m_body = nullptr;
    delete s;
  }
  m_shells.clear();
  if (outer) body_teardown = false;
  while (ATTRIB* a = m_attribs) {
    m_attribs = a->m_next;
    // The owner is cleared, so ~ATTRIB does not search a list being emptied.
    a->m_owner = nullptr;
    delete a;
  }
}

void BODY::add_shell(SHELL* shell) {
  if (!shell || shell->m_body == this) return;
  // Only a subshell has a parent, so the cast matches the shells reached here.
  if (shell->m_parent) shell->m_parent->detach_subshell(static_cast<SUBSHELL*>(shell));
  if (BODY* old = shell->m_body) {
    auto& shells = old->m_shells;
    shells.erase(std::remove(shells.begin(), shells.end(), shell), shells.end());
  }
  shell->m_body = this;
  m_shells.push_back(shell);
}

// The first shell stays. Each other shell gets a new body with the same resabs and transform, and
// a copy of the FACE_PART_ATT name when there is one; 3 shells give 2 new bodies. An empty name is
// passed as null, which the constructor turns back into an empty name. With fewer than 2 shells
// nothing changes.
std::vector<BODY*> BODY::split_shells() {
  std::vector<BODY*> pieces;
  if (m_shells.size() < 2) return pieces;
  const auto* mark = static_cast<const FACE_PART_ATT*>(find_attribute(FACE_PART_ATT::type));
  pieces.reserve(m_shells.size() - 1);
  for (size_t i = 1; i < m_shells.size(); ++i) {
    BODY* piece = new BODY(nullptr, m_resabs);
    piece->m_transform = m_transform;
    m_shells[i]->m_body = piece;
    piece->m_shells.push_back(m_shells[i]);
    if (mark) new FACE_PART_ATT(piece, mark->name().empty() ? nullptr : mark->name().c_str());
    pieces.push_back(piece);
  }
  m_shells.resize(1);
  return pieces;
}

// A union of the faces' boxes; a body without faces gives a default BOX3.
BOX3 BODY::bound() const {
  BOX3 box;
  scan_faces(
      [](FACE* f, void* data) {
        *static_cast<BOX3*>(data) |= f->bounding_box();
        return SCAN_CONTINUE;
      },
      &box);
  return box;
}

MOD_INFO* BODY::scan_shells(BODY_SHELL_SCAN fn, void* data) const {
  for (SHELL* s : m_shells)
    if (fn(s, data) == SCAN_ABORT) return aborted();
  return nullptr;
}

// Shells are scanned in order, and the first non-null status ends the scan.
MOD_INFO* BODY::scan_faces(FACE_SCAN fn, void* data) const {
  for (SHELL* s : m_shells)
    if (MOD_INFO* status = s->scan_faces(fn, data)) return status;
  return nullptr;
}

// Attributes are kept newest first, so the newest attribute for which is_a(t) holds is returned.
ATTRIB* BODY::find_attribute(const ENTITY_TYPE& t) const {
  for (ATTRIB* a = m_attribs; a; a = a->m_next)
    if (a->is_a(t)) return a;
  return nullptr;
}
