// brep_undo.h: the kernel's record of the changes that model checkpoints
// undo in bodies: faces moved between shells, subshells (the module's facet
// sets) made, moved or destroyed, and faces' own colours.
// Callers: the B-rep itself (brep.cpp records while recording() is true),
// the model (model.cpp holds the record while it has a checkpoint, marks it
// with each checkpoint and undoes back to the mark on a return), tests and
// benches.
// Why a record and not a copy: a checkpoint of a body of two million faces
// must cost nothing, and a return only what changed since; faces and shells
// stay the same objects, so Lisp handles taken before stay good.
// Rules:
//  - Steps are undone newest first, each the exact inverse of its change
//    (a face goes back to its position in its old shell, the face that
//    filled its place to the end again), so the shells' tables and the body's
//    face scan are as they were.
//  - A subshell destroyed while recording is only detached and kept, with
//    whatever it holds, until no checkpoint can bring it back (the record is
//    dropped); meanwhile it and its faces are withdrawn (ENTITY::withdrawn),
//    so their Lisp handles are refused until a return brings them back. A
//    subshell attached while recording that had no parent before
//    was made since and is deleted when that step is undone, so its Lisp
//    handles are refused afterwards.
//  - Faces made since stay where they are; deleting faces or shells is not
//    recorded. A face or shell the record names that is deleted all the same
//    is forgotten, so its steps are passed over, never followed.
// Not here: the model's own objects (model.h copies their states); other
// kernel edits (face merging, splitting bodies) are not recorded.
#pragma once

#include <cstddef>
#include <cstdint>

class ENTITY;
class FACE;
class SHELL;
class SUBSHELL;

class BREP_UNDO {
public:
  // Recording runs while anyone holds the record (a model with a checkpoint).
  static bool recording() { return s_holds > 0; }
  static void hold();
  // The last release drops the record and deletes the subshells it kept.
  static void release();
  // The number of steps recorded and not undone; a checkpoint keeps it.
  static std::size_t mark();
  // Undoes the steps after mark, newest first, and forgets them.
  static void undo_to(std::size_t mark);
  // Destroyed subshells kept for a return.
  static std::size_t kept();

  // The kernel's changes, called before they are made (brep.cpp).
  static void face_moved(FACE* face, SHELL* from, std::uint32_t index);
  // from is null for a subshell that had no parent: one made since.
  static void subshell_attached(SUBSHELL* sub, SHELL* from, std::uint32_t index);
  static void subshell_destroyed(SUBSHELL* sub, SHELL* parent, std::uint32_t index);
  static void face_color_changed(FACE* face, bool had, std::uint32_t rgb);
  // A face or shell that the record names is being deleted.
  static void forget(const ENTITY* e);

private:
  // Marks an entity as named by the record (FACE::m_logged, SHELL::m_logged).
  static void name(FACE* face);
  static void name(SHELL* shell);
  static inline int s_holds = 0;
};
