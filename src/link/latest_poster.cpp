/*
 * Keeps at most one body waiting and one being posted. push takes a ticket, builds its body, then
 * stores it unless a later ticket got there first; the worker takes bodies until none is left and
 * then ends, and the next push starts a new one. The mutex guards all of the shared state but the
 * path, which is set once in the constructor.
 */
#include "link/latest_poster.h"

#include <mutex>
#include <optional>
#include <utility>

#include "host/threads.h"
#include "net/http_client.h"

namespace tavrik {

struct LatestPoster::State {
  std::string path;
  std::mutex mutex;
  std::uint64_t next_ticket = 0;   // handed to the next push
  std::uint64_t newest_taken = 0;  // ticket + 1 of the newest body handed over
  struct Pending {
    std::uint16_t port;
    std::string body;
  };
  std::optional<Pending> pending;
  bool worker_running = false;
};

namespace {

void post_worker(const std::shared_ptr<LatestPoster::State>& s) {
  for (;;) {
    LatestPoster::State::Pending job;
    {
      std::lock_guard<std::mutex> g(s->mutex);
      if (!s->pending) {
        // Cleared under the lock that found nothing waiting, so a push either leaves its body to
        // this worker or sees that it must start another.
        s->worker_running = false;
        return;
      }
      job = std::move(*s->pending);
      s->pending.reset();
    }
    // Any answer or failure is dropped; the next push sends again.
    tc_http_post(job.port, s->path, job.body, "application/json");
  }
}

}  // namespace

LatestPoster::LatestPoster(std::string path) : state_(std::make_shared<State>()) { state_->path = std::move(path); }

void LatestPoster::push(std::uint16_t port, const std::function<std::string()>& build) {
  std::uint64_t ticket;
  {
    std::lock_guard<std::mutex> g(state_->mutex);
    ticket = state_->next_ticket++;
  }
  // Built outside the lock, so a slow build holds up neither the worker nor other pushes.
  std::string body = build();
  std::lock_guard<std::mutex> g(state_->mutex);
  // If tickets 0 and 1 are out and 1 is stored first, newest_taken is 2 and ticket 0 is dropped
  // here.
  if (ticket < state_->newest_taken) return;
  state_->newest_taken = ticket + 1;
  state_->pending = State::Pending{port, std::move(body)};
  if (state_->worker_running) return;
  // The worker shares ownership, so the state outlives the poster if need be.
  std::shared_ptr<State> s = state_;
  state_->worker_running =
      host::start_thread("tavrik-pads", host::kDefaultStack, [s] { post_worker(s); }) == std::nullopt;
  // With no worker to send it, the body is dropped; the next push tries to start a thread again.
  if (!state_->worker_running) state_->pending.reset();
}

}  // namespace tavrik
