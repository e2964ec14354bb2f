#pragma once
// The task runtime: an elastic pool of detached worker threads. A task that
// finds every worker busy gets a new one, up to a bound past which tasks wait
// their turn; idle workers end after a while.
#include <functional>

namespace tavrik::host {

// Queues `task`. Returns false when no worker could be started to run it.
bool spawn_task(std::function<void()> task);

}  // namespace tavrik::host
