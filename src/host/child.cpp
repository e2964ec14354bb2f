#include "host/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/threads.h"

extern char** environ;

namespace tavrik::host {

namespace {

constexpr std::size_t kWatcherStack = 64 * 1024;
constexpr int kStoppedExitCode = 1;
constexpr int kSignalBase = 128;

}  // namespace

std::optional<int> ChildWatch::exit_code() {
  std::lock_guard lock(child_mutex);
  return code_;
}

std::optional<int> ChildWatch::end_signal() {
  std::lock_guard lock(child_mutex);
  return signal_;
}

void ChildWatch::stop(std::chrono::milliseconds grace, std::chrono::milliseconds limit) {
  std::unique_lock lock(child_mutex);
  if (code_) return;  // already ended: it keeps its own code
  stopped_ = true;
  // The pid stays ours until the watcher reaps it, which needs this lock:
  // both signals reach this child and no other.
  ::kill(pid_, SIGTERM);
  if (ended_cv.wait_for(lock, grace, [&] { return code_.has_value(); })) return;
  ::kill(pid_, SIGKILL);
  ended_cv.wait_for(lock, limit, [&] { return code_.has_value(); });
}

void ChildWatch::watch_until_end() {
  // Wait without reaping, so that the pid cannot be reused while `stop` may
  // still signal it; reap under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(child_mutex);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped_)
    code_ = kStoppedExitCode;  // however it ended once asked to
  else if (WIFEXITED(status))
    code_ = WEXITSTATUS(status);
  else
    code_ = WIFSIGNALED(status) ? kSignalBase + WTERMSIG(status) : kStoppedExitCode;
  if (!stopped_ && WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  ended_cv.notify_all();
}

std::optional<std::string> self_exe_path() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

Result<std::shared_ptr<ChildWatch>> spawn_watched(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  using Spawned = Result<std::shared_ptr<ChildWatch>>;
  if (argv.empty()) return Spawned::failure("no program");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, dfl;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&dfl);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&dfl, s);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Spawned::failure(std::strerror(rc));
  auto watch = std::make_shared<ChildWatch>(pid);
  if (std::optional<std::string> err =
          start_thread("tavrik-reap", kWatcherStack, [watch] { watch->watch_until_end(); })) {
    // Without a watcher the child could never be reaped: end it now.
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return Spawned::failure(std::move(*err));
  }
  return watch;
}

}  // namespace tavrik::host
