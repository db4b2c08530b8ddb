// pairing_descents.h: the pairing trials of cylinder regions worked out ahead
// of the recognition driver on worker threads. A pairing trial's descent
// depends only on its points and its starting axis, and nearly all of a
// cylinder region's time goes into those descents; the driver prepares the
// trials of the seeds ahead of it while it grows the present one, and the
// growth takes a prepared descent whose points and start are its own to the
// bit (any other is descended again), so the regions are the same as without.
// Callers: the recognition driver (MESH::recognize_composite_regions) and
// CYLINDER_REGION::extend_region. Only the descent runs on the workers: the
// mesh, the regions and every host object stay on the calling thread, which
// is the one that calls every member here.
#pragma once

#include "host/kernel/brep/geometry.h"
#include "zorvex/reverse_engineering/src/gradient_descent_fitter.h"

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class FLAT_MESH_REGION;
class FLAT_REGION_BOUNDARY;
class MESH_REGION;
class MESH_VERTEX;

// A neighbour that a cylinder region grown from a seed tries to pair with,
// and the axis the trial starts from.
struct PAIRING_TRIAL {
  FLAT_MESH_REGION* candidate;
  UNITVEC3 axis;
  // The index of the first trial with this candidate: a neighbour met on
  // several stretches of the seed's boundary is tried again, with the same
  // points and start as the first time.
  std::uint32_t first;
};

// The pairing trials of a region grown from seed now, in the order tried
// (longest shared chord first; normals less than about 36.87 degrees apart
// and not parallel). Kept by a caller that works out the trials of many
// seeds, so that a mesh of many small regions allocates none of its memory
// per seed.
class PAIRING_TRIALS {
public:
  // The trials of seed; valid until the next call.
  const std::vector<PAIRING_TRIAL>& of(FLAT_MESH_REGION& seed);
  // The trials the last call of gave.
  const std::vector<PAIRING_TRIAL>& last() const { return m_trials; }

private:
  std::vector<PAIRING_TRIAL> m_trials;
  std::vector<std::uint32_t> m_by_candidate;
  std::vector<std::shared_ptr<FLAT_REGION_BOUNDARY>> m_boundaries;
  std::unordered_set<const MESH_REGION*> m_visited;
};

class PAIRING_DESCENTS {
public:
  // workers > 0 threads; resabs is the resolution the trials are judged by
  // (it only steers which trials are worked out ahead).
  PAIRING_DESCENTS(unsigned workers, double resabs);
  ~PAIRING_DESCENTS();
  PAIRING_DESCENTS(const PAIRING_DESCENTS&) = delete;
  PAIRING_DESCENTS& operator=(const PAIRING_DESCENTS&) = delete;

  // Workers for this machine: none on one processor (then no object is
  // worth making), at most 7.
  static unsigned default_workers();

  // Whether more seeds may be prepared: the seeds held and their points stay
  // few, since a seed that an earlier region takes makes its trials wasted.
  bool has_room() const;
  // Prepares the pairing trials of a region grown from seed as it stands
  // now: the first is queued, each later one once the one before it looks
  // rejected or its candidate is taken (a seed stops at its first accepted
  // trial).
  void prepare(FLAT_MESH_REGION& seed);
  // The descent of seed's trial with candidate as far as a worker has taken
  // it: finished, or where a worker still at it last stood (the worker then
  // stops, and the caller goes on from there, which is sooner than waiting
  // for it on a busy machine); null when there is none (not prepared, or not
  // started: the caller descends it itself). precision, when given, gets the
  // precision of the fit that takes a finished descent, where the worker
  // worked it out (CYLINDER_FITTER::precision_of), else NaN.
  const GRADIENT_DESCENT_FITTER::DESCENT* find(const FLAT_MESH_REGION* seed, const FLAT_MESH_REGION* candidate,
                                               double* precision = nullptr);
  // Whether every worker sleeps with nothing queued but trials not due yet:
  // those due are descended (tests wait for it on the calling thread).
  bool idle() const;
  // Drops region's own trials: its growth is over. When it is taken (by
  // another region, or gone), also passes over the trials of other seeds
  // that pair with it.
  void forget(const FLAT_MESH_REGION* region, bool taken = false);

private:
  enum STATE { WAITING, QUEUED, RUNNING, DONE, TAKEN };
  struct JOB {
    const FLAT_MESH_REGION* candidate;
    GRADIENT_DESCENT_FITTER::DESCENT descent;
    // Where the running descent last stood, written by its worker without
    // the mutex (a worker at nice 5 that a busy machine stops while holding
    // it would hold up the caller): a note is whole when `noted` is even and
    // the same before and after reading it. `stop` tells the worker that
    // nobody wants the descent any more.
    std::atomic<std::uint32_t> noted{0};
    std::atomic<double> noted_alpha{0.0}, noted_beta{0.0}, noted_step_size{0.0};
    std::atomic<std::uint32_t> noted_steps{0}, noted_evaluations{0};
    std::atomic<bool> stop{false};
    // The copy handed to the caller when it takes the trial over.
    GRADIENT_DESCENT_FITTER::DESCENT taken_over;
    std::shared_ptr<JOB> next;  // the seed's next trial
    // The precision of the fit that takes the finished descent, or NaN.
    double precision = qo_nan;
    STATE state = WAITING;
    bool failed = false;
    bool dropped = false;
    bool looks_rejected = false;
    // Its candidate was taken by another region (under the mutex).
    bool passed = false;
  };

  class RUNNING_JOBS;
  void work();
  // After job's descent ended on a worker: the precision of the growth's fit
  // that takes it, hence whether the growth will reject it; out of the lock.
  void judge(JOB& job) const;
  // The job's end made known, and the seed's next trial queued when this one
  // looks rejected (under the mutex).
  void settle(JOB& job);
  // Queues the trial after job, which the caller takes (under the mutex).
  void queue_next(JOB& job);
  // Queues the seed's first trial after job that is still to be tried, if
  // it waits; whether one was queued (under the mutex).
  bool queue_after(JOB& job);
  // Wakes an idle worker when the work queued since the last wake is due:
  // enough of it, or the seeds ahead few.
  void wake_when_due();
  // Wakes an idle worker, if any, after work was queued: now, or only when
  // no worker is awake to take it; never waits.
  void wake_worker(bool now);
  // After a worker's step: notes where job's descent stands now and then;
  // false when nobody wants it any more.
  static bool note_progress(const GRADIENT_DESCENT_FITTER::DESCENT& standing, void* job);
  // The last whole note of job's running descent into taken_over; false when
  // there is none yet or the worker is writing one.
  static bool read_note(JOB& job);

  const double m_resabs;
  const unsigned m_workers;
  // The calling thread's working memory of prepare, kept from seed to seed.
  PAIRING_TRIALS m_trials;
  std::vector<POSITION3> m_points;
  std::vector<const MESH_VERTEX*> m_seed_corners;
  mutable std::mutex m_mutex;
  // Counts the work posted, for idle workers to wait on. Not a condition
  // variable: its signal can block the poster until a woken waiter has run,
  // and the waiters are workers at a lower priority on a busy machine.
  std::atomic<std::uint32_t> m_posted{0};
  // The workers not asleep on m_posted.
  std::atomic<unsigned> m_awake{0};
  std::deque<std::shared_ptr<JOB>> m_queue;
  // The jobs of each seed prepared, and of each candidate among them; only
  // the calling thread touches the maps (the jobs' states are under the
  // mutex).
  std::unordered_map<const FLAT_MESH_REGION*, std::vector<std::shared_ptr<JOB>>> m_jobs;
  std::unordered_map<const FLAT_MESH_REGION*, std::vector<JOB*>> m_by_candidate;
  std::size_t m_max_seeds;
  // Trials queued since the workers were last woken (the calling thread's).
  std::size_t m_unwoken = 0;
  // The points of the trials of the seeds in m_jobs.
  std::size_t m_points_held = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};
