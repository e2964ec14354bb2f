#pragma once
// The task runtime: an elastic pool of detached worker threads, and a lane
// beside it for edits. A task that finds every worker busy gets a new one, up
// to a bound past which tasks wait their turn; idle workers end after a while.
// The lane runs its tasks one at a time, in the order they were queued, on a
// thread of its own, so that they never wait behind the pool's long tasks and
// an edit queued later never lands before one queued earlier. Nothing a task
// throws leaves its worker.
#include <chrono>
#include <functional>

namespace tavrik::host {

// Queues `task`. Returns false when no worker could be started to run it.
bool spawn_task(std::function<void()> task);

// Queues `task` on the lane, after every task queued there before. Returns
// false when the lane's thread could not be started to run it.
bool spawn_ordered_task(std::function<void()> task);

// Ends the pool's idle workers now, giving back their stacks: for when the
// process is short of address space.
void end_idle_workers();

// Waits until every task queued on the lane so far has run, or `limit` has
// passed. Whether they all ran.
bool wait_for_ordered_tasks(std::chrono::milliseconds limit);

}  // namespace tavrik::host
