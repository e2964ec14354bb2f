#pragma once
// A child process that the program follows: started with posix_spawn (no
// shell, no PATH lookup), its standard input the null device, its output into
// given descriptors, and reaped by a watcher thread that keeps its exit code.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "text/result.h"

namespace tavrik::host {

// What the watcher thread learned of one child. Any thread.
class ChildWatch {
 public:
  explicit ChildWatch(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }
  // The exit code once the child has ended (128 + the signal for a child
  // killed by a signal, 1 for one that `stop` ended), without waiting.
  std::optional<int> exit_code();
  // The signal that ended the child when it was not asked to end, once it has.
  std::optional<int> end_signal();
  // Asks the child to end (SIGTERM), so that it can put back what it changed;
  // kills it when it has not ended after `grace`, then waits up to `limit`
  // for the watcher to see the end.
  void stop(std::chrono::milliseconds grace, std::chrono::milliseconds limit);
  // The watcher's body: waits for the end, then reaps the child.
  void watch_until_end();

 private:
  const pid_t pid_;
  std::mutex child_mutex;
  std::condition_variable ended_cv;
  std::optional<int> code_;
  std::optional<int> signal_;
  bool stopped_ = false;
};

// The absolute path of the running executable, or nothing.
std::optional<std::string> self_exe_path();

// Starts `argv` (argv[0] is the program's path) with standard output into
// `out_fd` and standard error into `err_fd` (-1: this process's own). Only
// descriptors 0, 1 and 2 reach the child. The error text on failure.
Result<std::shared_ptr<ChildWatch>> spawn_watched(const std::vector<std::string>& argv, int out_fd, int err_fd);

}  // namespace tavrik::host
