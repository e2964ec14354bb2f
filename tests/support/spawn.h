#pragma once
// Starts a child process with its standard error (and optionally its standard
// output) on a pipe the test reads.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tavrik::test {

struct Spawned {
  pid_t pid = -1;  // -1 when the process could not start
  int out = -1;    // the read end of the pipe
};

// Runs argv[0] (looked up on PATH) with `env` added to the test's own environment.
inline Spawned spawn_piped(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           bool with_stdout) {
  Spawned s;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return s;
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string v(*e);
    if (!env.count(v.substr(0, v.find('=')))) vars.push_back(std::move(v));
  }
  for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (with_stdout) posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  if (posix_spawnp(&s.pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  s.out = fds[0];
  return s;
}

}  // namespace tavrik::test
