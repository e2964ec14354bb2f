/*
 * Starts child processes with a clean signal state and no inherited descriptors above 2, and
 * raises this process's descriptor limit. A spawned child is waited for on a thread of its own,
 * unless the caller keeps that duty by passing reap as false.
 */
#include "host/process.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "host/threads.h"

extern char** environ;

namespace tavrik::host {

Result<pid_t> spawn_process(const std::vector<std::string>& argv, bool reap) {
  if (argv.empty()) return Result<pid_t>::failure("no program");
  std::vector<char*> args;
  // These pointers borrow from argv, which outlives the spawn call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Our sockets and files are close-on-exec already; this also covers any
  // descriptor a library opened without it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A child inherits the calling thread's signal mask; an empty one keeps signals blocked here
  // from staying blocked there.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec, so these are put back to their default action.
  sigset_t dfl;
  sigemptyset(&dfl);
  sigaddset(&dfl, SIGPIPE);
  sigaddset(&dfl, SIGINT);
  sigaddset(&dfl, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &dfl);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself; errno is not consulted.
  if (rc != 0) return Result<pid_t>::failure(std::strerror(rc));
  if (reap) {
    // Without a watcher the child stays a zombie until we end.
    (void)start_thread("tavrik-reap", 64 * 1024, [pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    });
  }
  return pid;
}

void raise_file_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace tavrik::host
