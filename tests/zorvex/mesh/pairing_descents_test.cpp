// pairing_descents_test.cpp: the worker threads of PAIRING_DESCENTS descend
// the trials prepared ahead of the walk without the walk asking for them. A
// wake lost between a worker falling asleep and work being queued, or work
// left unwoken for good, leaves the walk to descend those trials itself: the
// regions are the same, only slower, so no test of the regions notices.
#include "tests/fixtures/mesh_fixtures.h"
#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/mesh.h"
#include "zorvex/mesh/src/pairing_descents.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const resolution res(1e-3, -1.0);

struct WINDOW_CASE {
  const char* name;
  unsigned workers;
  // Seeds prepared, or 0 for as many as the window holds.
  std::size_t seeds;
  // Whether the walk then passes all but the last seed prepared.
  bool walked;
};

void PrintTo(const WINDOW_CASE& c, std::ostream* os) { *os << c.name; }

// A lost wake hangs here (the test run's timeout reports it): nothing but
// the workers can take the work due off the queue.
void wait_until_idle(const PAIRING_DESCENTS& ahead) {
  while (!ahead.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class PairingDescentsAhead : public ::testing::TestWithParam<WINDOW_CASE> {};

TEST_P(PairingDescentsAhead, WorkersDescendTheTrialsDueUnasked) {
  const WINDOW_CASE& c = GetParam();
  MESH mesh(res);
  // The strips of a finely sliced tube pair with their neighbours.
  fixtures::add_tube(mesh, 120, 4, 50.0, 100.0, true);
  mesh.optimize(res);
  mesh.recognize_surfaces(MESH::RECONSTRUCT_PLANES, res, nullptr);
  PAIRING_DESCENTS ahead(c.workers, res.resabs());
  PAIRING_TRIALS trials;
  // Each seed prepared, with the candidate of its first trial; each while
  // the workers sleep, so that work left unwoken stays on the queue.
  std::vector<std::pair<FLAT_MESH_REGION*, const FLAT_MESH_REGION*>> prepared;
  for (MESH_REGION* r : mesh.get_regions()) {
    auto* seed = dynamic_cast<FLAT_MESH_REGION*>(r);
    if (!seed || trials.of(*seed).empty()) continue;
    if (c.seeds ? prepared.size() == c.seeds : !ahead.has_room()) break;
    prepared.emplace_back(seed, trials.last().front().candidate);
    wait_until_idle(ahead);
    ahead.prepare(*seed);
  }
  std::size_t passed = 0;
  if (c.walked)
    for (; passed + 1 < prepared.size(); ++passed) ahead.forget(prepared[passed].first);
  wait_until_idle(ahead);
  for (std::size_t i = passed; i < prepared.size(); ++i) {
    const GRADIENT_DESCENT_FITTER::DESCENT* d = ahead.find(prepared[i].first, prepared[i].second);
    ASSERT_NE(d, nullptr) << "seed " << i << " of " << prepared.size();
    EXPECT_TRUE(d->finished) << "seed " << i << " of " << prepared.size();
  }
}

// Where the system gives fewer threads than asked, the workers started take
// the work and the rest is the walk's: the walk neither ends the process nor
// waits for workers that never started.
TEST(PairingDescentsAheadStarted, FewerWorkersThanAsked) {
  MESH mesh(res);
  fixtures::add_tube(mesh, 120, 4, 50.0, 100.0, true);
  mesh.optimize(res);
  mesh.recognize_surfaces(MESH::RECONSTRUCT_PLANES, res, nullptr);
  FLAT_MESH_REGION* seed = nullptr;
  PAIRING_TRIALS trials;
  for (MESH_REGION* r : mesh.get_regions())
    if ((seed = dynamic_cast<FLAT_MESH_REGION*>(r)) && !trials.of(*seed).empty()) break;
  ASSERT_NE(seed, nullptr);
  const FLAT_MESH_REGION* candidate = trials.last().front().candidate;

  // Room for about two threads' stacks while the workers start.
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  ASSERT_GT(pages, 0);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
  rlimit tight = before;
  tight.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (20u << 20);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  auto ahead = std::make_unique<PAIRING_DESCENTS>(7, res.resabs());
  ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);

  ahead->prepare(*seed);
  wait_until_idle(*ahead);
  const GRADIENT_DESCENT_FITTER::DESCENT* d = ahead->find(seed, candidate);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->finished);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PairingDescentsAhead,
    ::testing::Values(
        // Each seed of a short window is woken for at once.
        WINDOW_CASE{"FewSeeds", 2, 3, false},
        // The far end of a full window is woken for a worker's lanes at a
        // time; what is left over comes due as the walk shortens the window.
        WINDOW_CASE{"FullWindowThenWalked", 1, 0, true}),
    [](const ::testing::TestParamInfo<WINDOW_CASE>& info) { return std::string(info.param.name); });

}  // namespace
