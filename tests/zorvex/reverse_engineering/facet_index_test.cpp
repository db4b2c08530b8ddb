// facet_index_test.cpp: the facet index relates each facet of a mesh body to
// the model face it lies on: placed into the model's frame, nearest face
// first, ties to the face classified first, refusing faces turned away or not
// holding the facet's foot; faces that are no facets stay out of it, and a
// long strip sorted along its length indexes on a small stack.
#include "host/kernel/brep/brep.h"
#include "host/kernel/brep/resolution.h"
#include "host/kernel/brep/surface.h"
#include "host/kernel/services/break_status.h"
#include "tests/fixtures/body_check.h"
#include "tests/fixtures/brep_drafts.h"
#include "tests/fixtures/mesh_fixtures.h"
#include "tests/fixtures/live_counts.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/reverse_engineering/src/facet_index.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

std::unique_ptr<BODY> body_of(const std::function<void(MESH&)>& fill, MESH::SURFACE_RECONSTRUCTION mode) {
  MESH mesh(resolution(1e-6, -1.0));
  fill(mesh);
  mesh.optimize(mesh.get_mesh_resolution());
  BODY_FACTORY factory(nullptr, 1);
  std::uint64_t faces = 0;
  return std::unique_ptr<BODY>(factory.make_body(mesh, qo_nan, 150000, mode, faces));
}


std::vector<FACE*> facets_of(FACE_MESH& index, FACE* model_face) {
  std::vector<FACE*> out;
  EXPECT_EQ(index.scan_facets_of_face(
                model_face,
                [](FACE* f, void* d) {
                  static_cast<std::vector<FACE*>*>(d)->push_back(f);
                  return SCAN_CONTINUE;
                },
                &out),
            nullptr);
  return out;
}

// Every node of the index, in no particular order.
std::vector<const FACET_FACE_NODE*> nodes_of(const FACE_MESH& index) {
  std::vector<const FACET_FACE_NODE*> out;
  std::vector<const STL_OCTREE_NODE*> stack;
  if (index.root()) stack.push_back(index.root());
  while (!stack.empty()) {
    const STL_OCTREE_NODE* n = stack.back();
    stack.pop_back();
    out.push_back(static_cast<const FACET_FACE_NODE*>(n));
    for (unsigned i = 0; i < 8; ++i)
      if (n->child(i)) stack.push_back(n->child(i));
  }
  return out;
}

POSITION3 centre_of(const FACE* f) {
  std::vector<POSITION3> corners;
  f->scan_vertices(
      [](VERTEX* v, void* d) {
        static_cast<std::vector<POSITION3>*>(d)->push_back(v->position());
        return SCAN_CONTINUE;
      },
      &corners);
  VECTOR3 sum;
  for (const POSITION3& p : corners) sum += to_vector(p);
  return to_position(sum / double(corners.size()));
}

struct PLACEMENT_CASE {
  const char* name;
  TRANSFORM3 mesh_to_model;
};

void PrintTo(const PLACEMENT_CASE& c, std::ostream* os) { *os << c.name; }

class FacetIndexPlacement : public ::testing::TestWithParam<PLACEMENT_CASE> {};

// The mesh is built where the placement's inverse puts it, so the placed
// facets lie on the exact box; without placing centres and normals alike no
// side would find its 32 facets.
TEST_P(FacetIndexPlacement, BoxMeshAgainstExactBoxGivesSixSetsOf32) {
  const LIVE_COUNTS before;
  {
    const TRANSFORM3 to_mesh = GetParam().mesh_to_model.inverse();
    auto mesh = body_of([&](MESH& m) { fixtures::add_box(m, 4, 10.0, to_mesh); }, MESH::RECONSTRUCT_NONE);
    auto model = body_of([](MESH& m) { fixtures::add_box(m, 4, 10.0); }, MESH::RECONSTRUCT_PLANES);
    const std::vector<FACE*> sides = faces_of(*model);
    ASSERT_EQ(sides.size(), 6u);
    const resolution precision(1e-3, -1.0);
    FACE_MESH index(mesh.get(), GetParam().mesh_to_model, precision);
    EXPECT_EQ(nodes_of(index).size(), 192u);
    for (FACE* side : sides) index.collect_facets_of_face(side);

    std::set<FACE*> seen;
    for (FACE* side : sides) {
      const std::vector<FACE*> facets = facets_of(index, side);
      EXPECT_EQ(facets.size(), 32u);
      for (FACE* f : facets) {
        EXPECT_TRUE(seen.insert(f).second) << "a facet in two sets";
        const POSITION3 c = centre_of(f) * GetParam().mesh_to_model;
        EXPECT_NEAR(static_cast<const plane*>(side->get_surface())->signed_distance(c), 0.0, 1e-9);
        EXPECT_EQ(f->body(), mesh.get());
      }
    }
    EXPECT_EQ(seen.size(), 192u);
  }
  expect_back_to(before);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, FacetIndexPlacement,
    ::testing::Values(PLACEMENT_CASE{"identity", TRANSFORM3()},
                      PLACEMENT_CASE{"translation", TRANSFORM3::translation({100.0, -20.0, 3.5})},
                      PLACEMENT_CASE{"quarter turn and shift",
                                     TRANSFORM3::rotation(UNITVEC3(0, 0, 1), qo_pi / 2) *
                                         TRANSFORM3::translation({-7.0, 2.0, 40.0})},
                      PLACEMENT_CASE{"turned about a slanted axis",
                                     TRANSFORM3::rotation(uvec3(1, 2, 3), 0.7)}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& ch : s)
        if (ch == ' ') ch = '_';
      return s;
    });

// The facet sets made from the index: one subshell of the mesh body's root
// shell per side of the box, holding that side's 32 facets; a model face
// whose grown box holds no facet centre gets none and changes nothing.
TEST(FacetIndex, MakesASubshellPerModelFaceAndNoneForAFaceWithoutFacets) {
  const LIVE_COUNTS before;
  {
    auto mesh = body_of([](MESH& m) { fixtures::add_box(m, 4, 10.0); }, MESH::RECONSTRUCT_NONE);
    auto model = body_of([](MESH& m) { fixtures::add_box(m, 4, 10.0); }, MESH::RECONSTRUCT_PLANES);
    // A square beside the box, on the plane of its top.
    std::unique_ptr<BODY> aside(
        build({{20, 0, 10}, {30, 0, 10}, {30, 10, 10}, {20, 10, 10}}, {FACE_DRAFT{{0, 1, 2, 3}}}, OWN_PLANES));
    std::vector<FACE*> model_faces = faces_of(*model);
    model_faces.push_back(aside->shell(0)->face(0));
    const resolution precision(1e-3, -1.0);
    FACE_MESH index(mesh.get(), TRANSFORM3(), precision);
    for (FACE* f : model_faces) index.collect_facets_of_face(f);

    SHELL* root = mesh->shell(0);
    std::set<FACE*> taken;
    for (std::size_t i = 0; i < 6; ++i) {
      std::vector<FACE*> facets = facets_of(index, model_faces[i]);
      MODEL_FACE_FACETSET set(model_faces[i], index);
      SUBSHELL* sub = set.get_subshell_of_facetset();
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(sub->parent_shell(), root);
      EXPECT_EQ(set.get_subshell_of_facetset(), sub);
      ASSERT_EQ(sub->number_of_faces(), 32);
      std::vector<FACE*> held;
      for (int k = 0; k < sub->number_of_faces(); ++k) held.push_back(sub->face(k));
      std::sort(held.begin(), held.end());
      std::sort(facets.begin(), facets.end());
      EXPECT_EQ(held, facets);
      taken.insert(held.begin(), held.end());
    }
    EXPECT_EQ(taken.size(), 192u);
    EXPECT_EQ(root->number_of_faces(), 0);
    EXPECT_EQ(root->number_of_subshells(), 6);
    const BODY_CHECK check = check_body(*mesh, true);
    EXPECT_TRUE(check.faults.empty()) << check.text();

    const std::string dump = topology_dump(*mesh);
    MODEL_FACE_FACETSET none(model_faces[6], index);
    EXPECT_EQ(none.get_subshell_of_facetset(), nullptr);
    EXPECT_EQ(topology_dump(*mesh), dump);
  }
  expect_back_to(before);
}

// The user's break found at each poll of indexing, classifying and making
// the sets in turn: it passes on as MSG_CANCELLED with the mesh as it was
// and no node or set left; past the last poll every face has its set.
TEST(FacetIndex, BreakAtEveryPollLeavesTheMeshAsItWas) {
  auto mesh = body_of([](MESH& m) { fixtures::add_box(m, 16, 10.0); }, MESH::RECONSTRUCT_NONE);
  auto model = body_of([](MESH& m) { fixtures::add_box(m, 1, 10.0); }, MESH::RECONSTRUCT_PLANES);
  const std::string before = topology_dump(*mesh);
  int stopped = 0;
  for (std::uint64_t k = 1;; ++k) {
    const LIVE_COUNTS counts;
    zvx_polls_before_break() = k;
    bool cancelled = false;
    std::vector<SUBSHELL*> made;
    try {
      FACE_MESH index(mesh.get(), TRANSFORM3(), resolution(1e-3, -1.0));
      for (FACE* f : faces_of(*model)) index.collect_facets_of_face(f);
      for (FACE* f : faces_of(*model)) {
        MODEL_FACE_FACETSET set(f, index);
        if (SUBSHELL* s = set.get_subshell_of_facetset()) made.push_back(s);
      }
    } catch (const HX_EXCEPTION&) {
      cancelled = true;
      EXPECT_EQ(sModule.current_id(), MSG_CANCELLED) << "poll " << k;
    }
    const bool requested = BREAK_STATUS::mState != 0;
    zvx_polls_before_break() = 0;
    BREAK_STATUS::clear();
    if (!cancelled) {
      EXPECT_FALSE(requested) << "a break found at poll " << k << " was not heeded";
      EXPECT_EQ(made.size(), 6u);
      break;
    }
    // Sets made before the break stay whole, the rest of the mesh untouched;
    // the test puts their facets back for the next round.
    if (made.empty()) {
      EXPECT_EQ(topology_dump(*mesh), before) << "poll " << k;
    }
    for (SUBSHELL* s : made) EXPECT_EQ(s->number_of_faces(), 512) << "poll " << k;
    EXPECT_EQ(mesh->shell(0)->number_of_faces(), 3072 - 512 * static_cast<int>(made.size()));
    for (SUBSHELL* s : made) {
      while (s->number_of_faces() > 0) mesh->shell(0)->add_face(s->face(s->number_of_faces() - 1));
      s->destroy();
    }
    expect_back_to(counts);
    ++stopped;
  }
  EXPECT_GT(stopped, 0);
}

// Classifying against a second body with the same faces leaves every facet
// with the body classified first, and classifying the first again changes
// no node at all.
TEST(FacetIndex, EqualDistanceKeepsTheFirstClassifiedAndRepeatingChangesNothing) {
  auto mesh = body_of([](MESH& m) { fixtures::add_box(m, 4, 10.0); }, MESH::RECONSTRUCT_NONE);
  auto a = body_of([](MESH& m) { fixtures::add_box(m, 4, 10.0); }, MESH::RECONSTRUCT_PLANES);
  auto b = body_of([](MESH& m) { fixtures::add_box(m, 4, 10.0); }, MESH::RECONSTRUCT_PLANES);
  const resolution precision(1e-3, -1.0);
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "a first" : "b first");
    const BODY* first = a_first ? a.get() : b.get();
    const BODY* second = a_first ? b.get() : a.get();
    FACE_MESH index(mesh.get(), TRANSFORM3(), precision);
    for (FACE* f : faces_of(*first)) index.collect_facets_of_face(f);
    std::map<const FACET_FACE_NODE*, std::pair<FACE*, double>> after_first;
    for (const FACET_FACE_NODE* n : nodes_of(index)) {
      ASSERT_NE(n->get_model_face(), nullptr);
      EXPECT_EQ(n->get_model_face()->body(), first);
      after_first[n] = {n->get_model_face(), n->get_distance()};
    }
    for (FACE* f : faces_of(*second)) index.collect_facets_of_face(f);
    for (FACE* f : faces_of(*first)) index.collect_facets_of_face(f);
    for (const FACET_FACE_NODE* n : nodes_of(index)) {
      EXPECT_EQ(n->get_model_face(), after_first[n].first);
      EXPECT_EQ(n->get_distance(), after_first[n].second);
    }
    for (FACE* f : faces_of(*second)) EXPECT_TRUE(facets_of(index, f).empty());
  }
}

// One facet, the triangle (0,0,0) (3,0,0) (0,3,0) facing +z with its centre
// c = (1,1,0), against model faces given by how they lie relative to c.
struct MODEL_FACE_DRAFT {
  double cos_tilt;      // z of the face's normal, turned from +z about the x axis
  double offset;        // the plane's distance from c along that normal
  bool reversed;        // plane normal reversed, face sense set (same face normal)
  bool notched;         // an L-shaped face whose notch holds c's foot
  double shift;         // the face moved along x so that c's foot lies this far outside (0: inside)
};

struct CLASSIFY_CASE {
  const char* name;
  std::vector<MODEL_FACE_DRAFT> faces;  // classified in this order
  int winner;                          // index into faces, -1: none
};

void PrintTo(const CLASSIFY_CASE& c, std::ostream* os) { *os << c.name; }

// One new body holding the face that draft s places around c.
BODY* model_face_body(const MODEL_FACE_DRAFT& s) {
  const UNITVEC3 n(0.0, -std::sqrt(1.0 - s.cos_tilt * s.cos_tilt), s.cos_tilt);
  const VECTOR3 u(1.0, 0.0, 0.0);
  const VECTOR3 v = cross(n, u);
  const POSITION3 foot = POSITION3(1.0, 1.0, 0.0) + s.offset * n;
  // The square [-2, 2]^2 in (u, v) around the foot; the L leaves out
  // [-0.5, 2]^2, which holds the foot.
  std::vector<std::pair<double, double>> ring;
  if (s.notched)
    ring = {{-2, -2}, {2, -2}, {2, -0.5}, {-0.5, -0.5}, {-0.5, 2}, {-2, 2}};
  else
    ring = {{-2, -2}, {2, -2}, {2, 2}, {-2, 2}};
  std::vector<POSITION3> pts;
  std::vector<int> idx;
  const double dx = s.shift > 0 ? 2.0 + s.shift : 0.0;
  for (auto [a, b] : ring) {
    idx.push_back(int(pts.size()));
    pts.push_back(foot + (a + dx) * u + b * v);
  }
  plane* pl = s.reversed ? new plane(foot, UNITVEC3(-n.x, -n.y, -n.z)) : new plane(foot, n);
  if (s.reversed) std::reverse(idx.begin(), idx.end());
  return build(pts, {FACE_DRAFT{idx, pl, s.reversed}}, OWN_PLANES);
}

class FacetIndexClassification : public ::testing::TestWithParam<CLASSIFY_CASE> {};

TEST_P(FacetIndexClassification, KeepsTheNearestFaceThatFacesItAndHoldsItsFoot) {
  const CLASSIFY_CASE& c = GetParam();
  const LIVE_COUNTS before;
  {
    auto mesh = body_of(
        [](MESH& m) {
          m.add_triangle({0, 0, 0}, {3, 0, 0}, {0, 3, 0}, UNITVEC3(qo_nan, qo_nan, qo_nan));
        },
        MESH::RECONSTRUCT_NONE);
    std::vector<std::unique_ptr<BODY>> models;
    for (const MODEL_FACE_DRAFT& s : c.faces) models.emplace_back(model_face_body(s));
    const resolution precision(1e-3, -1.0);
    FACE_MESH index(mesh.get(), TRANSFORM3(), precision);
    ASSERT_NE(index.root(), nullptr);
    for (auto& m : models) index.collect_facets_of_face(m->shell(0)->face(0));
    FACE* expected = c.winner < 0 ? nullptr : models[std::size_t(c.winner)]->shell(0)->face(0);
    EXPECT_EQ(index.root()->get_model_face(), expected);
    if (expected) {
      EXPECT_NEAR(index.root()->get_distance(), std::fabs(c.faces[std::size_t(c.winner)].offset), 1e-12);
    }
  }
  expect_back_to(before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FacetIndexClassification,
    ::testing::Values(
        CLASSIFY_CASE{"tie_goes_to_the_first", {{1, 2e-4, false, false, 0}, {1, 2e-4, false, false, 0}}, 0},
        CLASSIFY_CASE{"nearer_later_face_takes_it", {{1, 4e-4, false, false, 0}, {1, -1e-4, false, false, 0}}, 1},
        CLASSIFY_CASE{"farther_later_face_does_not", {{1, -1e-4, false, false, 0}, {1, 4e-4, false, false, 0}}, 0},
        CLASSIFY_CASE{"beyond_the_resolution", {{1, 2e-3, false, false, 0}}, -1},
        CLASSIFY_CASE{"normals_60_degrees_apart", {{0.5, 0, false, false, 0}}, -1},
        CLASSIFY_CASE{"normals_59_degrees_apart", {{0.515, 0, false, false, 0}}, 0},
        CLASSIFY_CASE{"face_turned_away", {{-1, 0, false, false, 0}}, -1},
        CLASSIFY_CASE{"sense_applied_to_the_face_normal", {{1, 0, true, false, 0}}, 0},
        CLASSIFY_CASE{"foot_in_the_notch_of_an_l", {{1, 0, false, true, 0}}, -1},
        CLASSIFY_CASE{"foot_just_outside_in_the_grown_box", {{1, 0, false, false, 5e-4}}, -1},
        CLASSIFY_CASE{"foot_on_the_border_within_the_resolution", {{1, 0, false, false, 1e-7}}, 0},
        CLASSIFY_CASE{"refused_nearer_faces_do_not_hinder",
                      {{1, 0, false, true, 0}, {0.34, 0, false, false, 0}, {1, 6e-4, false, false, 0}},
                      2}),
    [](const auto& info) { return std::string(info.param.name); });

// A mesh imported with cylinder reconstruction holds faces on a cylinder: the
// index leaves them out and relates the planar caps to themselves.
TEST(FacetIndex, FacesOnACylinderStayOutOfTheIndex) {
  const LIVE_COUNTS before;
  {
    auto tube = body_of([](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, true); },
                        MESH::RECONSTRUCT_CYLINDERS);
    std::vector<FACE*> caps, others;
    for (FACE* f : faces_of(*tube)) (is_facet(f) ? caps : others).push_back(f);
    ASSERT_EQ(caps.size(), 2u);
    ASSERT_FALSE(others.empty());
    const resolution precision(0.05, -1.0);
    FACE_MESH index(tube.get(), TRANSFORM3(), precision);
    std::set<FACE*> indexed;
    for (const FACET_FACE_NODE* n : nodes_of(index)) indexed.insert(n->get_facet());
    EXPECT_EQ(indexed, std::set<FACE*>(caps.begin(), caps.end()));
    for (FACE* f : faces_of(*tube)) index.collect_facets_of_face(f);
    for (FACE* cap : caps) EXPECT_EQ(facets_of(index, cap), std::vector<FACE*>{cap});
    for (FACE* f : others) EXPECT_TRUE(facets_of(index, f).empty());
  }
  expect_back_to(before);
}

// Collecting reads facets sorted by model face once instead of walking the
// whole tree per face: the same facets in the same order as the octree's own
// scan with facet_collector, whose answers 1 (skip what lies below) and 3
// (end) it honours alike.
TEST(FacetIndex, CollectingGivesWhatTheOctreeScanGives) {
  auto mesh = body_of([](MESH& m) { fixtures::add_box(m, 6, 10.0); }, MESH::RECONSTRUCT_NONE);
  auto model = body_of([](MESH& m) { fixtures::add_box(m, 6, 10.0); }, MESH::RECONSTRUCT_PLANES);
  const resolution precision(1e-3, -1.0);
  FACE_MESH index(mesh.get(), TRANSFORM3(), precision);
  const std::vector<FACE*> sides = faces_of(*model);
  for (FACE* f : sides) index.collect_facets_of_face(f);
  // The answer for the k-th facet met: skip below every third, end at the 40th.
  struct SEEN {
    std::vector<FACE*> facets;
    bool stops, aborts;
  };
  const FACET_CALLBACK record = [](FACE* f, void* d) {
    SEEN& s = *static_cast<SEEN*>(d);
    s.facets.push_back(f);
    if (s.aborts && s.facets.size() == 40) return SCAN_ABORT;
    return s.stops && s.facets.size() % 3 == 0 ? SCAN_STOP : SCAN_CONTINUE;
  };
  for (bool stops : {false, true})
    for (bool aborts : {false, true})
      for (FACE* side : {sides[0], sides[3], static_cast<FACE*>(nullptr)}) {
        SEEN tree{{}, stops, aborts}, sorted{{}, stops, aborts};
        FACETS_OF_FACE f{side, record, &tree};
        MOD_INFO* const tree_result = index.root()->scan(facet_collector, &f);
        MOD_INFO* const sorted_result = index.scan_facets_of_face(side, record, &sorted);
        EXPECT_EQ(sorted.facets, tree.facets) << stops << aborts;
        EXPECT_EQ(sorted_result, tree_result);
        if (!stops && !aborts) {
          EXPECT_EQ(sorted.facets.size(), side ? 72u : 0u);
        }
      }
}

// A strip sorted along its length (each centre beyond all before it) is the
// input that turns an octree built in file order into a chain.
TEST(FacetIndex, StripSortedAlongItsLengthIndexesOnASmallStack) {
  constexpr int squares = 50000;
  auto mesh = body_of([](MESH& m) { fixtures::add_grid_plate(m, squares, 1); }, MESH::RECONSTRUCT_NONE);
  // The plate recognized as one face: a loop of 10^5 edges, so each
  // containment test that walked them all would make this quadratic too.
  auto model = body_of([](MESH& m) { fixtures::add_grid_plate(m, squares, 1); }, MESH::RECONSTRUCT_PLANES);
  const std::vector<FACE*> model_faces = faces_of(*model);
  ASSERT_EQ(model_faces.size(), 1u);

  struct RUN {
    BODY* mesh;
    FACE* model_face;
    std::size_t collected = 0, depth = 0;
  } run{mesh.get(), model_faces[0]};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* data) -> void* {
                  RUN& r = *static_cast<RUN*>(data);
                  const resolution precision(1e-3, -1.0);
                  FACE_MESH index(r.mesh, TRANSFORM3(), precision);
                  index.collect_facets_of_face(r.model_face);
                  r.depth = index.root() ? index.root()->depth() : 0;
                  index.scan_facets_of_face(
                      r.model_face,
                      [](FACE*, void* d) {
                        ++*static_cast<std::size_t*>(d);
                        return SCAN_CONTINUE;
                      },
                      &r.collected);
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(run.collected, 2u * squares);
  EXPECT_LT(run.depth, 200u) << "the octree degenerated towards a chain";
}

}  // namespace
