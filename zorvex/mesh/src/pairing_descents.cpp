// pairing_descents.cpp: the order of a seed's pairing trials and the worker
// threads that descend them ahead of the driver.
#include "zorvex/mesh/src/pairing_descents.h"

#include "zorvex/mesh/src/flat_mesh_region.h"
#include "zorvex/mesh/src/flat_region_boundary.h"
#include "zorvex/mesh/src/mesh_polygon_coedge.h"
#include "zorvex/mesh/src/mesh_vertex.h"
#include "zorvex/core/src/worker_threads.h"
#include "zorvex/reverse_engineering/src/cylinder_fitter.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>

namespace {
// Normals closer than this cosine (about 36.87 degrees) are tried as a pair.
constexpr double pairing_cosine = 0.8;

// The workers' nice value (per thread on Linux).
constexpr int worker_niceness = 5;

// Seeds prepared ahead of the walk, per worker.
constexpr std::size_t seeds_per_worker = 32;

// The points of the trials held for the seeds ahead at most (a seed is
// prepared while less are held): the strips of a large cylinder that the
// first region of it takes would otherwise have their trials copied and
// descended in vain, all of them at once.
constexpr std::size_t points_ahead = std::size_t{1} << 19;

// A running descent notes where it stands every so many steps.
constexpr std::uint32_t steps_between_notes = 32;

using BOUNDARY_PTR = std::shared_ptr<FLAT_REGION_BOUNDARY>;

// The longest chord on top of the heap; equal chords (common on regular
// meshes) in the order of their start corners, so that the pairing does not
// follow the order the boundaries were gathered in.
bool shorter_chord(const BOUNDARY_PTR& a, const BOUNDARY_PTR& b) {
  const double la = a->measure_secant_length2(), lb = b->measure_secant_length2();
  if (la != lb) return la < lb;
  const POSITION3 pa = a->get_start().get_start_vertex().location(), pb = b->get_start().get_start_vertex().location();
  return std::tie(pa.x, pa.y, pa.z) < std::tie(pb.x, pb.y, pb.z);
}
}  // namespace

const std::vector<PAIRING_TRIAL>& PAIRING_TRIALS::of(FLAT_MESH_REGION& S) {
  const UNITVEC3 nS = S.get_normal();
  std::vector<BOUNDARY_PTR>& boundaries = m_boundaries;
  boundaries.clear();
  m_visited.clear();
  FLAT_REGION_BOUNDARY::gather_manifold_boundaries(S, boundaries, m_visited);
  std::make_heap(boundaries.begin(), boundaries.end(), shorter_chord);
  std::vector<PAIRING_TRIAL>& trials = m_trials;
  trials.clear();
  while (!boundaries.empty()) {
    std::pop_heap(boundaries.begin(), boundaries.end(), shorter_chord);
    FLAT_MESH_REGION* candidate = &boundaries.back()->get_flat_neighbor_region();
    boundaries.pop_back();
    const UNITVEC3 nN = candidate->get_normal();
    if (dot(nN, nS) <= pairing_cosine) continue;
    const UNITVEC3 axis = uvec3(cross(nS, nN));
    if (qo_is_nan(axis.x) || qo_is_nan(axis.y) || qo_is_nan(axis.z)) continue;
    trials.push_back({candidate, axis, static_cast<std::uint32_t>(trials.size())});
  }
  // Each trial's first of the same candidate: the trials in the order of
  // their candidates, those of one candidate in the order tried.
  std::vector<std::uint32_t>& order = m_by_candidate;
  order.resize(trials.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::less<const FLAT_MESH_REGION*> before;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return trials[a].candidate != trials[b].candidate ? before(trials[a].candidate, trials[b].candidate) : a < b;
  });
  for (std::size_t i = 1; i < order.size(); ++i)
    if (trials[order[i]].candidate == trials[order[i - 1]].candidate) trials[order[i]].first = trials[order[i - 1]].first;
  return trials;
}

PAIRING_DESCENTS::PAIRING_DESCENTS(unsigned workers, double resabs)
    : m_resabs(resabs), m_workers(workers), m_max_seeds(seeds_per_worker * std::max(1u, workers)) {
  m_awake = workers;
  try {
    worker_threads_detail::start_quietly(m_threads, workers, [this] { work(); });
  } catch (...) {
    // Fewer workers than asked (the system's limit): the calling thread
    // descends what they do not reach, and must not wait for the others.
    m_awake -= workers - static_cast<unsigned>(m_threads.size());
  }
}

PAIRING_DESCENTS::~PAIRING_DESCENTS() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_posted.fetch_add(1, std::memory_order_release);
  m_posted.notify_all();
  for (std::thread& t : m_threads) t.join();
}

unsigned PAIRING_DESCENTS::default_workers() { return zvx_default_workers(); }

bool PAIRING_DESCENTS::idle() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_queue.size() <= m_unwoken && m_awake.load(std::memory_order_seq_cst) == 0;
}

bool PAIRING_DESCENTS::has_room() const { return m_jobs.size() < m_max_seeds && m_points_held < points_ahead; }

void PAIRING_DESCENTS::prepare(FLAT_MESH_REGION& S) {
  const std::vector<PAIRING_TRIAL>& trials = m_trials.of(S);
  if (trials.empty()) return;
  // The trial's points as the growth adds them: the seed's corner visits,
  // then those of the candidate whose corner the seed does not have.
  std::vector<POSITION3>& points = m_points;
  // The seed's corners sorted: a seed has few, and a search of them costs
  // less than a hash set made for every seed.
  std::vector<const MESH_VERTEX*>& seed_corners = m_seed_corners;
  const std::less<const MESH_VERTEX*> before;
  points.clear();
  seed_corners.clear();
  S.for_each_polygon_vertex([&](MESH_VERTEX& v) {
    points.push_back(v.location());
    seed_corners.push_back(&v);
  });
  std::sort(seed_corners.begin(), seed_corners.end(), before);
  seed_corners.erase(std::unique(seed_corners.begin(), seed_corners.end()), seed_corners.end());
  const std::size_t seed_points = points.size();
  std::vector<std::shared_ptr<JOB>> jobs;
  jobs.reserve(trials.size());
  for (const PAIRING_TRIAL& t : trials) {
    // A repeated trial is the first's again: the growth does not try it.
    if (t.first != static_cast<std::size_t>(&t - trials.data())) continue;
    auto job = std::make_shared<JOB>();
    job->candidate = t.candidate;
    points.resize(seed_points);
    t.candidate->for_each_polygon_vertex([&](MESH_VERTEX& v) {
      if (!std::binary_search(seed_corners.begin(), seed_corners.end(), &v, before)) points.push_back(v.location());
    });
    job->descent.points.assign(points.begin(), points.end());
    m_points_held += points.size();
    job->descent.initial = GRADIENT_DESCENT_FITTER::compute_polar_coordinates(t.axis);
    if (!jobs.empty()) jobs.back()->next = job;
    m_by_candidate[t.candidate].push_back(job.get());
    jobs.push_back(std::move(job));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    jobs.front()->state = QUEUED;
    m_queue.push_back(jobs.front());
  }
  m_jobs[&S] = std::move(jobs);
  ++m_unwoken;
  wake_when_due();
}

const GRADIENT_DESCENT_FITTER::DESCENT* PAIRING_DESCENTS::find(const FLAT_MESH_REGION* seed,
                                                               const FLAT_MESH_REGION* candidate, double* precision) {
  if (precision) *precision = qo_nan;
  wake_when_due();
  const auto it = m_jobs.find(seed);
  if (it == m_jobs.end()) return nullptr;
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const std::shared_ptr<JOB>& job : it->second) {
    if (job->candidate != candidate) continue;
    if (job->state == DONE) {
      if (job->failed) return nullptr;
      if (precision) *precision = job->precision;
      return &job->descent;
    }
    const bool running = job->state == RUNNING;
    if (job->state == QUEUED) m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
    job->state = TAKEN;
    job->stop = true;
    queue_next(*job);
    if (running && read_note(*job)) {
      job->taken_over.points = job->descent.points;
      job->taken_over.initial = job->descent.initial;
      return &job->taken_over;
    }
    return nullptr;
  }
  return nullptr;
}

void PAIRING_DESCENTS::queue_next(JOB& job) {
  // The caller descends job itself, and no worker judges it: the seed's next
  // trial is wanted if it fails, as a worker would have found.
  if (queue_after(job)) wake_worker(true);
}

bool PAIRING_DESCENTS::queue_after(JOB& job) {
  // Trials whose candidate another region took are never tried: past them.
  const std::shared_ptr<JOB>* next = &job.next;
  while (*next && (*next)->passed) next = &(*next)->next;
  if (!*next || (*next)->state != WAITING) return false;
  (*next)->state = QUEUED;
  m_queue.push_front(*next);
  return true;
}

void PAIRING_DESCENTS::wake_when_due() {
  // Work for the far end of a full window is not wanted for many seeds yet,
  // and a wake costs the calling thread a system call whenever a worker
  // sleeps: the workers are woken once per a worker's lanes of such work,
  // or at once while the window is less than half full (large seeds, the
  // end of the walk).
  if (m_unwoken >= CYLINDER_DESCENTS::lanes || (m_unwoken > 0 && 2 * m_jobs.size() < m_max_seeds))
    wake_worker(false);
}

void PAIRING_DESCENTS::wake_worker(bool now) {
  m_unwoken = 0;
  m_posted.fetch_add(1, std::memory_order_seq_cst);
  // A worker awake takes the work as its lanes come free, and wakes another
  // when the queue outgrows its lanes.
  if (now || m_awake.load(std::memory_order_seq_cst) == 0) m_posted.notify_one();
}

void PAIRING_DESCENTS::forget(const FLAT_MESH_REGION* region, bool taken) {
  const auto seed = m_jobs.find(region);
  const auto tried = taken ? m_by_candidate.find(region) : m_by_candidate.end();
  if (seed == m_jobs.end() && tried == m_by_candidate.end()) return;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (tried != m_by_candidate.end())
      for (JOB* job : tried->second) {
        // No growth will try this pair: its seed's next trial is wanted as
        // if it had failed.
        job->passed = true;
        switch (job->state) {
          case QUEUED:
            m_queue.erase(std::find_if(m_queue.begin(), m_queue.end(),
                                       [&](const std::shared_ptr<JOB>& queued_job) { return queued_job.get() == job; }));
            job->state = TAKEN;
            queued = queue_after(*job) || queued;
            break;
          case RUNNING: job->stop = true; break;  // settled as passed when its worker ends it
          case DONE:
            if (!job->looks_rejected) queued = queue_after(*job) || queued;
            break;
          default: break;  // passed over when its turn comes, or the caller's own
        }
      }
    if (seed != m_jobs.end())
      for (const std::shared_ptr<JOB>& job : seed->second) {
        if (job->state == QUEUED) m_queue.erase(std::find(m_queue.begin(), m_queue.end(), job));
        job->dropped = true;
        job->stop = true;
        job->next.reset();
      }
  }
  if (tried != m_by_candidate.end()) m_by_candidate.erase(tried);
  if (seed != m_jobs.end()) {
    for (const std::shared_ptr<JOB>& job : seed->second) {
      const auto it = m_by_candidate.find(job->candidate);
      if (it == m_by_candidate.end()) continue;
      std::vector<JOB*>& jobs = it->second;
      const auto at = std::find(jobs.begin(), jobs.end(), job.get());
      if (at != jobs.end()) jobs.erase(at);
      if (jobs.empty()) m_by_candidate.erase(it);
    }
    for (const std::shared_ptr<JOB>& job : seed->second) m_points_held -= job->descent.points.size();
    m_jobs.erase(seed);
  }
  // The trials queued here, and those left at the far end of a window now
  // shorter, may be due.
  if (queued) ++m_unwoken;
  wake_when_due();
}

// The trials a worker descends side by side: taken from the queue as lanes
// come free, told the notes of each, and settled as each ends.
class PAIRING_DESCENTS::RUNNING_JOBS final : public CYLINDER_DESCENTS::SOURCE {
public:
  explicit RUNNING_JOBS(PAIRING_DESCENTS& owner) : m_owner(owner) {}

  GRADIENT_DESCENT_FITTER::DESCENT* next() override {
    JOB* job;
    bool more;
    {
      std::lock_guard<std::mutex> lock(m_owner.m_mutex);
      if (m_owner.m_stop || m_owner.m_queue.empty()) return nullptr;
      m_running.push_back(std::move(m_owner.m_queue.front()));
      m_owner.m_queue.pop_front();
      job = m_running.back().get();
      job->state = RUNNING;
      more = !m_owner.m_queue.empty();
    }
    // Its lanes full, this worker leaves the rest to one asleep (which
    // wakes for a new count only: a notice alone puts it back to sleep).
    if (more && m_running.size() >= CYLINDER_DESCENTS::lanes &&
        m_owner.m_awake.load(std::memory_order_seq_cst) < m_owner.m_workers) {
      m_owner.m_posted.fetch_add(1, std::memory_order_seq_cst);
      m_owner.m_posted.notify_one();
    }
    return &job->descent;
  }
  bool progress(GRADIENT_DESCENT_FITTER::DESCENT& d) override { return note_progress(d, &*find(d)->get()); }
  void done(GRADIENT_DESCENT_FITTER::DESCENT& d) override {
    const auto it = find(d);
    const std::shared_ptr<JOB> job = *it;
    m_running.erase(it);
    m_owner.judge(*job);
    std::lock_guard<std::mutex> lock(m_owner.m_mutex);
    m_owner.settle(*job);
  }
  // Out of memory: the growth descends these trials itself.
  void fail_all() {
    std::lock_guard<std::mutex> lock(m_owner.m_mutex);
    for (const std::shared_ptr<JOB>& job : m_running) {
      job->failed = true;
      job->looks_rejected = true;
      m_owner.settle(*job);
    }
    m_running.clear();
  }

private:
  std::vector<std::shared_ptr<JOB>>::iterator find(const GRADIENT_DESCENT_FITTER::DESCENT& d) {
    return std::find_if(m_running.begin(), m_running.end(),
                        [&](const std::shared_ptr<JOB>& job) { return &job->descent == &d; });
  }

  PAIRING_DESCENTS& m_owner;
  std::vector<std::shared_ptr<JOB>> m_running;
};

void PAIRING_DESCENTS::work() {
  // The calling thread's growth is the critical path, and it never waits
  // for a worker: on a busy machine the workers yield to it.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), worker_niceness);
  RUNNING_JOBS running(*this);
  for (;;) {
    const std::uint32_t posted = m_posted.load(std::memory_order_acquire);
    bool idle;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop) return;
      idle = m_queue.empty();
    }
    if (idle) {
      // Asleep only while no work was posted since posted was read: the
      // poster, seeing no worker awake, wakes one.
      m_awake.fetch_sub(1, std::memory_order_seq_cst);
      if (m_posted.load(std::memory_order_seq_cst) == posted) m_posted.wait(posted, std::memory_order_acquire);
      m_awake.fetch_add(1, std::memory_order_seq_cst);
      continue;
    }
    try {
      CYLINDER_DESCENTS::run(running);
    } catch (...) {
      running.fail_all();
    }
  }
}

void PAIRING_DESCENTS::settle(JOB& job) {
  if (job.state == RUNNING) {
    job.state = DONE;
    // Stopped because its seed was dropped meanwhile: nothing to take.
    if (!job.descent.finished) job.failed = true;
  }
  // The seed's next trial is wanted only when this one fails; it is nearer
  // the walk than the seeds queued behind it.
  if (!job.dropped && (job.looks_rejected || job.passed)) queue_after(job);
}

bool PAIRING_DESCENTS::note_progress(const GRADIENT_DESCENT_FITTER::DESCENT& standing, void* of) {
  if (standing.steps % steps_between_notes) return true;
  JOB& job = *static_cast<JOB*>(of);
  if (job.stop.load(std::memory_order_relaxed)) return false;
  const std::uint32_t count = job.noted.load(std::memory_order_relaxed);
  job.noted.store(count + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  job.noted_alpha.store(standing.result.x(), std::memory_order_relaxed);
  job.noted_beta.store(standing.result.y(), std::memory_order_relaxed);
  job.noted_step_size.store(standing.step_size, std::memory_order_relaxed);
  job.noted_steps.store(standing.steps, std::memory_order_relaxed);
  job.noted_evaluations.store(standing.evaluations, std::memory_order_relaxed);
  job.noted.store(count + 2, std::memory_order_release);
  return true;
}

bool PAIRING_DESCENTS::read_note(JOB& job) {
  const std::uint32_t before = job.noted.load(std::memory_order_acquire);
  if (before == 0 || (before & 1)) return false;
  GRADIENT_DESCENT_FITTER::DESCENT& d = job.taken_over;
  d.result = VECTOR2(job.noted_alpha.load(std::memory_order_relaxed), job.noted_beta.load(std::memory_order_relaxed));
  d.step_size = job.noted_step_size.load(std::memory_order_relaxed);
  d.steps = job.noted_steps.load(std::memory_order_relaxed);
  d.evaluations = job.noted_evaluations.load(std::memory_order_relaxed);
  d.finished = false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return job.noted.load(std::memory_order_relaxed) == before;
}

void PAIRING_DESCENTS::judge(JOB& job) const {
  if (!job.descent.finished) return;
  try {
    job.precision = CYLINDER_FITTER::precision_of(job.descent);
    // A NaN (the host would be asked) counts as rejected here: the growth
    // measures it itself.
    job.looks_rejected = !(job.precision <= m_resabs);
  } catch (...) {
    // Out of memory: the growth descends this trial itself.
    job.failed = true;
    job.looks_rejected = true;
  }
}
