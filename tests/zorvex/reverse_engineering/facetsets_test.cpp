// facetsets_test.cpp: facet sets on mesh bodies made by the body factory:
// which facets a growth takes, where the new subshell hangs and what becomes
// of the sets it takes facets from, the order of the faces moved, and that a
// failed growth leaves the body as it was. Every body is checked after each
// operation.
#include "../../fixtures/case_name.h"
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/services/assert.h"
#include "host/kernel/services/break_status.h"
#include "host/kernel/services/failure_injection.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "tests/fixtures/live_counts.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/reverse_engineering/src/facetsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr double HALF_PI = std::numbers::pi / 2;

std::unique_ptr<BODY> mesh_body(const std::function<void(MESH&)>& fill,
                                MESH::SURFACE_RECONSTRUCTION mode = MESH::RECONSTRUCT_NONE) {
  MESH mesh(resolution(1e-6, -1.0));
  fill(mesh);
  mesh.optimize(mesh.get_mesh_resolution());
  BODY_FACTORY factory(nullptr, 100);
  std::uint64_t faces = 0;
  return std::unique_ptr<BODY>(factory.make_body(mesh, qo_nan, 150000, mode, faces));
}

std::unique_ptr<BODY> box_body() {
  return mesh_body([](MESH& m) { fixtures::add_box(m, 4, 10.0); });
}

SHELL* root(const BODY& body) { return body.shell(0); }

// The face's outward normal (its sense applied), for planar faces.
VECTOR3 outward(const FACE* f) {
  const UNITVEC3& n = static_cast<const plane*>(f->get_surface())->nor();
  return f->sense() ? -n : VECTOR3(n);
}


// The first face (in scan order) whose outward normal is close to n.
FACE* facet_facing(const BODY& body, const VECTOR3& n) {
  for (FACE* f : faces_of(body))
    if (f->get_surface()->is_a(plane::type) && dot(outward(f), n) > 0.999) return f;
  return nullptr;
}

std::vector<FACE*> faces_of(const SHELL* s) {
  std::vector<FACE*> out;
  for (int i = 0; i < s->number_of_faces(); ++i) out.push_back(s->face(i));
  return out;
}

void expect_sound(const BODY& body, bool closed = true) {
  const BODY_CHECK t = check_body(body, closed);
  EXPECT_TRUE(t.faults.empty()) << t.text();
}

// A facet set of faces chosen by the test, in the order given; counts how
// often it is asked to collect.
class LISTED_FACETSET final : public BASIC_FACETSET {
public:
  explicit LISTED_FACETSET(std::vector<FACE*> faces) : BASIC_FACETSET(nullptr), m_faces(std::move(faces)) {}
  int collected = 0;

protected:
  MOD_INFO* collect_facets(FACET_COLLECTION& facets) override {
    ++collected;
    for (FACE* f : m_faces) facets.insert(f);
    return nullptr;
  }

private:
  std::vector<FACE*> m_faces;
};

// ---- growth ------------------------------------------------------------------

struct GROWTH_CASE {
  const char* what;
  std::function<std::unique_ptr<BODY>()> body;
  std::function<FACE*(const BODY&)> seed;
  double minimum, maximum;
  int facets;  // in the new set
  std::function<bool(const FACE*)> member;  // each facet of the set passes (when given)
};

void PrintTo(const GROWTH_CASE& c, std::ostream* os) { *os << c.what; }

// The L profile's concave edge: where the neighbour's far corner lies in
// front of the face.
bool at_concave_edge(const FACE* f) {
  const auto* pl = static_cast<const plane*>(f->get_surface());
  const double side = f->sense() ? -1.0 : 1.0;
  const COEDGE* c = f->loop()->start();
  do {
    if (side * pl->signed_distance(c->partner()->next()->end()->position()) > 1e-9) return true;
    c = c->next();
  } while (c != f->loop()->start());
  return false;
}

FACE* first_facet_at_concave_edge(const BODY& body) {
  for (FACE* f : faces_of(body))
    if (at_concave_edge(f)) return f;
  return nullptr;
}

bool touches_concave_corner_line(const FACE* f) {
  const COEDGE* c = f->loop()->start();
  do {
    const POSITION3 p = c->start()->position();
    if (p.x == 1.0 && p.y == 1.0) return true;
    c = c->next();
  } while (c != f->loop()->start());
  return false;
}

class Growth : public ::testing::TestWithParam<GROWTH_CASE> {};

TEST_P(Growth, TakesExactlyTheFacetsReachableAcrossEdgesWithinTheAngles) {
  const GROWTH_CASE& c = GetParam();
  LIVE_COUNTS before;
  {
    auto body = c.body();
    FACE* seed = c.seed(*body);
    ASSERT_NE(seed, nullptr);
    const int faces = root(*body)->number_of_faces();
    RECOGNIZED_FACETSET set(seed, c.minimum, c.maximum, false);
    SUBSHELL* sub = set.get_subshell_of_facetset();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->number_of_faces(), c.facets);
    EXPECT_EQ(sub->parent_shell(), root(*body));
    EXPECT_EQ(root(*body)->number_of_faces(), faces - c.facets);
    EXPECT_EQ(seed->shell(), sub);
    if (c.member) {
      for (const FACE* f : faces_of(sub)) EXPECT_TRUE(c.member(f));
    }
    expect_sound(*body, body->find_attribute(FACE_PART_ATT::type) == nullptr);
    EXPECT_EQ(set.get_subshell_of_facetset(), sub);
  }
  expect_back_to(before);
}

const VECTOR3 UP{0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, Growth,
    ::testing::Values(
        GROWTH_CASE{"box top seed flat only", box_body, [](const BODY& b) { return facet_facing(b, UP); }, 0.0, 0.0, 32,
                    [](const FACE* f) { return dot(outward(f), UP) > 0.999; }},
        GROWTH_CASE{"box top seed every angle", box_body, [](const BODY& b) { return facet_facing(b, UP); },
                    -HALF_PI, HALF_PI, 192, nullptr},
        GROWTH_CASE{"box convex edges only", box_body, [](const BODY& b) { return facet_facing(b, UP); }, 0.0,
                    HALF_PI, 192, nullptr},
        GROWTH_CASE{"box concave range stays on the top", box_body,
                    [](const BODY& b) { return facet_facing(b, UP); }, -HALF_PI, 0.0, 32, nullptr},
        GROWTH_CASE{"box no coplanar neighbour and no right angle", box_body,
                    [](const BODY& b) { return facet_facing(b, UP); }, 0.1, 0.2, 1, nullptr},
        GROWTH_CASE{"L profile concave range crosses the concave edge only",
                    [] { return mesh_body([](MESH& m) { fixtures::add_l_profile(m); }); },
                    first_facet_at_concave_edge, -HALF_PI, 0.0, 4, touches_concave_corner_line},
        GROWTH_CASE{"L profile convex range takes all over convex edges",
                    [] { return mesh_body([](MESH& m) { fixtures::add_l_profile(m); }); },
                    first_facet_at_concave_edge, 0.0, HALF_PI, 28, nullptr},
        GROWTH_CASE{"L profile strictly concave takes one neighbour",
                    [] { return mesh_body([](MESH& m) { fixtures::add_l_profile(m); }); },
                    first_facet_at_concave_edge, -HALF_PI, -0.1, 2, touches_concave_corner_line},
        // The rim turns by 135 degrees, whose sine is that of 45.
        GROWTH_CASE{"cone base stays off the sides beyond its sharp rim",
                    [] { return mesh_body([](MESH& m) { fixtures::add_pointed_cone(m, 16, 10.0, 10.0); }); },
                    [](const BODY& b) { return facet_facing(b, VECTOR3(0, 0, -1)); }, -0.9, 0.9, 16,
                    [](const FACE* f) { return outward(f).z < -0.999; }},
        GROWTH_CASE{"band within the segment angle takes the whole band",
                    [] { return mesh_body([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, false); }); },
                    [](const BODY& b) { return root(b)->face(0); }, -0.2, 0.2, 288, nullptr},
        GROWTH_CASE{"band below the segment angle takes one column",
                    [] { return mesh_body([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, false); }); },
                    [](const BODY& b) { return root(b)->face(0); }, -0.1, 0.1, 6, nullptr}),
    case_name<GROWTH_CASE>);

// ---- forced growth and existing sets --------------------------------------------

SUBSHELL* grow(FACE* seed, double lo, double hi, bool force) {
  RECOGNIZED_FACETSET set(seed, lo, hi, force);
  return set.get_subshell_of_facetset();
}

TEST(FacetSets, UnforcedGrowthLeavesAnExistingSetAlone) {
  auto body = box_body();
  SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, false);
  ASSERT_NE(top, nullptr);
  SUBSHELL* rest = grow(facet_facing(*body, VECTOR3{1, 0, 0}), -HALF_PI, HALF_PI, false);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->number_of_faces(), 160);
  EXPECT_EQ(top->number_of_faces(), 32);
  EXPECT_EQ(top->parent_shell(), root(*body));
  EXPECT_EQ(rest->parent_shell(), root(*body));
  EXPECT_EQ(root(*body)->number_of_faces(), 0);
  expect_sound(*body);
}

TEST(FacetSets, ForcedGrowthFromInsideASetMakesASetOfTheRootShellAndDestroysTheEmptiedOne) {
  auto body = box_body();
  SHELL* shell = root(*body);
  ASSERT_NE(grow(facet_facing(*body, UP), 0.0, 0.0, false), nullptr);

  SUBSHELL* all = grow(facet_facing(*body, UP), -HALF_PI, HALF_PI, true);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->number_of_faces(), 192);
  EXPECT_EQ(all->parent_shell(), shell);
  ASSERT_EQ(shell->number_of_subshells(), 1);  // the top set is gone
  EXPECT_EQ(shell->subshell(0), all);
  EXPECT_EQ(shell->number_of_faces(), 0);
  EXPECT_EQ(body->shell(0), shell);  // the emptied root shell stays
  expect_sound(*body);

  // Forced again from the same kind of seed with other angles: a new set
  // beside the big one, never inside it.
  SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, true);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->number_of_faces(), 32);
  EXPECT_EQ(top->parent_shell(), shell);
  EXPECT_EQ(all->parent_shell(), shell);
  EXPECT_EQ(all->number_of_faces(), 160);
  EXPECT_EQ(shell->number_of_subshells(), 2);
  expect_sound(*body);
}

TEST(FacetSets, UnforcedSeedInsideASetIsThatSetAndCollectsNothing) {
  auto body = box_body();
  SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, false);
  ASSERT_NE(top, nullptr);
  const std::string before = topology_dump(*body);
  // Every angle: a growth would take the whole box.
  RECOGNIZED_FACETSET set(top->face(5), -HALF_PI, HALF_PI, false);
  EXPECT_EQ(set.get_subshell_of_facetset(), top);
  EXPECT_EQ(set.get_subshell_of_facetset(), top);
  EXPECT_EQ(topology_dump(*body), before);

  LISTED_FACETSET listed({root(*body)->face(0)});
  SUBSHELL* made = listed.get_subshell_of_facetset();
  EXPECT_EQ(listed.get_subshell_of_facetset(), made);
  EXPECT_EQ(listed.collected, 1);
}

// A set holding a set: not made by facet sets, but a model may hold one.
struct NESTED_SETS {
  SUBSHELL* outer = new SUBSHELL();
  SUBSHELL* inner = new SUBSHELL();
  explicit NESTED_SETS(SHELL* shell) {
    shell->attach_subshell(outer);
    outer->attach_subshell(inner);
  }
};

TEST(FacetSets, TakingAllFacetsOfASetWithChildrenKeepsItAndItsChildren) {
  auto body = box_body();
  SHELL* shell = root(*body);
  auto [outer, inner] = NESTED_SETS(shell);
  FACE* a = shell->face(0);
  FACE* b = shell->face(1);
  FACE* c = shell->face(2);
  outer->add_face(a);
  inner->add_face(b);

  LISTED_FACETSET listed({c, a});
  SUBSHELL* made = listed.get_subshell_of_facetset();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parent_shell(), shell);
  EXPECT_EQ(faces_of(made), (std::vector<FACE*>{c, a}));
  // The emptied set still holds its child, so it stays, and so does b.
  ASSERT_EQ(shell->number_of_subshells(), 2);
  EXPECT_EQ(shell->subshell(0), outer);
  EXPECT_EQ(outer->number_of_faces(), 0);
  EXPECT_EQ(inner->parent_shell(), outer);
  EXPECT_EQ(b->shell(), inner);
  EXPECT_EQ(check_body(*body, true).faces, 192);
}

TEST(FacetSets, FirstFacetInANestedSetStillHangsTheNewSetUnderTheRootShell) {
  auto body = box_body();
  SHELL* shell = root(*body);
  auto [outer, inner] = NESTED_SETS(shell);
  FACE* a = shell->face(0);
  FACE* b = shell->face(1);
  inner->add_face(a);
  LISTED_FACETSET listed({a, b});
  SUBSHELL* made = listed.get_subshell_of_facetset();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->parent_shell(), shell);
  // The emptied inner set goes; the outer one, then without child, stays.
  ASSERT_EQ(outer->number_of_subshells(), 0);
  EXPECT_EQ(faces_of(made), (std::vector<FACE*>{b, a}));
  expect_sound(*body);
}

// The faces of the root shell enter the new set by falling position in the
// shell (each move fills the hole with the shell's last face), then the
// others in collection order; the root shell's remaining order follows.
TEST(FacetSets, FacesMoveInTheOrderOfAWalkDownTheOwner) {
  for (const std::size_t count : {1u, 3u, 7u, 60u, 190u}) {
    auto body = box_body();
    auto twin = box_body();
    SHELL* shell = root(*body);
    SHELL* twin_shell = root(*twin);
    std::vector<int> chosen(static_cast<std::size_t>(shell->number_of_faces()));
    for (std::size_t k = 0; k < chosen.size(); ++k) chosen[k] = static_cast<int>(k);
    std::shuffle(chosen.begin(), chosen.end(), std::mt19937(static_cast<unsigned>(count)));
    chosen.resize(count);

    // A set elsewhere gives two facets that come after the root's.
    auto* other = new SUBSHELL();
    auto* twin_other = new SUBSHELL();
    shell->attach_subshell(other);
    twin_shell->attach_subshell(twin_other);
    std::vector<FACE*> listed;
    std::map<int, bool> in_twin_set;
    for (std::size_t k = 0; k < chosen.size(); ++k) {
      listed.push_back(shell->face(chosen[k]));
      in_twin_set[chosen[k]] = true;
    }
    // Faces are numbered by their place before anything moves.
    std::map<const FACE*, int> number, twin_number;
    for (int i = 0; i < shell->number_of_faces(); ++i) number[shell->face(i)] = i;
    for (int i = 0; i < twin_shell->number_of_faces(); ++i) twin_number[twin_shell->face(i)] = i;
    // The other set's two facets: not chosen, taken from the end.
    std::vector<int> spare;
    for (int i = shell->number_of_faces() - 1; i >= 0 && spare.size() < 2; --i)
      if (!in_twin_set.count(i)) spare.push_back(i);
    FACE* s0 = shell->face(spare[0]);
    FACE* s1 = shell->face(spare[1]);
    FACE* t0 = twin_shell->face(spare[0]);
    FACE* t1 = twin_shell->face(spare[1]);
    other->add_face(s0);
    other->add_face(s1);
    twin_other->add_face(t0);
    twin_other->add_face(t1);
    listed.insert(listed.begin() + static_cast<long>(listed.size() / 2), s1);
    listed.push_back(s0);

    LISTED_FACETSET set(listed);
    SUBSHELL* made = set.get_subshell_of_facetset();
    ASSERT_NE(made, nullptr);

    // The twin by the plain walk down the owner.
    auto* twin_made = new SUBSHELL();
    std::map<int, bool> wanted;
    for (FACE* f : listed)
      if (f != s0 && f != s1) wanted[number[f]] = true;
    for (int i = twin_shell->number_of_faces() - 1; i >= 0; --i)
      if (wanted.count(twin_number[twin_shell->face(i)])) twin_made->add_face(twin_shell->face(i));
    twin_made->add_face(t1);
    twin_made->add_face(t0);
    twin_other->destroy();
    twin_shell->attach_subshell(twin_made);

    std::vector<int> got, expected, rest, twin_rest;
    for (FACE* f : faces_of(made)) got.push_back(number[f]);
    for (FACE* f : faces_of(twin_made)) expected.push_back(twin_number[f]);
    for (FACE* f : faces_of(shell)) rest.push_back(number[f]);
    for (FACE* f : faces_of(twin_shell)) twin_rest.push_back(twin_number[f]);
    EXPECT_EQ(got, expected) << count;
    EXPECT_EQ(rest, twin_rest) << count;
    EXPECT_EQ(shell->number_of_subshells(), 1) << "the emptied set is destroyed";
    expect_sound(*body);
  }
}

// ---- failures ------------------------------------------------------------------

TEST(FacetSets, GrowthMeetingACylinderFaceMakesNoSetAndMovesNothing) {
  auto body = mesh_body([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, true); },
                        MESH::RECONSTRUCT_CYLINDERS);
  FACE* cap = facet_facing(*body, UP);
  ASSERT_NE(cap, nullptr);
  const std::string before = topology_dump(*body);
  LIVE_COUNTS counts;
  RECOGNIZED_FACETSET set(cap, -HALF_PI, HALF_PI, false);
  EXPECT_EQ(set.get_subshell_of_facetset(), nullptr);
  EXPECT_EQ(sModule.current_id(), MSG_FACE_NOT_FACET);
  EXPECT_EQ(topology_dump(*body), before);
  expect_back_to(counts);

  // In another facet set the cylinder faces are passed over, never tested.
  auto* mantle = new SUBSHELL();
  root(*body)->attach_subshell(mantle);
  for (FACE* f : faces_of(*body))
    if (f->get_surface()->is_a(cylinder::type)) mantle->add_face(f);
  SUBSHELL* alone = grow(cap, -HALF_PI, HALF_PI, false);
  ASSERT_NE(alone, nullptr);
  EXPECT_EQ(faces_of(alone), std::vector<FACE*>{cap});
  expect_sound(*body);
}

// The user's break found at each poll of a growth in turn: no set is made,
// nothing moves and the failure names MSG_CANCELLED; past the last poll the
// whole plate is one set, as without a break.
TEST(FacetSets, BreakDuringGrowthMakesNoSetAndMovesNothing) {
  auto body = mesh_body([](MESH& m) { fixtures::add_grid_plate(m, 40, 40); });
  FACE* seed = root(*body)->face(0);
  const int facets = root(*body)->number_of_faces();
  const std::string before = topology_dump(*body);
  int stopped = 0;
  for (std::uint64_t k = 1;; ++k) {
    LIVE_COUNTS counts;
    zvx_polls_before_break() = k;
    RECOGNIZED_FACETSET set(seed, -HALF_PI, HALF_PI, false);
    SUBSHELL* made = set.get_subshell_of_facetset();
    const bool requested = BREAK_STATUS::mState != 0;
    zvx_polls_before_break() = 0;
    BREAK_STATUS::clear();
    if (made) {
      EXPECT_FALSE(requested) << "a break found at poll " << k << " was not heeded";
      EXPECT_EQ(made->number_of_faces(), facets);
      expect_sound(*body, false);
      break;
    }
    EXPECT_EQ(sModule.current_id(), MSG_CANCELLED) << "poll " << k;
    EXPECT_EQ(topology_dump(*body), before);
    expect_back_to(counts);
    ++stopped;
  }
  EXPECT_GT(stopped, 0);
}

TEST(FacetSets, SeedThatIsNoFacetFailsWithItsMessage) {
  auto body = mesh_body([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, true); },
                        MESH::RECONSTRUCT_CYLINDERS);
  FACE* mantle = nullptr;
  for (FACE* f : faces_of(*body))
    if (f->get_surface()->is_a(cylinder::type)) mantle = f;
  ASSERT_NE(mantle, nullptr);
  const std::string before = topology_dump(*body);
  EXPECT_EQ(grow(mantle, -HALF_PI, HALF_PI, false), nullptr);
  EXPECT_EQ(sModule.current_id(), MSG_FACE_NOT_FACET);
  EXPECT_EQ(topology_dump(*body), before);
}

TEST(FacetSets, FacetOfNoShellMakesNoSet) {
  LIVE_COUNTS before;
  {
    plane* sf = new plane(POSITION3{0, 0, 0}, UNITVEC3(0, 0, 1));
    std::unique_ptr<FACE> loose(new FACE(sf, false));
    EXPECT_EQ(grow(loose.get(), 0.0, 0.0, false), nullptr);
    EXPECT_EQ(sModule.current_id(), MSK_UNKNOWN_ERROR);
    EXPECT_EQ(loose->shell(), nullptr);
  }
  expect_back_to(before);
}

TEST(FacetSets, SetOverNoSubshellFailsWithTheUnknownError) {
  FACETSET set(nullptr);
  EXPECT_EQ(set.get_subshell_of_facetset(), nullptr);
  EXPECT_EQ(sModule.current_id(), MSK_UNKNOWN_ERROR);
}

// Runs repeat exactly: the set's order follows the growth, not addresses. A
// forced growth over an existing set shows it: that set's facets enter the
// new one in collection order.
TEST(FacetSets, SameGrowthGivesTheSameFacesInTheSameOrder) {
  std::vector<std::vector<int>> runs;
  std::vector<std::unique_ptr<BODY>> keep;  // other allocations in between
  for (int run = 0; run < 3; ++run) {
    auto body = box_body();
    std::map<const FACE*, int> number;
    for (int i = 0; i < root(*body)->number_of_faces(); ++i) number[root(*body)->face(i)] = i;
    ASSERT_NE(grow(facet_facing(*body, UP), 0.0, 0.0, false), nullptr);
    SUBSHELL* sub = grow(facet_facing(*body, VECTOR3{0, -1, 0}), 0.0, HALF_PI, true);
    ASSERT_NE(sub, nullptr);
    std::vector<int> order;
    for (FACE* f : faces_of(sub)) order.push_back(number[f]);
    runs.push_back(order);
    keep.push_back(box_body());
    keep.push_back(std::move(body));
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}


// ---- boundaries ------------------------------------------------------------------

POSITION3 centroid(const FACE* f) {
  VECTOR3 sum{0, 0, 0};
  int n = 0;
  const COEDGE* c = f->loop()->start();
  do {
    sum += c->start()->position() - POSITION3{0, 0, 0};
    ++n;
    c = c->next();
  } while (c != f->loop()->start());
  return POSITION3{0, 0, 0} + sum / n;
}

// The facets whose centroids lie in the box.
std::vector<FACE*> facets_within(const BODY& body, const BOX3& box) {
  std::vector<FACE*> out;
  for (FACE* f : faces_of(body))
    if (box.contains(centroid(f))) out.push_back(f);
  return out;
}

// Run-time checks on for one test; the reports of failed ones are read back.
struct CHECKS_ON {
  bool rrt = __rrt, rpt = __rpt;
  CHECKS_ON() {
    __rrt = true;
    __rpt = false;
    qrm_assert_clear_reports();
  }
  ~CHECKS_ON() {
    __rrt = rrt;
    __rpt = rpt;
  }
  static std::vector<std::string> failed() {
    std::vector<std::string> out;
    for (const ASSERT_REPORT& r : qrm_assert_reports()) {
      EXPECT_EQ(r.file, "reverse_engineering/src/facetsets");
      EXPECT_EQ(r.severity, 2);
      EXPECT_EQ(r.message, "");
      out.push_back(r.function + ": " + r.condition);
    }
    return out;
  }
};

// Each loop is a closed chain of coedges of the set's facets, each lying
// against a face outside the set.
void expect_closed_border(const BOUNDARY_LOOPS& loops, const SUBSHELL* sub) {
  for (const BOUNDARY_LOOP& loop : loops) {
    ASSERT_FALSE(loop.empty());
    for (std::size_t k = 0; k < loop.size(); ++k) {
      const COEDGE* c = loop[k];
      EXPECT_EQ(c->face()->shell(), sub);
      EXPECT_EQ(c->end(), loop[(k + 1) % loop.size()]->start()) << "coedge " << k << " of " << loop.size();
      ASSERT_EQ(c->edge()->number_of_coedges(), 2);
      EXPECT_NE(c->partner()->face()->shell(), sub);
    }
  }
}

TEST(FacetSetBoundary, SlabTopHasTwoLoopsTheOneFoundSecondFirst) {
  CHECKS_ON checks;
  std::unique_ptr<BODY> body(plate_with_hole(false));
  FACE* top = facet_facing(*body, UP);
  SUBSHELL* sub = grow(top, 0.0, 0.0, false);
  ASSERT_NE(sub, nullptr);
  ASSERT_EQ(sub->number_of_faces(), 8);

  // The first boundary coedge in the walk over the set's faces starts the
  // loop found first.
  const COEDGE* first_found = nullptr;
  for (int i = 0; i < sub->number_of_faces() && !first_found; ++i) {
    const COEDGE* c = sub->face(i)->loop()->start();
    do {
      if (c->partner()->face()->shell() != sub) {
        first_found = c;
        break;
      }
      c = c->next();
    } while (c != sub->face(i)->loop()->start());
  }
  FACETSET set(sub);
  BOUNDARY_LOOPS loops;
  set.get_boundaries(loops);
  ASSERT_EQ(loops.size(), 2u);
  expect_closed_border(loops, sub);
  EXPECT_EQ(loops.back().front(), first_found);
  std::multiset<std::size_t> sizes{loops.front().size(), loops.back().size()};
  EXPECT_EQ(sizes, (std::multiset<std::size_t>{4, 12}));
  EXPECT_TRUE(CHECKS_ON::failed().empty());
}

TEST(FacetSetBoundary, OpenEdgesOfTheMeshAreNoBorder) {
  CHECKS_ON checks;
  // The ring of squares about the hole: its inner side is the hole's open rim.
  auto body = mesh_body([](MESH& m) { fixtures::add_plate_with_hole(m, 6, 2); });
  LISTED_FACETSET ring(facets_within(*body, BOX3(POSITION3{1, 1, -1}, POSITION3{5, 5, 1})));
  ASSERT_NE(ring.get_subshell_of_facetset(), nullptr);
  EXPECT_EQ(ring.get_subshell_of_facetset()->number_of_faces(), 24);
  BOUNDARY_LOOPS loops;
  ring.get_boundaries(loops);
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops.front().size(), 16u);
  expect_closed_border(loops, ring.get_subshell_of_facetset());
  EXPECT_TRUE(CHECKS_ON::failed().empty());
  expect_sound(*body, false);
}

// ---- replacement -------------------------------------------------------------------

// A plane the test holds a reference on, as a caller does.
struct HELD_PLANE {
  plane* sf;
  HELD_PLANE(const POSITION3& root, const UNITVEC3& normal) : sf(new plane(root, normal)) { sf->add_ref(); }
  ~HELD_PLANE() { sf->release(); }
};

struct SENSE_CASE {
  const char* what;
  double nz;
  bool reversed;
};

void PrintTo(const SENSE_CASE& c, std::ostream* os) { *os << c.what; }

class Replacement : public ::testing::TestWithParam<SENSE_CASE> {};

TEST_P(Replacement, BoxTopBecomesOneFaceOnTheBorderEdges) {
  const SENSE_CASE& c = GetParam();
  LIVE_COUNTS before;
  {
    HELD_PLANE z10(POSITION3{0, 0, 10}, UNITVEC3(0, 0, c.nz));
    auto body = box_body();
    SHELL* shell = root(*body);
    SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, false);
    ASSERT_NE(top, nullptr);
    std::set<const EDGE*> border;
    for (const FACE* f : faces_of(top)) {
      const COEDGE* e = f->loop()->start();
      do {
        if (e->partner()->face()->shell() != top) border.insert(e->edge());
        e = e->next();
      } while (e != f->loop()->start());
    }
    ASSERT_EQ(border.size(), 16u);

    FACETSET set(top);
    ASSERT_EQ(set.transmogrify(z10.sf), nullptr);
    ASSERT_EQ(shell->number_of_subshells(), 1);  // the facet set is gone
    SUBSHELL* made = shell->subshell(0);
    ASSERT_EQ(made->number_of_faces(), 1);
    const FACE* face = made->face(0);
    EXPECT_EQ(face->get_surface(), z10.sf);
    EXPECT_EQ(face->sense(), c.reversed);
    ASSERT_EQ(face->number_of_loops(), 1);
    EXPECT_EQ(face->loop()->loop_type(), LOOP_OUTER);
    std::set<const EDGE*> used;
    const COEDGE* e = face->loop()->start();
    do {
      used.insert(e->edge());
      ASSERT_EQ(e->edge()->number_of_coedges(), 2);
      const FACE* side = e->partner()->face();
      EXPECT_EQ(side->shell(), shell);
      EXPECT_LT(std::fabs(outward(side).z), 1e-12);
      e = e->next();
    } while (e != face->loop()->start());
    EXPECT_EQ(used, border);
    const BODY_CHECK t = check_body(*body, true);
    EXPECT_TRUE(t.faults.empty()) << t.text();
    EXPECT_EQ(t.faces, 161);
    EXPECT_EQ(t.euler(), 2);
    // The object has no subshell left: asking makes it collect, which fails.
    EXPECT_EQ(set.get_subshell_of_facetset(), nullptr);
  }
  expect_back_to(before);
}

INSTANTIATE_TEST_SUITE_P(Sense, Replacement,
                         ::testing::Values(SENSE_CASE{"plane normal along the facets", 1.0, false},
                                           SENSE_CASE{"plane normal against the facets", -1.0, true}),
                         case_name<SENSE_CASE>);

// A surface fitted to corners read as floats misses them by their rounding,
// more than the body's resolution on a part of some size.
TEST(Replacement, SurfaceWithinTheCornersFloatRoundingIsTaken) {
  auto body = box_body();
  ASSERT_LT(body->resabs(), 3e-6);
  HELD_PLANE above(POSITION3{0, 0, 10 + 3e-6}, UNITVEC3(0, 0, 1));
  SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, false);
  ASSERT_NE(top, nullptr);
  FACETSET set(top);
  EXPECT_EQ(set.transmogrify(above.sf), nullptr);
  expect_sound(*body);
}

TEST(Replacement, SlabTopWithAHoleGetsItsPeripheryFirst) {
  std::unique_ptr<BODY> body(plate_with_hole(false));
  HELD_PLANE z1(POSITION3{0, 0, 1}, UNITVEC3(0, 0, 1));
  SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, false);
  ASSERT_NE(top, nullptr);
  FACETSET set(top);
  ASSERT_EQ(set.transmogrify(z1.sf), nullptr);
  ASSERT_EQ(root(*body)->number_of_subshells(), 1);
  const FACE* face = root(*body)->subshell(0)->face(0);
  ASSERT_EQ(face->number_of_loops(), 2);
  EXPECT_EQ(face->get_loop(0)->loop_type(), LOOP_OUTER);
  EXPECT_EQ(face->get_loop(1)->loop_type(), LOOP_INNER);
  const BODY_CHECK t = check_body(*body, true);
  EXPECT_TRUE(t.faults.empty()) << t.text();
  EXPECT_EQ(t.faces, 8 + 8 + 1);
}

// Every way a replacement fails leaves the model as it was, to the last
// entity: the coedges made on the border edges leave their rings again.
TEST(Replacement, FailedProjectionAtAnyVertexLeavesTheModelAsItWas) {
  auto body = box_body();
  HELD_PLANE z10(POSITION3{0, 0, 10}, UNITVEC3(0, 0, 1));
  SUBSHELL* top = grow(facet_facing(*body, UP), 0.0, 0.0, false);
  ASSERT_NE(top, nullptr);
  const std::string before = topology_dump(*body);
  LIVE_COUNTS counts;
  FACETSET set(top);
  int n = 1;
  for (;; ++n) {
    hx_fail_call("closest_point", n);
    MOD_INFO* failure = set.transmogrify(z10.sf);
    hx_fail_none();
    if (!failure) break;
    ASSERT_EQ(topology_dump(*body), before) << "failing projection " << n;
    expect_back_to(counts);
    ASSERT_LT(n, 100);
  }
  // The first coedge's start on its facet and on the plane, then both ends
  // of each of the 16 border coedges: 34 projections, each failed once.
  EXPECT_EQ(n, 35);
  EXPECT_EQ(root(*body)->number_of_subshells(), 1);
  EXPECT_EQ(root(*body)->subshell(0)->number_of_faces(), 1);
}

// A refused replacement leaves the model as it was to the last entity and
// reports no run-time check: each of these is ordinary input.
struct REFUSAL_CASE {
  const char* what;
  std::function<std::unique_ptr<BODY>()> body;
  std::function<std::vector<FACE*>(const BODY&)> facets;  // the set
  POSITION3 root;
  UNITVEC3 normal;
  RESOURCE_ID id;
};

void PrintTo(const REFUSAL_CASE& c, std::ostream* os) { *os << c.what; }

class RefusedReplacement : public ::testing::TestWithParam<REFUSAL_CASE> {};

TEST_P(RefusedReplacement, LeavesTheModelAsItWas) {
  const REFUSAL_CASE& c = GetParam();
  CHECKS_ON checks;
  auto body = c.body();
  HELD_PLANE sf(c.root, c.normal);
  LISTED_FACETSET set(c.facets(*body));
  ASSERT_NE(set.get_subshell_of_facetset(), nullptr);
  const std::string before = topology_dump(*body);
  LIVE_COUNTS counts;
  EXPECT_NE(set.transmogrify(sf.sf), nullptr);
  EXPECT_EQ(sModule.current_id(), c.id);
  EXPECT_EQ(topology_dump(*body), before);
  expect_back_to(counts);
  EXPECT_TRUE(CHECKS_ON::failed().empty());
}

std::vector<FACE*> all_facets(const BODY& body) { return faces_of(root(body)); }

std::vector<FACE*> box_top(const BODY& body) {
  return facets_within(body, BOX3(POSITION3{-1, -1, 9.5}, POSITION3{11, 11, 10.5}));
}

// The 10-box without its lid, one quad per side.
std::unique_ptr<BODY> open_box() {
  return mesh_body([](MESH& m) {
    const UNITVEC3 from_corners{qo_nan, qo_nan, qo_nan};
    const double q[5][4][3] = {{{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}},
                               {{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}},
                               {{10, 0, 0}, {10, 10, 0}, {10, 10, 10}, {10, 0, 10}},
                               {{10, 10, 0}, {0, 10, 0}, {0, 10, 10}, {10, 10, 10}},
                               {{0, 10, 0}, {0, 0, 0}, {0, 0, 10}, {0, 10, 10}}};
    for (const auto& c : q) {
      const POSITION3 a{c[0][0], c[0][1], c[0][2]}, b{c[1][0], c[1][1], c[1][2]}, d{c[2][0], c[2][1], c[2][2]},
          e{c[3][0], c[3][1], c[3][2]};
      m.add_triangle(a, b, d, from_corners);
      m.add_triangle(a, d, e, from_corners);
    }
  });
}

std::unique_ptr<BODY> capped_tube() {
  return mesh_body([](MESH& m) { fixtures::add_tube(m, 24, 2, 5.0, 20.0, true); });
}

// The tube's mantle: the facets whose normals lie across the axis.
std::vector<FACE*> mantle(const BODY& body) {
  std::vector<FACE*> out;
  for (FACE* f : faces_of(root(body)))
    if (std::fabs(outward(f).z) < 1e-9) out.push_back(f);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReplacement,
    ::testing::Values(
        REFUSAL_CASE{"closed set has no border", box_body, all_facets, POSITION3{0, 0, 10}, UNITVEC3(0, 0, 1),
                     MSK_UNKNOWN_ERROR},
        REFUSAL_CASE{"border runs from rim to rim of an open plate",
                     [] { return mesh_body([](MESH& m) { fixtures::add_grid_plate(m, 4, 4); }); },
                     [](const BODY& b) { return facets_within(b, BOX3(POSITION3{-1, -1, -1}, POSITION3{2, 5, 1})); },
                     POSITION3{0, 0, 0}, UNITVEC3(0, 0, 1), MSG_FACE_MESH_BOUNDARY_INCOMPLETE},
        REFUSAL_CASE{"side of a box without its lid",
                     open_box,
                     [](const BODY& b) {
                       return facets_within(b, BOX3(POSITION3{-1, -0.5, 0.1}, POSITION3{11, 0.5, 9.9}));
                     },
                     POSITION3{0, 0, 0}, UNITVEC3(0, 1, 0), MSG_FACE_MESH_BOUNDARY_INCOMPLETE},
        REFUSAL_CASE{"plane far above the top", box_body, box_top, POSITION3{0, 0, 1000}, UNITVEC3(0, 0, 1),
                     MSK_UNKNOWN_ERROR},
        // Beyond what rounding the corners to float could have moved them.
        REFUSAL_CASE{"plane 2e-5 above the top", box_body, box_top, POSITION3{0, 0, 10 + 2e-5}, UNITVEC3(0, 0, 1),
                     MSK_UNKNOWN_ERROR},
        REFUSAL_CASE{"plane through one border edge only", box_body, box_top, POSITION3{0, 0, 10},
                     UNITVEC3(1, 0, 1), MSK_UNKNOWN_ERROR},
        REFUSAL_CASE{"mantle onto the plane of one cap", capped_tube, mantle, POSITION3{0, 0, 0},
                     UNITVEC3(0, 0, -1), MSK_UNKNOWN_ERROR}),
    case_name<REFUSAL_CASE>);

// A set without border answers no loops, without a run-time check: a whole
// closed body, a set emptied by moving its facets out, a lone facet whose
// edges belong to it alone.
struct NO_BORDER_CASE {
  const char* what;
  std::function<std::unique_ptr<BODY>()> body;
  std::function<std::vector<FACE*>(const BODY&)> facets;
  bool empty_it;
};

void PrintTo(const NO_BORDER_CASE& c, std::ostream* os) { *os << c.what; }

class NoBorder : public ::testing::TestWithParam<NO_BORDER_CASE> {};

TEST_P(NoBorder, AnswersNoLoopsAndNoCheck) {
  const NO_BORDER_CASE& c = GetParam();
  CHECKS_ON checks;
  auto body = c.body();
  LISTED_FACETSET set(c.facets(*body));
  SUBSHELL* sub = set.get_subshell_of_facetset();
  ASSERT_NE(sub, nullptr);
  if (c.empty_it)
    while (sub->number_of_faces() > 0) root(*body)->add_face(sub->face(sub->number_of_faces() - 1));
  BOUNDARY_LOOPS loops;
  set.get_boundaries(loops);
  EXPECT_TRUE(loops.empty());
  EXPECT_TRUE(CHECKS_ON::failed().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoBorder,
    ::testing::Values(NO_BORDER_CASE{"closed body", box_body, all_facets, false},
                      NO_BORDER_CASE{"emptied set", box_body, box_top, true},
                      NO_BORDER_CASE{"a mesh of one facet",
                                     [] {
                                       return mesh_body([](MESH& m) {
                                         m.add_triangle(POSITION3{0, 0, 0}, POSITION3{1, 0, 0}, POSITION3{0, 1, 0},
                                                        UNITVEC3(qo_nan, qo_nan, qo_nan));
                                       });
                                     },
                                     all_facets, false}),
    case_name<NO_BORDER_CASE>);

}  // namespace
