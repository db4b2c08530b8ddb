// brep_undo.cpp: the steps of the kernel's undo record and their inverses
// (brep_undo.h). One contiguous vector of small steps; nothing is allocated
// per step, and forgotten entities cost a hash lookup only while some exist.
#include "host/kernel/brep/brep_undo.h"

#include "host/kernel/brep/brep.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

enum class STEP_KIND : std::uint8_t { FACE_MOVED, SUBSHELL_ATTACHED, SUBSHELL_DESTROYED, FACE_COLOR };

struct STEP {
  STEP_KIND kind;
  bool had_color;  // FACE_COLOR
  std::uint32_t value;  // the old position, or the old colour
  ENTITY* entity;  // the face or subshell
  SHELL* shell;    // the shell it left
};
static_assert(sizeof(STEP) <= 24);

struct RECORD {
  std::vector<STEP> steps;
  std::size_t kept = 0;
  // Named entities deleted since they were named; their steps are passed
  // over.
  std::unordered_set<const ENTITY*> dead;
  // Addresses named again after their entity was deleted: the steps before
  // this index name earlier entities there, and are passed over too. Marking
  // those steps instead walked the whole record at each such address, and a
  // long session, which never lets the record go, came to spend most of a
  // large study doing so.
  std::unordered_map<const ENTITY*, std::size_t> reborn;
};

RECORD& record() {
  static RECORD* r = new RECORD;  // never destroyed: shells may outlive static teardown
  return *r;
}

bool dead(const RECORD& r, const ENTITY* e) { return e && !r.dead.empty() && r.dead.count(e); }

// Whether the step at index `at` names a deleted entity through e.
bool gone(const RECORD& r, const ENTITY* e, std::size_t at) {
  if (!e) return false;
  if (dead(r, e)) return true;
  if (r.reborn.empty()) return false;
  const auto it = r.reborn.find(e);
  return it != r.reborn.end() && at < it->second;
}

// Entities are named once, before their first step; a new one at a deleted
// one's address starts a new life there.
template <class T>
void name_entity(T* e, bool& logged) {
  if (!e || logged) return;
  logged = true;
  RECORD& r = record();
  if (dead(r, e)) {
    r.dead.erase(e);
    r.reborn[e] = r.steps.size();
  }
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
  for (std::size_t k = 0; k < r.steps.size(); ++k) {
    const STEP& s = r.steps[k];
    if (s.kind == STEP_KIND::SUBSHELL_DESTROYED && !gone(r, s.entity, k)) delete static_cast<SUBSHELL*>(s.entity);
  }
  r.steps.clear();
  r.steps.shrink_to_fit();
  r.dead.clear();
  r.reborn.clear();
  r.kept = 0;
}

std::size_t BREP_UNDO::mark() { return record().steps.size(); }
std::size_t BREP_UNDO::kept() { return record().kept; }

void BREP_UNDO::face_moved(FACE* face, SHELL* from, std::uint32_t index) {
  RECORD& r = record();
  name(face);
  name(from);
  r.steps.push_back({STEP_KIND::FACE_MOVED, false, index, face, from});
}

void BREP_UNDO::subshell_attached(SUBSHELL* sub, SHELL* from, std::uint32_t index) {
  RECORD& r = record();
  name(static_cast<SHELL*>(sub));
  name(from);
  r.steps.push_back({STEP_KIND::SUBSHELL_ATTACHED, false, index, sub, from});
}

void BREP_UNDO::subshell_destroyed(SUBSHELL* sub, SHELL* parent, std::uint32_t index) {
  RECORD& r = record();
  name(static_cast<SHELL*>(sub));
  name(parent);
  r.steps.push_back({STEP_KIND::SUBSHELL_DESTROYED, false, index, sub, parent});
  ++r.kept;
}

void BREP_UNDO::face_color_changed(FACE* face, bool had, std::uint32_t rgb) {
  RECORD& r = record();
  name(face);
  r.steps.push_back({STEP_KIND::FACE_COLOR, had, rgb, face, nullptr});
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
    const std::size_t at = r.steps.size();
    if (s.kind == STEP_KIND::SUBSHELL_DESTROYED && r.kept > 0) --r.kept;
    if (gone(r, s.entity, at)) continue;
    if (gone(r, s.shell, at)) {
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
  // The entities named again since the mark began their lives after every
  // step left: steps from the mark on name them.
  for (auto& [e, from] : r.reborn) from = std::min(from, mark);
  if (r.steps.empty()) {
    r.dead.clear();
    r.reborn.clear();
  }
}
