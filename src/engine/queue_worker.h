#pragma once
// A long-lived worker behind its own queue: one thread, below normal
// priority, that carries out the queued jobs one at a time, in order, and
// asks for spare memory to go back to the system after each.
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/channel.h"
#include "engine/free_memory.h"
#include "engine/locked.h"
#include "host/threads.h"

namespace tavrik {

// Creates the queue, puts its sending end in `sender` and starts the thread
// `name`, which first calls `on_start` and then `run(job)` for every job;
// `run` must not throw. False (and `sender` empty again) when the thread
// cannot be made.
template <class Job, class Run, class OnStart>
bool start_queue_worker(std::string_view name, Locked<std::optional<Sender<Job>>>& sender, Run run,
                        OnStart on_start) {
  auto [tx, rx] = make_channel<Job>();
  auto shared_rx = std::make_shared<Receiver<Job>>(std::move(rx));
  sender.set(std::move(tx));
  const bool ok = host::start_long_lived(name, [shared_rx, run, on_start] {
    on_start();
    host::lower_thread_priority();
    for (;;) {
      run(shared_rx->recv());
      work_ended();
    }
  });
  if (!ok) sender.set(std::nullopt);
  return ok;
}

template <class Job, class Run>
bool start_queue_worker(std::string_view name, Locked<std::optional<Sender<Job>>>& sender, Run run) {
  return start_queue_worker(name, sender, std::move(run), [] {});
}

}  // namespace tavrik
