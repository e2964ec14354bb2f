#pragma once
// Short-lived worker threads of the separation: started at the normal policy
// (never a real-time one inherited from the caller), each running the worker
// start hook before its work, all joined before the call returns.
#include <cstddef>
#include <functional>
#include <memory>

namespace tavrik::stems {

// Runs body(i) for i = 0 .. count-1, each on a thread of its own, and waits
// for all of them. The first exception of a body, or a thread that cannot be
// started, is rethrown once every started thread has ended.
void run_workers(std::size_t count, const std::function<void(std::size_t)>& body);

// Worker threads kept for a series of short parallel steps, so that a step
// costs a wake-up instead of thread starts. The calling thread takes part in
// every step, so a helper that cannot be started only leaves fewer of them.
class WorkerTeam {
 public:
  explicit WorkerTeam(unsigned helpers);
  ~WorkerTeam();  // ends and joins the helpers
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Runs body(i) for i = 0 .. count-1 on the caller and the helpers, each
  // index once, and waits for all of them; the first exception of a body is
  // rethrown once the step has ended.
  void run(std::size_t count, const std::function<void(std::size_t)>& body);

  // Runs body(first, end) over [0, total) cut into pieces of `piece` indices.
  void run_pieces(std::size_t total, std::size_t piece, const std::function<void(std::size_t, std::size_t)>& body);

  struct State;  // in workers.cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace tavrik::stems
