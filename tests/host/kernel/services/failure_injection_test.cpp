// The test switch that makes the n-th call of a kernel operation raise.
#include "host/kernel/services/failure_injection.h"
#include "host/kernel/services/qrm_errno.h"
#include "host/kernel/brep/surface.h"

#include <gtest/gtest.h>

namespace {

// Which of calls 1..5 of closest_point raise.
std::vector<bool> raised_calls(const plane& pl) {
  // Five calls in a row on one plane, so the armed call number counts across them; a raising call
  // must throw HX_EXCEPTION carrying qrm_info_ptr, a quiet one must return null.
  std::vector<bool> out;
  for (int i = 0; i < 5; ++i) {
    pt_on_sf foot;
    double d = 0;
    try {
      EXPECT_EQ(pl.closest_point({1, 2, 3}, foot, d), nullptr);
      out.push_back(false);
    } catch (const HX_EXCEPTION& e) {
      EXPECT_EQ(e.info(), qrm_info_ptr);
      out.push_back(true);
    }
  }
  return out;
}

}  // namespace

TEST(FailureInjection, TheNthCallOfTheArmedOperationRaisesOnce) {
  // The plane is reference-counted: this add_ref is matched by the release at the end.
  auto* pl = new plane({0, 0, 0}, UNITVEC3{0, 0, 1});
  pl->add_ref();
  struct Case {
    const char* what;
    void (*arm)();
    std::vector<bool> raised;
  } cases[] = {
      {"off", [] {}, {false, false, false, false, false}},
      {"third", [] { hx_fail_call("closest_point", 3); }, {false, false, true, false, false}},
      {"first", [] { hx_fail_call("closest_point", 1); }, {true, false, false, false, false}},
      {"another operation", [] { hx_fail_call("copy_faces", 1); }, {false, false, false, false, false}},
      {"disarmed by n 0", [] { hx_fail_call("closest_point", 2); hx_fail_call("closest_point", 0); },
       {false, false, false, false, false}},
      {"rearmed", [] { hx_fail_call("closest_point", 5); hx_fail_call("closest_point", 2); },
       {false, true, false, false, false}},
      {"all disarmed", [] { hx_fail_call("closest_point", 1); hx_fail_none(); }, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    // Disarming before each case keeps one case's count from carrying into the next; the rows show
    // that n 0 disarms, a second arming replaces the first, and arming another operation leaves
    // closest_point quiet.
    hx_fail_none();
    c.arm();
    EXPECT_EQ(raised_calls(*pl), c.raised) << c.what;
  }
  // Left disarmed so that later tests run unaffected.
  hx_fail_none();
  pl->release();
}
