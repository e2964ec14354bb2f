// Start-up as the user meets it: the whole program, from its spawn to the
// first command answered over the page server, with an empty library and with
// 200 stored ten-minute songs. Each case starts the program several times
// (headless, its own data directory, loopback) and prints the least and the
// median time, and when each song's presses had arrived (the snapshot lists
// every song as ready).
//
//   tavrik_bench_startup [PROGRAM]   (default: the program of this build)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/stored_library.h"
#include "program.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavrik::test::Program;

constexpr int kSongs = 200;
constexpr int kStarts = 7;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The library is made in a child process, so that the benchmark's own
// engine state never meets the program's.
bool make_library(const fs::path& dir, int songs) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    tavrik::bench::make_stored_library(dir, songs, 600.0);
    _exit(0);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Start {
  double first_answer_ms = -1.0;  // spawn to the first answered get_state
  double all_ready_ms = -1.0;     // spawn to a snapshot with every song ready
};

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

Start start_once(const std::string& program, const fs::path& dir, int songs) {
  Program p;
  p.program = program;
  const auto t0 = Clock::now();
  p.start_headless(dir);
  Start s;
  const auto limit = t0 + std::chrono::seconds(30);
  while (Clock::now() < limit) {
    tavrik::test::HttpResponse r;
    try {
      r = p.post("get_state", "{}");
    } catch (const std::runtime_error&) {  // not listening yet
    }
    if (r.status == 200) {
      if (s.first_answer_ms < 0) s.first_answer_ms = ms_since(t0);
      if (count_of(r.body, "\"state\":\"ready\"") >= static_cast<std::size_t>(songs)) {
        s.all_ready_ms = ms_since(t0);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  p.kill_now();
  return s;
}

void run_case(const std::string& program, const fs::path& dir, int songs) {
  std::vector<double> first, ready;
  for (int i = 0; i < kStarts; ++i) {
    const Start s = start_once(program, dir, songs);
    if (s.first_answer_ms >= 0) first.push_back(s.first_answer_ms);
    if (s.all_ready_ms >= 0) ready.push_back(s.all_ready_ms);
  }
  auto show = [](const char* what, std::vector<double> v) {
    if (v.empty()) {
      std::printf("  %-34s none\n", what);
      return;
    }
    std::sort(v.begin(), v.end());
    std::printf("  %-34s least %7.1f ms  median %7.1f ms  (%zu starts)\n", what, v.front(), v[v.size() / 2], v.size());
  };
  std::printf("%d stored ten-minute songs:\n", songs);
  show("first command answered", first);
  show("every song ready in the snapshot", ready);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 1 ? argv[1] : TAVRIK_BIN;
  const fs::path root = fs::temp_directory_path() / ("tavrik-bench-startup-" + std::to_string(::getpid()));
  fs::remove_all(root);
  int status = 0;
  std::printf("program %s; goal: the first answer within 500 ms with %d songs\n", program.c_str(), kSongs);
  for (int songs : {0, kSongs}) {
    const fs::path dir = root / std::to_string(songs);
    fs::create_directories(dir);
    if (songs > 0 && !make_library(dir, songs)) {
      std::fprintf(stderr, "could not make the library\n");
      status = 1;
      break;
    }
    std::fflush(stdout);
    run_case(program, dir, songs);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
