// mesh_deviation_test.cpp: the deviation measurement and its result without
// Lisp: which facet goes to which model face at what distance, the classes
// and their connected pieces, the orphans, placements, the regrouping walk,
// the faster way against the plain one facet by facet, and failures that
// leave no body behind.
#include "tests/fixtures/case_name.h"
#include "tests/fixtures/live_counts.h"
#include "tests/zorvex/mesh_analysis/deviation_drafts.h"

#include "tests/fixtures/mesh_fixtures.h"

#include "host/kernel/services/break_status.h"
#include "host/kernel/services/failure_injection.h"
#include "zorvex/core/src/break_poll.h"
#include "zorvex/core/src/loadmodule.h"
#include "zorvex/data_exchange/src/body_factory.h"
#include "host/kernel/services/progress.h"
#include "zorvex/core/src/global_resolution_guard.h"
#include "zorvex/mesh_analysis/src/mesh_deviation.h"
#include "zorvex/geo/src/face_corners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using OWNED = std::unique_ptr<BODY>;

FACE* face_at(BODY* body, int i) { return body->shell(0)->face(i); }

int face_count(BODY* body) {
  int n = 0;
  for (int s = 0; s < body->number_of_shells(); ++s) n += static_cast<int>(body->shell(s)->number_of_all_faces());
  return n;
}

bool face_part(const BODY* body) { return body->find_attribute(FACE_PART_ATT::type) != nullptr; }

// A result reduced to what the tests compare: per entry the copied face's
// surface and its groups as (facet count, maximum) sorted; the orphan bodies
// as (faces, shells); the counts.
struct GROUP_SUMMARY {
  int faces;
  double max;
  auto operator<=>(const GROUP_SUMMARY&) const = default;
};
struct ENTRY_SUMMARY {
  const surface* face_surface;
  std::vector<GROUP_SUMMARY> warnings, errors;
  bool operator==(const ENTRY_SUMMARY&) const = default;
};
struct SUMMARY {
  std::vector<ENTRY_SUMMARY> entries;
  std::pair<int, int> orphaned_facets{0, 0}, orphaned_faces{0, 0};  // (faces, shells)
  std::array<int, 4> counts{};  // orphaned facets, orphaned faces, warnings, errors
  bool operator==(const SUMMARY&) const = default;
};

std::vector<GROUP_SUMMARY> groups_of(const std::vector<FACET_GROUP>& groups) {
  std::vector<GROUP_SUMMARY> out;
  for (const FACET_GROUP& g : groups) {
    EXPECT_EQ(g.body->number_of_shells(), 1) << "a group is one connected piece";
    EXPECT_TRUE(face_part(g.body.get()));
    out.push_back({face_count(g.body.get()), g.max_distance});
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::pair<int, int> shape(const OWNED_BODY& b) {
  if (!b) return {0, 0};
  EXPECT_TRUE(face_part(b.get()));
  return {face_count(b.get()), b->number_of_shells()};
}

void PrintTo(const SUMMARY& s, std::ostream* os) {
  for (const ENTRY_SUMMARY& e : s.entries) {
    *os << "[entry " << e.face_surface << " warnings";
    for (const GROUP_SUMMARY& g : e.warnings) *os << " (" << g.faces << " " << g.max << ")";
    *os << " errors";
    for (const GROUP_SUMMARY& g : e.errors) *os << " (" << g.faces << " " << g.max << ")";
    *os << "] ";
  }
  *os << "orphaned facets " << s.orphaned_facets.first << "/" << s.orphaned_facets.second << " faces "
      << s.orphaned_faces.first << "/" << s.orphaned_faces.second << " counts " << s.counts[0] << " " << s.counts[1]
      << " " << s.counts[2] << " " << s.counts[3];
}

SUMMARY summarize(const DEVIATION_RESULT& r) {
  SUMMARY s;
  for (const MEASUREMENT_ENTRY& e : r.measurements) {
    EXPECT_EQ(face_count(e.model_face.get()), 1);
    EXPECT_TRUE(face_part(e.model_face.get()));
    s.entries.push_back({face_at(e.model_face.get(), 0)->get_surface(), groups_of(e.warning_facets),
                         groups_of(e.error_facets)});
  }
  s.orphaned_facets = shape(r.orphaned_mesh_facets);
  s.orphaned_faces = shape(r.orphaned_model_faces);
  s.counts = {r.orphaned_mesh_facet_count, r.orphaned_model_face_count, r.warning_mesh_facet_count,
              r.error_mesh_facet_count};
  return s;
}

DEVIATION_RESULT deviation(BODY* model, BODY* mesh, double warning, double error, bool optimized = true,
                           PROGRESS* progress = nullptr, const TRANSFORM3& model_tm = {},
                           const TRANSFORM3& mesh_tm = {}, unsigned workers = zvx_default_workers()) {
  GLOBAL_RESOLUTION_GUARD guard;
  DEVIATION_REQUEST q;
  q.model_body = model;
  q.model_tm = model_tm;
  q.mesh_body = mesh;
  q.mesh_tm = mesh_tm;
  q.warning_threshold = warning;
  q.error_threshold = error;
  q.progress = progress;
  q.optimized = optimized;
  q.workers = workers;
  return measure_mesh_deviation(q);
}

const surface* top_of(BODY* box) { return face_at(box, TOP)->get_surface(); }

TEST(MeshDeviation, LiftedTopIsOneWarningPieceOfTwoFacetsAndTheBarCountsTheFaces) {
  LIVE_COUNTS before;
  {
    OWNED model(exact_box());
    DRAFT d;
    box_mesh(d, 10.5, true);
    OWNED mesh(d.body());
    PROGRESS bar(205);
    DEVIATION_RESULT r = deviation(model.get(), mesh.get(), 0.25, 1.0, true, &bar);
    SUMMARY want;
    want.entries = {{top_of(model.get()), {{2, 0.5}}, {}}};
    want.counts = {0, 0, 2, 0};
    EXPECT_EQ(summarize(r), want);
    EXPECT_EQ(bar.max_ticks(), 6);
    EXPECT_EQ(bar.ticks(), 6);
  }
  expect_back_to(before);
}

// The same bodies measured with several thresholds and placements.
struct RESULT_CASE {
  const char* what;
  std::function<BODY*()> mesh;
  double warning, error;
  TRANSFORM3 placement;  // of both parts
  std::function<SUMMARY(BODY* model)> want;
};

class DeviationResult : public ::testing::TestWithParam<RESULT_CASE> {};

TEST_P(DeviationResult, EntriesGroupsOrphansAndCounts) {
  const RESULT_CASE& c = GetParam();
  LIVE_COUNTS before;
  {
    OWNED model(exact_box());
    OWNED mesh(c.mesh());
    for (bool optimized : {true, false}) {
      DEVIATION_RESULT r =
          deviation(model.get(), mesh.get(), c.warning, c.error, optimized, nullptr, c.placement, c.placement);
      EXPECT_EQ(summarize(r), c.want(model.get())) << (optimized ? "faster way" : "plain way");
    }
  }
  expect_back_to(before);
}

SUMMARY patches_at_warning_025_error_05(BODY* model) {
  SUMMARY s;
  s.entries = {{top_of(model), {{2, 0.25}}, {{2, 0.5}, {2, 0.75}, {2, 1.0}}}};
  s.orphaned_facets = {2, 2};  // the facet above the grown box and the tilted one
  s.orphaned_faces = {1, 1};   // the bottom
  s.counts = {2, 1, 2, 6};
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviationResult,
    ::testing::Values(
        RESULT_CASE{"identical parts give nothing to report",
                    [] {
                      DRAFT d;
                      box_mesh(d, 10, true);
                      return d.body();
                    },
                    0.05, 0.1, {}, [](BODY*) { return SUMMARY{}; }},
        RESULT_CASE{"patches from the warning threshold up, the last only touching the grown box",
                    patched_box_mesh, 0.25, 0.5, {}, patches_at_warning_025_error_05},
        RESULT_CASE{"both parts moved give the unmoved result", patched_box_mesh, 0.25, 0.5,
                    TRANSFORM3::translation({0, 0, 100}), patches_at_warning_025_error_05},
        RESULT_CASE{"a warning threshold above the error threshold makes every counted facet an error",
                    patched_box_mesh, 0.5, 0.25, {},
                    [](BODY* model) {
                      SUMMARY s = patches_at_warning_025_error_05(model);
                      s.entries = {{top_of(model), {}, {{2, 0.25}, {2, 0.5}, {2, 0.75}, {2, 1.0}}}};
                      s.counts = {2, 1, 0, 8};
                      return s;
                    }},
        RESULT_CASE{"a model face whose facets all lie below the warning threshold is not reported",
                    patched_box_mesh, 1.5, 2.0, {}, [](BODY* model) {
                      // The slack grows with the error threshold: the facet at 1.25 matches.
                      SUMMARY s = patches_at_warning_025_error_05(model);
                      s.entries = {};
                      s.orphaned_facets = {1, 1};
                      s.counts = {1, 1, 0, 0};
                      return s;
                    }}),
    case_name<RESULT_CASE>);

TEST(MeshDeviation, OnlyTheMeshMovedIsMeasuredWhereItIs) {
  // The mesh body lifted by 0.5 in its part: the lifted-top result again
  // from a mesh whose top is at 10 in its own coordinates.
  OWNED model(exact_box());
  DRAFT d;
  box_mesh(d, 10, true);
  OWNED mesh(d.body());
  const TRANSFORM3 up = TRANSFORM3::translation({0, 0, 0.5});
  DEVIATION_RESULT r = deviation(model.get(), mesh.get(), 0.25, 1.0, true, nullptr, {}, up);
  // Sides move up too: their facets still lie in the side planes, the
  // bottom's two facets now float 0.5 below the bottom face.
  SUMMARY s = summarize(r);
  std::set<const surface*> reported;
  for (const auto& e : s.entries) reported.insert(e.face_surface);
  EXPECT_EQ(reported, (std::set<const surface*>{top_of(model.get()), face_at(model.get(), BOTTOM)->get_surface()}));
  EXPECT_EQ(s.counts, (std::array<int, 4>{0, 0, 4, 0}));
}

// ---- one pair -------------------------------------------------------------------

struct PAIR_CASE {
  const char* what;
  std::vector<POSITION3> facet;  // a planar facet; 4 corners: a quad
  double want;                   // NaN: no match
};

class FacetFaceDistance : public ::testing::TestWithParam<PAIR_CASE> {};

TEST_P(FacetFaceDistance, MatchesOnlyAFacetFacingTheFaceOverItsRegion) {
  const PAIR_CASE& c = GetParam();
  OWNED model(exact_box());
  DRAFT d;
  std::vector<int> ring;
  for (const POSITION3& p : c.facet) ring.push_back(d.point(p));
  d.face(ring);
  OWNED mesh(d.body());
  GLOBAL_RESOLUTION_GUARD guard;
  const resolution res(1e-6, -1.0);
  FACET_FACE_DISTANCE m({}, {}, res, res);
  const double got = m.measure_distance(face_at(mesh.get(), 0), face_at(model.get(), TOP));
  if (std::isnan(c.want))
    EXPECT_TRUE(std::isnan(got)) << got;
  else
    EXPECT_NEAR(got, c.want, 1e-12);
}

// A facet over the top at height 11 around (5, 5), tilted about the x axis
// so that its normal makes cos t with +z.
PAIR_CASE tilted(const char* what, double cos_t, double want) {
  const double s = std::sqrt(1 - cos_t * cos_t), k = s / cos_t;
  return {what, {{4, 4, 11 + k}, {6, 4, 11 + k}, {5, 7, 11 - 2 * k}}, want};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FacetFaceDistance,
    ::testing::Values(
        PAIR_CASE{"parallel facet above the face", {{4, 4, 11}, {6, 4, 11}, {5, 7, 11}}, 1.0},
        tilted("tilt of cos 0.95 still matches", 0.95, 1.0), tilted("tilt of cos 0.85 does not", 0.85, qo_nan),
        PAIR_CASE{"reversed facet", {{4, 4, 11}, {5, 7, 11}, {6, 4, 11}}, qo_nan},
        PAIR_CASE{"centre beyond the face's edge", {{10, 4, 11}, {12, 4, 11}, {11, 7, 11}}, qo_nan},
        PAIR_CASE{"centre on the face's edge", {{9, 4, 11}, {11, 4, 11}, {10, 7, 11}}, qo_nan},
        PAIR_CASE{"a quad is measured from a point inside it", {{1, 1, 10.5}, {9, 1, 10.5}, {9, 9, 10.5}, {1, 9, 10.5}},
                  0.5}),
    case_name<PAIR_CASE>);

TEST(FacetFaceDistance, FacetOnACylinderIsNeverMatched) {
  OWNED model(exact_box());
  OWNED tube(cylinder_patch_model());
  GLOBAL_RESOLUTION_GUARD guard;
  const resolution res(1e-6, -1.0);
  FACET_FACE_DISTANCE m({}, {}, res, res);
  EXPECT_TRUE(std::isnan(m.measure_distance(face_at(tube.get(), 0), face_at(model.get(), RIGHT))));
}

TEST(MeshQuality, FacetGoesToTheFirstOfTwoFacesAtTheSameDistance) {
  DRAFT md;
  box_corners(md, 10, 10);
  md.face(box_rings()[TOP]);
  md.face(box_rings()[TOP]);
  OWNED model(md.body());
  DRAFT d;
  d.lifted_square(4, 4, 1, 10.5);
  OWNED mesh(d.body());
  for (bool optimized : {true, false}) {
    GLOBAL_RESOLUTION_GUARD guard;
    FACET_BOXES facets(mesh.get());
    const resolution res(1e-6, -1.0);
    MESH_QUALITY q(facets, {}, res, 1.0);
    q.set_optimized(optimized);
    q.measure(model.get(), {}, nullptr);
    q.for_each([&](BOXED_FACET& f) { EXPECT_EQ(f.get_model_face(), face_at(model.get(), 0)); });
    EXPECT_EQ(std::vector<FACE*>(q.get_orphaned_faces().begin(), q.get_orphaned_faces().end()),
              std::vector<FACE*>{face_at(model.get(), 1)});
  }
}

TEST(MeshQuality, TubeFacetsInACylinderPatchAcrossAngleZeroAllMatchAtTheirChordDistance) {
  OWNED model(cylinder_patch_model());
  OWNED mesh(tube_mesh_in_patch());
  GLOBAL_RESOLUTION_GUARD guard;
  FACET_BOXES facets(mesh.get());
  const resolution res(1e-6, -1.0);
  MESH_QUALITY q(facets, {}, res, 1.0);
  q.measure(model.get(), {}, nullptr);
  int matched = 0;
  q.for_each([&](BOXED_FACET& f) {
    ASSERT_EQ(f.get_model_face(), face_at(model.get(), 0));
    const POSITION3 c = FACE_CENTER_OF_GRAVITY(f.get_facet()).get_center_of_gravity();
    EXPECT_NEAR(f.get_distance_to_model_face(), 8.0 - std::hypot(c.x, c.y), 1e-12);
    EXPECT_GT(f.get_distance_to_model_face(), 0.0);
    ++matched;
  });
  EXPECT_EQ(matched, 24);
  EXPECT_TRUE(q.get_orphaned_faces().empty());
}

// ---- the faster way ----------------------------------------------------------------

struct MATCH {
  FACE* face;
  double distance;
  bool operator==(const MATCH&) const = default;
};

struct MEASURED {
  std::vector<MATCH> matches;  // in the tree's order
  std::vector<FACE*> orphaned;
  MESH_QUALITY_STATS stats;
};

MEASURED measured(BODY* model, BODY* mesh, double slack, bool optimized, const TRANSFORM3& mesh_tm = {},
                  unsigned workers = zvx_default_workers()) {
  GLOBAL_RESOLUTION_GUARD guard;
  FACET_BOXES facets(mesh, workers);
  const resolution res(mesh->resabs(), -1.0);
  MESH_QUALITY q(facets, mesh_tm, res, slack);
  q.set_optimized(optimized);
  q.set_workers(workers);
  q.measure(model, {}, nullptr);
  MEASURED m;
  q.for_each([&](BOXED_FACET& f) { m.matches.push_back({f.get_model_face(), f.get_distance_to_model_face()}); });
  m.orphaned.assign(q.get_orphaned_faces().begin(), q.get_orphaned_faces().end());
  m.stats = q.stats();
  return m;
}

// A body of a mesh fixture: every facet a face, or with plane recognition
// regions as faces (a noisy sheet: one face of many edges whose corners stand
// off its fitted plane).
BODY* fixture_body(void (*fill)(MESH&), MESH::SURFACE_RECONSTRUCTION mode) {
  MESH mesh(resolution(1e-6, -1.0));
  fill(mesh);
  mesh.optimize(mesh.get_mesh_resolution());
  BODY_FACTORY factory(nullptr, 100);
  std::uint64_t faces = 0;
  return factory.make_body(mesh, mode == MESH::RECONSTRUCT_PLANES ? 0.2 : qo_nan, 150000, mode, faces);
}

struct WAYS_CASE {
  const char* what;
  std::function<BODY*()> model, mesh;
  double slack;
  TRANSFORM3 mesh_tm;
};

// One planar face at z = 0 with a wobbly periphery of 300 edges, a round hole
// of 80 and a square hole whose sides run through rows and columns of facet
// centres of grid_mesh_over_plate (on the boundary: never matched).
BODY* plate_of_many_edges() {
  const double pi = 3.14159265358979323846;
  std::vector<std::vector<POSITION3>> rings(2);
  for (int k = 0; k < 300; ++k) {
    const double t = 2 * pi * k / 300, r = 40 + 5 * std::sin(7 * t);
    rings[0].push_back({r * std::cos(t), r * std::sin(t), 0});
  }
  for (int k = 0; k < 80; ++k) {
    const double t = -2 * pi * k / 80;
    rings[1].push_back({-15 + 7 * std::cos(t), -12 + 7 * std::sin(t), 0});
  }
  rings.push_back({{-8, 3.5, 0}, {-8, 18.5, 0}, {10, 18.5, 0}, {10, 3.5, 0}});
  SHELL* shell = new SHELL;
  shell->add_face(ring_face(new plane({0, 0, 0}, {0, 0, 1}), rings));
  return new BODY(shell, 1e-6);
}

// Squares of 1.5 over [-45, 45]^2 at z = 0.25, two triangles each, facing +z:
// facet centres at (1.5 i + 1, 1.5 j + 0.5) and (1.5 i + 0.5, 1.5 j + 1).
BODY* grid_mesh_over_plate() {
  DRAFT d;
  const int n = 60;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) d.point({1.5 * (i - n / 2), 1.5 * (j - n / 2), 0.25});
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const int a = j * (n + 1) + i;
      d.split_quad(a, a + 1, a + n + 2, a + n + 1);
    }
  return d.body();
}

class FasterWay : public ::testing::TestWithParam<WAYS_CASE> {};

TEST_P(FasterWay, GivesEveryFacetTheSameFaceAndDistanceAsThePlainWay) {
  const WAYS_CASE& c = GetParam();
  OWNED model(c.model());
  OWNED mesh(c.mesh());
  const MEASURED plain = measured(model.get(), mesh.get(), c.slack, false, c.mesh_tm);
  const MEASURED fast = measured(model.get(), mesh.get(), c.slack, true, c.mesh_tm);
  ASSERT_EQ(plain.matches.size(), fast.matches.size());
  for (std::size_t i = 0; i < plain.matches.size(); ++i) EXPECT_EQ(plain.matches[i], fast.matches[i]) << "facet " << i;
  EXPECT_EQ(plain.orphaned, fast.orphaned);
  EXPECT_GT(std::count_if(fast.matches.begin(), fast.matches.end(), [](const MATCH& m) { return m.face; }), 0);
  // The faster way lists only the candidates nearer than its best so far.
  EXPECT_LE(fast.stats.candidate_pairs, plain.stats.candidate_pairs);
  EXPECT_LE(fast.stats.projections, plain.stats.projections);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FasterWay,
    ::testing::Values(WAYS_CASE{"patched box", exact_box, patched_box_mesh, 1.0, {}},
                      WAYS_CASE{"moved mesh of the box", exact_box,
                                [] {
                                  DRAFT d;
                                  box_mesh(d, 10.5, true);
                                  return d.body();
                                },
                                2.0, TRANSFORM3::translation({0.25, 0, 0})},
                      WAYS_CASE{"tube in a cylinder patch", cylinder_patch_model, tube_mesh_in_patch, 1.0, {}},
                      WAYS_CASE{"noisy sheet against its recognized plane of many edges",
                                [] {
                                  return fixture_body([](MESH& m) { fixtures::add_noisy_sheet(m, 30, 30, 0.05, 7); },
                                                      MESH::RECONSTRUCT_PLANES);
                                },
                                [] {
                                  return fixture_body([](MESH& m) { fixtures::add_noisy_sheet(m, 30, 30, 0.05, 8); },
                                                      MESH::RECONSTRUCT_NONE);
                                },
                                1.0, TRANSFORM3::translation({0.5, 0.25, 0.01})},
                      WAYS_CASE{"noisy sphere against the exact sphere", [] { return exact_sphere(50); },
                                [] { return uv_sphere(50, 24, 48, 0.3, false); }, 10.0, {}},
                      WAYS_CASE{"grid mesh over a plate of many edges with holes", plate_of_many_edges,
                                grid_mesh_over_plate, 1.0, {}},
                      WAYS_CASE{"noisy sphere against a polyhedral sphere",
                                [] { return uv_sphere(50, 20, 40, 0.0, true); },
                                [] { return uv_sphere(50, 24, 48, 0.3, false); }, 10.0, {}},
                      WAYS_CASE{"turned and moved noisy sphere against a polyhedral sphere",
                                [] { return uv_sphere(50, 20, 40, 0.0, true); },
                                [] { return uv_sphere(50, 24, 48, 0.3, false); }, 4.0,
                                TRANSFORM3::rotation(UNITVEC3(0.6, 0.0, 0.8), 0.7) *
                                    TRANSFORM3::translation({0.5, -0.25, 0.125})}),
    case_name<WAYS_CASE>);

// Meshes large enough for the facet boxes and the faster way's passes to be
// shared with workers: the boxes, every facet's face and distance, the counts
// and the bodies are those of the calling thread alone.
TEST(SharedPasses, GiveTheSameBoxesMatchesAndBodiesAsOneThread) {
  struct CASE {
    const char* what;
    std::function<BODY*()> model;
    double warning, error;
    TRANSFORM3 mesh_tm;
  };
  // 2 * 260 + 2 * 260 * 128 = 67,080 facets, over zvx_min_shared_items.
  OWNED mesh(uv_sphere(50, 130, 260, 0.3, false));
  {
    FACET_BOXES alone(mesh.get(), 0), shared(mesh.get(), 5);
    ASSERT_GE(alone.get_size(), zvx_min_shared_items);
    EXPECT_EQ(shared.get_superbox(), mesh->bound());
    EXPECT_EQ(alone.get_superbox(), mesh->bound());
    ASSERT_EQ(alone.get_size(), shared.get_size());
    EXPECT_EQ(alone.get_center_of_gravity(), shared.get_center_of_gravity());
    for (; !alone.empty(); alone.pop(), shared.pop()) {
      ASSERT_EQ(alone.peek().get_facet(), shared.peek().get_facet());
      ASSERT_EQ(alone.peek().get_box(), shared.peek().get_box());
    }
  }
  for (const CASE& c : {CASE{"polyhedral sphere", [] { return uv_sphere(50, 20, 40, 0.0, true); }, 0.1, 0.2, {}},
                        CASE{"exact sphere, mesh turned and moved", [] { return exact_sphere(50); }, 0.15, 0.25,
                             TRANSFORM3::rotation(UNITVEC3(0.6, 0.0, 0.8), 0.7) *
                                 TRANSFORM3::translation({0.5, -0.25, 0.125})}}) {
    SCOPED_TRACE(c.what);
    OWNED model(c.model());
    const MEASURED alone = measured(model.get(), mesh.get(), 10.0, true, c.mesh_tm, 0);
    const MEASURED shared = measured(model.get(), mesh.get(), 10.0, true, c.mesh_tm, 5);
    ASSERT_EQ(alone.matches.size(), shared.matches.size());
    for (std::size_t i = 0; i < alone.matches.size(); ++i)
      ASSERT_EQ(alone.matches[i], shared.matches[i]) << "facet " << i;
    EXPECT_EQ(alone.orphaned, shared.orphaned);
    EXPECT_EQ(alone.stats.candidate_pairs, shared.stats.candidate_pairs);
    EXPECT_EQ(alone.stats.projections, shared.stats.projections);
    EXPECT_EQ(alone.stats.skipped_pairs, shared.stats.skipped_pairs);
    EXPECT_GT(std::count_if(shared.matches.begin(), shared.matches.end(), [](const MATCH& m) { return m.face; }),
              static_cast<std::ptrdiff_t>(alone.matches.size() / 2));

    const SUMMARY one = summarize(deviation(model.get(), mesh.get(), c.warning, c.error, true, nullptr, {}, c.mesh_tm, 0));
    const SUMMARY many = summarize(deviation(model.get(), mesh.get(), c.warning, c.error, true, nullptr, {}, c.mesh_tm, 5));
    EXPECT_EQ(one, many);
    EXPECT_GT(one.counts[2] + one.counts[3], 0) << "some facets reported";
  }
}

// A facet of four corners or more takes its centre from an inner point that
// the mesh's resolution decides (the faster way walks those facets after the
// others): the same faces and distances as the plain way and as one thread.
// The model's resolution is coarser than a facet, so a centre sought under it
// would be another point (the corners' mean).
TEST(SharedPasses, FacetsOfFourCornersOrMoreAreMeasuredFromTheMeshResolutionsCentre) {
  // 2 * 364 pole triangles and 180 * 364 planar quads: 66,248 facets.
  OWNED mesh(uv_sphere(50, 182, 364, 0.0, true));
  SHELL* shell = new SHELL;
  shell->add_face(new FACE(new sphere({0, 0, 0}, 50.5), false));
  OWNED model(new BODY(shell, 5.0));
  const TRANSFORM3 tm =
      TRANSFORM3::rotation(UNITVEC3(0.6, 0.0, 0.8), 0.7) * TRANSFORM3::translation({0.5, -0.25, 0.125});
  const MEASURED plain = measured(model.get(), mesh.get(), 10.0, false, tm, 0);
  const MEASURED alone = measured(model.get(), mesh.get(), 10.0, true, tm, 0);
  const MEASURED shared = measured(model.get(), mesh.get(), 10.0, true, tm, 5);
  ASSERT_GE(plain.matches.size(), zvx_min_shared_items);
  ASSERT_EQ(plain.matches.size(), alone.matches.size());
  ASSERT_EQ(plain.matches.size(), shared.matches.size());
  for (std::size_t i = 0; i < plain.matches.size(); ++i) {
    ASSERT_TRUE(plain.matches[i].face) << "facet " << i;
    ASSERT_EQ(plain.matches[i], alone.matches[i]) << "facet " << i;
    ASSERT_EQ(alone.matches[i], shared.matches[i]) << "facet " << i;
  }
  EXPECT_EQ(alone.stats.candidate_pairs, shared.stats.candidate_pairs);
  EXPECT_EQ(alone.stats.projections, shared.stats.projections);
  EXPECT_EQ(alone.stats.skipped_pairs, shared.stats.skipped_pairs);
}

// Every result body as its shells' faces' corners, in order: bodies with the
// same faces in another order differ here.
using LAYOUT = std::vector<std::vector<std::vector<std::array<double, 3>>>>;
LAYOUT layout(const OWNED_BODY& body) {
  LAYOUT out;
  if (!body) return out;
  for (int s = 0; s < body->number_of_shells(); ++s) {
    out.emplace_back();
    SHELL* shell = body->shell(s);
    for (int i = 0; i < shell->number_of_faces(); ++i) {
      out.back().emplace_back();
      shell->face(i)->scan_vertices(
          [](VERTEX* v, void* d) {
            const POSITION3 p = v->position();
            static_cast<std::vector<std::array<double, 3>>*>(d)->push_back({p.x, p.y, p.z});
            return SCAN_CONTINUE;
          },
          &out.back().back());
    }
  }
  return out;
}
struct BODIES {
  std::vector<LAYOUT> bodies;
  std::vector<double> maxima;
  std::array<int, 4> counts{};
  bool operator==(const BODIES&) const = default;
};
BODIES bodies_of(const DEVIATION_RESULT& r) {
  BODIES b;
  for (const MEASUREMENT_ENTRY& e : r.measurements) {
    b.bodies.push_back(layout(e.model_face));
    for (const auto* groups : {&e.warning_facets, &e.error_facets})
      for (const FACET_GROUP& g : *groups) {
        b.bodies.push_back(layout(g.body));
        b.maxima.push_back(g.max_distance);
      }
  }
  b.bodies.push_back(layout(r.orphaned_mesh_facets));
  b.bodies.push_back(layout(r.orphaned_model_faces));
  b.counts = {r.orphaned_mesh_facet_count, r.orphaned_model_face_count, r.warning_mesh_facet_count,
              r.error_mesh_facet_count};
  return b;
}

// The faster way reads the facets where they are and orders only the facets
// the answer is made of by the facet tree: the bodies, their faces in order,
// the maxima and counts are those of the plain way, which asks the whole
// tree; with one thread and with workers, the same pairs. Cases: a few
// facets reported, every matched facet reported, orphaned facets of a mesh
// moved off the model, no facet kept at all, and facets of four corners
// (walked after the others).
TEST(SharedPasses, FacetsReadWhereTheyAreGiveThePlainWaysBodiesInTheirOrder) {
  struct CASE {
    const char* what;
    BODY* model;
    BODY* mesh;
    double warning, error;
    TRANSFORM3 mesh_tm;
    bool some;  // some facets reported or orphaned
  };
  // 67,080 facets each, over zvx_min_shared_items.
  OWNED noisy(uv_sphere(50, 130, 260, 0.3, false)), smooth(uv_sphere(50, 130, 260, 0.0, false));
  OWNED polyhedral(uv_sphere(50, 20, 40, 0.0, true)), exact(exact_sphere(50));
  // 2 * 364 pole triangles and 180 * 364 planar quads: 66,248 facets, against
  // a sphere whose resolution is coarser than a facet.
  OWNED quads(uv_sphere(50, 182, 364, 0.0, true));
  SHELL* shell = new SHELL;
  shell->add_face(new FACE(new sphere({0, 0, 0}, 50.5), false));
  OWNED coarse(new BODY(shell, 5.0));
  for (const CASE& c :
       {CASE{"a few facets reported", polyhedral.get(), noisy.get(), 0.3, 0.45, {}, true},
        CASE{"every matched facet reported", polyhedral.get(), noisy.get(), 0.0, 0.3, {}, true},
        CASE{"mesh moved partly off the model", polyhedral.get(), noisy.get(), 0.5, 1.0,
             TRANSFORM3::translation({14, 0, 0}), true},
        CASE{"nothing kept", exact.get(), smooth.get(), 0.05, 0.1, {}, false},
        CASE{"facets of four corners, whose centres the mesh's resolution decides", coarse.get(), quads.get(), 0.49,
             0.5, TRANSFORM3::rotation(UNITVEC3(0.6, 0.0, 0.8), 0.7) * TRANSFORM3::translation({0.5, -0.25, 0.125}),
             true}}) {
    SCOPED_TRACE(c.what);
    DEVIATION_RESULT alone = deviation(c.model, c.mesh, c.warning, c.error, true, nullptr, {}, c.mesh_tm, 0);
    DEVIATION_RESULT shared = deviation(c.model, c.mesh, c.warning, c.error, true, nullptr, {}, c.mesh_tm, 5);
    DEVIATION_RESULT plain = deviation(c.model, c.mesh, c.warning, c.error, false, nullptr, {}, c.mesh_tm, 5);
    const BODIES want = bodies_of(plain);
    EXPECT_EQ(bodies_of(alone), want);
    EXPECT_EQ(bodies_of(shared), want);
    EXPECT_EQ(alone.stats.candidate_pairs, shared.stats.candidate_pairs);
    EXPECT_EQ(alone.stats.projections, shared.stats.projections);
    EXPECT_EQ(alone.stats.skipped_pairs, shared.stats.skipped_pairs);
    const int counted = want.counts[0] + want.counts[2] + want.counts[3];
    EXPECT_EQ(counted > 0, c.some) << counted;
  }
}

// The facets read where they are: every face's box read from its corners is
// the host's, and the list's bound the body's, bit for bit, on faces of every
// kind (planes with holes, quads, a cylinder patch, a sphere without loops),
// with one thread and shared.
TEST(SharedPasses, FacesReadWhereTheyAreHaveTheHostsBoxesAndBound) {
  auto same = [](const BOX3& a, const BOX3& b) {
    const double x[6] = {a.low().x, a.low().y, a.low().z, a.high().x, a.high().y, a.high().z};
    const double y[6] = {b.low().x, b.low().y, b.low().z, b.high().x, b.high().y, b.high().z};
    return std::memcmp(x, y, sizeof x) == 0;
  };
  for (BODY* raw : {plate_of_many_edges(), exact_sphere(50), cylinder_patch_model(), patched_box_mesh(),
                    uv_sphere(50, 130, 260, 0.3, false), uv_sphere(50, 182, 364, 0.0, true)}) {
    OWNED body(raw);
    for (const unsigned workers : {0u, 5u}) {
      const BODY_FACE_LIST list(body.get(), workers);
      EXPECT_TRUE(same(list.bound(), body->bound()));
      for (std::size_t i = 0; i < list.size(); ++i)
        ASSERT_TRUE(same(zvx_face_box(list[i]), list[i]->bounding_box())) << "face " << i;
    }
  }
}

// Each facet tries its candidates nearest box first and stops early: a small
// share of the pairs is projected.
TEST(FasterWay, ProjectsFewOfTheCandidatePairsOnAPolyhedralSphere) {
  OWNED model(uv_sphere(50, 20, 40, 0.0, true));
  OWNED mesh(uv_sphere(50, 24, 48, 0.3, false));
  const MEASURED plain = measured(model.get(), mesh.get(), 10.0, false);
  const MEASURED fast = measured(model.get(), mesh.get(), 10.0, true);
  EXPECT_GT(fast.stats.skipped_pairs, 0u);
  EXPECT_LT(fast.stats.projections * 5, plain.stats.projections)
      << fast.stats.projections << " of " << fast.stats.candidate_pairs << " pairs";
}

// A tube mesh against the cylinder its recognition fitted: every facet lies
// inside the cylinder at its chord's distance and is matched to it, both ways.
TEST(MeshQuality, TubeMeshMatchesItsRecognizedCylinderEverywhereAtTheChordDistance) {
  auto tube = [](MESH& m) { fixtures::add_tube(m, 48, 3, 10.0, 30.0, false); };
  OWNED model(fixture_body(tube, MESH::RECONSTRUCT_CYLINDERS));
  OWNED mesh(fixture_body(tube, MESH::RECONSTRUCT_NONE));
  for (bool optimized : {true, false}) {
    GLOBAL_RESOLUTION_GUARD guard;
    FACET_BOXES facets(mesh.get());
    const resolution res(mesh->resabs(), -1.0);
    MESH_QUALITY q(facets, {}, res, 1.0);
    q.set_optimized(optimized);
    q.measure(model.get(), {}, nullptr);
    int matched = 0;
    q.for_each([&](BOXED_FACET& f) {
      ASSERT_TRUE(f.get_model_face()) << (optimized ? "faster way" : "plain way");
      const auto* c = dynamic_cast<const cylinder*>(f.get_model_face()->get_surface());
      ASSERT_TRUE(c);
      const POSITION3 p = FACE_CENTER_OF_GRAVITY(f.get_facet()).get_center_of_gravity();
      const VECTOR3 w = p - c->axis_point();
      const double radial = len(w - dot(w, c->axis()) * c->axis());
      EXPECT_NEAR(f.get_distance_to_model_face(), std::fabs(std::fabs(c->radius()) - radial), 1e-9);
      ++matched;
    });
    EXPECT_EQ(matched, 2 * 48 * 3);
  }
}

// ---- regrouping -------------------------------------------------------------------

// The walk as the recursion it stands for, to compare the face order.
void spread(FACE* face, SHELL* shell, BODY* body) {
  for (LOOP* l = face->loop(); l; l = l->next()) {
    COEDGE* c = l->start();
    do {
      VERTEX* v = c->start();
      for (int i = 0; i < v->number_of_edges(); ++i) {
        EDGE* e = v->get_edge(i);
        COEDGE* first = e->coedge();
        COEDGE* r = first;
        do {
          FACE* f = r->face();
          if (f->shell() && f->shell()->body() == body) {
            shell->add_face(f);
            spread(f, shell, body);
          }
          r = r->partner();
        } while (r != first);
      }
      c = c->next();
    } while (c != l->start());
  }
}

std::vector<std::vector<int>> shells_by_corner_sum(BODY* body) {
  std::vector<std::vector<int>> out;
  for (int s = 0; s < body->number_of_shells(); ++s) {
    out.emplace_back();
    for (int i = 0; i < body->shell(s)->number_of_faces(); ++i) {
      FACE_CENTER_OF_GRAVITY c(body->shell(s)->face(i));
      const POSITION3 p = c.get_center_of_gravity();
      out.back().push_back(static_cast<int>(std::lround(p.x * 3 + p.y * 300 + p.z * 30000)));
    }
  }
  return out;
}

TEST(RegroupConnectedShells, ShellsAndFaceOrderAreThoseOfTheDepthFirstWalk) {
  auto draft = [] {
    DRAFT d;
    box_mesh(d, 10, false);  // one piece of ten facets
    d.lifted_square(1, 1, 1, 12);
    d.lifted_square(2, 1, 1, 12);  // shares no corner: its own points
    d.triangle({5, 5, 13}, {6, 5, 13}, {6, 6, 13});
    return d.body();
  };
  OWNED mine(draft());
  regroup_connected_shells(mine.get());

  OWNED reference(draft());
  std::vector<FACE*> faces;
  for (int i = 0; i < reference->shell(0)->number_of_faces(); ++i) faces.push_back(reference->shell(0)->face(i));
  std::vector<SHELL*> made;
  for (auto f = faces.rbegin(); f != faces.rend(); ++f) {
    if ((*f)->shell()->body() != reference.get()) continue;
    SHELL* s = new SHELL;
    made.insert(made.begin(), s);
    s->add_face(*f);
    spread(*f, s, reference.get());
  }
  while (reference->number_of_shells() > 0) delete reference->shell(0);
  for (SHELL* s : made) reference->add_shell(s);

  EXPECT_EQ(mine->number_of_shells(), 4);
  EXPECT_EQ(shells_by_corner_sum(mine.get()), shells_by_corner_sum(reference.get()));
  for (int s = 0; s < mine->number_of_shells(); ++s) EXPECT_EQ(mine->shell(s)->shell_type(), 2);
}

TEST(RegroupConnectedShells, LongStripIsOneShellWithoutDeepRecursion) {
  DRAFT d;
  const int squares = 150000;
  for (int i = 0; i <= squares; ++i) {
    d.point({double(i), 0, 0});
    d.point({double(i), 1, 0});
  }
  for (int i = 0; i < squares; ++i) d.split_quad(2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1);
  OWNED body(d.body());
  regroup_connected_shells(body.get());
  ASSERT_EQ(body->number_of_shells(), 1);
  EXPECT_EQ(body->shell(0)->number_of_faces(), 2 * squares);
}

// ---- failures ----------------------------------------------------------------------

class InjectedFailure : public ::testing::TestWithParam<const char*> {};

TEST_P(InjectedFailure, PassesOnAndLeavesNoBodyBehind) {
  OWNED model(exact_box());
  OWNED mesh(patched_box_mesh());
  for (int n : {1, 3}) {
    LIVE_COUNTS before;
    const resolution global = get_g5_geores();
    hx_fail_call(GetParam(), n);
    EXPECT_THROW(deviation(model.get(), mesh.get(), 0.25, 0.5), HX_EXCEPTION) << "call " << n;
    hx_fail_none();
    expect_back_to(before);
    EXPECT_TRUE(get_g5_geores() == global);
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, InjectedFailure, ::testing::Values("copy_faces", "closest_point"),
                         case_name<const char*>);

// The user's break found at each poll of the measurement in turn, both ways:
// it passes on as MSG_CANCELLED and leaves no body and no resolution changed;
// past the last poll the result is the one of a run without a break.
struct BREAK_CASE {
  const char* what;
  std::function<BODY*()> model, mesh;
  double warning, error;
};

class DeviationBreak : public ::testing::TestWithParam<BREAK_CASE> {};

TEST_P(DeviationBreak, StopsAtEveryPollAndLeavesNoBodyBehind) {
  const BREAK_CASE& c = GetParam();
  OWNED model(c.model());
  OWNED mesh(c.mesh());
  for (bool optimized : {true, false}) {
    SCOPED_TRACE(optimized ? "faster way" : "plain way");
    const SUMMARY whole = summarize(deviation(model.get(), mesh.get(), c.warning, c.error, optimized));
    int stopped = 0;
    for (std::uint64_t k = 1;; ++k) {
      LIVE_COUNTS before;
      const resolution global = get_g5_geores();
      zvx_polls_before_break() = k;
      std::optional<SUMMARY> s;
      try {
        s = summarize(deviation(model.get(), mesh.get(), c.warning, c.error, optimized));
      } catch (const HX_EXCEPTION&) {
        EXPECT_EQ(sModule.current_id(), MSG_CANCELLED) << "poll " << k;
      }
      const bool requested = BREAK_STATUS::mState != 0;
      zvx_polls_before_break() = 0;
      BREAK_STATUS::clear();
      expect_back_to(before);
      EXPECT_TRUE(get_g5_geores() == global);
      if (s) {
        EXPECT_FALSE(requested) << "a break found at poll " << k << " was not heeded";
        EXPECT_EQ(*s, whole);
        break;
      }
      ++stopped;
    }
    EXPECT_GT(stopped, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DeviationBreak,
    ::testing::Values(BREAK_CASE{"patched box", exact_box, patched_box_mesh, 0.25, 0.5},
                      BREAK_CASE{"grid over a plate of many edges", plate_of_many_edges, grid_mesh_over_plate,
                                 0.1, 0.2}),
    case_name<BREAK_CASE>);

}  // namespace
