#pragma once
// Short-lived worker threads of the separation: started at the normal policy
// (never a real-time one inherited from the caller), each running the worker
// start hook before its work, all joined before the call returns.
#include <cstddef>
#include <functional>

namespace tavrik::stems {

// Runs body(i) for i = 0 .. count-1, each on a thread of its own, and waits
// for all of them. The first exception of a body, or a thread that cannot be
// started, is rethrown once every started thread has ended.
void run_workers(std::size_t count, const std::function<void(std::size_t)>& body);

}  // namespace tavrik::stems
