/*
 * Runs indexed work on POSIX threads in two ways. run_workers starts one thread per index and
 * joins them all, while WorkerTeam keeps its helpers asleep between steps. A team step is
 * published under the lock by raising a counter; the caller and helpers then claim indices from a
 * shared atomic, and the caller waits until every helper has reported. Exceptions are caught on
 * the thread where they occur, and the first one is rethrown to the caller after the work has
 * ended. A team handles one step at a time, so run must not be called on it concurrently or from
 * within a body.
 */
#include "stems/workers.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "stems/start_hook.h"

namespace tavrik::stems {
namespace {

struct Shared {
  const std::function<void(std::size_t)>* body;
  std::mutex fault_lock;
  std::exception_ptr fault;
};

struct Job {
  Shared* shared;
  std::size_t index;
};

void* worker_main(void* p) {
  Job* job = static_cast<Job*>(p);
  // An exception that left a thread's start routine would end the process, so it is stored for
  // run_workers to rethrow.
  try {
    run_worker_start_hook_once();
    (*job->shared->body)(job->index);
  } catch (...) {
    std::lock_guard lock(job->shared->fault_lock);
    if (!job->shared->fault) job->shared->fault = std::current_exception();
  }
  return nullptr;
}

// Claims indices of the current step until none is left; the first fault is kept.
void claim_all(std::atomic<std::size_t>& next, std::size_t count, const std::function<void(std::size_t)>& body,
               std::mutex& fault_lock, std::exception_ptr& fault) {
  // Each claimer overshoots once to learn that nothing is left: with count 3 and three claimers,
  // next ends at 6. A fault does not stop the claiming, so the remaining indices still run.
  for (std::size_t i = next++; i < count; i = next++) {
    try {
      body(i);
    } catch (...) {
      std::lock_guard lock(fault_lock);
      if (!fault) fault = std::current_exception();
    }
  }
}

// Default attributes inherit the creator's policy; a separation started from
// a real-time thread must still run its workers at the normal one.
int start_normal(pthread_t* t, void* (*main)(void*), void* arg) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Without explicit scheduling, the policy and priority set below would be ignored in favour of
  // the creator's.
  int rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  if (!rc) rc = pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  sched_param normal{};
  if (!rc) rc = pthread_attr_setschedparam(&attr, &normal);
  if (!rc) rc = pthread_create(t, &attr, main, arg);
  pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace

void run_workers(std::size_t count, const std::function<void(std::size_t)>& body) {
  Shared shared{&body, {}, {}};
  // Sized up front because each thread holds a pointer to its element, which a reallocation would
  // invalidate.
  std::vector<Job> jobs(count);
  std::vector<pthread_t> threads;
  threads.reserve(count);
  int failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    jobs[i] = Job{&shared, i};
    pthread_t t;
    failed = start_normal(&t, worker_main, &jobs[i]);
    if (failed) break;
    threads.push_back(t);
  }
  // Comes before either throw: the threads use shared and jobs, which live on this stack frame.
  for (pthread_t t : threads) pthread_join(t, nullptr);
  // A body's exception takes precedence over a failure to start a thread.
  if (shared.fault) std::rethrow_exception(shared.fault);
  if (failed) throw std::system_error(failed, std::generic_category(), "worker thread");
}

// Every helper takes part in every step and reports its end, so that no helper
// still claims indices of a step the caller has left.
struct WorkerTeam::State {
  std::mutex lock;
  std::condition_variable wake, ended;
  std::uint64_t step = 0;
  std::size_t reported = 0;
  bool stop = false;
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::mutex fault_lock;
  std::exception_ptr fault;
  std::vector<pthread_t> threads;
};

namespace {

void* team_main(void* p) {
  auto* s = static_cast<WorkerTeam::State*>(p);
  run_worker_start_hook_once();
  std::unique_lock lock(s->lock);
  // Steps are numbered from 1, so a helper that first gets the lock after a step was published
  // still sees a difference and joins in.
  for (std::uint64_t seen = 0;;) {
    s->wake.wait(lock, [&] { return s->stop || s->step != seen; });
    if (s->stop) return nullptr;
    seen = s->step;
    // Copied while the lock is held, as the claiming below runs without it.
    const std::function<void(std::size_t)>* body = s->body;
    const std::size_t count = s->count;
    lock.unlock();
    claim_all(s->next, count, *body, s->fault_lock, s->fault);
    lock.lock();
    // The last helper to report wakes the caller. The count is of helpers that really started, not
    // of those asked for.
    if (++s->reported == s->threads.size()) s->ended.notify_one();
  }
}

}  // namespace

WorkerTeam::WorkerTeam(unsigned helpers) : state_(std::make_unique<State>()) {
  // Helpers are counted as they start, under the lock their steps wait on.
  std::lock_guard lock(state_->lock);
  state_->threads.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    pthread_t t;
    // The team simply stays smaller; with no helpers at all, the caller does every index in run.
    if (start_normal(&t, team_main, state_.get())) break;
    state_->threads.push_back(t);
  }
}

WorkerTeam::~WorkerTeam() {
  {
    std::lock_guard lock(state_->lock);
    state_->stop = true;
  }
  state_->wake.notify_all();
  for (pthread_t t : state_->threads) pthread_join(t, nullptr);
}

void WorkerTeam::run(std::size_t count, const std::function<void(std::size_t)>& body) {
  State& s = *state_;
  {
    std::lock_guard lock(s.lock);
    s.body = &body;
    s.count = count;
    // Resetting is safe from stale claims, since the previous run returned only after all helpers
    // had reported.
    s.next = 0;
    s.reported = 0;
    s.fault = nullptr;
    ++s.step;
  }
  s.wake.notify_all();
  claim_all(s.next, count, body, s.fault_lock, s.fault);
  std::unique_lock lock(s.lock);
  // Waiting for reports, not just for the indices to run out, keeps body alive until no helper can
  // still call it.
  s.ended.wait(lock, [&] { return s.reported == s.threads.size(); });
  // The exchange empties the slot, so the team does not hold on to the exception after the throw.
  if (s.fault) std::rethrow_exception(std::exchange(s.fault, nullptr));
}

void WorkerTeam::run_pieces(std::size_t total, std::size_t piece,
                            const std::function<void(std::size_t, std::size_t)>& body) {
  piece = std::max<std::size_t>(piece, 1);
  // Rounds up so that the last piece may be short: 10 indices in pieces of 4 give [0, 4), [4, 8)
  // and [8, 10). A total of 0 gives no pieces.
  run((total + piece - 1) / piece, [&](std::size_t i) { body(i * piece, std::min(total, (i + 1) * piece)); });
}

}  // namespace tavrik::stems
