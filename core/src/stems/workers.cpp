#include "stems/workers.h"

#include <pthread.h>

#include <exception>
#include <mutex>
#include <system_error>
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
  try {
    run_worker_start_hook_once();
    (*job->shared->body)(job->index);
  } catch (...) {
    std::lock_guard lock(job->shared->fault_lock);
    if (!job->shared->fault) job->shared->fault = std::current_exception();
  }
  return nullptr;
}

// Default attributes inherit the creator's policy; a separation started from
// a real-time thread must still run its workers at the normal one.
int start_normal(pthread_t* t, Job* job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  if (!rc) rc = pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  sched_param normal{};
  if (!rc) rc = pthread_attr_setschedparam(&attr, &normal);
  if (!rc) rc = pthread_create(t, &attr, worker_main, job);
  pthread_attr_destroy(&attr);
  return rc;
}

}  // namespace

void run_workers(std::size_t count, const std::function<void(std::size_t)>& body) {
  Shared shared{&body, {}, {}};
  std::vector<Job> jobs(count);
  std::vector<pthread_t> threads;
  threads.reserve(count);
  int failed = 0;
  for (std::size_t i = 0; i < count; ++i) {
    jobs[i] = Job{&shared, i};
    pthread_t t;
    failed = start_normal(&t, &jobs[i]);
    if (failed) break;
    threads.push_back(t);
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
  if (shared.fault) std::rethrow_exception(shared.fault);
  if (failed) throw std::system_error(failed, std::generic_category(), "worker thread");
}

}  // namespace tavrik::stems
