/*
 * Starts named threads with a chosen stack size, either detached or run to completion while the
 * caller waits. Both ways go through one helper, which sets the attributes, packs name and body
 * into a heap block and passes it to the new thread's entry function. A failed start comes back as
 * error text, and an empty optional means success.
 */
#include "host/threads.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tavrik::host {
namespace {

std::atomic<StartRefusal> start_refusal{nullptr};

struct Start {
  std::string name;
  std::function<void()> body;
};

// Owns the block from here on, so the body and its captures are destroyed on this thread, before a
// join returns. Nothing is caught here: an exception leaving the body ends the process.
void* thread_main(void* p) {
  std::unique_ptr<Start> s(static_cast<Start*>(p));
  if (!s->name.empty()) pthread_setname_np(pthread_self(), s->name.c_str());
  s->body();
  return nullptr;
}

std::optional<std::string> create(std::string_view name, std::size_t stack_bytes, std::function<void()> body,
                                  bool detached, pthread_t* out) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = 0;
  // Zero keeps the default size. The first nonzero rc skips every later step, including the
  // creation.
  if (stack_bytes) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (!rc && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Default attributes inherit the creator's policy, so a thread started from the
  // firing thread would run as SCHED_FIFO. Every thread starts normal; one that
  // wants real-time priority asks for it itself.
  if (!rc) rc = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  if (!rc) rc = pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  sched_param normal{};
  if (!rc) rc = pthread_attr_setschedparam(&attr, &normal);
  // Linux allows 15 characters plus the terminator; pthread_setname_np rejects a longer name
  // outright.
  auto* s = new Start{std::string(name.substr(0, 15)), std::move(body)};
  // A nonzero code from the hook is handled just like a pthread_create failure.
  if (StartRefusal refuse = start_refusal.load(); !rc && refuse) rc = refuse(name, stack_bytes);
  if (!rc) rc = pthread_create(out, &attr, thread_main, s);
  pthread_attr_destroy(&attr);
  if (rc) {
    // No thread took the block. After a successful start it must not be touched here, as the
    // thread may already have freed it.
    delete s;
    return std::strerror(rc);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> start_thread(std::string_view name, std::size_t stack_bytes, std::function<void()> body) {
  pthread_t t;
  return create(name, stack_bytes, std::move(body), true, &t);
}

bool start_long_lived(std::string_view name, std::function<void()> body) {
  const std::optional<std::string> error = start_thread(name, kLongLivedStack, std::move(body));
  if (!error) return true;
  std::fprintf(stderr, "[Tavrik] thread %.*s not started: %s\n", static_cast<int>(name.size()), name.data(),
               error->c_str());
  std::fflush(stderr);
  return false;
}

void set_start_refusal(StartRefusal refuse) { start_refusal.store(refuse); }

void lower_thread_priority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  ::setpriority(PRIO_PROCESS, tid, 10);
}

std::optional<std::string> run_thread_and_wait(std::string_view name, std::size_t stack_bytes,
                                               std::function<void()> body) {
  pthread_t t;
  // Joinable, so the body may use the caller's locals by reference.
  if (std::optional<std::string> error = create(name, stack_bytes, std::move(body), false, &t)) return error;
  pthread_join(t, nullptr);
  return std::nullopt;
}

}  // namespace tavrik::host
