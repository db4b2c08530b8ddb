// A coedge's start on its face's surface and its direction there: the
// direction flag turns a coedge against its partner, a coedge outside any face
// or on an edge without length fails and leaves the caller's values alone.
#include "host/kernel/brep/arc_on_sf.h"

#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/curve.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"
#include "tests/fixtures/live_counts.h"
#include "tests/fixtures/brep_drafts.h"

#include <gtest/gtest.h>

namespace {

TEST(ArcOnSf, StartLiesOnTheFaceAndPartnersRunOppositeWays) {
  // Every coedge of every face is walked along its loop, so that the count at the end shows all
  // 144 were visited.
  BODY* body = split_box(2, true, OWN_PLANES);
  int coedges = 0;
  for (int i = 0; i < body->shell(0)->number_of_faces(); ++i) {
    const FACE* f = body->shell(0)->face(i);
    const COEDGE* c = f->loop()->start();
    do {
      ++coedges;
      pt_on_sf p;
      ASSERT_EQ(arc_on_sf(c).start(p), nullptr);
      EXPECT_EQ(p.get_surface(), f->get_surface());
      EXPECT_LT(dist(p.position(), c->start()->position()), 1e-12);
      // Both start at (1, 0, 0): if a call left them alone, they would sum to length 2 and fail
      // the check below.
      UNITVEC3 d(1, 0, 0), back(1, 0, 0);
      ASSERT_EQ(arc_on_sf(c).start_dir(d), nullptr);
      ASSERT_EQ(arc_on_sf(c->partner()).start_dir(back), nullptr);
      EXPECT_LT(len(d + back), 1e-15) << "partners run opposite ways";
      const VECTOR3 chord = c->end()->position() - c->start()->position();
      // For a unit d, dot(d, chord) equals len(chord) only when d points along the chord from
      // start to end.
      EXPECT_NEAR(dot(d, chord), len(chord), 1e-12) << "towards the coedge's end";
      EXPECT_NEAR(len(d), 1.0, 1e-15);
      c = c->next();
    } while (c != f->loop()->start());
  }
  EXPECT_EQ(coedges, 144);
  delete body;
}

TEST(ArcOnSf, ALineLaidAgainstItsEdgeStillGivesTheCoedgesWay) {
  const LIVE_COUNTS before;
  {
    VERTEX* a = new VERTEX(new point3({0, 0, 0}));
    VERTEX* b = new VERTEX(new point3({2, 0, 0}));
    MOD_INFO* error = nullptr;
    // The line runs towards -x while the edge runs from a at 0 to b at 2: the forward coedge must
    // still get exactly +1 and the reversed one exactly -1.
    EDGE* e = new EDGE(a, b, new straight({0, 0, 0}, {-1, 0, 0}), error);
    ASSERT_EQ(error, nullptr);
    COEDGE* forward = new COEDGE(e, false, nullptr, nullptr);
    COEDGE* backward = new COEDGE(e, true, nullptr, nullptr);
    UNITVEC3 d;
    ASSERT_EQ(arc_on_sf(forward).start_dir(d), nullptr);
    EXPECT_EQ(d.x, 1.0);
    ASSERT_EQ(arc_on_sf(backward).start_dir(d), nullptr);
    EXPECT_EQ(d.x, -1.0);
    delete forward;
    delete backward;  // the edge's last coedge: takes the edge and vertices
  }
  expect_back_to(before);
}

TEST(ArcOnSf, FailsWithoutFaceOrLengthAndLeavesTheValuesAlone) {
  const LIVE_COUNTS before;
  VERTEX* a = new VERTEX(new point3({1, 1, 1}));
  // Two vertices at one place give an edge of length 0.
  VERTEX* b = new VERTEX(new point3({1, 1, 1}));  // another vertex at the same place
  MOD_INFO* error = nullptr;
  EDGE* e = new EDGE(a, b, new straight({1, 1, 1}, {0, 0, 1}), error);
  ASSERT_EQ(error, nullptr);
  COEDGE* c = new COEDGE(e, false, nullptr, nullptr);

  // The sevens here, and the (1, 0, 0) below, show whether a failing call wrote to its argument.
  pt_on_sf p(nullptr, {7, 7, 7});
  // Cleared first, so that the 2 checked next can only come from this call.
  get_qrm_errno() = 0;
  EXPECT_EQ(arc_on_sf(c).start(p), qrm_info_ptr) << "a coedge in no loop has no surface";
  EXPECT_EQ(get_qrm_errno(), 2);
  EXPECT_EQ(p.position().x, 7.0);

  UNITVEC3 d(1, 0, 0);
  get_qrm_errno() = 0;
  EXPECT_EQ(arc_on_sf(c).start_dir(d), qrm_info_ptr) << "an edge without length has no direction";
  EXPECT_EQ(get_qrm_errno(), 2);
  EXPECT_EQ(d.x, 1.0);
  // A null coedge fails the same way for both queries.
  EXPECT_EQ(arc_on_sf(nullptr).start_dir(d), qrm_info_ptr);
  EXPECT_EQ(arc_on_sf(nullptr).start(p), qrm_info_ptr);
  delete c;
  // The live counts match those taken at the start only if deleting c freed the edge and both
  // vertices too.
  expect_back_to(before);
}

}  // namespace
