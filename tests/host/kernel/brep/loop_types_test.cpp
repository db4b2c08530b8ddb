// Loop typing (loop_types.h): a face's periphery comes first and its holes
// after it, whatever order its loops were built in, in every shell and
// subshell; a ring that does not close, or a face without exactly one
// periphery, is refused before any face of the body changes.
#include "host/kernel/brep/loop_types.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using RING = std::vector<POSITION3>;

// A face on the plane z = z0 facing +z (sense reverses it), one loop per ring
// in the order given, typed LOOP_UNKNOWN, its own vertices and edges.
FACE* face_of(const std::vector<RING>& rings, double z0 = 0.0, bool sense = false) {
  return ring_face(new plane({0, 0, z0}, {0, 0, 1}), rings, sense, LOOP_UNKNOWN);
}

RING square(double lo, double hi, bool counter_clockwise, double z = 0.0) {
  RING r = {{lo, lo, z}, {hi, lo, z}, {hi, hi, z}, {lo, hi, z}};
  if (!counter_clockwise) std::swap(r[1], r[3]);
  return r;
}

const RING outer = square(0, 3, true);
const RING hole = square(1, 2, false);

std::vector<std::string> loop_order(const FACE* f) {
  std::vector<std::string> out;
  for (const LOOP* l = f->loop(); l; l = l->next()) {
    const double x = l->start()->start()->position().x;
    out.push_back(std::string(x < 0.5 || x > 2.5 ? "periphery" : "hole") +
                  (l->loop_type() == LOOP_OUTER ? " outer" : l->loop_type() == LOOP_INNER ? " inner" : " unknown"));
  }
  return out;
}

TEST(SetLoopTypes, PutsThePeripheryFirstInShellsAndSubshells) {
  struct ROW {
    const char* what;
    std::vector<RING> rings;
    bool in_subshell;
  };
  const ROW rows[] = {
      {"hole built first", {hole, outer}, false},
      {"periphery built first", {outer, hole}, false},
      {"two holes around the periphery, in a subshell", {square(0.5, 1, false), outer, square(2, 2.5, false)}, true},
  };
  for (const ROW& row : rows) {
    const LIVE_COUNTS before;
    SHELL* shell = new SHELL;
    BODY* body = new BODY(shell, 1e-6);
    FACE* face = face_of(row.rings);
    if (row.in_subshell) {
      SUBSHELL* sub = new SUBSHELL;
      shell->attach_subshell(sub);
      sub->add_face(face);
    } else {
      shell->add_face(face);
    }
    ASSERT_EQ(set_loop_types(*body), nullptr) << row.what;
    std::vector<std::string> expected = {"periphery outer"};
    for (std::size_t k = 1; k < row.rings.size(); ++k) expected.push_back("hole inner");
    EXPECT_EQ(loop_order(face), expected) << row.what;
    const BODY_CHECK t = check_body(*body, false);
    EXPECT_TRUE(t.faults.empty()) << row.what << ": " << t.text();
    // Settled loops stay as they are.
    const std::string settled = topology_dump(*body);
    ASSERT_EQ(set_loop_types(*body), nullptr) << row.what;
    EXPECT_EQ(topology_dump(*body), settled) << row.what;
    delete body;
    expect_back_to(before);
  }
}

TEST(SetLoopTypes, RefusesABodyWithABadFaceAndChangesNoFace) {
  struct ROW {
    const char* what;
    std::vector<RING> rings;
    bool open_ring;
  };
  const ROW rows[] = {
      {"a ring that does not close", {hole, outer}, true},
      {"two peripheries", {square(0, 1, true), square(2, 3, true)}, false},
      {"a hole alone", {hole}, false},
      {"no loop", {}, false},
  };
  for (const ROW& row : rows) {
    const LIVE_COUNTS before;
    SHELL* shell = new SHELL;
    BODY* body = new BODY(shell, 1e-6);
    // A good face with its hole first: refused with the bad one, it keeps its order.
    shell->add_face(face_of({hole, outer}, 5.0));
    FACE* bad = face_of(row.rings);
    shell->add_face(bad);
    COEDGE* cut = nullptr;
    COEDGE* cut_next = nullptr;
    if (row.open_ring) {
      cut = bad->loop()->start();
      cut_next = cut->next();
      cut->set_next(nullptr);
    }
    const std::string dump = topology_dump(*body);
    get_qrm_errno() = 0;
    EXPECT_EQ(set_loop_types(*body), qrm_info_ptr) << row.what;
    EXPECT_EQ(get_qrm_errno(), 2) << row.what;
    EXPECT_EQ(topology_dump(*body), dump) << row.what;
    EXPECT_EQ(loop_order(shell->face(0)), (std::vector<std::string>{"hole unknown", "periphery unknown"})) << row.what;
    if (cut) cut->set_next(cut_next);
    delete body;
    expect_back_to(before);
  }
}

}  // namespace
