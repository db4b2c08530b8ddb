// The shared body check (tests/fixtures/body_check.h) finds the faults the
// body tests rely on it to find, and its dump tells an unchanged body from
// one whose topology, nesting or positions changed.
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"

#include "host/kernel/brep/brep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Exact string match against every fault the check reported; a fault worded differently counts as
// not found.
bool has(const BODY_CHECK& t, const std::string& fault) {
  return std::find(t.faults.begin(), t.faults.end(), fault) != t.faults.end();
}

// Each row spoils a fresh, previously fault-free box in one way and expects the named fault
// together with the face count the check reports afterwards.
TEST(BodyCheck, FindsBrokenRingsMissingPartnersAndNestedSubshells) {
  struct ROW {
    const char* fault;
    // Spoils the box; returns what puts it right again (so it can be deleted).
    std::function<std::function<void()>(BODY&)> spoil;
    // Passed to check_body as its second argument; true in every row, so an open edge is not an
    // allowed outcome here.
    bool closed;
    int faces;
  };
  const ROW rows[] = {
      {"ring not linked both ways",
       [](BODY& b) {
         // The first coedge of the first face's loop loses its forward link, so its ring no longer
         // closes when walked by next.
         COEDGE* c = b.shell(0)->face(0)->loop()->start();
         COEDGE* next = c->next();
         c->set_next(nullptr);
         // The mend puts the same pointer back, so the teardown at the end of the loop walks an
         // intact ring again.
         return std::function<void()>([c, next] { c->set_next(next); });
       },
       true, 6},
      {"edge without its partner",
       [](BODY& b) {
         // Deleting one face leaves its neighbours' coedges on edges with no partner, and the
         // shell reports 5 faces instead of 6.
         delete b.shell(0)->face(0);
         return std::function<void()>([] {});
       },
       true, 5},
      {"a subshell holding a subshell",
       [](BODY& b) {
         SUBSHELL* outer = new SUBSHELL;
         SUBSHELL* inner = new SUBSHELL;
         // After this call the shell's face(0) is already a different face, so inner receives a
         // second face rather than the same one.
         outer->add_face(b.shell(0)->face(0));
         inner->add_face(b.shell(0)->face(0));
         b.shell(0)->attach_subshell(outer);
         // outer hangs under the root shell, and inner hangs under outer; this nesting is the
         // fault the row expects.
         outer->attach_subshell(inner);
         return std::function<void()>([] {});
       },
       true, 6},
  };
  for (const ROW& row : rows) {
    BODY* body = split_box(1, false, OWN_PLANES);
    // Guards the premise: any fault found later comes from the spoil, not from the draft itself.
    ASSERT_TRUE(check_body(*body, true).faults.empty()) << check_body(*body, true).text();
    const std::function<void()> mend = row.spoil(*body);
    const BODY_CHECK t = check_body(*body, row.closed);
    EXPECT_TRUE(has(t, row.fault)) << row.fault << " not found; found: " << t.text();
    EXPECT_EQ(t.faces, row.faces) << row.fault;
    // The mend must run before the delete, because the teardown relies on the links the spoil
    // broke.
    mend();
    delete body;
  }
}

TEST(BodyCheck, AnOpenBodyPassesOnlyWhenOpenEdgesAreAllowed) {
  BODY* body = split_box(2, true, OWN_PLANES);
  delete body->shell(0)->face(0);
  // With false, the coedges left without partners are counted in open_coedges instead of being
  // reported as faults.
  const BODY_CHECK open = check_body(*body, false);
  EXPECT_TRUE(open.faults.empty()) << open.text();
  EXPECT_EQ(open.open_coedges, 3);
  // The same open body fails as soon as a closed body is demanded.
  EXPECT_FALSE(check_body(*body, true).faults.empty());
  delete body;
}

TEST(BodyCheck, DumpChangesWithNestingAndPositionsAndOnlyThen) {
  BODY* body = split_box(2, false, OWN_PLANES);
  const std::string before = topology_dump(*body);
  // Two dumps of an unchanged body must be identical, so the dump carries nothing that varies from
  // call to call.
  EXPECT_EQ(topology_dump(*body), before);

  point3* p = body->shell(0)->face(0)->loop()->start()->start()->pt3();
  const POSITION3 at = p->position();
  // A shift of only 1e-12 in z must show in the dump, so positions are written finely enough to
  // tell such a move apart.
  p->set_position({at.x, at.y, at.z + 1e-12});
  EXPECT_NE(topology_dump(*body), before) << "a moved vertex";
  // Restoring the exact old position restores the exact old dump.
  p->set_position(at);
  EXPECT_EQ(topology_dump(*body), before);

  SUBSHELL* sub = new SUBSHELL;
  body->shell(0)->attach_subshell(sub);
  // Even a subshell with no faces counts as a change of nesting.
  EXPECT_NE(topology_dump(*body), before) << "an empty subshell";
  sub->add_face(body->shell(0)->face(3));
  const std::string moved = topology_dump(*body);
  // The moved face shows up as a subshell line indented by two spaces and holding one face.
  EXPECT_NE(moved.find("  SUBSHELL faces 1 subshells 0"), std::string::npos) << moved;
  // Moving a face into a subshell keeps the closed body fault-free.
  EXPECT_TRUE(check_body(*body, true).faults.empty()) << check_body(*body, true).text();
  delete body;
}

}  // namespace
