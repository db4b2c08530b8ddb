// brep_undo.cpp: the steps of the kernel's undo record and their inverses
// (brep_undo.h). One contiguous vector of small steps; nothing is allocated
// per step, and forgotten entities cost a hash lookup only while some exist.
#include "host/kernel/brep/brep_undo.h"

#include "host/kernel/brep/brep.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

enum class STEP_KIND : std::uint8_t { FACE_MOVED, SUBSHELL_ATTACHED, SUBSHELL_DESTROYED, FACE_COLOR };

struct STEP {
  STEP_KIND kind;
  bool had_color;  // FACE_COLOR
  std::uint8_t gone;  // ENTITY_GONE, SHELL_GONE: names an entity deleted since
  std::uint32_t value;  // the old position, or the old colour
  ENTITY* entity;  // the face or subshell
  SHELL* shell;    // the shell it left
};
static_assert(sizeof(STEP) <= 24);
constexpr std::uint8_t ENTITY_GONE = 1;
constexpr std::uint8_t SHELL_GONE = 2;

struct RECORD {
  std::vector<STEP> steps;
  std::size_t kept = 0;
  // Named entities deleted since they were named; their steps are passed
  // over. An address comes back in use only after the steps naming it are
  // marked gone (see name()).
  std::unordered_set<const ENTITY*> dead;
};

RECORD& record() {
  static RECORD* r = new RECORD;  // never destroyed: shells may outlive static teardown
  return *r;
}

bool dead(const RECORD& r, const ENTITY* e) { return e && !r.dead.empty() && r.dead.count(e); }

// Marks the steps that name deleted entities, so their addresses can be
// named again.
void settle(RECORD& r) {
  for (STEP& s : r.steps) {
    if (dead(r, s.entity)) s.gone |= ENTITY_GONE;
    if (dead(r, s.shell)) s.gone |= SHELL_GONE;
  }
  r.dead.clear();
}

// Entities are named once; a new one at a deleted one's address settles the
// record first.
template <class T>
void name_entity(T* e, bool& logged) {
  if (!e || logged) return;
  logged = true;
  RECORD& r = record();
  if (dead(r, e)) settle(r);
}

}  // namespace

void BREP_UNDO::name(FACE* face) {
  if (face) {
    bool logged = face->m_logged;
    name_entity(face, logged);
    face->m_logged = logged;
  }
}

void BREP_UNDO::name(SHELL* shell) {
  if (shell) name_entity(shell, shell->m_logged);
}

void BREP_UNDO::hold() { ++s_holds; }

void BREP_UNDO::release() {
  if (s_holds == 0 || --s_holds > 0) return;
  RECORD& r = record();
  for (const STEP& s : r.steps)
    if (s.kind == STEP_KIND::SUBSHELL_DESTROYED && !(s.gone & ENTITY_GONE) && !dead(r, s.entity))
      delete static_cast<SUBSHELL*>(s.entity);
  r.steps.clear();
  r.steps.shrink_to_fit();
  r.dead.clear();
  r.kept = 0;
}

std::size_t BREP_UNDO::mark() { return record().steps.size(); }
std::size_t BREP_UNDO::kept() { return record().kept; }

void BREP_UNDO::face_moved(FACE* face, SHELL* from, std::uint32_t index) {
  RECORD& r = record();
  name(face);
  name(from);
  r.steps.push_back({STEP_KIND::FACE_MOVED, false, 0, index, face, from});
}

void BREP_UNDO::subshell_attached(SUBSHELL* sub, SHELL* from, std::uint32_t index) {
  RECORD& r = record();
  name(static_cast<SHELL*>(sub));
  name(from);
  r.steps.push_back({STEP_KIND::SUBSHELL_ATTACHED, false, 0, index, sub, from});
}

void BREP_UNDO::subshell_destroyed(SUBSHELL* sub, SHELL* parent, std::uint32_t index) {
  RECORD& r = record();
  name(static_cast<SHELL*>(sub));
  name(parent);
  r.steps.push_back({STEP_KIND::SUBSHELL_DESTROYED, false, 0, index, sub, parent});
  ++r.kept;
}

void BREP_UNDO::face_color_changed(FACE* face, bool had, std::uint32_t rgb) {
  RECORD& r = record();
  name(face);
  r.steps.push_back({STEP_KIND::FACE_COLOR, had, 0, rgb, face, nullptr});
}

void BREP_UNDO::forget(const ENTITY* e) {
  RECORD& r = record();
  if (!r.steps.empty()) r.dead.insert(e);
}

void BREP_UNDO::undo_to(std::size_t mark) {
  RECORD& r = record();
  while (r.steps.size() > mark) {
    const STEP s = r.steps.back();
    r.steps.pop_back();
    if (s.kind == STEP_KIND::SUBSHELL_DESTROYED && r.kept > 0) --r.kept;
    if ((s.gone & ENTITY_GONE) || dead(r, s.entity)) continue;
    if ((s.gone & SHELL_GONE) || dead(r, s.shell)) {
      // Nothing can bring back a subshell whose parent is gone.
      if (s.kind == STEP_KIND::SUBSHELL_DESTROYED) delete static_cast<SUBSHELL*>(s.entity);
      continue;
    }
    switch (s.kind) {
      case STEP_KIND::FACE_MOVED: {
        auto* f = static_cast<FACE*>(s.entity);
        if (f->m_shell) f->m_shell->unlink_face(f);
        // The inverse of unlink_face: the face that filled the hole goes to
        // the end again.
        auto& faces = s.shell->m_faces;
        const std::uint32_t at = std::min<std::uint32_t>(s.value, std::uint32_t(faces.size()));
        if (at < faces.size()) {
          FACE* filler = faces[at];
          filler->m_index = std::uint32_t(faces.size());
          faces.push_back(filler);
          faces[at] = f;
        } else {
          faces.push_back(f);
        }
        f->m_index = at;
        f->m_shell = s.shell;
        break;
      }
      case STEP_KIND::SUBSHELL_ATTACHED:
      case STEP_KIND::SUBSHELL_DESTROYED: {
        auto* sub = static_cast<SUBSHELL*>(s.entity);
        SHELL* sub_shell = sub;
        if (sub_shell->m_parent) sub_shell->m_parent->detach_subshell(sub);
        if (!s.shell) {
          delete sub;  // made since the mark
          break;
        }
        auto& subs = s.shell->m_subshells;
        subs.insert(subs.begin() + std::min<std::size_t>(s.value, subs.size()), sub);
        sub_shell->m_parent = s.shell;
        sub_shell->m_kept = false;
        break;
      }
      case STEP_KIND::FACE_COLOR: {
        auto* f = static_cast<FACE*>(s.entity);
        f->m_has_color = s.had_color;
        f->m_rgb[0] = std::uint8_t(s.value >> 16);
        f->m_rgb[1] = std::uint8_t(s.value >> 8);
        f->m_rgb[2] = std::uint8_t(s.value);
        break;
      }
    }
  }
  if (r.steps.empty()) r.dead.clear();
}
