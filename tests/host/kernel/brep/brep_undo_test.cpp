// Model checkpoints over the kernel's facet-set changes and face colours: a
// return undoes subshells made, moved and destroyed, faces moved between
// shells and own colours exactly, keeping the faces the same objects; a
// checkpoint copies no body and records only what changes; destroyed
// subshells stay until no checkpoint can bring them back; deleted entities
// the record names are passed over, also when their address is used again.
#include "host/kernel/brep/body_text.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/brep_undo.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/model/model.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a return must give back: topology and face order, colours, and the
// very face objects in scan order.
struct BODY_STATE {
  std::string topology;
  std::string text;
  std::vector<FACE*> faces;
  bool operator==(const BODY_STATE&) const = default;
};

BODY_STATE state_of(const BODY& body) { return {topology_dump(body), body_text(body), faces_of(body)}; }

// A facet set as the module makes one: a subshell attached to the root
// shell first, then filled; faces of the root by falling position.
SUBSHELL* make_set(SHELL* root, const std::vector<FACE*>& faces) {
  auto* sub = new SUBSHELL();
  root->attach_subshell(sub);
  std::vector<FACE*> sorted = faces;
  std::sort(sorted.begin(), sorted.end(), [](FACE* a, FACE* b) {
    if ((a->shell() == b->shell()) && a->shell()) return a->position_in_shell() > b->position_in_shell();
    return a->shell() < b->shell();
  });
  for (FACE* f : sorted) sub->add_face(f);
  return sub;
}

std::vector<FACE*> every(const std::vector<FACE*>& faces, std::size_t from, std::size_t step, std::size_t n) {
  std::vector<FACE*> out;
  for (std::size_t i = from; i < faces.size() && out.size() < n; i += step) out.push_back(faces[i]);
  return out;
}

TEST(BrepUndo, ReturnsUndoSetsMovesAndColoursExactlyWithTheSameFaces) {
  std::unique_ptr<BODY> body(split_box(4, true, OWN_PLANES));
  SHELL* root = body->shell(0);
  const std::vector<FACE*> all = faces_of(*body);
  // A set and a colour from before the checkpoints stay as they were.
  SUBSHELL* old_set = make_set(root, every(all, 0, 9, 10));
  old_set->face(0)->set_own_color(0x00ff00);
  const BODY_STATE start = state_of(*body);

  MODEL model;
  CHECKPOINT* first = model.set_checkpoint();
  SUBSHELL* a = make_set(root, every(all, 1, 3, 40));
  for (int i = 0; i < a->number_of_faces(); ++i) a->face(i)->set_own_color(0xffff00);
  // A forced growth over the old set empties and destroys it.
  SUBSHELL* b = make_set(root, every(all, 0, 9, 10));
  b->add_face(all[2]);
  old_set->destroy();
  EXPECT_TRUE(ENTITY::is_live(old_set)) << "kept for a return";
  EXPECT_TRUE(old_set->withdrawn());
  EXPECT_EQ(BREP_UNDO::kept(), 1u);
  const BODY_STATE middle = state_of(*body);

  CHECKPOINT* second = model.set_checkpoint();
  // Dissolving a set moves its faces back to the root in its own order;
  // colours taken away and given; another set hung under a set.
  while (a->number_of_faces() > 0) root->add_face(a->face(a->number_of_faces() - 1));
  for (FACE* f : every(all, 1, 3, 40)) f->remove_own_color();
  all[5]->set_own_color(0x0000ff);
  SUBSHELL* nested = make_set(b, every(all, 100, 1, 7));
  a->destroy();
  EXPECT_NE(state_of(*body), middle);

  model.return_to_checkpoint(second);
  EXPECT_EQ(state_of(*body), middle);
  EXPECT_FALSE(ENTITY::is_live(nested)) << "made since: destroyed";
  EXPECT_EQ(a->parent_shell(), root) << "destroyed since: back in its place";

  model.return_to_checkpoint(first);
  EXPECT_EQ(state_of(*body), start);
  EXPECT_FALSE(ENTITY::is_live(a));
  EXPECT_FALSE(ENTITY::is_live(b));
  EXPECT_EQ(old_set->parent_shell(), root);
  EXPECT_FALSE(old_set->withdrawn());
  EXPECT_EQ(BREP_UNDO::kept(), 0u);
  const BODY_CHECK check = check_body(*body, true);
  EXPECT_TRUE(check.faults.empty()) << check.text();

  // The record goes on after a return.
  make_set(root, every(all, 3, 5, 20));
  model.return_to_checkpoint(first);
  EXPECT_EQ(state_of(*body), start);
}

TEST(BrepUndo, ACheckpointCopiesNoBodyAndRecordsOnlyWhatChanges) {
  std::unique_ptr<BODY> body(split_box(40, true, OWN_PLANES));
  const std::vector<FACE*> all = faces_of(*body);
  ASSERT_EQ(all.size(), 19200u);
  MODEL model;
  const std::size_t live = ENTITY::live_count();
  CHECKPOINT* cp = model.set_checkpoint();
  EXPECT_EQ(ENTITY::live_count(), live + 1) << "the checkpoint alone";
  const std::size_t mark = BREP_UNDO::mark();
  make_set(body->shell(0), every(all, 7, 100, 100));
  EXPECT_EQ(BREP_UNDO::mark() - mark, 101u) << "the attach and a step per moved face";
  // Making a body of new faces records nothing.
  std::unique_ptr<BODY> other(split_box(4, true, OWN_PLANES));
  EXPECT_EQ(BREP_UNDO::mark() - mark, 101u);
  const std::size_t with_other = ENTITY::live_count();
  model.return_to_checkpoint(cp);
  EXPECT_EQ(ENTITY::live_count(), with_other - 1) << "only the set made since goes";
  EXPECT_EQ(body->shell(0)->number_of_subshells(), 0);
  EXPECT_EQ(faces_of(*body), all);
}

TEST(BrepUndo, DestroyedSubshellsStayUntilNoCheckpointCanBringThemBack) {
  std::unique_ptr<BODY> body(split_box(2, true, OWN_PLANES));
  SUBSHELL* set = make_set(body->shell(0), every(faces_of(*body), 0, 1, 4));
  FACE* held = set->face(0);
  auto model = std::make_unique<MODEL>();
  model->set_checkpoint();
  model->set_checkpoint();
  set->destroy();
  EXPECT_TRUE(ENTITY::is_live(set));
  EXPECT_TRUE(ENTITY::is_live(held)) << "kept with what it holds";
  EXPECT_TRUE(held->withdrawn()) << "and refused to Lisp";
  EXPECT_EQ(held->body(), nullptr) << "detached";
  model.reset();
  EXPECT_FALSE(ENTITY::is_live(set));
  EXPECT_FALSE(ENTITY::is_live(held));
  EXPECT_FALSE(BREP_UNDO::recording());
  EXPECT_EQ(BREP_UNDO::mark(), 0u);
  // A kept subshell whose parent is deleted since goes with the return.
  {
    MODEL inner;
    std::unique_ptr<BODY> other(split_box(2, true, OWN_PLANES));
    CHECKPOINT* cp = inner.set_checkpoint();
    SUBSHELL* orphan = make_set(other->shell(0), every(faces_of(*other), 0, 1, 3));
    CHECKPOINT* after = inner.set_checkpoint();
    orphan->destroy();
    other.reset();
    EXPECT_TRUE(ENTITY::is_live(orphan));
    inner.return_to_checkpoint(after);
    EXPECT_FALSE(ENTITY::is_live(orphan));
    inner.return_to_checkpoint(cp);
  }
  // Without a checkpoint a destroyed subshell goes at once.
  SUBSHELL* later = make_set(body->shell(0), every(faces_of(*body), 0, 1, 2));
  while (later->number_of_faces() > 0) body->shell(0)->add_face(later->face(0));
  later->destroy();
  EXPECT_FALSE(ENTITY::is_live(later));
}

TEST(BrepUndo, DeletedEntitiesTheRecordNamesArePassedOverAlsoAtAReusedAddress) {
  std::unique_ptr<BODY> body(split_box(2, true, OWN_PLANES));
  SHELL* root = body->shell(0);
  const std::vector<FACE*> all = faces_of(*body);
  MODEL model;
  CHECKPOINT* cp = model.set_checkpoint();
  SUBSHELL* set = make_set(root, {all[3], all[4]});
  FACE* lost = all[3];
  lost->set_own_color(0xff0000);
  delete lost;  // an edit the record does not cover
  // A new face at the deleted one's address, moved and coloured while recording.
  plane* p = new plane(POSITION3{0, 0, 0}, UNITVEC3{0, 0, 1});
  FACE* fresh = new FACE(p, false);
  EXPECT_EQ(static_cast<void*>(fresh), static_cast<void*>(lost)) << "the pool gives the slot again";
  root->add_face(fresh);
  set->add_face(fresh);
  fresh->set_own_color(0x00ff00);
  model.return_to_checkpoint(cp);
  EXPECT_FALSE(ENTITY::is_live(set));
  EXPECT_EQ(fresh->shell(), root) << "its own steps undone";
  EXPECT_FALSE(fresh->own_color(nullptr));
  EXPECT_EQ(all[4]->shell(), root);
  EXPECT_EQ(root->number_of_faces(), int(all.size()));
}

// A face born at a deleted one's address after a mark, the return to that
// mark, and steps of the face after it: they are its own and are undone.
TEST(BrepUndo, AFaceBornAgainAfterAMarkKeepsItsStepsAfterAReturn) {
  std::unique_ptr<BODY> body(split_box(2, true, OWN_PLANES));
  SHELL* root = body->shell(0);
  const std::vector<FACE*> all = faces_of(*body);
  MODEL model;
  model.set_checkpoint();
  FACE* lost = all[3];
  make_set(root, {lost});
  delete lost;
  CHECKPOINT* before_birth = model.set_checkpoint();
  all[5]->set_own_color(0x0000ff);  // a step between the mark and the birth
  FACE* fresh = new FACE(new plane(POSITION3{0, 0, 0}, UNITVEC3{0, 0, 1}), false);
  ASSERT_EQ(static_cast<void*>(fresh), static_cast<void*>(lost)) << "the pool gives the slot again";
  root->add_face(fresh);
  make_set(root, {fresh});
  model.return_to_checkpoint(before_birth);
  ASSERT_EQ(fresh->shell(), root);
  CHECKPOINT* after = model.set_checkpoint();
  SUBSHELL* set = make_set(root, {fresh, all[6]});
  ASSERT_EQ(fresh->shell(), set);
  model.return_to_checkpoint(after);
  EXPECT_FALSE(ENTITY::is_live(set));
  EXPECT_EQ(fresh->shell(), root) << "its move after the return undone";
  EXPECT_EQ(all[6]->shell(), root);
  EXPECT_FALSE(all[5]->own_color(nullptr));
}

}  // namespace
